#pragma once

// A transport over one non-blocking stream socket: the queue of bytes to
// write with its deadline, reading within a budget, and the connecting step.
// Subclasses frame and unframe the messages.

#include <string>
#include <utility>
#include <vector>

#include "platform/cdp/transport.h"

namespace veltrax::platform::cdp {

class StreamTransport : public Transport {
public:
    ~StreamTransport() override;
    StreamTransport(const StreamTransport&) = delete;
    StreamTransport& operator=(const StreamTransport&) = delete;

    NativeSocket socket() const override { return m_socket; }
    bool wantsWrite() const override { return m_connecting || !m_out.empty(); }
    bool open() const override { return m_open; }
    Result<void> pump(std::int64_t nowMs, const MessageSink& sink) override;
    Result<void> flush(std::int64_t nowMs) override;
    Result<void> send(std::string_view message, std::int64_t nowMs) override;
    std::uint64_t received() const override { return m_received; }
    std::vector<SkippedMessage> takeSkipped() override { return std::exchange(m_skipped, {}); }
    std::string where() const override { return m_where; }

protected:
    // socket: connecting (or connected when `connecting` is false).
    StreamTransport(NativeSocket socket, bool connecting, std::string where,
                    TransportLimits limits);

    // The socket is connected: queue a handshake, or call setOpen().
    virtual Result<void> connected(std::int64_t nowMs) = 0;
    // Takes whole messages (or handshake bytes) from the front of `in`.
    virtual Result<void> unframe(std::string& in, std::int64_t nowMs, const MessageSink& sink) = 0;
    // The bytes that carry one message.
    virtual std::string frame(std::string_view message) = 0;

    void setOpen() { m_open = true; }
    // Passing over a message too large to hold: its bytes as they arrive,
    // then its end.
    void passOver(std::string_view bytes);
    void passedOver();
    Result<void> queueBytes(std::string_view bytes, std::int64_t nowMs);
    // Swaps in another socket (a redirect to another address), connecting.
    void replaceSocket(NativeSocket socket, std::string where);
    const TransportLimits& limits() const { return m_limits; }

    // The platform's own socket calls, overridable for sockets that are not TCP.
    virtual Result<bool> connectDone();

private:
    Result<void> writeQueued(std::int64_t nowMs);

    NativeSocket m_socket;
    bool m_connecting;
    bool m_open = false;
    std::string m_where;
    TransportLimits m_limits;
    std::string m_out;
    std::size_t m_outSent = 0;
    std::int64_t m_lastProgressMs = 0;
    std::string m_in;
    std::uint64_t m_received = 0;
    SkippedMessage m_skipping;
    std::vector<SkippedMessage> m_skipped;
};

}  // namespace veltrax::platform::cdp
