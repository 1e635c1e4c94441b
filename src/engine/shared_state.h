#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/activity_log.h"
#include "platform/browser_windows.h"

namespace veltrax {

inline constexpr int kGoodWindowSlots = 257;

// Where the program is in its life. The shell moves it on; the scan pass, the
// loaders and the handlers consult it. An exit can arrive inside any handler
// (whenever one yields or a message box is open): once the unload has begun,
// nothing new starts, a running walk stops at its next step, and nothing is
// counted or saved after the unload has stored it.
enum class Lifecycle : std::uint8_t { Loading, Running, Unloading, Unloaded };

// What the window source was handed last as the popup policy
// (engine/popup_policy.h), so that it is handed again only when it changes.
struct PublishedPolicy {
    bool handed = false;
    bool enabled = false;
    std::int64_t hotKeySeenMs = 0;
    std::optional<std::uint64_t> whitelistRevision;
    std::vector<std::string> whitelist;
    std::string exclusions;
    std::array<platform::WindowHandle, kGoodWindowSlots> good{};
    std::int64_t undecidedMs = 0;
};

// The values every part of the program shares. One instance per program run
// (and per test), passed by reference.
struct SharedState {
    bool IsEnabled = false;
    std::int32_t CurrentBlocked = 0;
    std::int32_t LastTotal = 0;
    std::array<platform::WindowHandle, kGoodWindowSlots> GoodhWnds{};
    std::unique_ptr<platform::BrowserWindows> BrowserWindows;
    std::int16_t HotKeyCode = 0;
    // The main window's own Enabled property, which the hot-key timer reads.
    // Nothing in the program changes it. It is not whether the platform lets
    // the window take input: Windows disables a window while a message box it
    // owns is open.
    bool MainWindowEnabled = true;
    LogSwitches log;
    Lifecycle lifecycle = Lifecycle::Loading;
    // LastTotal holds the stored total (read at start, or cleared by the
    // user). Until then the unload must not write LastTotal + CurrentBlocked
    // over a total it never read.
    bool LastTotalKnown = false;
    // Passes under way (one inside another's yield counts twice), and whether
    // the browser asked for a pass while one was running.
    int PassesRunning = 0;
    bool ExtraPassWanted = false;
    // When the hot key was last seen (monotonic ms): extra passes wait while
    // it is in use.
    std::int64_t HotKeySeenMs = std::numeric_limits<std::int64_t>::min() / 2;
    PublishedPolicy publishedPolicy;
    // The scan timer's interval as last set (ms): a pop-up is left undecided
    // no longer than this.
    std::int64_t ScanIntervalMs = 0;
};

inline bool unloadBegun(Lifecycle lifecycle) {
    return lifecycle >= Lifecycle::Unloading;
}
inline bool unloadBegun(const SharedState& state) {
    return unloadBegun(state.lifecycle);
}

// Runs the steps of a sequence (the start-up, the settings load) in order.
// Any step may yield or show a message box, and an exit may come then: the
// unload has run by the time the step returns, and nothing of the sequence
// may follow it. True when every step ran and no unload has begun.
inline bool runSteps(const Lifecycle& lifecycle,
                     std::initializer_list<std::function<void()>> steps) {
    for (const auto& step : steps) {
        if (unloadBegun(lifecycle)) {
            return false;
        }
        step();
    }
    return !unloadBegun(lifecycle);
}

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
