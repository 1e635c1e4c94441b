/*
 * Holds the main window and each control the inventory names as in-memory fakes, starting from
 * their design values, and hands references to them to the program as one MainWindowControls.
 */
#pragma once

#include <string>

#include "hooks/hot_key.h"
#include "platform/fake/fake_controls.h"
#include "platform/fake/fake_desktop.h"
#include "shell/inventory.h"
#include "shell/program.h"

namespace veltrax::test {

// The main window and its controls in memory, each as the inventory names it
// and with its design value.
struct FakeMainWindow {
    MainWindowControls mainWindowControls() {
        // Brace initialization is positional, so this order has to follow MainWindowControls' own
        // order.
        return {window,    StatusBar1,     Timer1,       Timer2,    Check1,     Check2,
                Check3,    Check4,         Check5,       Combo1,    Text1,      Text2,
                TabStrip1, lstBlockedUrls, lstWhiteList, mnuEnable, mnuDisable, KillFlashTimer};
    }

    platform::fake::FakeWindow window;
    platform::fake::FakeStatusBar StatusBar1;
    platform::fake::FakeTimer Timer1{true, 1000};
    platform::fake::FakeTimer Timer2{false, kHotKeyTimerMs};
    platform::fake::FakeTimer KillFlashTimer{false, 0};
    platform::fake::FakeCheckBox Check1, Check2, Check3, Check4, Check5;
    platform::fake::FakeComboBox Combo1;
    // Both text boxes start with the inventory's design texts, as the real form does.
    platform::fake::FakeTextBox Text1{std::string(inventory::kIntervalDesignText)};
    platform::fake::FakeTextBox Text2{std::string(inventory::kExclusionDesignText)};
    platform::fake::FakeTabStrip TabStrip1;
    platform::fake::FakeListBox lstBlockedUrls;
    platform::fake::FakeListBox lstWhiteList;
    platform::fake::FakeMenuItem mnuEnable, mnuDisable;
};

}  // namespace veltrax::test
