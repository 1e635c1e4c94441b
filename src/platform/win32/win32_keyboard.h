#pragma once

#include "platform/desktop.h"

namespace veltrax::platform::win32 {

// The system-wide low-level keyboard hook (WH_KEYBOARD_LL). The system calls
// it on the installing thread, through its message loop; each key event goes
// to the procedure as the system's 20-byte record, and an event the
// procedure answers true for is swallowed (later hooks and the program with
// the focus never see it).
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

    bool installed() const { return m_handle != 0; }

private:
    std::uintptr_t m_handle = 0;
};

}  // namespace veltrax::platform::win32
