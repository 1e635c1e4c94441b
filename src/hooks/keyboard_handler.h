#pragma once

#include <string>

#include "hooks/hot_key.h"
#include "platform/desktop.h"

namespace veltrax {

// Asked whether a key combination is to be swallowed. The class's own
// answers; the main window gives its own.
class KeyboardHook {
public:
    virtual ~KeyboardHook() = default;
    virtual bool BlockControlEscape() { return true; }
    virtual bool BlockAltEscape() { return false; }
    virtual bool BlockAltTab() { return false; }
};

// The installed observer and the answers it asks, for as long as it is installed.
struct KeyboardState {
    std::uintptr_t KeyboardHookHandle = 0;
    KeyboardHook* KeyHandler = nullptr;
    // When the observer was last found in place (monotonic ms).
    std::int64_t lastHookCheckMs = 0;
};

// Everything the keyboard observer works with. The observer is handed this
// context's address, so it must stay where it is while the hook is installed.
struct KeyboardContext {
    SharedState& state;
    ActivityLog& log;
    platform::KeyboardHookApi& keyboard;
    KeyboardState& keyboardState;
    HotKeyContext hotKey;
};

inline constexpr std::uint32_t kVkTab = 0x09;
inline constexpr std::uint32_t kVkEscape = 0x1B;

// How often the scan timer's ticks look for an observer the system removed.
inline constexpr std::int64_t kHookCheckMs = 2000;

// Installs the system-wide key observer and logs whether it took.
void HookKeyboard(KeyboardContext& keys, KeyboardHook& handler);
// Finds out, at most every kHookCheckMs, whether the system has removed the
// installed observer without a word; if so records it in the log (always,
// as an error record) and installs it again.
void CheckKeyboardHook(KeyboardContext& keys);
void CheckHooked(KeyboardContext& keys, long lastError);
bool KeyboardHooked(const KeyboardContext& keys);
void UnHookKeyboard(KeyboardContext& keys);

// True when the event is to be swallowed. The hot key always passes on. It
// runs inside the system's call and only decides: the hot-key step and the
// log lines follow from the message loop, in the order of the events.
bool FilterKey(KeyboardContext& keys, platform::KeyEvent& event);

// The hook procedure as the system calls it: code 0 is an event to filter,
// anything else goes straight to the next hook. Answers 1 to swallow.
long KeyboardProc(KeyboardContext& keys, int code, platform::KeyEvent* event, long (*callNext)());

void HookedState(KeyboardContext& keys, bool flag, const std::string& message);

}  // namespace veltrax
