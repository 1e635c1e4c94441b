#pragma once

// A Chrome DevTools Protocol client over one browser-level WebSocket.
//
// Single-threaded and synchronous for its caller: every call has a deadline,
// past which it fails while its answer, if one ever comes, is dropped. One
// read stays pending for the connection's life, so a call that timed out
// leaves the connection usable. A connection that fails or answers garbage is
// closed; the owner opens a new one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/failure.h"

namespace veltrax::platform::cdp_legacy {

using Json = nlohmann::json;
using Milliseconds = std::chrono::milliseconds;

struct WebSocketEndpoint {
    std::string host;  // a loopback address
    std::string port;
    std::string path;  // "/devtools/browser/ID"
};

// Parses "ws://HOST:PORT/PATH"; only loopback hosts are taken.
Result<WebSocketEndpoint> parseWebSocketUrl(const std::string& url);

// Whether a host name or address stands for this machine.
bool isLoopbackHost(const std::string& host);

class CdpClient {
public:
    CdpClient();
    ~CdpClient();
    CdpClient(const CdpClient&) = delete;
    CdpClient& operator=(const CdpClient&) = delete;

    Result<void> connect(const WebSocketEndpoint& endpoint, Milliseconds timeout);
    bool connected() const;
    void close();

    // Sends a command and waits for its answer. sessionId: "" for the browser.
    Result<Json> call(const std::string& method, const Json& params, const std::string& sessionId,
                      Milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Reads "http://127.0.0.1:PORT/json/version" and returns its WebSocket address.
Result<std::string> discoverWebSocketUrl(const std::string& host, const std::string& port,
                                         Milliseconds timeout);

}  // namespace veltrax::platform::cdp_legacy
