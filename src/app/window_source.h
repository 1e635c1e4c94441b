#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/failure.h"
#include "platform/socket_watch.h"

namespace veltrax::app {

// Wraps a window source and tells of every window it closes.
class ReportingBrowserShell final : public platform::BrowserShell {
public:
    using Report = std::function<void(const std::string& address)>;
    ReportingBrowserShell(std::unique_ptr<platform::BrowserShell> inner, Report report);
    platform::Result<std::unique_ptr<platform::BrowserWindows>> createCollection() override;
    void setEvents(platform::BrowserEvents* events) override { m_inner->setEvents(events); }
    void setPolicy(const platform::PopupPolicy& policy) override { m_inner->setPolicy(policy); }

private:
    std::unique_ptr<platform::BrowserShell> m_inner;
    Report m_report;
};

// A watch of the event loop for each source that needs one; each lives as
// long as the program.
using WatchMaker = std::function<platform::SocketWatch*()>;

// The window source VELTRAX_BROWSER names: "cdp:ws://...", "cdp:http://...",
// "extension", "script:PATH", or unset for every browser that reaches Veltrax
// through its extension together with the browser veltrax-browser offers on
// its private socket.
platform::Result<std::unique_ptr<platform::BrowserShell>> windowSource(const std::string& choice,
                                                                       const WatchMaker& watch);

}  // namespace veltrax::app
