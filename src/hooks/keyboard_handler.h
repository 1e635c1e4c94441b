#pragma once

#include <string>

#include "platform/desktop.h"
#include "shell/program.h"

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

inline constexpr std::uint32_t kVkTab = 0x09;
inline constexpr std::uint32_t kVkEscape = 0x1B;

// Installs the system-wide key observer and logs whether it took.
void HookKeyboard(Program& program, KeyboardHook& handler);
void CheckHooked(Program& program, long lastError);
bool KeyboardHooked(const Program& program);
void UnHookKeyboard(Program& program);

// True when the event is to be swallowed. The hot key always passes on.
bool FilterKey(Program& program, platform::KeyEvent& event);

// The hook procedure as the system calls it: code 0 is an event to filter,
// anything else goes straight to the next hook. Answers 1 to swallow.
long KeyboardProc(Program& program, int code, platform::KeyEvent* event, long (*callNext)());

void HookedState(Program& program, bool flag, const std::string& message);

}  // namespace veltrax
