#pragma once

// What the user (or the system) does to the program's windows, as every view
// reports it. The Qt and the Win32 windows each turn their own signals and
// messages into these calls; the core decides what each one does.

#include <cstddef>

namespace veltrax {

class WindowEvents {
public:
    virtual ~WindowEvents() = default;

    // The main window's controls; index 0 to 4 is Check1 to Check5. A box or
    // list set by the program raises its event as a click of the user does.
    virtual void checkClicked(int index) = 0;
    virtual void hotKeyChosen() = 0;
    virtual void exclusionsEdited() = 0;
    virtual void toolbarClicked() = 0;
    virtual void tabClicked() = 0;
    virtual void blockedDoubleClicked() = 0;
    virtual void whitelistDoubleClicked() = 0;
    // Panels are numbered from 1.
    virtual void panelClicked(int panel) = 0;
    // The scan timer, the hot-key timer and the end of the kill flash.
    virtual void scanTick() = 0;
    virtual void hotKeyTick() = 0;
    virtual void flashTick() = 0;
    // The window was minimised or restored.
    virtual void resized() = 0;
    // The tray icon's mouse message, where a view sees the icon's own events.
    virtual void trayMessage(int message) = 0;
    // A mouse move over the main window: where the tray icon's events arrive
    // on Windows, the mouse message in x.
    virtual void mouseMove(int button, int shift, double x, double y) = 0;
    // The tray menu.
    virtual void menuOptions() = 0;
    virtual void menuEnable() = 0;
    virtual void menuDisable() = 0;
    virtual void menuAbout() = 0;
    virtual void menuExit() = 0;
    // The main window is being unloaded (Exit, its close box, the system);
    // raised once per window.
    virtual void unloading() = 0;
    // The desktop session ends: everything must be stored, and the session's
    // last log line written, when this returns.
    virtual void sessionEnding() = 0;
    // Asked from outside the windows (a signal, a console event): unload as
    // Exit does.
    virtual void exitRequested() = 0;
    // The About window.
    virtual void aboutLoaded() = 0;
    virtual void aboutClose() = 0;
    virtual void aboutDonate() = 0;
    virtual void aboutDonateHover() = 0;
};

// Has the main window's controls that report through callbacks (onClick,
// onEdit, onTick) report to `events`: the user's clicks and the program's own
// changes alike. Every view names these controls as the inventory does.
template <class MainWindowView>
void reportControlEvents(MainWindowView& window, WindowEvents& events) {
    for (int i = 0; i < 5; ++i) {
        window.Checks[static_cast<std::size_t>(i)]->onClick = [&events, i] {
            events.checkClicked(i);
        };
    }
    window.Combo1->onClick = [&events] { events.hotKeyChosen(); };
    window.Text2->onEdit = [&events] { events.exclusionsEdited(); };
    window.Timer1->onTick = [&events] { events.scanTick(); };
    window.Timer2->onTick = [&events] { events.hotKeyTick(); };
    window.KillFlashTimer->onTick = [&events] { events.flashTick(); };
}

}  // namespace veltrax
