#include "tray/systray.h"

#include <cmath>

#include "shell/main_window.h"

namespace veltrax {

void ProgramKillIndicator::killInd() {
    veltrax::killInd(m_program);
}

void trayNotify(Program& program, platform::TrayMessage message, platform::TrayImage image,
                const std::string& tip) {
    auto& record = program.desktop.TrayIconData;
    record.cbSize = 88;
    record.hWnd = program.controls.window.handle();
    record.uID = 1;
    record.uFlags = 7;
    record.uCallbackMessage = 0x200;
    record.image = image;
    record.szTip = tip;
    program.tray.notify(message, record);
}

void paint_systray(Program& program) {
    program.log.WriteLog("Veltrax - paint_systray: painting systray icon", 3);
    trayNotify(program, platform::TrayMessage::Add, platform::TrayImage::Enabled, kEnabledTip);
}

void removeTrayIcon(Program& program) {
    // No flash may end on an icon that is gone.
    program.controls.KillFlashTimer.setEnabled(false);
    program.tray.notify(platform::TrayMessage::Delete, program.desktop.TrayIconData);
}

void killInd(Program& program) {
    program.log.WriteLog("Veltrax - killInd: Visual tray icon popup kill indicator started", 5);
    if (program.controls.Check4.value() != 1) {
        return;
    }
    trayNotify(program, platform::TrayMessage::Modify, platform::TrayImage::Kill, kEnabledTip);
    // A kill during a flash starts it again: a burst shows one flash that
    // ends kKillFlashMs after its last close.
    auto& timer = program.controls.KillFlashTimer;
    timer.setEnabled(false);
    timer.setInterval(kKillFlashMs);
    timer.setEnabled(true);
}

void KillFlashTimer_Timer(Program& program) {
    program.controls.KillFlashTimer.setEnabled(false);
    if (unloadBegun(program.state)) {
        // The unload removed the icon: nothing left to show.
        return;
    }
    // Blocking may have been switched off from the tray menu meanwhile.
    if (program.state.IsEnabled) {
        trayNotify(program, platform::TrayMessage::Modify, platform::TrayImage::Enabled,
                   kEnabledTip);
    } else {
        trayNotify(program, platform::TrayMessage::Modify, platform::TrayImage::Disabled,
                   kDisabledTip);
    }
}

void Form_MouseMove(Program& program, int /*button*/, int /*shift*/, double x, double /*y*/) {
    const auto& window = program.controls.window;
    const double message = window.scaleModeIsPixels() ? x : x / window.twipsPerPixelX();
    trayMouseMessage(program, static_cast<int>(std::nearbyint(message)));
}

void trayMouseMessage(Program& program, int message) {
    switch (message) {
        case kLeftButtonUp:
        case kLeftButtonDoubleClick:
            restoreMainWindow(program);
            break;
        case kRightButtonUp:
            program.controls.window.setForeground();
            program.controls.window.popupMenu();
            break;
        default:
            break;
    }
}

void applyTopMost(Program& program) {
    const int value = program.controls.Check5.value();
    if (value == 0) {
        SetTopMostWindow(program, false);
    } else if (value == 1) {
        SetTopMostWindow(program, true);
    }
}

void restoreMainWindow(Program& program) {
    auto& window = program.controls.window;
    window.setState(platform::WindowState::Normal);
    window.setForeground();
    window.show();
    window.refresh();
    applyTopMost(program);
}

}  // namespace veltrax
