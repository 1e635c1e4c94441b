#pragma once

// The browser's open windows, read from a Chromium through its DevTools
// protocol: each page target is a window. One browser-level connection keeps
// a table of the targets up to date from the browser's events; a walk reads
// the table and never waits for the browser.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/cdp/target_table.h"
#include "platform/cdp/transport.h"
#include "platform/socket_watch.h"

namespace veltrax::platform::cdp {

struct CdpOptions {
    TransportLimits transport{};
    TableLimits table{};
    // How long an attempt waits for the browser's first full answer while
    // the browser says nothing.
    std::int64_t openMs = 2000;
    // Waits between attempts after a failure, doubling up to the last.
    std::int64_t retryFirstMs = 100;
    std::int64_t retryMostMs = 2000;
    // The time in milliseconds; the steady clock when empty. Tests set it to
    // play a machine that is slow between two turns of the event loop.
    std::function<std::int64_t()> clockMs{};
};

class CdpBrowser final : public BrowserShell {
public:
    // where: what the user is told no browser was found at, when an attempt
    // fails before saying more. watch: the event loop, or none (then only
    // walks and drain() move the connection on).
    CdpBrowser(TransportFactory factory, std::string where, SocketWatch* watch = nullptr,
               CdpOptions options = {});
    ~CdpBrowser() override;
    CdpBrowser(const CdpBrowser&) = delete;
    CdpBrowser& operator=(const CdpBrowser&) = delete;

    Result<std::unique_ptr<BrowserWindows>> createCollection() override;
    void setEvents(BrowserEvents* events) override;
    void setPolicy(const PopupPolicy& policy) override;

    // Connects or reconnects when it is time, reads what has arrived, sends
    // what is due, and raises windowsChanged when a pass should run. Never
    // waits; the event loop calls it whenever the watched socket is ready.
    void drain();
    // The table is filled and the connection answers.
    bool ready() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace veltrax::platform::cdp
