#pragma once

// Hidden windows for services that are told of their events through the
// message loop (timers, sockets, the notification area). The service is kept
// in the window's user data for its procedure to find.

#include <windows.h>

#include "platform/failure.h"

namespace veltrax::platform::win32 {

namespace detail {

inline HWND createHiddenWindow(const wchar_t* className, WNDPROC procedure, void* owner,
                               const char* what, HWND parent) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);  // fails harmlessly once the class exists
    HWND window = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, parent, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        throw Error(static_cast<long>(GetLastError()), what, "Veltrax");
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return window;
}

}  // namespace detail

// Throws platform::Error, naming `what`, when the window cannot be made.
inline HWND createMessageWindow(const wchar_t* className, WNDPROC procedure, void* owner,
                                const char* what) {
    return detail::createHiddenWindow(className, procedure, owner, what, HWND_MESSAGE);
}

// A top-level window that is never shown: unlike a message-only one it gets
// what the system broadcasts to every top-level window (TaskbarCreated).
inline HWND createBroadcastWindow(const wchar_t* className, WNDPROC procedure, void* owner,
                                  const char* what) {
    return detail::createHiddenWindow(className, procedure, owner, what, nullptr);
}

}  // namespace veltrax::platform::win32
