// Sends Veltrax's main window what other programs and the system send it:
//   veltrax_send_message close        WM_CLOSE, as a program closing it does
//   veltrax_send_message endsession   WM_QUERYENDSESSION then WM_ENDSESSION, as
//                                     the end of the desktop session does
// Waits up to 10 s for the window to exist. Exit status 0 when delivered.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: veltrax_send_message close|endsession\n", stderr);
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
    std::fputs("veltrax_send_message: close or endsession\n", stderr);
    return 2;
}
