// Sends Veltrax's main window what other programs and the system send it:
//   veltrax_send_message close        WM_CLOSE, as a program closing it does
//   veltrax_send_message endsession   WM_QUERYENDSESSION then WM_ENDSESSION, as
//                                     the end of the desktop session does
//   veltrax_send_message dropicon     takes the window's tray icon away, as
//                                     Explorer's end does
//   veltrax_send_message areacreated  broadcasts "TaskbarCreated", as a new
//                                     Explorer does
// Waits up to 10 s for the window to exist. Exit status 0 when delivered.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: veltrax_send_message close|endsession|dropicon|areacreated\n", stderr);
        return 2;
    }
    HWND window = nullptr;
    for (int i = 0; i < 1000 && window == nullptr; ++i) {
        window = FindWindowW(L"VeltraxMain", nullptr);
        if (window == nullptr) {
            Sleep(10);
        }
    }
    if (window == nullptr) {
        std::fputs("veltrax_send_message: no Veltrax window\n", stderr);
        return 1;
    }
    if (std::strcmp(argv[1], "close") == 0) {
        return PostMessageW(window, WM_CLOSE, 0, 0) != 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "endsession") == 0) {
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                10000, &answer) == 0 ||
            answer == 0) {
            std::fputs("veltrax_send_message: the session end was refused\n", stderr);
            return 1;
        }
        return SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                   10000, &answer) != 0
                   ? 0
                   : 1;
    }
    if (std::strcmp(argv[1], "dropicon") == 0) {
        NOTIFYICONDATAA icon{};
        icon.cbSize = NOTIFYICONDATAA_V1_SIZE;
        icon.hWnd = window;
        icon.uID = 1;
        return Shell_NotifyIconA(NIM_DELETE, &icon) != 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "areacreated") == 0) {
        return PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0) != 0
                   ? 0
                   : 1;
    }
    std::fputs("veltrax_send_message: close, endsession, dropicon or areacreated\n", stderr);
    return 2;
}
