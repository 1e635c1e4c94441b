#pragma once

#include <string>

#include "shell/program.h"

namespace veltrax {

inline constexpr const char* kEnabledTip = "Veltrax - ENABLED (Blocks unwanted popup adds)...";
inline constexpr const char* kDisabledTip = "Veltrax - DISABLED (Blocks unwanted popup adds)...";

// How long the kill image shows after the last close.
inline constexpr int kKillFlashMs = 500;

// Mouse messages that reach the main window from the tray icon.
inline constexpr int kLeftButtonUp = 514;
inline constexpr int kLeftButtonDoubleClick = 515;
inline constexpr int kRightButtonUp = 517;

// Fills the tray record with an image and a tip and hands it to the desktop.
void trayNotify(Program& program, platform::TrayMessage message, platform::TrayImage image,
                const std::string& tip);

// Adds the tray icon, always with the enabled look.
void paint_systray(Program& program);

// Removes the tray icon with the record as last filled.
void removeTrayIcon(Program& program);

// Shows the kill image when "Do visuals" is ticked, for kKillFlashMs from
// this close on; it returns at once, so the pass goes on to the next window.
void killInd(Program& program);

// The end of a flash: the look that matches the enabled state.
void KillFlashTimer_Timer(Program& program);

// A mouse event on the tray icon, as a mouse move over the main window whose
// X coordinate carries the mouse message.
void Form_MouseMove(Program& program, int button, int shift, double x, double y);

// The action for one tray mouse message.
void trayMouseMessage(Program& program, int message);

// Brings the main window back, un-minimised and in front.
void restoreMainWindow(Program& program);

// Applies "Always on Top" as the check box stands: 0 off, 1 on, grey leaves it.
void applyTopMost(Program& program);

}  // namespace veltrax
