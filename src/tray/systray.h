#pragma once

#include <string>

#include "tray/tray_context.h"
#include "tray/tray_messages.h"

namespace veltrax {

inline constexpr const char* kEnabledTip = "Veltrax - ENABLED (Blocks unwanted popup adds)...";
inline constexpr const char* kDisabledTip = "Veltrax - DISABLED (Blocks unwanted popup adds)...";

// How long the kill image shows after the last close.
inline constexpr int kKillFlashMs = 500;

// Fills the tray record with an image and a tip and hands it to the desktop.
void trayNotify(const TrayContext& tray, platform::TrayMessage message, platform::TrayImage image,
                const std::string& tip);

// Adds the tray icon, always with the enabled look.
void paint_systray(const TrayContext& tray);

// Removes the tray icon with the record as last filled.
void removeTrayIcon(const TrayContext& tray);

// Shows the kill image when "Do visuals" is ticked, for kKillFlashMs from
// this close on; it returns at once, so the pass goes on to the next window.
void killInd(const TrayContext& tray);

// The end of a flash: the look that matches the enabled state.
void KillFlashTimer_Timer(const TrayContext& tray);

// A mouse event on the tray icon, as a mouse move over the main window whose
// X coordinate carries the mouse message.
void Form_MouseMove(const TrayContext& tray, int button, int shift, double x, double y);

// The action for one tray mouse message.
void trayMouseMessage(const TrayContext& tray, int message);

// Brings the main window back, un-minimised and in front.
void restoreMainWindow(const TrayContext& tray);

// Applies "Always on Top" as the check box stands: 0 off, 1 on, grey leaves it.
void applyTopMost(const TrayContext& tray);

// Keeps the main window above all others, or lets it go back among them.
int SetTopMostWindow(const TrayContext& tray, bool topMost);

}  // namespace veltrax
