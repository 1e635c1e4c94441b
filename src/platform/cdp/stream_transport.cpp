/*
 * Drives one non-blocking socket for a message transport. pump first waits out a pending connect,
 * then writes queued bytes, then reads up to readBudget bytes and hands them to the subclass's
 * unframe. send frames a message and appends it to one outgoing buffer, which is bounded by
 * maxQueued and by a write deadline counted from the last byte that went out. replaceSocket resets
 * every buffer, so a redirect starts like a fresh connection.
 */
#include "platform/cdp/stream_transport.h"

#include <algorithm>
#include <array>

#include "platform/cdp/net_socket.h"

namespace veltrax::platform::cdp {

StreamTransport::StreamTransport(NativeSocket socket, bool connecting, std::string where,
                                 TransportLimits limits)
    : m_socket(socket), m_connecting(connecting), m_where(std::move(where)), m_limits(limits) {}

StreamTransport::~StreamTransport() {
    closeSocket(m_socket);
}

// Closes the old socket and clears all buffers, so nothing queued for or read from the old peer
// reaches the new one; connecting is set again so the next pump waits for the new connect.
void StreamTransport::replaceSocket(NativeSocket socket, std::string where) {
    closeSocket(m_socket);
    m_socket = socket;
    m_connecting = true;
    m_open = false;
    m_where = std::move(where);
    m_out.clear();
    m_outSent = 0;
    m_in.clear();
    m_skipping = {};
}

void StreamTransport::passOver(std::string_view bytes) {
    // Every byte is counted, but only the first kSkippedStart are kept: with three places left in
    // start, only three more bytes are appended.
    m_skipping.size += bytes.size();
    if (m_skipping.start.size() < kSkippedStart) {
        m_skipping.start.append(bytes.substr(0, kSkippedStart - m_skipping.start.size()));
    }
}

void StreamTransport::passedOver() {
    m_skipped.push_back(std::exchange(m_skipping, {}));
}

Result<bool> StreamTransport::connectDone() {
    return socketWritableNow(m_socket);
}

Result<void> StreamTransport::queueBytes(std::string_view bytes, std::int64_t nowMs) {
    // Only unsent bytes count: with maxQueued 100 and 60 queued of which 20 went out, 61 new bytes
    // make 101 and fail.
    if (m_out.size() - m_outSent + bytes.size() > m_limits.maxQueued) {
        return Failure{-1, "the browser does not take what is sent to it", "DevTools"};
    }
    // An empty queue restarts the deadline clock, so idle time before this message does not count
    // against writeDeadlineMs.
    if (m_outSent == m_out.size()) {
        m_out.clear();
        m_outSent = 0;
        m_lastProgressMs = nowMs;
    }
    m_out.append(bytes);
    return {};
}

Result<void> StreamTransport::send(std::string_view message, std::int64_t nowMs) {
    if (!m_open) {
        return Failure{-1, "the connection to the browser is not open", "DevTools"};
    }
    return queueBytes(frame(message), nowMs);
}

Result<void> StreamTransport::writeQueued(std::int64_t nowMs) {
    while (m_outSent < m_out.size()) {
        auto sent = sendSome(m_socket, m_out.data() + m_outSent, m_out.size() - m_outSent);
        if (!sent) {
            return sent.failure();
        }
        // Zero means the socket is full for now; the rest goes out on a later pump.
        if (*sent == 0) {
            break;
        }
        m_outSent += *sent;
        m_lastProgressMs = nowMs;
    }
    if (m_outSent == m_out.size()) {
        m_out.clear();
        m_outSent = 0;
    } else if (nowMs - m_lastProgressMs > m_limits.writeDeadlineMs) {
        return Failure{-1, "the browser stopped taking what is sent to it", "DevTools"};
    }
    return {};
}

Result<void> StreamTransport::flush(std::int64_t nowMs) {
    // While connecting, bytes stay queued until pump sees the connect finish.
    return m_connecting ? Result<void>() : writeQueued(nowMs);
}

Result<void> StreamTransport::pump(std::int64_t nowMs, const MessageSink& sink) {
    if (m_connecting) {
        auto done = connectDone();
        if (!done) {
            return done.failure();
        }
        if (!*done) {
            return {};
        }
        m_connecting = false;
        m_lastProgressMs = nowMs;
        if (auto ready = connected(nowMs); !ready) {
            return ready.failure();
        }
        // connected() may call replaceSocket, which sets connecting again.
        if (m_connecting) {
            return {};  // connected() redirected to another socket
        }
    }
    if (auto written = writeQueued(nowMs); !written) {
        return written.failure();
    }
    std::array<char, 65536> chunk{};
    std::size_t budget = m_limits.readBudget;
    while (budget > 0) {
        auto got = receiveSome(m_socket, chunk.data(), std::min(chunk.size(), budget));
        if (!got) {
            return got.failure();
        }
        if (*got == 0) {
            break;
        }
        // min keeps budget from wrapping below zero.
        budget -= std::min(budget, *got);
        m_received += *got;
        m_in.append(chunk.data(), *got);
        if (auto taken = unframe(m_in, nowMs, sink); !taken) {
            return taken.failure();
        }
        // unframe may swap in another socket that is still connecting, so reading stops here.
        if (m_connecting) {
            return {};
        }
    }
    // Answers the sink queued (a pong, a handshake) go out at once.
    return writeQueued(nowMs);
}

}  // namespace veltrax::platform::cdp
