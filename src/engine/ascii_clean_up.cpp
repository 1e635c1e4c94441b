#include "engine/ascii_clean_up.h"

#include "engine/text_utils.h"

namespace veltrax {
namespace {

// First stage: single replacements, by Windows-1252 code.
char substitute(int code) {
    switch (code) {
        case 128:
            return 'E';
        case 131:
            return 'f';
        case 134:
            return 'T';
        case 138:
        case 154:
        case 167:
            return 'S';
        case 142:
        case 158:
            return 'Z';
        case 159:
        case 165:
        case 221:
            return 'Y';
        case 161:
            return '!';
        case 163:
            return 'L';
        case 170:
            return 'a';
        case 178:
            return '2';
        case 179:
            return '3';
        case 199:
            return 'C';
        case 208:
            return 'D';
        case 209:
            return 'N';
        case 215:
            return 'x';
        case 216:
            return 'O';
        case 222:
            return 'b';
        case 223:
            return 'B';
        case 231:
            return 'c';
        case 240:
        case 248:
            return 'o';
        case 241:
            return 'n';
        case 253:
        case 255:
            return 'y';
        case 254:
            return 'p';
        default:
            return 0;
    }
}

struct Range {
    int first;
    int last;
    char result;  // 0: removed
};

// Second stage, tried in order.
constexpr Range kRanges[] = {
    {192, 197, 'A'}, {200, 203, 'E'}, {204, 207, 'i'}, {210, 214, 'O'},
    {217, 220, 'U'}, {224, 229, 'a'}, {232, 235, 'e'}, {236, 239, 'i'},
    {242, 246, 'o'}, {249, 252, 'u'}, {1, 31, 0},      {127, 255, 0},
};

const Range* findRange(int code) {
    for (const auto& range : kRanges) {
        if (code >= range.first && code <= range.last) {
            return &range;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> AsciiCleanUp(ActivityLog& log, const std::string& dataIn) {
    const auto characters = text::decodeUtf8(dataIn);
    if (characters.size() > kAsciiCleanUpLimit) {
        // The character index is a signed 16-bit counter; it cannot count past this.
        log.ReportError(kAsciiCleanUpLabel, {6, "Overflow", "Veltrax"});
        return std::nullopt;
    }
    std::string result;
    result.reserve(dataIn.size());
    for (const auto& ch : characters) {
        const int code = ch.codePoint == text::kInvalid ? -1 : text::windows1252Code(ch.codePoint);
        std::string current(ch.bytes);
        int currentCode = code;
        if (const char replacement = substitute(code); replacement != 0) {
            current = std::string(1, replacement);
            currentCode = static_cast<unsigned char>(replacement);
        }
        if (const Range* range = findRange(currentCode)) {
            if (range->result != 0) {
                result += range->result;
            }
            continue;
        }
        log.WriteLog("AsciiCleanUp, Converted " + std::string(ch.bytes) + " to " + current, 5);
        result += current;
    }
    return result;
}

}  // namespace veltrax
