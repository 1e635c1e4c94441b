/*
 * Turns the user's VELTRAX_BROWSER choice into a WebSocket transport factory and wraps it in a
 * CdpBrowser watched by the given event loop; an address the factory rejects becomes a failure
 * that lists the accepted forms.
 */
#include "platform/cdp/devtools_source.h"

#include "platform/cdp/cdp_browser.h"
#include "platform/cdp/websocket_transport.h"

namespace veltrax::platform::cdp {

Result<std::unique_ptr<BrowserShell>> devToolsSource(const std::string& choice,
                                                     SocketWatch* watch) {
    auto factory = webSocketFactoryFromAddress(choice);
    if (!factory) {
        return Failure{-1,
                       "VELTRAX_BROWSER: " + factory.failure().description +
                           "; use cdp:ws://HOST:PORT/PATH or cdp:http://HOST:PORT",
                       "Veltrax"};
    }
    return std::unique_ptr<BrowserShell>(
        std::make_unique<CdpBrowser>(std::move(*factory), choice.substr(4), watch));
}

}  // namespace veltrax::platform::cdp
