#pragma once

#include <functional>
#include <string>

#include "platform/single_instance.h"

namespace veltrax::platform::win32 {

// One running copy per user in a desktop session. The claim is a mutex named
// in the session's own namespace ("Local\") after the user's security
// identifier; the system drops it when the process ends, however it ends.
// The copy holding it keeps a message-only window of the same name, through
// which a later copy asks it to come forward.
class Win32SingleInstance final : public SingleInstance {
public:
    // `name` tells programs apart (tests); by default Veltrax's own.
    explicit Win32SingleInstance(std::wstring name = L"Veltrax");
    ~Win32SingleInstance() override;
    Win32SingleInstance(const Win32SingleInstance&) = delete;
    Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

    // First: this copy runs. AlreadyRunning: the running copy was asked to
    // come forward. Unavailable: the mutex could not be had (another account
    // holds a mutex of that name); this copy runs anyway.
    InstanceClaim claim() override;

    // Runs on this thread's message loop when a later copy asks this one,
    // once it has claimed, to come forward.
    std::function<void()> onForward;

private:
    friend struct InstanceProcedure;
    std::wstring m_name;
    void* m_mutex = nullptr;
    void* m_window = nullptr;
};

}  // namespace veltrax::platform::win32
