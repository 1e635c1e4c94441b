#include "platform/win32/win32_runtime.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cctype>
#include <string_view>
#include <thread>

#include "platform/win32/text_encoding.h"

namespace veltrax::platform::win32 {

Win32Runtime::Win32Runtime(SoundPlayer player) : m_player(std::move(player)) {}

void Win32Runtime::yield() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (message.message == WM_QUIT) {
            // Leave it for the loop that owns the program.
            m_quitSeen = true;
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (filterMessage(&message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::string Win32Runtime::programFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return narrow(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash));
}

LocalTime Win32Runtime::now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

namespace {

// Dismisses one open message box of this thread: No where it asks, else OK.
BOOL CALLBACK dismissBox(HWND window, LPARAM) {
    char className[16] = {};
    if (GetClassNameA(window, className, sizeof className) > 0 &&
        std::string_view(className) == "#32770") {
        const int answer = GetDlgItem(window, IDNO) != nullptr ? IDNO : IDOK;
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, answer)));  // NOLINT
    }
    return TRUE;
}

}  // namespace

void Win32Runtime::endMessageBoxes() {
    m_boxesEnded = true;
    EnumThreadWindows(GetCurrentThreadId(), dismissBox, 0);
}

MessageAnswer Win32Runtime::messageBox(const MessageBoxRequest& request) {
    if (m_boxesEnded) {
        return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
    UINT style = request.buttons == MessageButtons::YesNo ? MB_YESNO : MB_OK;
    switch (request.icon) {
        case MessageIcon::Information:
            style |= MB_ICONINFORMATION;
            break;
        case MessageIcon::Exclamation:
            style |= MB_ICONEXCLAMATION;
            break;
        case MessageIcon::Critical:
            style |= MB_ICONERROR;
            break;
        case MessageIcon::None:
            break;
    }
    if (m_owner == nullptr) {
        // No window of ours yet: keep the box in front of the user anyway.
        style |= MB_SETFOREGROUND | MB_TOPMOST;
    }
    const std::string text = toSystemCodePage(request.text);
    const std::string caption =
        toSystemCodePage(request.caption.empty() ? kApplicationTitle : request.caption);
    const int answer =
        MessageBoxA(static_cast<HWND>(m_owner), text.c_str(), caption.c_str(), style);
    if (request.buttons == MessageButtons::YesNo) {
        return answer == IDYES ? MessageAnswer::Yes : MessageAnswer::No;
    }
    return MessageAnswer::Ok;
}

void Win32Runtime::playSound(const std::string& path, unsigned flags) {
    if (m_player) {
        m_player(path, flags);
    }
}

std::string argumentsOf(const std::string& commandLine) {
    std::size_t at = 0;
    const std::size_t size = commandLine.size();
    if (at < size && commandLine[at] == '"') {
        const auto closing = commandLine.find('"', 1);
        at = closing == std::string::npos ? size : closing + 1;
    } else {
        while (at < size && commandLine[at] != ' ' && commandLine[at] != '\t') {
            ++at;
        }
    }
    while (at < size && (commandLine[at] == ' ' || commandLine[at] == '\t')) {
        ++at;
    }
    return commandLine.substr(at);
}

std::string Win32Runtime::commandLine() {
    return argumentsOf(narrow(GetCommandLineW()));
}

std::int64_t Win32Runtime::monotonicMs() {
    return static_cast<std::int64_t>(GetTickCount64());
}

void Win32Runtime::sleepMs(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds));
}

bool isWebAddress(const std::string& address) {
    std::string scheme;
    for (const char c : address.substr(0, address.find(':'))) {
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const bool web = scheme == "http" || scheme == "https";
    return web && address.find_first_of("\"\r\n") == std::string::npos;
}

void openWithShell(const std::string& address) {
    std::thread([wide = widen(address)] {
        // The shell may use COM to find the browser; this thread is its own apartment.
        const HRESULT com =
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    }).detach();
}

void Win32Runtime::openWebPage(const std::string& address) {
    // Only web addresses: ShellExecute would run a program given by its path.
    if (isWebAddress(address)) {
        openWithShell(address);
    }
}

}  // namespace veltrax::platform::win32
