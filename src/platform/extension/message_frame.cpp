#include "platform/extension/message_frame.h"

#include <cstring>

namespace veltrax::platform::extension {

std::string frame(std::string_view message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    std::string out(sizeof length, '\0');
    std::memcpy(out.data(), &length, sizeof length);
    out.append(message);
    return out;
}

FrameReader::Status FrameReader::feed(std::string_view bytes,
                                      const std::function<void(std::string&&)>& sink) {
    if (m_status != Status::Ok) {
        return m_status;
    }
    m_buffer.append(bytes);
    std::size_t start = 0;
    while (m_buffer.size() - start >= sizeof(std::uint32_t)) {
        std::uint32_t length = 0;
        std::memcpy(&length, m_buffer.data() + start, sizeof length);
        if (length == 0 || length > m_limit) {
            m_status = length == 0 ? Status::Empty : Status::TooLong;
            m_refused = length;
            m_buffer.clear();
            m_buffer.shrink_to_fit();
            return m_status;
        }
        if (m_buffer.size() - start - sizeof length < length) {
            break;
        }
        sink(m_buffer.substr(start + sizeof length, length));
        start += sizeof length + length;
    }
    m_buffer.erase(0, start);
    return Status::Ok;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The UTF-16 unit of a "\uXXXX" escape at `at`, or -1.
int escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return -1;
    }
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool high(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool low(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string withLoneSurrogatesReplaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!inString || c != '\\') {
            inString = c == '"' ? !inString : inString;
            out += c;
            ++i;
            continue;
        }
        const int unit = escapedUnit(text, i);
        if (unit < 0) {
            // Another escape: copied whole, so that an escaped quote stays one.
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (high(unit) && low(escapedUnit(text, i + 6))) {
            out.append(text.substr(i, 12));
            i += 12;
            continue;
        }
        out.append(high(unit) || low(unit) ? "\\ufffd" : text.substr(i, 6));
        i += 6;
    }
    return out;
}

Json parseObject(std::string_view text, int maxDepth) {
    // Values nested deeper than the limit are never built (a deep value
    // would be freed by recursion); finding one refuses the whole message.
    bool tooDeep = false;
    const auto parse = [&](std::string_view json) {
        return Json::parse(
            json,
            [&](int depth, Json::parse_event_t /*event*/, Json& /*value*/) {
                if (depth > maxDepth) {
                    tooDeep = true;
                    return false;
                }
                return true;
            },
            false);
    };
    Json parsed = parse(text);
    // A browser writes half a surrogate pair (a title cut inside an emoji) as
    // an escape that JSON's own rules refuse: it stands for U+FFFD.
    if (parsed.is_discarded() && !tooDeep && text.find("\\u") != std::string_view::npos) {
        parsed = parse(withLoneSurrogatesReplaced(text));
    }
    if (tooDeep || !parsed.is_object()) {
        return Json(Json::value_t::discarded);
    }
    return parsed;
}

}  // namespace veltrax::platform::extension
