#include "platform/win32/win32_socket_watch.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include "platform/failure.h"
#include "platform/win32/guarded.h"
#include "platform/win32/message_window.h"

namespace veltrax::platform::win32 {
namespace {

// Windows' news of the socket; WPARAM is the socket, LPARAM its events.
constexpr UINT kSocketMessage = WM_APP + 1;
// Our own call back while the socket stays ready; WPARAM is the socket.
constexpr UINT kNudgeMessage = WM_APP + 2;
constexpr const wchar_t* kWindowClass = L"VeltraxSocketWatch";

LRESULT CALLBACK watchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kSocketMessage || message == kNudgeMessage) {
        if (auto* watch = reinterpret_cast<Win32SocketWatch*>(  // NOLINT(performance-no-int-to-ptr)
                GetWindowLongPtrW(window, GWLP_USERDATA))) {
            watch->notified(static_cast<NativeSocket>(wParam), message == kNudgeMessage);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND createWatchWindow(Win32SocketWatch* watch) {
    return createMessageWindow(kWindowClass, watchWindowProc, watch,
                               "The socket watch could not be created");
}

SOCKET native(NativeSocket socket) {
    return static_cast<SOCKET>(socket);
}

// Whether a write would go through now; asked without waiting.
bool writableNow(SOCKET socket) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    timeval now{0, 0};
    return ::select(0, nullptr, &writable, nullptr, &now) == 1;
}

}  // namespace

Win32SocketWatch::Win32SocketWatch() : m_window(createWatchWindow(this)) {}

Win32SocketWatch::~Win32SocketWatch() {
    if (m_socket != kNoSocket) {
        WSAAsyncSelect(native(m_socket), static_cast<HWND>(m_window), 0, 0);
    }
    // Messages still queued for the window go with it.
    SetWindowLongPtrW(static_cast<HWND>(m_window), GWLP_USERDATA, 0);
    DestroyWindow(static_cast<HWND>(m_window));
}

void Win32SocketWatch::watch(NativeSocket socket, bool writable, std::function<void()> ready) {
    m_ready = std::move(ready);
    if (socket != m_socket && m_socket != kNoSocket) {
        // Fails harmlessly when the old socket is closed already (closing
        // ends its notifications too). Its news still queued is told apart
        // by the socket it names.
        WSAAsyncSelect(native(m_socket), static_cast<HWND>(m_window), 0, 0);
    }
    m_socket = socket;
    m_writable = writable;
    select();
    nudgeIfReady();
}

void Win32SocketWatch::select() {
    if (m_socket == kNoSocket) {
        return;
    }
    const long events = FD_READ | FD_CLOSE | FD_CONNECT | (m_writable ? FD_WRITE : 0);
    WSAAsyncSelect(native(m_socket), static_cast<HWND>(m_window), kSocketMessage, events);
}

void Win32SocketWatch::nudgeIfReady() {
    if (m_socket == kNoSocket || m_nudged) {
        return;
    }
    u_long waiting = 0;
    const bool readable = ioctlsocket(native(m_socket), FIONREAD, &waiting) == 0 && waiting > 0;
    if (readable || (m_writable && writableNow(native(m_socket)))) {
        m_nudged = PostMessageW(static_cast<HWND>(m_window), kNudgeMessage,
                                static_cast<WPARAM>(m_socket), 0) != 0;
    }
}

void Win32SocketWatch::notified(NativeSocket socket, bool nudge) {
    if (nudge) {
        m_nudged = false;
    }
    if (socket != m_socket || socket == kNoSocket) {
        return;  // news of a socket no longer watched
    }
    // A copy: the handler may watch something else, and with it replace m_ready.
    const auto ready = m_ready;
    if (ready) {
        guarded("a socket's news", ready);
    }
    nudgeIfReady();
}

}  // namespace veltrax::platform::win32
