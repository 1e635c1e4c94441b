#pragma once

// The bridge between a browser's extension and the running Veltrax, without
// its I/O: it takes the bytes that arrive from either side and hands out the
// bytes to write to each, so that every system's bridge (standard input and
// output with a Unix socket, or with a named pipe) shares one checked core.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/extension/message_frame.h"
#include "platform/extension/protocol.h"
#include "platform/failure.h"

namespace veltrax::bridge {

// The extension the browser started this bridge for, when it is ours:
// Chromium-family browsers pass its origin first ("chrome-extension://ID/",
// then perhaps a window handle on Windows); Firefox passes the host
// manifest's path, then the extension's id. Nothing otherwise.
std::optional<std::string> callerOrigin(const std::vector<std::string>& arguments);

struct RelayLimits {
    std::size_t fromBrowser = platform::extension::kMaxFromBrowser;
    std::size_t toBrowser = platform::extension::kMaxToBrowser;
    // Bytes waiting for one side beyond which the other side is not read
    // until they drain.
    std::size_t backlog = std::size_t{8} * 1024 * 1024;
    int maxDepth = 16;
};

class BridgeRelay {
public:
    explicit BridgeRelay(std::string origin, RelayLimits limits = {});

    // Bytes from the browser. A failure means its stream cannot be trusted
    // any more (a message too long, or not a JSON object): the bridge ends.
    platform::Result<void> fromBrowser(std::string_view bytes);

    // The link to Veltrax was made, or is gone.
    void veltraxUp();
    void veltraxDown();
    bool veltraxLinked() const { return m_linked; }
    // Bytes from Veltrax. A failure means the link must go (then veltraxDown).
    platform::Result<void> fromVeltrax(std::string_view bytes);

    // What is to be written to each side, oldest first; the caller erases
    // what it wrote.
    std::string& toBrowser() { return m_toBrowser; }
    std::string& toVeltrax() { return m_toVeltrax; }
    // Whether each side may be read now: not while the other side's bytes pile up.
    bool takesFromBrowser() const { return m_toVeltrax.size() < m_limits.backlog; }
    bool takesFromVeltrax() const { return m_toBrowser.size() < m_limits.backlog; }

    // For the benchmark: every message relayed gets "br":[read, queued], the
    // clock's times (ms since 1970) when its bytes were read and when it was
    // handed on.
    void stampWith(std::function<double()> clock) { m_clock = std::move(clock); }

private:
    // Takes the sender's bytes and hands every whole message that is a JSON
    // object on to `to` (nowhere when null); a failure ends the stream.
    platform::Result<void> relay(platform::extension::FrameReader& reader, std::string_view bytes,
                                 const std::string& sender, std::size_t limit,
                                 std::string* to) const;
    void queueToBrowser(const platform::extension::Json& message);

    std::string m_origin;
    RelayLimits m_limits;
    platform::extension::FrameReader m_browser;
    platform::extension::FrameReader m_veltrax;
    bool m_linked = false;
    std::string m_toBrowser;
    std::string m_toVeltrax;
    std::function<double()> m_clock;
};

}  // namespace veltrax::bridge
