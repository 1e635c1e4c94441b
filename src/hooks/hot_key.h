#pragma once

#include <array>
#include <cstdint>

#include "engine/engine_context.h"
#include "platform/controls.h"
#include "tray/tray_context.h"

namespace veltrax {

struct HotKey {
    const char* text;
    std::int16_t code;
};

// The hot-key list, in the combo box's order.
inline constexpr std::array<HotKey, 4> kHotKeys = {{{"(Left) SHIFT", 0xA0},
                                                    {"(Right) SHIFT", 0xA1},
                                                    {"(Left) CTRL", 0xA2},
                                                    {"(Right) CTRL", 0xA3}}};

inline constexpr int kHotKeyTimerMs = 300;

// Everything the hot key's handling works with: the scan's world for the
// snapshot it retakes, the tray's for switching blocking off and on.
struct HotKeyContext {
    EngineContext engine;
    TrayContext tray;
    platform::ComboBox& Combo1;
    platform::Timer& Timer2;
};

void buildHotKeys(const HotKeyContext& hotKey);
// Sets HotKeyCode from the combo box's selection; other indexes leave it.
void SetHotKey(const HotKeyContext& hotKey);
// The hot key was seen: while blocking is on, switch it off until Timer2 ticks.
void hotKeyPress(const HotKeyContext& hotKey);
// Retakes the snapshot and switches blocking back on.
void Timer2_Timer(const HotKeyContext& hotKey);

}  // namespace veltrax
