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

Json parseObject(std::string_view text, int maxDepth) {
    // Values nested deeper than the limit are never built (a deep value
    // would be freed by recursion); finding one refuses the whole message.
    bool tooDeep = false;
    Json parsed = Json::parse(
        text,
        [&](int depth, Json::parse_event_t /*event*/, Json& /*value*/) {
            if (depth > maxDepth) {
                tooDeep = true;
                return false;
            }
            return true;
        },
        false);
    if (tooDeep || !parsed.is_object()) {
        return Json(Json::value_t::discarded);
    }
    return parsed;
}

}  // namespace veltrax::platform::extension
