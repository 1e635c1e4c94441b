#pragma once

#include <string>

#include "hooks/hot_key.h"
#include "platform/fake/fake_controls.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_runtime.h"
#include "platform/fake/memory_registry.h"
#include "platform/script/scripted_browser.h"
#include "shell/about_window.h"
#include "shell/inventory.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "support/platform_files.h"
#include "support/temp_folder.h"

namespace veltrax::test {

// The whole program on fakes, with every control wired to its handler as the
// real window wires it.
struct ShellWorld {
    ShellWorld() {
        Check1.onClick = [this] { Check1_Click(program); };
        Check2.onClick = [this] { Check2_Click(program); };
        Check3.onClick = [this] { Check3_Click(program); };
        Check4.onClick = [this] { Check4_Click(program); };
        Check5.onClick = [this] { Check5_Click(program); };
        Combo1.onClick = [this] { Combo1_Click(program); };
        Text2.onEdit = [this] { Text2_Change(program); };
        window.onResize = [this] { Form_Resize(program); };
        window.onUnload = [this] { Form_Unload(program); };
        about.designText = std::string(inventory::kDisclaimerDesignText);
        about.onLoad = [this] { frmSplash_Form_Load(program); };
    }

    void load() { Form_Load(program, keyHandler); }
    void logAt(int level) { runtime.arguments = "/LOG=1 /LOGLEVEL=" + std::to_string(level); }
    std::string logText() const { return readText(logPath); }
    std::string stored(const std::string& name) const {
        return registry.text(platform::reg::kCurrentUser, "Software\\Veltrax", name)
            .value_or("<missing>");
    }
    void put(const std::string& name, const std::string& text) {
        registry.putText(platform::reg::kCurrentUser, "Software\\Veltrax", name, text);
    }
    // A store that has seen a first run already, so no message box comes up.
    void seenBefore() { put("firstRun", "2"); }

    TempFolder folder;
    // Read at the log's first entry.
    std::string logPath = folder.file("Veltrax.Log");
    SharedState state;
    platform::fake::FakeRuntime runtime;
    PlatformFiles files;
    ActivityLog log{state.log, runtime, files, [this] { return logPath; }};
    platform::script::ScriptedBrowser browser;
    platform::fake::MemoryRegistry registry;
    RegistryStore store{log, registry};
    WhitelistFile whitelist{log, runtime, files, folder.file("Whitelst.txt"), state.lifecycle};

    platform::fake::FakeWindow window;
    platform::fake::FakeStatusBar StatusBar1;
    platform::fake::FakeTimer Timer1{true, 1000};
    platform::fake::FakeTimer Timer2{false, kHotKeyTimerMs};
    platform::fake::FakeTimer KillFlashTimer{false, 0};
    platform::fake::FakeCheckBox Check1, Check2, Check3, Check4, Check5;
    platform::fake::FakeComboBox Combo1;
    platform::fake::FakeTextBox Text1{std::string(inventory::kIntervalDesignText)};
    platform::fake::FakeTextBox Text2{std::string(inventory::kExclusionDesignText)};
    platform::fake::FakeTabStrip TabStrip1;
    platform::fake::FakeListBox lstBlockedUrls;
    platform::fake::FakeListBox lstWhiteList;
    platform::fake::FakeMenuItem mnuEnable, mnuDisable;
    MainWindowControls controls{window,    StatusBar1, Timer1,        Timer2,         Check1,
                                Check2,    Check3,     Check4,        Check5,         Combo1,
                                Text1,     Text2,      TabStrip1,     lstBlockedUrls, lstWhiteList,
                                mnuEnable, mnuDisable, KillFlashTimer};
    platform::fake::FakeTray tray;
    platform::fake::FakeAboutWindow about;
    platform::fake::FakeKeyboardHookApi keyboard;
    Program program{state,     log,      runtime, browser, store,
                    whitelist, controls, tray,    about,   keyboard};
    MainWindowKeyboardHook keyHandler;
};

}  // namespace veltrax::test
