#include "app/veltrax_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

#include "engine/browser_link.h"
#include "engine/extra_pass.h"

#include "hooks/hot_key.h"
#include "platform/xdg/xdg_paths.h"
#include "shell/about_window.h"
#include "tray/enable_state.h"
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
    w.Checks[0]->onClick = [this] { handle(Check1_Click); };
    w.Checks[1]->onClick = [this] { handle(Check2_Click); };
    w.Checks[2]->onClick = [this] { handle(Check3_Click); };
    w.Checks[3]->onClick = [this] { handle(Check4_Click); };
    w.Checks[4]->onClick = [this] { handle(Check5_Click); };
    w.Combo1->onClick = [this] { handle(Combo1_Click); };
    w.Text2->onEdit = [this] { handle(Text2_Change); };
    w.Timer1->onTick = [this] { handle([](Program& p) { Timer1_Timer(p); }); };
    w.Timer2->onTick = [this] { handle([](Program& p) { Timer2_Timer(p.hotKeyContext); }); };
    w.KillFlashTimer->onTick = [this] {
        handle([](Program& p) { KillFlashTimer_Timer(p.trayContext); });
    };
    m_browser->setEvents(&m_browserNews);
}

void VeltraxApp::BrowserNews::windowsChanged() {
    if (!handlesEvents(*m_app.m_program)) {
        return;
    }
    auto engine = m_app.m_program->engine();
    requestExtraPass(engine);
}

void VeltraxApp::BrowserNews::linkChanged(const platform::BrowserLink& link) {
    std::fprintf(stderr, "veltrax: %s\n", browserLinkText(link).c_str());
    logBrowserLink(m_app.m_log, link);
}

VeltraxApp::~VeltraxApp() {
    m_browser->setEvents(nullptr);
    // The controls' handlers point into the program; silence them before it goes.
    for (auto& check : m_window->Checks) {
        check->onClick = nullptr;
    }
    m_window->Combo1->onClick = nullptr;
    m_window->Text2->onEdit = nullptr;
    m_window->Timer1->onTick = nullptr;
    m_window->Timer2->onTick = nullptr;
    m_window->KillFlashTimer->onTick = nullptr;
}

template <class Handler>
void VeltraxApp::handle(Handler&& handler) {
    if (handlesEvents(*m_program)) {
        handler(*m_program);
    }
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
    handle([panel](Program& p) { StatusBar1_PanelClick(p, panel); });
}
void VeltraxApp::toolbarClicked() {
    handle(Toolbar1_ButtonClick);
}
void VeltraxApp::tabClicked() {
    handle(TabStrip1_Click);
}
void VeltraxApp::blockedDoubleClicked() {
    handle(lstBlockedUrls_DblClick);
}
void VeltraxApp::whitelistDoubleClicked() {
    handle(lstWhiteList_DblClick);
}
void VeltraxApp::trayMessage(int message) {
    handle([message](Program& p) { trayMouseMessage(p.trayContext, message); });
}
void VeltraxApp::menuOptions() {
    handle(mnuOptions_Click);
}
void VeltraxApp::menuEnable() {
    handle([](Program& p) { mnuEnable_Click(p.trayContext); });
}
void VeltraxApp::menuDisable() {
    handle([](Program& p) { mnuDisable_Click(p.trayContext); });
}
void VeltraxApp::menuAbout() {
    handle(mnuAbout_Click);
}
void VeltraxApp::menuExit() {
    mnuExit_Click(*m_program);
}
void VeltraxApp::resized() {
    handle(Form_Resize);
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
    frmSplash_Form_Load(*m_program);
}
void VeltraxApp::aboutClose() {
    frmSplash_Command1_Click(*m_program);
}
void VeltraxApp::aboutDonate() {
    handle(frmSplash_Command2_Click);
}
void VeltraxApp::aboutDonateHover() {
    handle(frmSplash_Command2_MouseMove);
}

}  // namespace veltrax::app
