#include "platform/win32/win32_app.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/win32_paths.h"
#include "shell/about_window.h"
#include "tray/systray.h"

namespace veltrax::platform::win32 {

Locations defaultLocations(Runtime& runtime) {
    return {logFilePath(), whitelistPath(runtime.programFolder())};
}

int screenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : 96;
}

Win32App::Win32App(std::unique_ptr<BrowserShell> browser, KeyboardHookApi& keyboard,
                   const Locations& locations, Win32Runtime& runtime)
    : m_runtime(runtime),
      m_log(m_state.log, runtime, m_files, [file = locations.logFile] { return file; }),
      m_browser(std::move(browser)),
      m_store(m_log, m_registry),
      m_whitelist{m_log, runtime, m_files, locations.whitelistFile, m_state.lifecycle},
      m_skin(screenDpi()),
      m_window(std::make_unique<Win32MainWindow>(*this, m_skin)),
      m_tray(std::make_unique<Win32Tray>()),
      m_about(std::make_unique<Win32AboutWindow>(*this, m_skin, *m_window)) {
    auto& w = *m_window;
    m_controls.reset(new MainWindowControls{
        w, *w.StatusBar1, *w.Timer1, *w.Timer2, *w.Checks[0], *w.Checks[1], *w.Checks[2],
        *w.Checks[3], *w.Checks[4], *w.Combo1, *w.Text1, *w.Text2, *w.TabStrip1, *w.lstBlockedUrls,
        *w.lstWhiteList, *w.mnuEnable, *w.mnuDisable, *w.KillFlashTimer});
    m_program = std::make_unique<Program>(m_state, m_log, runtime, *m_browser, m_store, m_whitelist,
                                          *m_controls, *m_tray, *m_about, keyboard);
    m_events = std::make_unique<ProgramEvents>(*m_program, [](const std::string& line) {
        std::fprintf(stderr, "veltrax: %s\n", line.c_str());
    });
    connectControls(w, m_events.get());
    m_browser->setEvents(m_events.get());
    // Message boxes belong to the main window; Tab and Enter work in both windows.
    runtime.setOwner(w.hwnd());
    runtime.setMessageFilter([this](void* msg) { return filter(msg); });
}

Win32App::~Win32App() {
    m_runtime.setMessageFilter(nullptr);
    m_runtime.setOwner(nullptr);
    m_browser->setEvents(nullptr);
    // The controls' handlers point into the program; silence them before it goes.
    connectControls(*m_window, nullptr);
    m_about.reset();
}

bool Win32App::filter(void* msg) {
    return m_about->dialogMessage(msg) || m_window->dialogMessage(msg);
}

void Win32App::start() {
    Form_Load(*m_program, m_keyHandler);
    if (unloaded()) {
        return;
    }
    // The window appears once loaded, unless the settings start it in the
    // tray; without a notification area it starts on the task bar instead.
    if (m_window->state() != WindowState::Minimized) {
        m_window->show();
        // The About window of a first run stays in front of the window.
        if (m_about->isLoaded()) {
            m_about->show();
        }
    } else if (!m_tray->available()) {
        m_window->showMinimized();
    }
}

void Win32App::exit() {
    mnuExit_Click(*m_program);
}

void Win32App::terminate() {
    if (m_terminated) {
        return;
    }
    m_terminated = true;
    Form_Terminate(*m_program);
}

bool Win32App::unloaded() const {
    return unloadBegun(m_state);
}

void Win32App::bringForward() {
    if (m_state.lifecycle == Lifecycle::Running) {
        restoreMainWindow(m_program->trayContext);
    }
}

int Win32App::run() {
    m_running = true;
    MSG message;
    int status = 0;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            status = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            break;
        }
        if (filter(&message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    m_running = false;
    return status;
}

void Win32App::panelClicked(int panel) {
    m_events->panelClicked(panel);
}
void Win32App::toolbarClicked() {
    m_events->toolbarClicked();
}
void Win32App::tabClicked() {
    m_events->tabClicked();
}
void Win32App::blockedDoubleClicked() {
    m_events->blockedDoubleClicked();
}
void Win32App::whitelistDoubleClicked() {
    m_events->whitelistDoubleClicked();
}
void Win32App::mouseMove(int button, int shift, double x, double y) {
    m_events->mouseMove(button, shift, x, y);
}
void Win32App::menuOptions() {
    m_events->menuOptions();
}
void Win32App::menuEnable() {
    m_events->menuEnable();
}
void Win32App::menuDisable() {
    m_events->menuDisable();
}
void Win32App::menuAbout() {
    m_events->menuAbout();
}
void Win32App::menuExit() {
    m_events->menuExit();
}
void Win32App::resized() {
    m_events->resized();
}

void Win32App::unloading() {
    Form_Unload(*m_program);
    if (onUnloaded) {
        onUnloaded();
    }
    // The program ends with its unload: leave the message loop (a loop that
    // a handler below us runs stops at its next step). Before the loop runs
    // there is none to leave, and the start-up ends by itself.
    if (m_running) {
        PostQuitMessage(0);
    }
}

void Win32App::sessionEnding() {
    // Everything is stored, and the session's last log line written, before
    // this returns: the system may end the process right after.
    exit();
    terminate();
}

void Win32App::exitRequested() {
    exit();
}

void Win32App::aboutLoaded() {
    m_events->aboutLoaded();
}
void Win32App::aboutClose() {
    m_events->aboutClose();
}
void Win32App::aboutDonate() {
    m_events->aboutDonate();
}
void Win32App::aboutDonateHover() {
    m_events->aboutDonateHover();
}

}  // namespace veltrax::platform::win32
