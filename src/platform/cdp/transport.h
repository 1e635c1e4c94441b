#pragma once

// How the DevTools messages of one connection travel: over a WebSocket, or
// over the private socket of veltrax-browser. A transport never waits: the
// event loop watches its socket and calls pump().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "platform/socket_watch.h"

namespace veltrax::platform::cdp {

// Failure numbers a transport's opening gives, so the user is told the right thing.
inline constexpr long kNoBrowserThere = 1;
inline constexpr long kNotLoopback = 2;
// The browser serves one program at a time and another has it.
inline constexpr long kHeldByAnother = 3;

struct TransportLimits {
    // A message larger than this is passed over as it arrives, never held:
    // the browser's list of its targets can grow that large (addresses run
    // to 2 MB), and holding it would cost memory.
    std::size_t maxMessage = std::size_t{4} * 1024 * 1024;
    // What may wait to be sent before the browser is taken for stuck.
    std::size_t maxQueued = std::size_t{8} * 1024 * 1024;
    // How long queued bytes may wait for the browser to take any of them.
    std::int64_t writeDeadlineMs = 2000;
    // Bytes read in one pump, so that a flood cannot hold the event loop: a
    // turn parses a few hundred small messages at most, and the scan timer
    // gets its turns however fast the browser sends.
    std::size_t readBudget = std::size_t{64} * 1024;
};

using MessageSink = std::function<void(std::string&& message)>;

// A message larger than maxMessage: what is kept of it.
struct SkippedMessage {
    std::uint64_t size = 0;
    std::string start;  // its first kSkippedStart bytes
};
inline constexpr std::size_t kSkippedStart = 256;

class Transport {
public:
    virtual ~Transport() = default;

    // The socket the event loop watches; kNoSocket when there is none.
    virtual NativeSocket socket() const = 0;
    // Whether the event loop should also wake when the socket takes more.
    virtual bool wantsWrite() const = 0;
    // Ready for messages: connected, any handshake done.
    virtual bool open() const = 0;
    // Connects on, writes what is queued and reads what has arrived, handing
    // each whole message to the sink. A failure means the connection is over.
    virtual Result<void> pump(std::int64_t nowMs, const MessageSink& sink) = 0;
    // Writes what is queued, reading nothing.
    virtual Result<void> flush(std::int64_t nowMs) = 0;
    // Bytes read so far: a browser still sending is not stuck, even while
    // no message is complete yet.
    virtual std::uint64_t received() const = 0;
    // The messages passed over since the last call, oldest first.
    virtual std::vector<SkippedMessage> takeSkipped() = 0;
    // Queues a message; written by the next pumps.
    virtual Result<void> send(std::string_view message, std::int64_t nowMs) = 0;
    // Where it goes, for the user: "127.0.0.1:9222", a socket's path.
    virtual std::string where() const = 0;
};

// Opens a new connection; called for every attempt, so it may look afresh
// for where the browser is.
using TransportFactory = std::function<Result<std::unique_ptr<Transport>>()>;

}  // namespace veltrax::platform::cdp
