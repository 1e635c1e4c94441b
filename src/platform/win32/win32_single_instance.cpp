#include "platform/win32/win32_single_instance.h"

#include <windows.h>

#include "platform/win32/guarded.h"
#include "platform/win32/message_window.h"
#include "platform/win32/win32_user.h"

namespace veltrax::platform::win32 {
namespace {

constexpr const wchar_t* kWindowClass = L"VeltraxInstance";
constexpr UINT kForwardMessage = WM_APP + 2;
// The running copy makes its window right after its claim; a later copy
// looks for it this long.
constexpr int kFindAttempts = 100;
constexpr DWORD kFindPauseMs = 20;

}  // namespace

struct InstanceProcedure {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<Win32SingleInstance*>(  // NOLINT(performance-no-int-to-ptr)
            GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == kForwardMessage && self != nullptr) {
            if (self->onForward) {
                guarded("a later start", self->onForward);
            }
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

Win32SingleInstance::Win32SingleInstance(std::wstring name) {
    // Two accounts may share a session (runas): each has its own copy.
    m_name = std::move(name) + L"-" + currentUserSid();
}

Win32SingleInstance::~Win32SingleInstance() {
    if (m_window != nullptr) {
        DestroyWindow(static_cast<HWND>(m_window));
    }
    if (m_mutex != nullptr) {
        CloseHandle(static_cast<HANDLE>(m_mutex));
    }
}

InstanceClaim Win32SingleInstance::claim() {
    const std::wstring mutexName = L"Local\\" + m_name;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (mutex == nullptr) {
        return InstanceClaim::Unavailable;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        m_mutex = mutex;
        try {
            HWND window = createMessageWindow(kWindowClass, &InstanceProcedure::procedure, this,
                                              "The single-instance window");
            SetWindowTextW(window, m_name.c_str());
            m_window = window;
        } catch (const Error&) {
            // Without it a later copy still ends; it only cannot bring us forward.
        }
        return InstanceClaim::First;
    }
    CloseHandle(mutex);
    for (int i = 0; i < kFindAttempts; ++i) {
        if (HWND running = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, m_name.c_str())) {
            DWORD process = 0;
            GetWindowThreadProcessId(running, &process);
            // This copy was just started by the user and may hand the
            // foreground on; the running one could not take it by itself.
            AllowSetForegroundWindow(process);
            PostMessageW(running, kForwardMessage, 0, 0);
            break;
        }
        Sleep(kFindPauseMs);
    }
    return InstanceClaim::AlreadyRunning;
}

}  // namespace veltrax::platform::win32
