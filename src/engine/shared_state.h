#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "diagnostics/activity_log.h"
#include "platform/browser_windows.h"

namespace veltrax {

inline constexpr int kGoodWindowSlots = 257;

// The values every part of the program shares. One instance per program run
// (and per test), passed by reference.
struct SharedState {
    bool IsEnabled = false;
    std::int32_t CurrentBlocked = 0;
    std::int32_t LastTotal = 0;
    std::array<platform::WindowHandle, kGoodWindowSlots> GoodhWnds{};
    std::unique_ptr<platform::BrowserWindows> BrowserWindows;
    std::int16_t HotKeyCode = 0;
    LogSwitches log;
    // Passes under way (one inside another's yield counts twice), and whether
    // the browser asked for a pass while one was running.
    int PassesRunning = 0;
    bool ExtraPassWanted = false;
};

// LastTotal + CurrentBlocked, held inside the signed 32-bit range so that a
// huge stored total neither wraps nor fails.
inline std::int32_t totalBlocked(const SharedState& state) {
    const std::int64_t sum = static_cast<std::int64_t>(state.LastTotal) +
                             static_cast<std::int64_t>(state.CurrentBlocked);
    if (sum > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (sum < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(sum);
}

}  // namespace veltrax
