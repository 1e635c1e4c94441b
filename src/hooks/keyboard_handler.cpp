#include "hooks/keyboard_handler.h"

#include "hooks/hot_key.h"

namespace veltrax {
namespace {

// The procedure handed to the system: filters each event against the program.
bool hookProcedure(void* context, platform::KeyEvent& event) {
    return FilterKey(*static_cast<KeyboardContext*>(context), event);
}

}  // namespace

void HookKeyboard(KeyboardContext& keys, KeyboardHook& handler) {
    keys.keyboardState.KeyHandler = &handler;
    long lastError = 0;
    keys.keyboardState.KeyboardHookHandle = keys.keyboard.setHook(&hookProcedure, &keys, lastError);
    CheckHooked(keys, lastError);
}

bool KeyboardHooked(const KeyboardContext& keys) {
    return keys.keyboardState.KeyboardHookHandle != 0;
}

void CheckHooked(KeyboardContext& keys, long lastError) {
    if (KeyboardHooked(keys)) {
        keys.log.WriteLog("Veltrax - CheckHooked: Keyboard is hooked", 3);
    } else {
        keys.log.WriteLog(
            "Veltrax - CheckHooked: Keyboard hook failed - " + std::to_string(lastError), 3);
    }
}

void UnHookKeyboard(KeyboardContext& keys) {
    if (KeyboardHooked(keys)) {
        keys.keyboard.unhook(keys.keyboardState.KeyboardHookHandle);
    }
    keys.log.WriteLog("Veltrax - UnHookKeyboard: Keyboard is unhooked", 3);
}

void HookedState(KeyboardContext& keys, bool flag, const std::string& message) {
    if (flag) {
        keys.log.WriteLog("Veltrax - HookedState: " + message, 4);
    }
}

bool FilterKey(KeyboardContext& keys, platform::KeyEvent& event) {
    KeyboardHook* handler = keys.keyboardState.KeyHandler;
    if (handler == nullptr || unloadBegun(keys.state)) {
        return false;
    }
    // Code 0 is no key: before a hot key is chosen, nothing matches.
    const auto hotKey = static_cast<std::int32_t>(keys.state.HotKeyCode);
    if (hotKey != 0 && static_cast<std::int32_t>(event.vkCode) == hotKey) {
        hotKeyPress(keys.hotKey);
        return false;
    }
    const bool altDown = (event.flags & platform::kAltDownFlag) != 0;
    if (altDown && event.vkCode == kVkTab) {
        const bool block = handler->BlockAltTab();
        HookedState(keys, block, "Alt + Tab blocked");
        return block;
    }
    if (altDown && event.vkCode == kVkEscape) {
        const bool block = handler->BlockAltEscape();
        HookedState(keys, block, "Alt + Escape blocked");
        return block;
    }
    return false;
}

long KeyboardProc(KeyboardContext& keys, int code, platform::KeyEvent* event, long (*callNext)()) {
    if (code == 0 && event != nullptr && FilterKey(keys, *event)) {
        return 1;
    }
    return callNext();
}

}  // namespace veltrax
