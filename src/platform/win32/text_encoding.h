#pragma once

// The program's text is UTF-8. Windows takes paths as UTF-16 and keeps the
// 8-bit text of files, the registry and the A functions in the system code
// page; these convert at that edge.

#include <string>
#include <string_view>

namespace veltrax::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Characters the system code page lacks become '?'.
std::string toSystemCodePage(std::string_view utf8);
std::string fromSystemCodePage(std::string_view text);

// Converts UTF-8 arriving in pieces, holding back a character cut in two
// until the rest of it arrives.
class SystemCodePageStream {
public:
    std::string convert(std::string_view utf8);
    // What is left at the end: an incomplete character, as '?'.
    std::string finish();

private:
    std::string m_pending;
};

}  // namespace veltrax::platform::win32
