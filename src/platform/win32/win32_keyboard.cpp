#include "platform/win32/win32_keyboard.h"

#include <windows.h>

#include "platform/win32/guarded.h"
#include "platform/win32/message_window.h"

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

constexpr UINT kRunWorkMessage = WM_APP + 1;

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

HHOOK installLowLevelHook() {
    return SetWindowsHookExA(WH_KEYBOARD_LL, lowLevelKeyboardProc, GetModuleHandleA(nullptr), 0);
}

}  // namespace

struct KeyWorkProcedure {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<Win32KeyboardHook*>(  // NOLINT(performance-no-int-to-ptr)
            GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != kRunWorkMessage || self == nullptr) {
            return DefWindowProcW(window, message, wParam, lParam);
        }
        self->m_posted = false;
        guarded("the keyboard hook's work", [self] { self->m_work.run(); });
        return 0;
    }
};

Win32KeyboardHook::~Win32KeyboardHook() {
    if (m_handle != 0) {
        unhook(m_handle);
    }
    if (m_window != nullptr) {
        DestroyWindow(static_cast<HWND>(m_window));
    }
}

std::uintptr_t Win32KeyboardHook::setHook(Procedure procedure, void* context, long& lastError) {
    if (g_hook.handle != nullptr) {
        lastError = ERROR_ALREADY_EXISTS;
        return 0;
    }
    if (m_window == nullptr) {
        try {
            m_window = createMessageWindow(L"VeltraxKeyWork", &KeyWorkProcedure::procedure, this,
                                           "The keyboard hook's window");
        } catch (const Error& failure) {
            lastError = failure.failure().number;
            return 0;
        }
    }
    g_hook.procedure = procedure;
    g_hook.context = context;
    HHOOK handle = installLowLevelHook();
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
    if (handle != 0 && handle == m_handle) {
        // The hook in place now, which a check may have set afresh.
        UnhookWindowsHookEx(g_hook.handle);
        g_hook = {};
        m_handle = 0;
        m_work.clear();
        return;
    }
    const auto hook = reinterpret_cast<HHOOK>(handle);  // NOLINT(performance-no-int-to-ptr)
    UnhookWindowsHookEx(hook);
    if (hook == g_hook.handle) {
        g_hook = {};
    }
}

void Win32KeyboardHook::afterEvent(Work work, void* context, std::uint32_t note) {
    m_work.add(work, context, note);
    if (!m_posted && m_window != nullptr) {
        m_posted = PostMessageW(static_cast<HWND>(m_window), kRunWorkMessage, 0, 0) != 0;
    }
}

bool Win32KeyboardHook::hookInPlace(std::uintptr_t handle, long& lastError) {
    if (handle == 0 || handle != m_handle || g_hook.handle == nullptr) {
        lastError = ERROR_INVALID_HOOK_HANDLE;
        return false;
    }
    // No key reaches either hook between the two calls: the system delivers
    // them through this thread's message loop, which does not turn here.
    HHOOK fresh = installLowLevelHook();
    if (fresh == nullptr) {
        // Nothing can be told; the hook stays as it was.
        return true;
    }
    if (UnhookWindowsHookEx(g_hook.handle) != 0) {
        g_hook.handle = fresh;
        return true;
    }
    lastError = static_cast<long>(GetLastError());
    UnhookWindowsHookEx(fresh);
    g_hook = {};
    m_handle = 0;
    return false;
}

}  // namespace veltrax::platform::win32
