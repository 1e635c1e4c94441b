#pragma once

#include "platform/desktop.h"

namespace veltrax::platform::win32 {

// The system-wide low-level keyboard hook (WH_KEYBOARD_LL). The system calls
// it on the installing thread, through its message loop; each key event goes
// to the procedure as the system's 20-byte record, and an event the
// procedure answers true for is swallowed (later hooks and the program with
// the focus never see it). The system removes the hook without a word when a
// call takes longer than its LowLevelHooksTimeout, so the procedure only
// answers; the work it asks for runs from a message posted to a window of the
// hook's own.
class Win32KeyboardHook final : public KeyboardHookApi {
public:
    Win32KeyboardHook() = default;
    ~Win32KeyboardHook() override;
    Win32KeyboardHook(const Win32KeyboardHook&) = delete;
    Win32KeyboardHook& operator=(const Win32KeyboardHook&) = delete;

    // One hook per process: a second install while one is in place fails
    // with ERROR_ALREADY_EXISTS.
    std::uintptr_t setHook(Procedure procedure, void* context, long& lastError) override;
    void unhook(std::uintptr_t handle) override;
    void afterEvent(Work work, void* context, std::uint32_t note) override;
    // The system says nothing of a hook it removed, and only removing a hook
    // tells whether it is still there: the hook is set afresh and the old one
    // removed. Gone, the old one's removal fails (ERROR_INVALID_HOOK_HANDLE)
    // and no hook is left in place.
    bool hookInPlace(std::uintptr_t handle, long& lastError) override;

    bool installed() const { return m_handle != 0; }

private:
    friend struct KeyWorkProcedure;
    std::uintptr_t m_handle = 0;
    void* m_window = nullptr;
    bool m_posted = false;
    KeyEventWork m_work;
};

}  // namespace veltrax::platform::win32
