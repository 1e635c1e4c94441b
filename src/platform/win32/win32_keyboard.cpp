#include "platform/win32/win32_keyboard.h"

#include <windows.h>

#include "platform/win32/guarded.h"

namespace veltrax::platform::win32 {
namespace {

// The hook procedure gets nothing of ours from the system, so the installed
// hook's procedure lives here while it is in place.
struct InstalledHook {
    HHOOK handle = nullptr;
    KeyboardHookApi::Procedure procedure = nullptr;
    void* context = nullptr;
};
InstalledHook g_hook;  // NOLINT: the one process-wide hook the system allows us to reach

static_assert(sizeof(KBDLLHOOKSTRUCT) == 20 || sizeof(void*) != 4);
static_assert(sizeof(KeyEvent) == 20);

LRESULT CALLBACK lowLevelKeyboardProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && g_hook.procedure != nullptr) {
        // The record's first five 32-bit fields, as the system laid them out.
        KeyEvent event;
        const auto* record = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);  // NOLINT
        event.vkCode = record->vkCode;
        event.scanCode = record->scanCode;
        event.flags = record->flags;
        event.time = record->time;
        event.dwExtraInfo = static_cast<std::uint32_t>(record->dwExtraInfo);
        bool swallow = false;
        guarded("the keyboard hook", [&] { swallow = g_hook.procedure(g_hook.context, event); });
        if (swallow) {
            return 1;
        }
    }
    return CallNextHookEx(g_hook.handle, code, wParam, lParam);
}

}  // namespace

Win32KeyboardHook::~Win32KeyboardHook() {
    if (m_handle != 0) {
        unhook(m_handle);
    }
}

std::uintptr_t Win32KeyboardHook::setHook(Procedure procedure, void* context, long& lastError) {
    if (g_hook.handle != nullptr) {
        lastError = ERROR_ALREADY_EXISTS;
        return 0;
    }
    g_hook.procedure = procedure;
    g_hook.context = context;
    HHOOK handle =
        SetWindowsHookExA(WH_KEYBOARD_LL, lowLevelKeyboardProc, GetModuleHandleA(nullptr), 0);
    if (handle == nullptr) {
        lastError = static_cast<long>(GetLastError());
        g_hook = {};
        return 0;
    }
    g_hook.handle = handle;
    m_handle = reinterpret_cast<std::uintptr_t>(handle);
    return m_handle;
}

void Win32KeyboardHook::unhook(std::uintptr_t handle) {
    const auto hook = reinterpret_cast<HHOOK>(handle);  // NOLINT(performance-no-int-to-ptr)
    UnhookWindowsHookEx(hook);
    if (hook == g_hook.handle) {
        g_hook = {};
    }
    if (handle == m_handle) {
        m_handle = 0;
    }
}

}  // namespace veltrax::platform::win32
