// veltrax.exe: closes unwanted pop-up windows of the browser.
#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/activity_log.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_app.h"
#include "platform/win32/win32_keyboard.h"
#include "platform/win32/win32_single_instance.h"
#include "platform/win32/win32_socket_watch.h"
#include "platform/win32/win32_sound.h"
#include "platform/win32/win32_window_source.h"
#include "shell/command_line.h"

namespace {

using namespace veltrax::platform;

// The console's events arrive on a thread of their own; they reach the
// program as a message to its main window, or, before there is one, as this
// flag, looked at once the window exists.
std::atomic<bool> g_exitAsked{false};
std::atomic<HWND> g_mainWindow{nullptr};
// Set once the unload has stored everything.
HANDLE g_unloaded = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
    g_exitAsked = true;
    if (HWND window = g_mainWindow.load()) {
        PostMessageW(window, win32::kExitRequestMessage, 0, 0);
    }
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        return TRUE;
    }
    // Closing the console, logging off or shutting down: the process ends
    // when this returns, so wait (a while) for the unload to store everything.
    if (g_unloaded != nullptr) {
        WaitForSingleObject(g_unloaded, 5000);
    }
    return TRUE;
}

std::string environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? win32::narrow(value) : std::string();
}

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    // One copy per user: its settings, total and whitelist are written by one
    // program only.
    win32::Win32SingleInstance instance;
    if (instance.claim() == InstanceClaim::AlreadyRunning) {
        std::fputs(veltrax::alreadyRunningText().c_str(), stdout);
        return 0;
    }
    g_unloaded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // First of all, so that an exit at any moment of the start is handled.
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // The shell's window collection is an apartment-threaded COM object.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    int status = 0;
    {
        // The browsers' sockets are read when they have something, never waited on.
        SocketWatches<win32::Win32SocketWatch> browserSockets;
        // What the shell's window collection has to say goes to the log once
        // the program has one, to stderr before.
        veltrax::ActivityLog* log = nullptr;
        const auto news = [&log](const std::string& line) {
            if (log != nullptr) {
                log->WriteLog(line, 1);
            } else {
                std::fprintf(stderr, "%s\n", line.c_str());
            }
        };
        auto browser = windowSource(environment(L"VELTRAX_BROWSER"), browserSockets.maker(),
                                    win32::defaultSources(news), win32::namedSources());
        if (!browser) {
            const std::string text = win32::toSystemCodePage(browser.failure().description);
            std::fprintf(stderr, "veltrax: %s\n", browser.failure().description.c_str());
            MessageBoxA(nullptr, text.c_str(), "Veltrax", MB_OK | MB_ICONERROR);
            status = 2;
        } else {
            win32::Win32Sound sound;
            win32::Win32Runtime runtime(
                [&sound](const std::string& path, unsigned flags) { sound.play(path, flags); });
            win32::Win32KeyboardHook keyboard;
            win32::Win32App app(std::move(*browser), keyboard, win32::defaultLocations(runtime),
                                runtime);
            app.onUnloaded = [] { SetEvent(g_unloaded); };
            log = &app.log();
            instance.onForward = [&app] { app.bringForward(); };
            g_mainWindow = static_cast<HWND>(app.window().hwnd());
            // An exit asked before the start makes the program's life a short one.
            if (g_exitAsked) {
                app.exit();
            }
            app.exec();
            instance.onForward = nullptr;
            log = nullptr;
            g_mainWindow = nullptr;
        }
    }
    SetEvent(g_unloaded);
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return status;
}
