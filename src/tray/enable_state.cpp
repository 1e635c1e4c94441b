/*
 * Switches blocking on or off as a whole. EnableMe and DisableMe each set IsEnabled, store "1" or
 * "0" as the enabled value under kVeltraxKey, and tick and grey the two menu items so only the
 * other action can be chosen. They also start or stop Timer1 and show the matching tray image, tip
 * and ON/OFF text in status panel 4. The two menu click handlers only forward to them.
 */
#include "tray/enable_state.h"

#include "tray/systray.h"

namespace veltrax {

void EnableMe(const TrayContext& tray) {
    const auto& c = tray.controls;
    tray.log.WriteLog("Veltrax - EnableMe: invoked by user", 5);
    // KillFlashTimer_Timer reads this flag to pick the image and tip that a kill flash ends on.
    tray.state.IsEnabled = true;
    tray.registry.RegSetValueText(platform::reg::kCurrentUser, kVeltraxKey, values::kEnabled, "1");
    c.mnuEnable.setChecked(true);
    c.mnuEnable.setEnabled(false);
    c.mnuDisable.setChecked(false);
    c.mnuDisable.setEnabled(true);
    c.Timer1.setEnabled(true);
    trayNotify(tray, platform::TrayMessage::Modify, platform::TrayImage::Enabled, kEnabledTip);
    c.StatusBar1.setPanelText(4, "ON");
    tray.log.WriteLog("Veltrax - EnableMe: Veltrax is enabled", 5);
}

void DisableMe(const TrayContext& tray) {
    const auto& c = tray.controls;
    tray.log.WriteLog("Veltrax - DisableMe: invoked by user", 5);
    tray.state.IsEnabled = false;
    trayNotify(tray, platform::TrayMessage::Modify, platform::TrayImage::Disabled, kDisabledTip);
    c.StatusBar1.setPanelText(4, "OFF");
    tray.registry.RegSetValueText(platform::reg::kCurrentUser, kVeltraxKey, values::kEnabled, "0");
    c.mnuEnable.setChecked(false);
    c.mnuEnable.setEnabled(true);
    c.mnuDisable.setChecked(true);
    c.mnuDisable.setEnabled(false);
    c.Timer1.setEnabled(false);
    tray.log.WriteLog("Veltrax - DisableMe: Veltrax is disabled", 5);
}

void mnuEnable_Click(const TrayContext& tray) {
    EnableMe(tray);
}
void mnuDisable_Click(const TrayContext& tray) {
    DisableMe(tray);
}

}  // namespace veltrax
