#pragma once

#include "diagnostics/activity_log.h"
#include "engine/shared_state.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "store/registry_store.h"

namespace veltrax {

// The main window's parts that the tray icon and the enabled state drive.
struct TrayControls {
    platform::Window& window;
    platform::Timer& Timer1;
    platform::CheckBox& Check4;
    platform::CheckBox& Check5;
    platform::StatusBar& StatusBar1;
    platform::MenuItem& mnuEnable;
    platform::MenuItem& mnuDisable;
    // Ends the kill indicator's flash; stopped between flashes.
    platform::Timer& KillFlashTimer;
};

// Everything the tray icon, the kill indicator, the top-most switch and the
// enabled state work with.
struct TrayContext {
    SharedState& state;
    ActivityLog& log;
    RegistryStore& registry;
    platform::Tray& tray;
    // The record the icon was last handed over with.
    platform::TrayIconData& record;
    TrayControls controls;
};

}  // namespace veltrax
