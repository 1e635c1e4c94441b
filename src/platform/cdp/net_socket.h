#pragma once

// Non-blocking TCP sockets on POSIX and Winsock alike, for the DevTools link.

#include <cstddef>
#include <string>

#include "platform/failure.h"
#include "platform/socket_watch.h"

namespace veltrax::platform::cdp {

// Whether a host name or address stands for this machine.
bool isLoopbackHost(const std::string& host);

// Starts connecting to a loopback host; the socket is non-blocking and may
// still be connecting when this returns.
Result<NativeSocket> startTcpConnect(const std::string& host, const std::string& port);

// After the socket became writable: whether the connection was made.
Result<void> finishTcpConnect(NativeSocket socket);

// Bytes read, 0 when nothing is there now; a failure when the peer closed or
// the connection broke.
Result<std::size_t> receiveSome(NativeSocket socket, char* buffer, std::size_t size);
// Bytes written, 0 when the socket cannot take more now.
Result<std::size_t> sendSome(NativeSocket socket, const char* data, std::size_t size);

void closeSocket(NativeSocket socket);

}  // namespace veltrax::platform::cdp

namespace veltrax::platform::cdp {

// Whether a connecting socket has finished (true), is still at it (false),
// or failed.
Result<bool> socketWritableNow(NativeSocket socket);

}  // namespace veltrax::platform::cdp
