/*
 * Converts between UTF-8 text, code points and Windows-1252 codes. decodeUtf8 splits text into
 * characters, each keeping a view of its own bytes. toLower decodes the text, shifts the ASCII and
 * Latin-1 capitals by 0x20, re-encodes through appendUtf8, and copies invalid bytes through
 * unchanged. windows1252Code and fromWindows1252 share kHighCodes for codes 128 to 159; every
 * other code below 256 stands for itself.
 */
#include "engine/text_utils.h"

#include <array>

namespace veltrax::text {
namespace {

// Codes 128 to 159 of Windows-1252. The five undefined codes map to the C1
// control of the same number, as the system's conversion does.
constexpr std::array<char32_t, 32> kHighCodes = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Each Character's bytes is a view into text's own buffer, so the result is usable only while text
// lives. Any failing case emits one kInvalid character for the lead byte alone, and decoding
// resumes at the next byte. Failing cases are a byte that starts no sequence, a sequence cut off
// by the end, a bad continuation byte, an overlong form, a surrogate, or a value past 0x10FFFF.
// Example: C3 A9 keeps 0x03 from the lead, then (0x03 << 6) | 0x29 = 0xE9.
std::vector<Character> decodeUtf8(std::string_view text) {
    std::vector<Character> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (valid) {
            // The smallest code point each length may encode; anything smaller is an overlong
            // form, so C0 80 (value 0 in two bytes) is rejected.
            constexpr std::array<char32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= kMinimum[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (!valid) {
            out.push_back({kInvalid, text.substr(i, 1)});
            ++i;
            continue;
        }
        out.push_back({cp, text.substr(i, length)});
        i += length;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Counts every byte not of the form 10xxxxxx, so C3 A9 counts once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

std::string toLower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const auto& ch : decodeUtf8(text)) {
        char32_t cp = ch.codePoint;
        // Capitals A to Z and 0xC0 to 0xDE except 0xD7 move up by 0x20, as 0xC9 to 0xE9; every
        // other code point is kept.
        if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) {
            cp += 0x20;
        } else if (cp == kInvalid) {
            out += ch.bytes;
            continue;
        }
        appendUtf8(out, cp);
    }
    return out;
}

int windows1252Code(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    // Only codes 128 to 159 reach the table: position i stands for code 0x80 + i, and a code point
    // absent from it gives -1.
    for (std::size_t i = 0; i < kHighCodes.size(); ++i) {
        if (kHighCodes[i] == cp) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

char32_t fromWindows1252(int code) {
    // Any code outside 128 to 159 is returned as it is.
    if (code >= 0x80 && code < 0xA0) {
        return kHighCodes[static_cast<std::size_t>(code - 0x80)];
    }
    return static_cast<char32_t>(code);
}

}  // namespace veltrax::text
