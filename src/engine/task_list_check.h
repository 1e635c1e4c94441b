#pragma once

#include "engine/engine_context.h"

namespace veltrax {

inline constexpr const char* kSoundFile = "Utopia Minimize.wav";

// The collection of browser windows, created on first use and then kept.
// Null when it cannot be created.
platform::BrowserWindows* browserWindows(EngineContext& ctx);

// One scan pass: closes every pop-up among the open browser windows.
void TaskListCheck(EngineContext& ctx);

// One tick of the scan timer: the three counter panels, then a pass.
void Timer1_Timer(EngineContext& ctx);

// Writes panels 1 to 3 of the status bar.
void writeCounterPanels(EngineContext& ctx);

}  // namespace veltrax
