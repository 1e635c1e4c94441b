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

private:
    std::unique_ptr<platform::BrowserShell> m_inner;
    Report m_report;
};

// The window source VELTRAX_BROWSER names: "cdp:ws://...", "cdp:http://...",
// "script:PATH", or unset for the browser veltrax-browser offers on its
// private socket. A browser source's socket is watched by `watch`.
platform::Result<std::unique_ptr<platform::BrowserShell>> windowSource(
    const std::string& choice, platform::SocketWatch* watch);

}  // namespace veltrax::app
