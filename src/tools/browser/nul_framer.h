#pragma once

// Splits a byte stream into messages ended by NUL, as Chromium's DevTools
// pipe carries them. Each byte is looked at once, however many reads a long
// message takes to arrive.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrax::browser {

class NulFramer {
public:
    void append(std::string_view bytes);
    // The next whole message, without its NUL; valid until the next append.
    std::optional<std::string_view> next();
    // Bytes of the message not ended yet, once next() has none left.
    std::size_t unfinished() const { return m_bytes.size() - m_start; }
    // Takes those bytes out.
    std::string takeUnfinished();
    // Memory held, for the bounds.
    std::size_t held() const { return m_bytes.size(); }
    void clear();

private:
    std::string m_bytes;
    std::size_t m_start = 0;    // where the next message begins
    std::size_t m_scanned = 0;  // no NUL before this
};

}  // namespace veltrax::browser
