/*
 * Assembles a fresh engine test fixture: shared state, a fake runtime, an activity log writing
 * into a temporary folder, a scripted browser, fake controls and a counting kill indicator, all
 * handed to one EngineContext. Tests add browser windows through popup and userWindow, run the
 * engine against ctx, then read the log text, the journal's quit entries and the indicator's
 * count.
 */
#pragma once

#include <string>

#include "diagnostics/activity_log.h"
#include "engine/engine_context.h"
#include "platform/fake/fake_controls.h"
#include "platform/fake/fake_runtime.h"
#include "platform/script/scripted_browser.h"
#include "support/platform_files.h"
#include "support/temp_folder.h"

namespace veltrax::test {

// Counts kill indicator calls.
class CountingIndicator final : public KillIndicator {
public:
    void killInd() override { ++calls; }
    int calls = 0;
};

// A fresh program world: shared state, fakes, a log in a temporary folder.
struct EngineWorld {
    // Each world starts with IsEnabled set, so the engine runs unless a test clears it.
    EngineWorld() { state.IsEnabled = true; }

    // Switches ordinary logging on up to a level.
    void logAt(int level) {
        state.log.LogOn = true;
        state.log.LogLevel = static_cast<std::int16_t>(level);
    }
    std::string logText() const { return readText(logPath()); }
    std::string logPath() const { return folder.file("Veltrax.Log"); }

    // Titles follow the handle, so hwnd 7 gets "Title 7"; the reference returned is the browser's
    // own entry, found again by hwnd, so later edits reach the browser.
    platform::script::ScriptedWindow& popup(platform::WindowHandle hwnd, const std::string& url) {
        platform::script::ScriptedWindow window;
        window.hwnd = hwnd;
        window.url = url;
        window.title = "Title " + std::to_string(hwnd);
        window.opener = true;
        browser.add(window);
        return *browser.find(hwnd);
    }
    platform::script::ScriptedWindow& userWindow(platform::WindowHandle hwnd,
                                                 const std::string& url) {
        auto& window = popup(hwnd, url);
        window.opener = false;
        return window;
    }
    std::vector<platform::script::JournalEntry> quits() const {
        std::vector<platform::script::JournalEntry> out;
        for (const auto& entry : browser.journal()) {
            if (entry.kind == platform::script::JournalEntry::Kind::Quit) {
                out.push_back(entry);
            }
        }
        return out;
    }

    TempFolder folder;
    SharedState state;
    platform::fake::FakeRuntime runtime;
    PlatformFiles files;
    // Declared after state, runtime and files because members initialize in declaration order and
    // the log binds to them.
    ActivityLog log{state.log, runtime, files, [this] { return logPath(); }};
    platform::script::ScriptedBrowser browser;
    platform::fake::FakeListBox lstWhiteList;
    platform::fake::FakeListBox lstBlockedUrls;
    platform::fake::FakeTextBox Text2;
    platform::fake::FakeCheckBox Check3{1};
    platform::fake::FakeStatusBar StatusBar1;
    CountingIndicator indicator;
    // Declared last because it binds every member above.
    EngineContext ctx{
        state,    log, runtime, browser, {lstWhiteList, lstBlockedUrls, Text2, Check3, StatusBar1},
        indicator};
};

}  // namespace veltrax::test
