/*
 * Tests the tray icon, its enable and disable menu items, the kill-indicator flash and tray mouse
 * handling against a scripted test::ShellWorld, which records tray calls, timer changes, window
 * actions and log text. Each test calls load() on the world, drives the free handlers through
 * world.program.trayContext, then checks what was recorded. The fixture calls seenBefore() on its
 * world before any test body runs. Tests read tray calls by index from the start or through
 * last(), so their order is part of what is checked.
 */
#include "tray/systray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/task_list_check.h"
#include "support/shell_world.h"
#include "tray/enable_state.h"

namespace veltrax {
namespace {

using platform::TrayImage;
using platform::TrayMessage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TrayTest : public ::testing::Test {
protected:
    TrayTest() { world.seenBefore(); }
    test::ShellWorld world;
};

TEST_F(TrayTest, IconStartsEnabledThenTakesTheStoredState) {
    // The stored value is put before load, so the icon is first added in the enabled look and only
    // then switched to the stored disabled state; that is why at least two tray calls are
    // required.
    world.put("enabled", "0");
    world.load();
    ASSERT_GE(world.tray.calls.size(), 2U);
    const auto& added = world.tray.calls[0];
    EXPECT_EQ(added.message, TrayMessage::Add);
    EXPECT_EQ(added.data.image, TrayImage::Enabled);
    EXPECT_EQ(added.data.szTip, kEnabledTip);
    EXPECT_EQ(added.data.cbSize, 88U);
    EXPECT_EQ(added.data.uID, 1U);
    EXPECT_EQ(added.data.uFlags, 7U);
    EXPECT_EQ(added.data.uCallbackMessage, 0x200U);
    EXPECT_EQ(added.data.hWnd, 0x1234U);
    // last() is the most recent tray call, so this sees the stored state applied after the add.
    EXPECT_EQ(world.tray.last().image, TrayImage::Disabled);
    EXPECT_EQ(world.tray.last().szTip, kDisabledTip);
    EXPECT_EQ(world.StatusBar1.panelText(4), "OFF");
    // Started disabled, the scan timer still ticks; its passes end at once.
    EXPECT_TRUE(world.Timer1.enabled());
}

TEST_F(TrayTest, EnableAndDisableSetEveryPartOfTheState) {
    world.load();
    // Logging is set before parseCommand and the handlers because the checks at the end read the
    // log text.
    world.logAt(5);
    parseCommand(world.program);
    DisableMe(world.program.trayContext);
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_EQ(world.stored("enabled"), "0");
    EXPECT_FALSE(world.mnuEnable.checked);
    EXPECT_TRUE(world.mnuEnable.enabled);
    EXPECT_TRUE(world.mnuDisable.checked);
    // Each menu pair stays exclusive: the checked item is the one made unclickable.
    EXPECT_FALSE(world.mnuDisable.enabled);
    EXPECT_FALSE(world.Timer1.enabled());
    EXPECT_EQ(world.tray.last().image, TrayImage::Disabled);
    EXPECT_EQ(world.StatusBar1.panelText(4), "OFF");

    // Enable is clicked twice on purpose: the state must come out the same, yet the count below
    // expects each click to log its invocation.
    mnuEnable_Click(world.program.trayContext);
    mnuEnable_Click(world.program.trayContext);
    EXPECT_TRUE(world.state.IsEnabled);
    EXPECT_EQ(world.stored("enabled"), "1");
    EXPECT_TRUE(world.mnuEnable.checked);
    EXPECT_FALSE(world.mnuEnable.enabled);
    EXPECT_FALSE(world.mnuDisable.checked);
    EXPECT_TRUE(world.mnuDisable.enabled);
    EXPECT_TRUE(world.Timer1.enabled());
    EXPECT_EQ(world.tray.last().image, TrayImage::Enabled);
    EXPECT_EQ(world.tray.last().szTip, "Veltrax - ENABLED (Blocks unwanted popup adds)...");
    EXPECT_EQ(world.StatusBar1.panelText(4), "ON");

    const auto log = world.logText();
    std::size_t invoked = 0;
    // Searching again from one past each hit counts every occurrence, so exactly two lines are
    // expected.
    for (auto at = log.find("EnableMe: invoked by user"); at != std::string::npos;
         at = log.find("EnableMe: invoked by user", at + 1)) {
        ++invoked;
    }
    EXPECT_EQ(invoked, 2U);
    // Log lines end in "\r\n", so the match includes it.
    EXPECT_THAT(log, HasSubstr("DisableMe: Veltrax is disabled\r\n"));
}

TEST_F(TrayTest, KillIndicatorFlashesVisiblyOnlyWithVisuals) {
    world.load();
    world.logAt(5);
    parseCommand(world.program);
    const auto before = world.tray.calls.size();
    // With Check4 at 0, killInd still logs the start but makes no tray call and leaves the flash
    // timer off.
    world.Check4.setValue(0);
    killInd(world.program.trayContext);
    EXPECT_EQ(world.tray.calls.size(), before);
    EXPECT_FALSE(world.KillFlashTimer.enabled());
    EXPECT_THAT(world.logText(),
                HasSubstr("killInd: Visual tray icon popup kill indicator started\r\n"));

    world.Check4.setValue(2);  // grey is not ticked
    killInd(world.program.trayContext);
    EXPECT_EQ(world.tray.calls.size(), before);

    world.Check4.setValue(1);
    // The yield count is taken so the check below proves killInd neither yields nor sleeps.
    const int yields = world.runtime.yields;
    killInd(world.program.trayContext);
    // The flash runs on its own timer: the close that called it goes on at once.
    ASSERT_EQ(world.tray.calls.size(), before + 1);
    EXPECT_EQ(world.tray.last().image, TrayImage::Kill);
    EXPECT_EQ(world.tray.last().szTip, kEnabledTip);
    EXPECT_TRUE(world.KillFlashTimer.enabled());
    EXPECT_EQ(world.KillFlashTimer.interval(), kKillFlashMs);
    EXPECT_EQ(world.runtime.sleptMs, 0);
    EXPECT_EQ(world.runtime.yields, yields);

    // Firing the tick by hand restores the enabled image and stops the timer, so one flash gets
    // one tick.
    KillFlashTimer_Timer(world.program.trayContext);
    EXPECT_EQ(world.tray.last().image, TrayImage::Enabled);
    EXPECT_EQ(world.tray.last().szTip, kEnabledTip);
    EXPECT_FALSE(world.KillFlashTimer.enabled());
}

TEST_F(TrayTest, KillDuringAFlashStartsItsTimeAgain) {
    world.load();
    world.Check4.setValue(1);
    killInd(world.program.trayContext);
    // History is cleared so only the second kill's timer changes are compared.
    world.KillFlashTimer.history.clear();
    killInd(world.program.trayContext);
    // Stopped and started again: the image stays kKillFlashMs after the last kill.
    EXPECT_THAT(world.KillFlashTimer.history,
                ElementsAre("off", "interval " + std::to_string(kKillFlashMs), "on"));
    EXPECT_EQ(world.tray.last().image, TrayImage::Kill);
}

TEST_F(TrayTest, FlashDuringWhichBlockingIsSwitchedOffEndsDisabled) {
    world.load();
    world.Check4.setValue(1);
    killInd(world.program.trayContext);
    mnuDisable_Click(world.program.trayContext);
    // The tick uses the state at tick time, so a flash that began while enabled ends in the
    // disabled image.
    KillFlashTimer_Timer(world.program.trayContext);
    EXPECT_EQ(world.tray.last().image, TrayImage::Disabled);
    EXPECT_EQ(world.tray.last().szTip, kDisabledTip);
}

TEST_F(TrayTest, ABurstOfPopupsIsClosedWithoutWaitingForTheFlash) {
    // Both checkboxes are set before load in this test.
    world.Check3.setValue(1);
    world.Check4.setValue(1);
    world.load();
    // Ten scripted popups, handles 1 to 10, each with an opener and its own URL.
    for (platform::WindowHandle hwnd = 1; hwnd <= 10; ++hwnd) {
        platform::script::ScriptedWindow popup;
        popup.hwnd = hwnd;
        popup.url = "http://ads.test/" + std::to_string(hwnd);
        popup.opener = true;
        world.browser.add(popup);
    }
    auto engine = world.program.engine();
    // One pass closes all ten; zero sleep and ten sounds show no kill waits for the flash.
    TaskListCheck(engine);
    EXPECT_EQ(world.state.CurrentBlocked, 10);
    EXPECT_EQ(world.runtime.sleptMs, 0);
    EXPECT_EQ(world.runtime.sounds.size(), 10U);
    EXPECT_TRUE(world.KillFlashTimer.enabled());
    EXPECT_EQ(world.tray.last().image, TrayImage::Kill);
}

TEST_F(TrayTest, RemovingTheIconStopsAFlash) {
    world.load();
    world.Check4.setValue(1);
    killInd(world.program.trayContext);
    // Removing the icon must stop the timer, or a later tick would send a tray call after the
    // Delete.
    removeTrayIcon(world.program.trayContext);
    EXPECT_FALSE(world.KillFlashTimer.enabled());
    EXPECT_EQ(world.tray.calls.back().message, TrayMessage::Delete);
}

TEST_F(TrayTest, MouseMessagesRestoreOrOpenTheMenu) {
    world.load();
    world.window.setState(platform::WindowState::Minimized);
    world.window.actions.clear();
    // While pixels is false the value is passed as 514 scaled by 15; the minimized window is
    // restored in the order normal, foreground, show with one refresh.
    Form_MouseMove(world.program.trayContext, 0, 0, 514 * 15.0, 0);
    EXPECT_THAT(world.window.actions, ElementsAre("normal", "foreground", "show"));
    EXPECT_EQ(world.window.refreshes, 1);
    EXPECT_FALSE(world.window.topMost);

    world.window.actions.clear();
    // Once pixels is set the same kind of value is passed unscaled, 515 here, and still gives
    // three actions.
    world.window.pixels = true;
    Form_MouseMove(world.program.trayContext, 0, 0, 515, 0);
    EXPECT_EQ(world.window.actions.size(), 3U);

    world.window.actions.clear();
    // 517 brings the window forward and then opens the menu.
    Form_MouseMove(world.program.trayContext, 0, 0, 517, 0);
    EXPECT_THAT(world.window.actions, ElementsAre("foreground", "menu"));

    world.window.actions.clear();
    // None of these values, 0 included, causes any window action.
    for (const double x : {512.0, 513.0, 516.0, 519.0, 0.0}) {
        Form_MouseMove(world.program.trayContext, 0, 0, x, 0);
    }
    EXPECT_TRUE(world.window.actions.empty());
}

TEST_F(TrayTest, RestoreAppliesAlwaysOnTopUnlessGrey) {
    world.load();
    world.Check5.setValue(1);
    world.window.topMost = false;
    // Check5 at 1 makes a restore set topMost; at 2, the grey state, it does not.
    trayMouseMessage(world.program.trayContext, kLeftButtonUp);
    EXPECT_TRUE(world.window.topMost);
    world.Check5.setValue(2);
    world.window.topMost = false;
    trayMouseMessage(world.program.trayContext, kLeftButtonUp);
    EXPECT_FALSE(world.window.topMost);
}

TEST_F(TrayTest, MinimisingHidesOnlyWhenATrayIconCanBringItBack) {
    world.load();
    // The window is shown first so hiding on minimize can be seen.
    world.window.show();
    world.window.setState(platform::WindowState::Minimized);
    EXPECT_FALSE(world.window.visible);

    // A second world without a tray needs its own seenBefore(), since the fixture only prepares
    // world; minimizing leaves it visible because no icon could bring it back.
    test::ShellWorld noTray;
    noTray.seenBefore();
    noTray.tray.present = false;
    noTray.load();
    noTray.window.show();
    noTray.window.setState(platform::WindowState::Minimized);
    EXPECT_TRUE(noTray.window.visible);
}

}  // namespace
}  // namespace veltrax
