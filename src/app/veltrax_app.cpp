#include "app/veltrax_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

#include "platform/xdg/xdg_paths.h"
#include "shell/about_window.h"
#include "tray/systray.h"

namespace veltrax::app {

Locations defaultLocations() {
    const std::string config = platform::xdg::configFolder();
    return {platform::xdg::logFilePath(), config + "/registry.sqlite3",
            config + "/" + kWhitelistFileName,
            platform::xdg::desktopConfigHome() + "/autostart/veltrax.desktop"};
}

VeltraxApp::VeltraxApp(std::unique_ptr<platform::BrowserShell> browser,
                       platform::KeyboardHookApi& keyboard, const Locations& locations,
                       platform::Runtime& runtime)
    : m_log(m_state.log, runtime, m_files, [file = locations.logFile] { return file; }),
      m_browser(std::move(browser)),
      m_sqlite(locations.registryFile),
      m_registry(m_sqlite, locations.autostartFile),
      m_store(m_log, m_registry),
      m_whitelist{m_log, runtime, m_files, locations.whitelistFile, m_state.lifecycle},
      m_window(std::make_unique<platform::qt::MainWindowWidget>(*this)),
      m_tray(std::make_unique<platform::qt::QtTray>(*this)),
      m_about(std::make_unique<platform::qt::QtAboutWindow>(*this)) {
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
}

VeltraxApp::~VeltraxApp() {
    m_browser->setEvents(nullptr);
    // The controls' handlers point into the program; silence them before it goes.
    connectControls(*m_window, nullptr);
}

void VeltraxApp::start() {
    Form_Load(*m_program, m_keyHandler);
    if (unloaded()) {
        return;
    }
    // The window appears once loaded, unless the settings start it in the
    // tray; without a notification area it starts on the task bar instead.
    if (m_window->state() != platform::WindowState::Minimized) {
        m_window->show();
        // The About window of a first run stays in front of the window.
        m_about->raiseAbove(*m_window);
    } else if (!m_tray->available()) {
        m_window->showMinimized();
    }
}

void VeltraxApp::exit() {
    mnuExit_Click(*m_program);
}

void VeltraxApp::terminate() {
    Form_Terminate(*m_program);
}

bool VeltraxApp::unloaded() const {
    return unloadBegun(m_state);
}

void VeltraxApp::bringForward() {
    if (m_state.lifecycle == Lifecycle::Running) {
        restoreMainWindow(m_program->trayContext);
    }
}

void VeltraxApp::panelClicked(int panel) {
    m_events->panelClicked(panel);
}
void VeltraxApp::toolbarClicked() {
    m_events->toolbarClicked();
}
void VeltraxApp::tabClicked() {
    m_events->tabClicked();
}
void VeltraxApp::blockedDoubleClicked() {
    m_events->blockedDoubleClicked();
}
void VeltraxApp::whitelistDoubleClicked() {
    m_events->whitelistDoubleClicked();
}
void VeltraxApp::trayMessage(int message) {
    m_events->trayMessage(message);
}
void VeltraxApp::menuOptions() {
    m_events->menuOptions();
}
void VeltraxApp::menuEnable() {
    m_events->menuEnable();
}
void VeltraxApp::menuDisable() {
    m_events->menuDisable();
}
void VeltraxApp::menuAbout() {
    m_events->menuAbout();
}
void VeltraxApp::menuExit() {
    m_events->menuExit();
}
void VeltraxApp::resized() {
    m_events->resized();
}

int VeltraxApp::run() {
    m_running = true;
    const int status = QApplication::exec();
    m_running = false;
    return status;
}

void VeltraxApp::unloading() {
    Form_Unload(*m_program);
    // The program ends with its unload: leave every event loop, also one that
    // a handler below us runs (it stops at its next step). Before the loop
    // runs there is none to leave, and the start-up ends by itself.
    if (m_running) {
        QCoreApplication::exit(0);
    }
}

void VeltraxApp::aboutLoaded() {
    m_events->aboutLoaded();
}
void VeltraxApp::aboutClose() {
    m_events->aboutClose();
}
void VeltraxApp::aboutDonate() {
    m_events->aboutDonate();
}
void VeltraxApp::aboutDonateHover() {
    m_events->aboutDonateHover();
}

}  // namespace veltrax::app
