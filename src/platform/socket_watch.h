#pragma once

// A socket that the event loop watches for an adapter, so that the adapter
// never waits: the Qt program uses socket notifiers, a Windows program
// WSAAsyncSelect.

#include <cstdint>
#include <functional>

namespace veltrax::platform {

// A file descriptor on POSIX, a SOCKET on Windows.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

class SocketWatch {
public:
    virtual ~SocketWatch() = default;

    // From now on watch `socket` (kNoSocket: nothing) for reading, and for
    // writing too when `writable`; call `ready` from the event loop whenever
    // either is possible. Replaces whatever was watched before.
    virtual void watch(NativeSocket socket, bool writable, std::function<void()> ready) = 0;
};

}  // namespace veltrax::platform
