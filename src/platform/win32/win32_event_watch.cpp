#include "platform/win32/win32_event_watch.h"

#include "platform/win32/guarded.h"
#include "platform/win32/message_window.h"

namespace veltrax::platform::win32 {
namespace {

constexpr UINT kReadyMessage = WM_APP + 3;
constexpr const wchar_t* kWindowClass = L"VeltraxEventWatch";
// A handshake with our own thread, which answers at once; the bound only
// keeps a fault of that thread from hanging the program.
constexpr DWORD kPickUpBoundMs = 2000;

LRESULT CALLBACK eventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kReadyMessage) {
        if (auto* watch = reinterpret_cast<Win32EventWatch*>(  // NOLINT(performance-no-int-to-ptr)
                GetWindowLongPtrW(window, GWLP_USERDATA))) {
            watch->notified();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

Win32EventWatch::Win32EventWatch(std::function<void()> ready)
    : m_ready(std::move(ready)),
      m_window(createMessageWindow(kWindowClass, eventWindowProc, this,
                                   "The event watch could not be created")),
      m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_picked(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_handled(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_thread([this] { run(); }) {}

Win32EventWatch::~Win32EventWatch() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    SetEvent(m_wake);
    m_thread.join();
    // Notices still queued go with the window.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
    CloseHandle(m_wake);
    CloseHandle(m_picked);
    CloseHandle(m_handled);
}

void Win32EventWatch::watch(std::vector<HANDLE> events) {
    if (events.size() > MAXIMUM_WAIT_OBJECTS - 2) {
        events.resize(MAXIMUM_WAIT_OBJECTS - 2);
    }
    {
        const std::lock_guard lock(m_mutex);
        ResetEvent(m_picked);
        m_events = std::move(events);
        ++m_generation;
    }
    SetEvent(m_wake);
    WaitForSingleObject(m_picked, kPickUpBoundMs);
}

void Win32EventWatch::notified() {
    const auto ready = m_ready;
    if (ready) {
        guarded("a pipe's news", ready);
    }
    SetEvent(m_handled);
}

void Win32EventWatch::run() {
    unsigned seen = 0;
    for (;;) {
        std::vector<HANDLE> waits{m_wake};
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            waits.insert(waits.end(), m_events.begin(), m_events.end());
            if (seen != m_generation) {
                seen = m_generation;
                SetEvent(m_picked);
            }
        }
        const DWORD woke =
            WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
            continue;
        }
        if (woke == WAIT_FAILED) {
            // A handle of the set is gone before the set was changed: wait
            // for the new set.
            WaitForSingleObject(m_wake, INFINITE);
            SetEvent(m_wake);
            continue;
        }
        ResetEvent(m_handled);
        PostMessageW(m_window, kReadyMessage, 0, 0);
        // Until the loop has handled it, or the set changes.
        const HANDLE next[] = {m_wake, m_handled};
        if (WaitForMultipleObjects(2, next, FALSE, INFINITE) == WAIT_OBJECT_0) {
            SetEvent(m_wake);  // seen at the top
        }
    }
}

}  // namespace veltrax::platform::win32
