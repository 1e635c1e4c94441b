#include "hooks/keyboard_handler.h"

#include "hooks/hot_key.h"

namespace veltrax {
namespace {

// The procedure handed to the system: filters each event against the program.
bool hookProcedure(void* context, platform::KeyEvent& event) {
    return FilterKey(*static_cast<Program*>(context), event);
}

}  // namespace

void HookKeyboard(Program& program, KeyboardHook& handler) {
    program.desktop.KeyHandler = &handler;
    long lastError = 0;
    program.desktop.KeyboardHookHandle =
        program.keyboard.setHook(&hookProcedure, &program, lastError);
    CheckHooked(program, lastError);
}

bool KeyboardHooked(const Program& program) {
    return program.desktop.KeyboardHookHandle != 0;
}

void CheckHooked(Program& program, long lastError) {
    if (KeyboardHooked(program)) {
        program.log.WriteLog("Veltrax - CheckHooked: Keyboard is hooked", 3);
    } else {
        program.log.WriteLog(
            "Veltrax - CheckHooked: Keyboard hook failed - " + std::to_string(lastError), 3);
    }
}

void UnHookKeyboard(Program& program) {
    if (KeyboardHooked(program)) {
        program.keyboard.unhook(program.desktop.KeyboardHookHandle);
    }
    program.log.WriteLog("Veltrax - UnHookKeyboard: Keyboard is unhooked", 3);
}

void HookedState(Program& program, bool flag, const std::string& message) {
    if (flag) {
        program.log.WriteLog("Veltrax - HookedState: " + message, 4);
    }
}

bool FilterKey(Program& program, platform::KeyEvent& event) {
    KeyboardHook* handler = program.desktop.KeyHandler;
    if (handler == nullptr || unloadBegun(program.state)) {
        return false;
    }
    // Code 0 is no key: before a hot key is chosen, nothing matches.
    const auto hotKey = static_cast<std::int32_t>(program.state.HotKeyCode);
    if (hotKey != 0 && static_cast<std::int32_t>(event.vkCode) == hotKey) {
        hotKeyPress(program);
        return false;
    }
    const bool altDown = (event.flags & platform::kAltDownFlag) != 0;
    if (altDown && event.vkCode == kVkTab) {
        const bool block = handler->BlockAltTab();
        HookedState(program, block, "Alt + Tab blocked");
        return block;
    }
    if (altDown && event.vkCode == kVkEscape) {
        const bool block = handler->BlockAltEscape();
        HookedState(program, block, "Alt + Escape blocked");
        return block;
    }
    return false;
}

long KeyboardProc(Program& program, int code, platform::KeyEvent* event, long (*callNext)()) {
    if (code == 0 && event != nullptr && FilterKey(program, *event)) {
        return 1;
    }
    return callNext();
}

}  // namespace veltrax
