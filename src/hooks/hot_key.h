#pragma once

#include <array>
#include <cstdint>

#include "shell/program.h"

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

void buildHotKeys(Program& program);
// Sets HotKeyCode from the combo box's selection; other indexes leave it.
void SetHotKey(Program& program);
// The hot key was seen: while blocking is on, switch it off until Timer2 ticks.
void hotKeyPress(Program& program);
// Retakes the snapshot and switches blocking back on.
void Timer2_Timer(Program& program);

}  // namespace veltrax
