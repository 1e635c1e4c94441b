#pragma once

// The browser's open windows, read from a Chromium through its DevTools
// protocol: each page target is a window.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/cdp_legacy/cdp_client.h"

namespace veltrax::platform::cdp_legacy {

struct CdpTimeouts {
    // Calls the browser answers itself.
    Milliseconds browser{2000};
    // Calls a page must answer; a page that hangs (a dialog is open) costs this once.
    Milliseconds page{300};
};

// Where the browser listens, found afresh at every connection.
using EndpointLocator = std::function<Result<WebSocketEndpoint>()>;

// "cdp:ws://..." or "cdp:http://HOST:PORT".
EndpointLocator locatorFromAddress(const std::string& choice);
// The DevToolsActivePort file Chromium writes into its profile folder.
EndpointLocator locatorFromProfile(const std::string& profileFolder);

class CdpBrowser final : public BrowserShell {
public:
    explicit CdpBrowser(EndpointLocator locator, CdpTimeouts timeouts = {});
    ~CdpBrowser() override;

    Result<std::unique_ptr<BrowserWindows>> createCollection() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace veltrax::platform::cdp_legacy
