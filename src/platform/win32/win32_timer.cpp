#include "platform/win32/win32_timer.h"

#include <windows.h>

#include "platform/failure.h"
#include "platform/win32/guarded.h"
#include "platform/win32/message_window.h"

namespace veltrax::platform::win32 {
namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr const wchar_t* kWindowClass = L"VeltraxTimer";

LRESULT CALLBACK timerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTimerId) {
        if (auto* timer = reinterpret_cast<Win32Timer*>(  // NOLINT(performance-no-int-to-ptr)
                GetWindowLongPtrW(window, GWLP_USERDATA))) {
            guarded("a timer's tick", [timer] { timer->tick(); });
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND createTimerWindow(Win32Timer* timer) {
    return createMessageWindow(kWindowClass, timerWindowProc, timer,
                               "The timer could not be created");
}

}  // namespace

Win32Timer::Win32Timer(bool enabled, int interval)
    : m_window(createTimerWindow(this)), m_enabled(enabled), m_interval(interval) {
    apply();
}

Win32Timer::~Win32Timer() {
    const auto window = static_cast<HWND>(m_window);
    KillTimer(window, kTimerId);
    DestroyWindow(window);
}

void Win32Timer::setEnabled(bool enabled) {
    m_enabled = enabled;
    apply();
}

void Win32Timer::setInterval(int milliseconds) {
    if (milliseconds < 0 || milliseconds > 65535) {
        throw Error(380, "Invalid property value", "Veltrax");
    }
    m_interval = milliseconds;
    apply();
}

void Win32Timer::apply() {
    // While a tick runs the timer stays stopped; it starts again when the tick ends.
    if (m_ticking) {
        return;
    }
    const auto window = static_cast<HWND>(m_window);
    if (m_enabled && m_interval > 0) {
        // Setting it again restarts the count with the new interval.
        m_running = SetTimer(window, kTimerId, static_cast<UINT>(m_interval), nullptr) != 0;
    } else if (m_running) {
        KillTimer(window, kTimerId);
        m_running = false;
    }
}

void Win32Timer::tick() {
    if (m_ticking) {
        return;
    }
    m_ticking = true;
    KillTimer(static_cast<HWND>(m_window), kTimerId);
    m_running = false;
    struct Restart {
        Win32Timer& timer;
        ~Restart() {
            timer.m_ticking = false;
            timer.apply();
        }
    } restart{*this};
    if (onTick) {
        onTick();
    }
}

}  // namespace veltrax::platform::win32
