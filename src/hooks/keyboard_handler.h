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

// Installs the system-wide key observer and logs whether it took.
void HookKeyboard(KeyboardContext& keys, KeyboardHook& handler);
void CheckHooked(KeyboardContext& keys, long lastError);
bool KeyboardHooked(const KeyboardContext& keys);
void UnHookKeyboard(KeyboardContext& keys);

// True when the event is to be swallowed. The hot key always passes on.
bool FilterKey(KeyboardContext& keys, platform::KeyEvent& event);

// The hook procedure as the system calls it: code 0 is an event to filter,
// anything else goes straight to the next hook. Answers 1 to swallow.
long KeyboardProc(KeyboardContext& keys, int code, platform::KeyEvent* event, long (*callNext)());

void HookedState(KeyboardContext& keys, bool flag, const std::string& message);

}  // namespace veltrax
