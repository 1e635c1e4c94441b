#pragma once

// DevTools over a WebSocket on a loopback TCP port, as Chromium offers it
// with --remote-debugging-port. Such a port is open to every local account.

#include <string>

#include "platform/cdp/transport.h"

namespace veltrax::platform::cdp {

struct WebSocketEndpoint {
    std::string host;  // a loopback address
    std::string port;
    std::string path;  // "/devtools/browser/ID"
};

// Parses "ws://HOST:PORT/PATH"; a host that is not loopback fails with kNotLoopback.
Result<WebSocketEndpoint> parseWebSocketUrl(const std::string& url);

// "cdp:ws://HOST:PORT/PATH", or "cdp:http://HOST:PORT", whose /json/version
// names the WebSocket. Checked at once; every attempt connects afresh.
Result<TransportFactory> webSocketFactoryFromAddress(const std::string& choice,
                                                     TransportLimits limits = {});

// The DevToolsActivePort file Chromium writes into its profile folder, read
// at every attempt.
TransportFactory webSocketFactoryFromProfile(const std::string& profileFolder,
                                             TransportLimits limits = {});

// Starts a connection to a WebSocket endpoint.
Result<std::unique_ptr<Transport>> openWebSocket(const WebSocketEndpoint& endpoint,
                                                 TransportLimits limits = {});

// Starts a connection that first reads http://HOST:PORT/json/version.
Result<std::unique_ptr<Transport>> openWebSocketViaHttp(const std::string& host,
                                                        const std::string& port,
                                                        TransportLimits limits = {});

}  // namespace veltrax::platform::cdp
