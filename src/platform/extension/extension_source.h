#pragma once

// The browsers that reach Veltrax through its extension: each one's bridge
// connects to a socket Veltrax serves in the user's private runtime folder
// (a private named pipe on Windows), and each of the browser's tabs is a
// window. Several browsers at once; a
// table of their tabs is kept up to date from what the bridges relay, and a
// walk reads the table and never waits for a browser.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/browser_windows.h"
#include "platform/extension/bridge_links.h"
#include "platform/extension/tab_table.h"
#include "platform/socket_watch.h"

namespace veltrax::platform::extension {

struct ExtensionOptions {
    TabLimits table;
    // Let the browsers hold back a pop-up's document before it shows, where
    // the program would close the window; off, they only report and close.
    bool hold = true;
    // Bytes waiting for a bridge that does not read, beyond which it is dropped.
    std::size_t maxBacklog = std::size_t{16} * 1024 * 1024;
    // What one drain reads of one bridge at most, so that a busy browser
    // cannot keep the event loop to itself.
    std::size_t readPerDrain = std::size_t{1024} * 1024;
    // How long a new connection has to say it is a bridge.
    std::int64_t helloMs = 5000;
    // Waits between attempts to serve the socket when that failed.
    std::int64_t retryServeMs = 2000;
    // Whether the process at the other end of a new Unix socket connection
    // runs as this user: the kernel's record of it, unless a test says otherwise.
    std::function<Result<void>(int socket)> peerCheck;
    // Told the address of every tab a browser reports gone (for measurements).
    std::function<void(const std::string& url)> tabGone;
    // For the benchmark: the browsers are asked to stamp what they send with
    // the wall clock, each close says when it was sent, and `heard` is told
    // every message a bridge relays as it is read.
    bool stamps = false;
    std::function<void(std::string_view message)> heard;
};

class ExtensionSource final : public BrowserShell {
public:
    // links: where the bridges connect, watched by the event loop or not
    // (then only walks and drain() move things on).
    explicit ExtensionSource(std::unique_ptr<BridgeLinks> links, ExtensionOptions options = {});
#ifndef _WIN32
    // A Unix socket at socketPath; watch: the event loop, or none.
    ExtensionSource(std::string socketPath, SocketWatch* watch, ExtensionOptions options = {});
#endif
    ~ExtensionSource() override;
    ExtensionSource(const ExtensionSource&) = delete;
    ExtensionSource& operator=(const ExtensionSource&) = delete;

    Result<std::unique_ptr<BrowserWindows>> createCollection() override;
    void setEvents(BrowserEvents* events) override;
    void setPolicy(const PopupPolicy& policy) override;

    // Serves the socket when it is time, takes new bridges, reads what has
    // arrived, sends what is due, and raises windowsChanged when a pass
    // should run. Never waits; the event loop calls it whenever a socket is ready.
    void drain();
    // The browsers that said hello, by name and version.
    std::vector<std::string> browsers() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace veltrax::platform::extension
