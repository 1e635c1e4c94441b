/*
 * Drives the tray icon and the main window's answers to it. Every icon change goes through
 * trayNotify, which rewrites the shared TrayContext record and passes it to the tray;
 * removeTrayIcon reuses that record as last filled. killInd shows the kill image and restarts
 * KillFlashTimer, whose handler later brings back the enabled or disabled look unless unloading
 * has begun. Mouse messages arrive as Form_MouseMove's X coordinate, which trayMouseMessage maps
 * to restoring the window or popping up the menu.
 */
#include "tray/systray.h"

#include <cmath>

namespace veltrax {

void trayNotify(const TrayContext& tray, platform::TrayMessage message, platform::TrayImage image,
                const std::string& tip) {
    auto& record = tray.record;
    record.cbSize = 88;
    record.hWnd = tray.controls.window.handle();
    // Every call writes the same window handle and uID, so the records used for Modify and for
    // removeTrayIcon's Delete carry the same identity as the one used for Add.
    record.uID = 1;
    record.uFlags = 7;
    record.uCallbackMessage = 0x200;
    record.image = image;
    record.szTip = tip;
    tray.tray.notify(message, record);
}

void paint_systray(const TrayContext& tray) {
    tray.log.WriteLog("Veltrax - paint_systray: painting systray icon", 3);
    trayNotify(tray, platform::TrayMessage::Add, platform::TrayImage::Enabled, kEnabledTip);
}

void removeTrayIcon(const TrayContext& tray) {
    // No flash may end on an icon that is gone.
    tray.controls.KillFlashTimer.setEnabled(false);
    tray.tray.notify(platform::TrayMessage::Delete, tray.record);
}

void killInd(const TrayContext& tray) {
    tray.log.WriteLog("Veltrax - killInd: Visual tray icon popup kill indicator started", 5);
    if (tray.controls.Check4.value() != 1) {
        return;
    }
    trayNotify(tray, platform::TrayMessage::Modify, platform::TrayImage::Kill, kEnabledTip);
    // A kill during a flash starts it again: a burst shows one flash that
    // ends kKillFlashMs after its last close.
    auto& timer = tray.controls.KillFlashTimer;
    timer.setEnabled(false);
    timer.setInterval(kKillFlashMs);
    timer.setEnabled(true);
}

void KillFlashTimer_Timer(const TrayContext& tray) {
    tray.controls.KillFlashTimer.setEnabled(false);
    if (unloadBegun(tray.state)) {
        // The unload removed the icon: nothing left to show.
        return;
    }
    // Blocking may have been switched off from the tray menu meanwhile.
    if (tray.state.IsEnabled) {
        trayNotify(tray, platform::TrayMessage::Modify, platform::TrayImage::Enabled, kEnabledTip);
    } else {
        trayNotify(tray, platform::TrayMessage::Modify, platform::TrayImage::Disabled,
                   kDisabledTip);
    }
}

void Form_MouseMove(const TrayContext& tray, int /*button*/, int /*shift*/, double x,
                    double /*y*/) {
    const auto& window = tray.controls.window;
    // In pixel scale X is the message itself; otherwise X came in twips and is divided back, e.g.
    // 7755 twips at 15 twips per pixel gives 517, kRightButtonUp, and nearbyint absorbs any
    // fraction the division leaves.
    const double message = window.scaleModeIsPixels() ? x : x / window.twipsPerPixelX();
    trayMouseMessage(tray, static_cast<int>(std::nearbyint(message)));
}

void trayMouseMessage(const TrayContext& tray, int message) {
    switch (message) {
        case kLeftButtonUp:
        case kLeftButtonDoubleClick:
            restoreMainWindow(tray);
            break;
        case kRightButtonUp:
            tray.controls.window.setForeground();
            tray.controls.window.popupMenu();
            break;
        default:
            break;
    }
}

void applyTopMost(const TrayContext& tray) {
    const int value = tray.controls.Check5.value();
    if (value == 0) {
        SetTopMostWindow(tray, false);
    } else if (value == 1) {
        SetTopMostWindow(tray, true);
    }
}

// Only the top-most branch passes on what setTopMost returned; switching it off always returns 0
// and ignores the call's result.
int SetTopMostWindow(const TrayContext& tray, bool topMost) {
    if (topMost) {
        const int result = tray.controls.window.setTopMost(true);
        tray.log.WriteLog("Veltrax - SetTopMostWindow: make top most window = TRUE", 3);
        return result;
    }
    tray.controls.window.setTopMost(false);
    tray.log.WriteLog("Veltrax - SetTopMostWindow: make top most window = FALSE", 3);
    return 0;
}

void restoreMainWindow(const TrayContext& tray) {
    auto& window = tray.controls.window;
    window.setState(platform::WindowState::Normal);
    window.setForeground();
    window.show();
    window.refresh();
    // Comes after show and refresh, so each restore applies the Always on Top box again as it
    // stands at that moment.
    applyTopMost(tray);
}

}  // namespace veltrax
