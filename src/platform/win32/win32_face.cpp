#include "platform/win32/win32_face.h"

#include <windows.h>

namespace veltrax::platform::win32 {

int screenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : 96;
}

Win32Face::Win32Face(WindowEvents& events, Win32Runtime& runtime)
    : skin(screenDpi()),
      window(events, skin),
      aboutWindow(events, skin, window),
      m_runtime(runtime) {
    // Message boxes belong to the main window; Tab and Enter work in both windows.
    runtime.setOwner(window.hwnd());
    runtime.setMessageFilter([this](void* msg) { return filter(msg); });
}

Win32Face::~Win32Face() {
    m_runtime.setMessageFilter(nullptr);
    m_runtime.setOwner(nullptr);
}

void Win32Face::raiseAbout() {
    if (aboutWindow.isLoaded()) {
        aboutWindow.show();
    }
}

bool Win32Face::filter(void* msg) {
    return aboutWindow.dialogMessage(msg) || window.dialogMessage(msg);
}

int Win32Face::runLoop() {
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            return static_cast<int>(message.wParam);
        }
        if (got == -1) {
            return 0;
        }
        if (filter(&message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32Face::leaveLoop() {
    // A loop that a handler below us runs stops at its next step.
    PostQuitMessage(0);
}

}  // namespace veltrax::platform::win32
