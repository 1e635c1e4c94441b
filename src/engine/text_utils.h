#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrax::text {

// One decoded character: its code point and the bytes it came from.
// A byte that is not valid UTF-8 stands alone, with kInvalid as its code point.
struct Character {
    char32_t codePoint;
    std::string_view bytes;
};

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

std::vector<Character> decodeUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t codePoint);
std::size_t characterCount(std::string_view text);

// Lower case for ASCII and the Latin-1 letters.
std::string toLower(std::string_view text);

// The character's Windows-1252 code, or -1 when that code page lacks it.
int windows1252Code(char32_t codePoint);
// The character a Windows-1252 code stands for.
char32_t fromWindows1252(int code);

}  // namespace veltrax::text
