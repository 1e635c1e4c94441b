#pragma once

#include "diagnostics/activity_log.h"
#include "engine/kill_indicator.h"
#include "engine/shared_state.h"
#include "platform/browser_windows.h"
#include "platform/controls.h"
#include "platform/runtime.h"

namespace veltrax {

// The main window's controls that the engine reads and writes.
struct EngineControls {
    platform::ListBox& lstWhiteList;
    platform::ListBox& lstBlockedUrls;
    platform::TextBox& Text2;
    platform::CheckBox& Check3;
    platform::StatusBar& StatusBar1;
};

// Everything a scan pass, a snapshot and the list tests work with.
struct EngineContext {
    SharedState& state;
    ActivityLog& log;
    platform::Runtime& runtime;
    platform::BrowserShell& shell;
    EngineControls controls;
    KillIndicator& indicator;
};

}  // namespace veltrax
