#pragma once

// The Windows face of the program: its windows, its tray icon and the
// thread's message loop.

#include "platform/win32/win32_runtime.h"
#include "platform/win32/win32_skin.h"
#include "platform/win32/win32_tray.h"
#include "platform/win32/win32_windows.h"
#include "shell/program_host.h"

namespace veltrax::platform::win32 {

// The screen's dots per inch.
int screenDpi();

class Win32Face final : public Face {
public:
    Win32Face(WindowEvents& events, Win32Runtime& runtime);
    ~Win32Face() override;
    Win32Face(const Win32Face&) = delete;
    Win32Face& operator=(const Win32Face&) = delete;

    MainWindowControls controls() override { return controlsOf(window); }
    Tray& tray() override { return trayIcon; }
    AboutWindow& about() override { return aboutWindow; }
    void showMinimized() override { window.showMinimized(); }
    void raiseAbout() override;
    int runLoop() override;
    void leaveLoop() override;

    Win32Skin skin;
    Win32MainWindow window;
    Win32Tray trayIcon;
    Win32AboutWindow aboutWindow;

private:
    // Tab and Enter in both windows.
    bool filter(void* msg);

    Win32Runtime& m_runtime;
};

}  // namespace veltrax::platform::win32
