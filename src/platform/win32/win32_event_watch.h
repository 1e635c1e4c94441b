#pragma once

// Kernel events (the completions of overlapped I/O) watched for the message
// loop: a thread of our own waits on them and posts a message to a hidden
// window when one is signalled; the loop then calls the adapter, which takes
// the results without waiting. The thread waits for the adapter to have
// handled one notice before it looks again, so events that stay signalled
// are told once per turn of the loop, not in a burst.

#include <windows.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrax::platform::win32 {

class Win32EventWatch {
public:
    // `ready` runs on the thread that creates the watch, from its message loop.
    explicit Win32EventWatch(std::function<void()> ready);
    ~Win32EventWatch();
    Win32EventWatch(const Win32EventWatch&) = delete;
    Win32EventWatch& operator=(const Win32EventWatch&) = delete;

    // Watches these events from now on (at most 63). Returns once the thread
    // no longer waits on the ones left out, which may then be closed.
    void watch(std::vector<HANDLE> events);

    // The window procedure's news.
    void notified();

private:
    void run();

    std::function<void()> m_ready;
    HWND m_window = nullptr;
    HANDLE m_wake = nullptr;     // the set changed, or the watch ends
    HANDLE m_picked = nullptr;   // the thread took the new set
    HANDLE m_handled = nullptr;  // the loop ran the adapter for the last notice
    std::mutex m_mutex;
    std::vector<HANDLE> m_events;
    unsigned m_generation = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace veltrax::platform::win32
