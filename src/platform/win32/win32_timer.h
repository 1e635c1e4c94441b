#pragma once

#include <functional>

#include "platform/controls.h"

namespace veltrax::platform::win32 {

// A timer through SetTimer on a message-only window of its own, ticking on
// the thread's message loop. A tick never runs inside itself: one that falls
// due while the last is still running (it yields) is skipped.
class Win32Timer final : public Timer {
public:
    Win32Timer(bool enabled, int interval);
    ~Win32Timer() override;
    Win32Timer(const Win32Timer&) = delete;
    Win32Timer& operator=(const Win32Timer&) = delete;

    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;
    int interval() const override { return m_interval; }
    void setInterval(int milliseconds) override;

    std::function<void()> onTick;

    // Runs a tick as WM_TIMER does; for the window procedure.
    void tick();

private:
    void apply();

    void* m_window = nullptr;
    bool m_enabled;
    int m_interval;
    bool m_running = false;
    bool m_ticking = false;
};

}  // namespace veltrax::platform::win32
