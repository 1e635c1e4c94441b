#pragma once

// The framing browsers use with a native-messaging host, which the bridge
// also speaks to Veltrax: each message is its length as a 32-bit number in
// the machine's own byte order, then that many bytes of UTF-8 JSON. Used by
// the bridge and by Veltrax, on every platform.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltrax::platform::extension {

using Json = nlohmann::json;

// The length prefix of `message` followed by the message.
std::string frame(std::string_view message);

// Reads messages out of a byte stream as it arrives, in any pieces.
class FrameReader {
public:
    // Messages longer than `limit` bytes are refused before anything of them
    // is kept; a zero length is no message a browser sends and is refused too.
    explicit FrameReader(std::size_t limit) : m_limit(limit) {}

    enum class Status { Ok, TooLong, Empty };
    // Hands every complete message in `bytes` to `sink`, in order. After a
    // status other than Ok the stream cannot be trusted: the reader stays
    // failed and takes nothing more.
    Status feed(std::string_view bytes, const std::function<void(std::string&&)>& sink);
    // The length the stream announced last when it was refused.
    std::uint64_t refusedLength() const { return m_refused; }
    // Bytes held of a message not yet complete.
    std::size_t pending() const { return m_buffer.size(); }

private:
    std::size_t m_limit;
    std::string m_buffer;
    Status m_status = Status::Ok;
    std::uint64_t m_refused = 0;
};

// JSON text with every escaped half of a surrogate pair that has no other
// half ("\\ud83d" alone) written as U+FFFD instead.
std::string withLoneSurrogatesReplaced(std::string_view text);

// Parses a message that must be one JSON object, its nesting checked before
// it is parsed; a discarded value otherwise.
Json parseObject(std::string_view text, int maxDepth = 16);

}  // namespace veltrax::platform::extension
