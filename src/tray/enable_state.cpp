#include "tray/enable_state.h"

#include "tray/systray.h"

namespace veltrax {

void EnableMe(Program& program) {
    auto& c = program.controls;
    program.log.WriteLog("Veltrax - EnableMe: invoked by user", 5);
    program.state.IsEnabled = true;
    program.registry.RegSetValueText(platform::reg::kCurrentUser, kVeltraxKey, "enabled", "1");
    c.mnuEnable.setChecked(true);
    c.mnuEnable.setEnabled(false);
    c.mnuDisable.setChecked(false);
    c.mnuDisable.setEnabled(true);
    c.Timer1.setEnabled(true);
    trayNotify(program, platform::TrayMessage::Modify, platform::TrayImage::Enabled, kEnabledTip);
    c.StatusBar1.setPanelText(4, "ON");
    program.log.WriteLog("Veltrax - EnableMe: Veltrax is enabled", 5);
}

void DisableMe(Program& program) {
    auto& c = program.controls;
    program.log.WriteLog("Veltrax - DisableMe: invoked by user", 5);
    program.state.IsEnabled = false;
    trayNotify(program, platform::TrayMessage::Modify, platform::TrayImage::Disabled, kDisabledTip);
    c.StatusBar1.setPanelText(4, "OFF");
    program.registry.RegSetValueText(platform::reg::kCurrentUser, kVeltraxKey, "enabled", "0");
    c.mnuEnable.setChecked(false);
    c.mnuEnable.setEnabled(true);
    c.mnuDisable.setChecked(true);
    c.mnuDisable.setEnabled(false);
    c.Timer1.setEnabled(false);
    program.log.WriteLog("Veltrax - DisableMe: Veltrax is disabled", 5);
}

void mnuEnable_Click(Program& program) {
    EnableMe(program);
}
void mnuDisable_Click(Program& program) {
    DisableMe(program);
}

}  // namespace veltrax
