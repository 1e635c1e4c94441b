#pragma once

// A hidden window that only receives messages, for a service that is told
// of its events through the message loop (timers, sockets). The service is
// kept in the window's user data for its procedure to find.

#include <windows.h>

#include "platform/failure.h"

namespace veltrax::platform::win32 {

// Throws platform::Error, naming `what`, when the window cannot be made.
inline HWND createMessageWindow(const wchar_t* className, WNDPROC procedure, void* owner,
                                const char* what) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);  // fails harmlessly once the class exists
    HWND window = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        throw Error(static_cast<long>(GetLastError()), what, "Veltrax");
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return window;
}

}  // namespace veltrax::platform::win32
