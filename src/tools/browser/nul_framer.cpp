/*
 * Buffers bytes from the pipe and hands out NUL-ended messages as views into that buffer. m_start
 * marks where the next message begins, and m_scanned marks how far the bytes are known to hold no
 * NUL, so next() resumes its search there. append drops the messages already taken, which is why a
 * view from next() lasts only until the next append.
 */
#include "tools/browser/nul_framer.h"

#include <cstring>

namespace veltrax::browser {

void NulFramer::append(std::string_view bytes) {
    // Messages already taken go before more arrive, so that each byte moves
    // at most once.
    if (m_start > 0) {
        m_bytes.erase(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    m_bytes.append(bytes);
}

std::optional<std::string_view> NulFramer::next() {
    const void* end = m_scanned < m_bytes.size() ? std::memchr(m_bytes.data() + m_scanned, '\0',
                                                               m_bytes.size() - m_scanned)
                                                 : nullptr;
    if (end == nullptr) {
        m_scanned = m_bytes.size();
        return std::nullopt;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(end) - m_bytes.data());
    const std::string_view message(m_bytes.data() + m_start, at - m_start);
    // After "ab\0c", next() gives "ab" and both offsets move to 3, past the NUL.
    m_start = m_scanned = at + 1;
    return message;
}

std::string NulFramer::takeUnfinished() {
    std::string out = m_bytes.substr(m_start);
    clear();
    return out;
}

void NulFramer::clear() {
    m_bytes.clear();
    // Above 1 MiB of capacity the memory is given back; smaller buffers are kept for reuse.
    if (m_bytes.capacity() > std::size_t{1} << 20) {
        m_bytes.shrink_to_fit();
    }
    m_start = 0;
    m_scanned = 0;
}

}  // namespace veltrax::browser
