/*
 * Installs a system-wide keyboard hook; its procedure receives the KeyboardContext's address and
 * runs FilterKey inside the system's call. FilterKey only decides whether to swallow the event and
 * queues a KeyWork note through afterEvent. keyWork later runs the hot-key step or writes the log
 * line from the message loop. CheckKeyboardHook reinstalls the hook when the system has dropped
 * it.
 */
#include "hooks/keyboard_handler.h"

#include "hooks/hot_key.h"

namespace veltrax {
namespace {

// What a key event calls for once the system's call has returned.
enum KeyWork : std::uint32_t { kHotKeyStep = 1, kAltTabBlocked, kAltEscapeBlocked };

// The procedure handed to the system: filters each event against the program.
bool hookProcedure(void* context, platform::KeyEvent& event) {
    // context is the KeyboardContext address that installHook passed to setHook.
    return FilterKey(*static_cast<KeyboardContext*>(context), event);
}

void keyWork(void* context, std::uint32_t note) {
    auto& keys = *static_cast<KeyboardContext*>(context);
    // A note queued before the unload began is dropped once it has begun.
    if (unloadBegun(keys.state)) {
        return;
    }
    switch (note) {
        case kHotKeyStep:
            hotKeyPress(keys.hotKey);
            break;
        case kAltTabBlocked:
            HookedState(keys, true, "Alt + Tab blocked");
            break;
        case kAltEscapeBlocked:
            HookedState(keys, true, "Alt + Escape blocked");
            break;
        default:
            break;
    }
}

void installHook(KeyboardContext& keys) {
    long lastError = 0;
    // A failed setHook leaves the handle 0, which KeyboardHooked reads as not hooked; lastError is
    // only logged. The check stamp is reset here, so CheckKeyboardHook waits a full kHookCheckMs
    // after each install.
    keys.keyboardState.KeyboardHookHandle = keys.keyboard.setHook(&hookProcedure, &keys, lastError);
    keys.keyboardState.lastHookCheckMs = keys.hotKey.engine.runtime.monotonicMs();
    CheckHooked(keys, lastError);
}

}  // namespace

void HookKeyboard(KeyboardContext& keys, KeyboardHook& handler) {
    // Stored first, because FilterKey passes every event on while KeyHandler is null.
    keys.keyboardState.KeyHandler = &handler;
    installHook(keys);
}

void CheckKeyboardHook(KeyboardContext& keys) {
    auto& keyboard = keys.keyboardState;
    if (!KeyboardHooked(keys) || unloadBegun(keys.state)) {
        return;
    }
    const std::int64_t now = keys.hotKey.engine.runtime.monotonicMs();
    // With the last check at 1000 ms, a call at 2500 ms returns early and one at 3000 ms checks.
    if (now - keyboard.lastHookCheckMs < kHookCheckMs) {
        return;
    }
    keyboard.lastHookCheckMs = now;
    long lastError = 0;
    if (keys.keyboard.hookInPlace(keyboard.KeyboardHookHandle, lastError)) {
        return;
    }
    keys.log.RecordError(
        "Veltrax.exe - Func: CheckHooked()",
        {lastError, "The system removed the keyboard hook; it is set again", "Veltrax"});
    // The new handle replaces the lost one.
    installHook(keys);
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
    // A false flag writes nothing.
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
    // Matched on the key code alone, with no modifier test, for each event of that key that
    // reaches the hook.
    if (hotKey != 0 && static_cast<std::int32_t>(event.vkCode) == hotKey) {
        keys.keyboard.afterEvent(&keyWork, &keys, kHotKeyStep);
        // Never swallowed, so the key still reaches other programs.
        return false;
    }
    const bool altDown = (event.flags & platform::kAltDownFlag) != 0;
    if (altDown && event.vkCode == kVkTab) {
        // Only Tab or Escape with Alt held reach the KeyboardHook handler; when the handler
        // swallows the event, FilterKey also queues the log note.
        const bool block = handler->BlockAltTab();
        if (block) {
            keys.keyboard.afterEvent(&keyWork, &keys, kAltTabBlocked);
        }
        return block;
    }
    if (altDown && event.vkCode == kVkEscape) {
        const bool block = handler->BlockAltEscape();
        if (block) {
            keys.keyboard.afterEvent(&keyWork, &keys, kAltEscapeBlocked);
        }
        return block;
    }
    return false;
}

long KeyboardProc(KeyboardContext& keys, int code, platform::KeyEvent* event, long (*callNext)()) {
    // A null event is passed on like any non-zero code; otherwise the next hook's answer is
    // returned unchanged.
    if (code == 0 && event != nullptr && FilterKey(keys, *event)) {
        return 1;
    }
    return callNext();
}

}  // namespace veltrax
