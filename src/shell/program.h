#pragma once

// Everything the main window's procedures work with: the shared state, the
// services and every control. One instance per program run (and per test).

#include <cstdint>
#include <string>

#include "diagnostics/activity_log.h"
#include "engine/engine_context.h"
#include "engine/shared_state.h"
#include "hooks/hot_key.h"
#include "hooks/keyboard_handler.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/runtime.h"
#include "settings/check_defaults.h"
#include "settings/whitelist_file.h"
#include "store/registry_store.h"
#include "tray/tray_context.h"

namespace veltrax {

// The main window's controls.
struct MainWindowControls {
    platform::Window& window;
    platform::StatusBar& StatusBar1;
    platform::Timer& Timer1;
    platform::Timer& Timer2;
    platform::CheckBox& Check1;
    platform::CheckBox& Check2;
    platform::CheckBox& Check3;
    platform::CheckBox& Check4;
    platform::CheckBox& Check5;
    platform::ComboBox& Combo1;
    platform::TextBox& Text1;
    platform::TextBox& Text2;
    platform::TabStrip& TabStrip1;
    platform::ListBox& lstBlockedUrls;
    platform::ListBox& lstWhiteList;
    platform::MenuItem& mnuEnable;
    platform::MenuItem& mnuDisable;
    // Ends the kill indicator's flash; stopped between flashes.
    platform::Timer& KillFlashTimer;
};

// The controls of a view's main window, which names them as the inventory does.
template <class MainWindowView>
MainWindowControls controlsOf(MainWindowView& w) {
    return {w,
            *w.StatusBar1,
            *w.Timer1,
            *w.Timer2,
            *w.Checks[0],
            *w.Checks[1],
            *w.Checks[2],
            *w.Checks[3],
            *w.Checks[4],
            *w.Combo1,
            *w.Text1,
            *w.Text2,
            *w.TabStrip1,
            *w.lstBlockedUrls,
            *w.lstWhiteList,
            *w.mnuEnable,
            *w.mnuDisable,
            *w.KillFlashTimer};
}

struct Program;

// killInd, for the scan pass to call after each close.
class ProgramKillIndicator final : public KillIndicator {
public:
    explicit ProgramKillIndicator(Program& program) : m_program(program) {}
    void killInd() override;

private:
    Program& m_program;
};

// Shows the About window without making it modal; loads it first when closed.
// (Defined with the About window.)
void mnuAbout_Click(Program& program);

struct Program {
    Program(SharedState& sharedState, ActivityLog& activityLog, platform::Runtime& theRuntime,
            platform::BrowserShell& browserShell, RegistryStore& registryStore,
            WhitelistFile& whitelistFile, MainWindowControls& mainControls, platform::Tray& theTray,
            platform::AboutWindow& aboutWindow, platform::KeyboardHookApi& keyboardHook)
        : state(sharedState),
          log(activityLog),
          runtime(theRuntime),
          shell(browserShell),
          registry(registryStore),
          whitelist(whitelistFile),
          controls(mainControls),
          tray(theTray),
          about(aboutWindow),
          keyboard(keyboardHook) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    SharedState& state;
    ActivityLog& log;
    platform::Runtime& runtime;
    platform::BrowserShell& shell;
    RegistryStore& registry;
    WhitelistFile& whitelist;
    MainWindowControls& controls;
    platform::Tray& tray;
    platform::AboutWindow& about;
    platform::KeyboardHookApi& keyboard;
    platform::TrayIconData trayIcon{};
    KeyboardState keyboardState{};
    ProgramKillIndicator indicator{*this};
    // The session's last line is written.
    bool terminated = false;

    // What each module below the windows works with: only its own part of
    // the program.
    TrayContext trayContext{
        state,
        log,
        registry,
        tray,
        trayIcon,
        {controls.window, controls.Timer1, controls.Check4, controls.Check5, controls.StatusBar1,
         controls.mnuEnable, controls.mnuDisable, controls.KillFlashTimer}};
    HotKeyContext hotKeyContext{engine(), trayContext, controls.Combo1, controls.Timer2};
    // The keyboard observer holds this one's address while it is installed.
    KeyboardContext keyboardContext{state, log, keyboard, keyboardState, hotKeyContext};
    SettingsContext settingsContext{
        state,
        log,
        runtime,
        registry,
        {controls.window, controls.Check1, controls.Check2, controls.Check3, controls.Check4,
         controls.Check5, controls.Combo1, controls.Text1, controls.Text2, controls.lstWhiteList},
        hotKeyContext,
        [this] { mnuAbout_Click(*this); }};

    EngineContext engine() {
        return EngineContext{state,
                             log,
                             runtime,
                             shell,
                             {controls.lstWhiteList, controls.lstBlockedUrls, controls.Text2,
                              controls.Check3, controls.StatusBar1},
                             indicator};
    }
};

// "VeltraxXP-Free v2.0.0"
std::string versionCaption();

}  // namespace veltrax
