#pragma once

// The Qt face of the program: its windows, its tray icon and the
// application's event loop.

#include "platform/qt/qt_windows.h"
#include "shell/program_host.h"

namespace veltrax::platform::qt {

class QtFace final : public Face {
public:
    explicit QtFace(WindowEvents& events) : window(events), trayIcon(events), aboutWindow(events) {}

    MainWindowControls controls() override { return controlsOf(window); }
    Tray& tray() override { return trayIcon; }
    AboutWindow& about() override { return aboutWindow; }
    void showMinimized() override { window.showMinimized(); }
    void raiseAbout() override { aboutWindow.raiseAbove(window); }
    int runLoop() override;
    void leaveLoop() override;

    MainWindowWidget window;
    QtTray trayIcon;
    QtAboutWindow aboutWindow;
};

}  // namespace veltrax::platform::qt
