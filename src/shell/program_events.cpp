/*
 * Routes each window, tray, About-window and browser event to its handler in the core. Ordinary
 * events go through handle, which skips them once the unload has begun and afterwards publishes
 * the popup policy. Exit, unload, session end and the About window's load and close go through
 * always, because they must run during the unload too. Until attach() gives a program, both
 * helpers run nothing.
 */
#include "shell/program_events.h"

#include <array>

#include "engine/browser_link.h"
#include "engine/extra_pass.h"
#include "engine/good_windows.h"
#include "engine/popup_policy.h"
#include "hooks/hot_key.h"
#include "shell/about_window.h"
#include "shell/browser_requests.h"
#include "shell/main_window.h"
#include "tray/enable_state.h"
#include "tray/systray.h"

namespace veltrax {

// Indexes 0 to 4 map to Check1 to Check5; any other index is ignored.
void ProgramEvents::checkClicked(int index) {
    static constexpr std::array<void (*)(Program&), 5> kHandlers = {
        Check1_Click, Check2_Click, Check3_Click, Check4_Click, Check5_Click};
    if (index >= 0 && index < static_cast<int>(kHandlers.size())) {
        handle(kHandlers[static_cast<std::size_t>(index)]);
    }
}
void ProgramEvents::hotKeyChosen() {
    handle(Combo1_Click);
}
void ProgramEvents::exclusionsEdited() {
    handle(Text2_Change);
}
void ProgramEvents::toolbarClicked() {
    handle(Toolbar1_ButtonClick);
}
void ProgramEvents::tabClicked() {
    handle(TabStrip1_Click);
}
void ProgramEvents::blockedDoubleClicked() {
    handle(lstBlockedUrls_DblClick);
}
void ProgramEvents::whitelistDoubleClicked() {
    handle(lstWhiteList_DblClick);
}
void ProgramEvents::panelClicked(int panel) {
    // panel is captured by value.
    handle([panel](Program& p) { StatusBar1_PanelClick(p, panel); });
}
void ProgramEvents::scanTick() {
    handle([](Program& p) { Timer1_Timer(p); });
}
void ProgramEvents::hotKeyTick() {
    handle([](Program& p) { Timer2_Timer(p.hotKeyContext); });
}
void ProgramEvents::flashTick() {
    handle([](Program& p) { KillFlashTimer_Timer(p.trayContext); });
}
void ProgramEvents::resized() {
    handle(Form_Resize);
}
void ProgramEvents::trayMessage(int message) {
    handle([message](Program& p) { trayMouseMessage(p.trayContext, message); });
}
void ProgramEvents::mouseMove(int button, int shift, double x, double y) {
    // Capturing by reference is sound because handle calls the lambda before this function
    // returns.
    handle([&](Program& p) { Form_MouseMove(p.trayContext, button, shift, x, y); });
}
void ProgramEvents::menuOptions() {
    handle(mnuOptions_Click);
}
void ProgramEvents::menuEnable() {
    handle([](Program& p) { mnuEnable_Click(p.trayContext); });
}
void ProgramEvents::menuDisable() {
    handle([](Program& p) { mnuDisable_Click(p.trayContext); });
}
void ProgramEvents::menuAbout() {
    handle(mnuAbout_Click);
}
void ProgramEvents::menuExit() {
    // Goes through always, so a second exit during the unload can still end the boxes it waits on.
    always(mnuExit_Click);
}
void ProgramEvents::exitRequested() {
    always(mnuExit_Click);
}

void ProgramEvents::unloading() {
    always(Form_Unload);
    // Runs after Form_Unload whenever a program is attached, including a repeat call where
    // Form_Unload returned early.
    if (m_program != nullptr && m_afterUnload) {
        m_afterUnload();
    }
}

void ProgramEvents::sessionEnding() {
    // The system may end the process as soon as this returns.
    always([](Program& p) {
        // Form_Terminate writes the end-of-session line in the same call; its flag keeps that line
        // to one.
        mnuExit_Click(p);
        Form_Terminate(p);
    });
}

void ProgramEvents::aboutLoaded() {
    always(frmSplash_Form_Load);
}
void ProgramEvents::aboutClose() {
    always(frmSplash_Command1_Click);
}
void ProgramEvents::aboutDonate() {
    handle(frmSplash_Command2_Click);
}
void ProgramEvents::aboutDonateHover() {
    handle(frmSplash_Command2_MouseMove);
}

void ProgramEvents::windowsChanged() {
    handle([](Program& p) {
        // engine() returns a fresh context by value, so one is built for each event.
        auto engine = p.engine();
        requestExtraPass(engine);
    });
}

void ProgramEvents::browserJoined() {
    handle([](Program& p) {
        auto engine = p.engine();
        BuildGoodhWnds(engine);
    });
}

void ProgramEvents::userAsked(const platform::BrowserRequest& request) {
    handle([&request](Program& p) { browserAsked(p, request); });
}

void ProgramEvents::publishPolicy() {
    // Not once the unload has begun (a handler may have started it).
    if (m_program != nullptr && handlesEvents(*m_program)) {
        auto engine = m_program->engine();
        publishPopupPolicy(engine);
    }
}

void ProgramEvents::linkChanged(const platform::BrowserLink& link) {
    // The user is told even with no program attached, while the log line needs one.
    if (m_tellUser) {
        m_tellUser(browserLinkText(link));
    }
    always([&link](Program& p) { logBrowserLink(p.log, link); });
}

}  // namespace veltrax
