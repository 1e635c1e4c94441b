#pragma once

#include <functional>

#include "platform/socket_watch.h"

namespace veltrax::platform::win32 {

// Watches an adapter's socket through WSAAsyncSelect on a message-only window
// of its own: the thread's message loop calls the adapter whenever the socket
// has something to read, was closed, finished connecting, or (when asked)
// takes more. No thread, no waiting. Create it on the thread whose loop runs
// the program.
//
// Readiness is level-triggered, as with a poll loop or Qt's notifiers: while
// data waits unread, or the socket takes more and writing was asked for, the
// adapter is called again from the loop. Windows itself tells of each only
// once, until the next read or the next write that would block.
class Win32SocketWatch final : public SocketWatch {
public:
    Win32SocketWatch();
    ~Win32SocketWatch() override;
    Win32SocketWatch(const Win32SocketWatch&) = delete;
    Win32SocketWatch& operator=(const Win32SocketWatch&) = delete;

    void watch(NativeSocket socket, bool writable, std::function<void()> ready) override;

    // The window procedure's news: Windows' for a socket, or our own nudge.
    void notified(NativeSocket socket, bool nudge);

private:
    void select();
    // Asks the loop for another call while the socket is still ready.
    void nudgeIfReady();

    void* m_window = nullptr;
    NativeSocket m_socket = kNoSocket;
    bool m_writable = false;
    bool m_nudged = false;
    std::function<void()> m_ready;
};

}  // namespace veltrax::platform::win32
