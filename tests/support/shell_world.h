/*
 * Builds the whole program on fakes: a temp folder, an in-memory registry, a scripted browser, a
 * fake runtime, a tray, an about window and a keyboard hook API, all handed to one Program. The
 * constructor binds each fake control's callback to its handler, always passing that same program.
 * Members are built in declaration order, so each one (log, store, whitelist, program) comes after
 * everything it is given. Tests set up the registry or arguments, then call load() to run
 * Form_Load with keyHandler.
 */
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
#include "support/fake_main_window.h"
#include "support/platform_files.h"
#include "support/temp_folder.h"

namespace veltrax::test {

// The whole program on fakes, with every control wired to its handler as the
// real window wires it.
struct ShellWorld : FakeMainWindow {
    // The constructor body runs after every member exists, so each lambda captures this and
    // reaches a fully built program when a control fires.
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
    // Replaces any earlier arguments; level 3, for example, gives "/LOG=1 /LOGLEVEL=3".
    void logAt(int level) { runtime.arguments = "/LOG=1 /LOGLEVEL=" + std::to_string(level); }
    std::string logText() const { return readText(logPath); }
    // An absent value reads as "<missing>", so a test can compare against one plain string.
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
    // The path comes through a lambda over this, so the log sees logPath as it stands when the
    // lambda is called.
    ActivityLog log{state.log, runtime, files, [this] { return logPath; }};
    platform::script::ScriptedBrowser browser;
    platform::fake::MemoryRegistry registry;
    RegistryStore store{log, registry};
    WhitelistFile whitelist{log, runtime, files, folder.file("Whitelst.txt"), state.lifecycle};

    MainWindowControls controls = mainWindowControls();
    platform::fake::FakeTray tray;
    platform::fake::FakeAboutWindow about;
    platform::fake::FakeKeyboardHookApi keyboard;
    // Declared after all ten objects it takes; moving it above any of them would hand it an
    // unbuilt member.
    Program program{state,     log,      runtime, browser, store,
                    whitelist, controls, tray,    about,   keyboard};
    MainWindowKeyboardHook keyHandler;
};

}  // namespace veltrax::test
