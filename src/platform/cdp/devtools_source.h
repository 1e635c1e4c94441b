#pragma once

// The Chromium window source a user names in VELTRAX_BROWSER, on any
// platform: "cdp:ws://HOST:PORT/PATH" (a browser's DevTools WebSocket) or
// "cdp:http://HOST:PORT" (its DevTools port, which names the WebSocket).

#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/failure.h"
#include "platform/socket_watch.h"

namespace veltrax::platform::cdp {

// The source for `choice`, its socket watched by `watch` (the program's event
// loop; it must outlive the source). Fails with a text for the user when the
// address cannot be used; an address that is not on this machine is taken and
// refused at every attempt, so that the user is told so as the program runs.
Result<std::unique_ptr<BrowserShell>> devToolsSource(const std::string& choice, SocketWatch* watch);

}  // namespace veltrax::platform::cdp
