#include "app/veltrax_app.h"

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
    : m_runtime(runtime),
      m_log(m_state.log, runtime, [file = locations.logFile] { return file; }),
      m_browser(std::move(browser)),
      m_sqlite(locations.registryFile),
      m_registry(m_sqlite, locations.autostartFile),
      m_store(m_log, m_registry),
      m_whitelist{m_log, runtime, m_files, locations.whitelistFile},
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
    auto& p = *m_program;
    w.Checks[0]->onClick = [&p] { Check1_Click(p); };
    w.Checks[1]->onClick = [&p] { Check2_Click(p); };
    w.Checks[2]->onClick = [&p] { Check3_Click(p); };
    w.Checks[3]->onClick = [&p] { Check4_Click(p); };
    w.Checks[4]->onClick = [&p] { Check5_Click(p); };
    w.Combo1->onClick = [&p] { Combo1_Click(p); };
    w.Text2->onEdit = [&p] { Text2_Change(p); };
    w.Timer1->onTick = [&p] { Timer1_Timer(p); };
    w.Timer2->onTick = [&p] { Timer2_Timer(p); };
    w.KillFlashTimer->onTick = [&p] { KillFlashTimer_Timer(p); };
    m_about->onClosed = [this] { quitWhenDone(); };
    m_browser->setEvents(&m_browserNews);
}

void VeltraxApp::BrowserNews::windowsChanged() {
    if (m_app.m_window->unloaded()) {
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
    m_about->onClosed = nullptr;
}

void VeltraxApp::start() {
    Form_Load(*m_program, m_keyHandler);
    if (m_window->unloaded()) {
        return;
    }
    // The window appears once loaded, unless the settings start it in the
    // tray; without a notification area it starts on the task bar instead.
    if (m_window->state() != platform::WindowState::Minimized) {
        m_window->show();
    } else if (!m_tray->available()) {
        m_window->showMinimized();
    }
}

void VeltraxApp::exit() {
    if (!m_window->unloaded()) {
        mnuExit_Click(*m_program);
    }
}

void VeltraxApp::terminate() {
    Form_Terminate(*m_program);
}

void VeltraxApp::quitWhenDone() {
    // The program ends once the main window is unloaded and the About window is closed.
    if (m_window->unloaded() && !m_about->isLoaded()) {
        QCoreApplication::quit();
    }
}

void VeltraxApp::panelClicked(int panel) {
    StatusBar1_PanelClick(*m_program, panel);
}
void VeltraxApp::toolbarClicked() {
    Toolbar1_ButtonClick(*m_program);
}
void VeltraxApp::tabClicked() {
    TabStrip1_Click(*m_program);
}
void VeltraxApp::blockedDoubleClicked() {
    lstBlockedUrls_DblClick(*m_program);
}
void VeltraxApp::whitelistDoubleClicked() {
    lstWhiteList_DblClick(*m_program);
}
void VeltraxApp::trayMessage(int message) {
    trayMouseMessage(*m_program, message);
}
void VeltraxApp::menuOptions() {
    mnuOptions_Click(*m_program);
}
void VeltraxApp::menuEnable() {
    mnuEnable_Click(*m_program);
}
void VeltraxApp::menuDisable() {
    mnuDisable_Click(*m_program);
}
void VeltraxApp::menuAbout() {
    mnuAbout_Click(*m_program);
}
void VeltraxApp::menuExit() {
    mnuExit_Click(*m_program);
}
void VeltraxApp::resized() {
    Form_Resize(*m_program);
}

void VeltraxApp::unloading() {
    Form_Unload(*m_program);
    m_window->Timer1->setEnabled(false);
    m_window->Timer2->setEnabled(false);
    quitWhenDone();
}

void VeltraxApp::aboutLoaded() {
    frmSplash_Form_Load(*m_program);
}
void VeltraxApp::aboutClose() {
    frmSplash_Command1_Click(*m_program);
}
void VeltraxApp::aboutDonate() {
    frmSplash_Command2_Click(*m_program);
}
void VeltraxApp::aboutDonateHover() {
    frmSplash_Command2_MouseMove(*m_program);
}

}  // namespace veltrax::app
