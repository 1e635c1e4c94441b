#include "hooks/hot_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/extra_pass.h"
#include "engine/task_list_check.h"
#include "hooks/keyboard_handler.h"
#include "support/shell_world.h"
#include "tray/enable_state.h"

namespace veltrax {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

platform::KeyEvent key(std::uint32_t vk, bool alt = false) {
    platform::KeyEvent event;
    event.vkCode = vk;
    event.flags = alt ? platform::kAltDownFlag : 0;
    return event;
}

class AnswersTrue final : public KeyboardHook {
public:
    bool BlockAltEscape() override { return true; }
    bool BlockAltTab() override { return true; }
};

class HotKeyTest : public ::testing::Test {
protected:
    HotKeyTest() { world.seenBefore(); }
    test::ShellWorld world;
};

TEST_F(HotKeyTest, NoKeyStartsTheOverrideBeforeAHotKeyIsChosen) {
    AnswersTrue handler;
    HookKeyboard(world.program.keyboardContext, handler);
    world.state.IsEnabled = true;
    for (std::uint32_t vk = 0; vk < 256; ++vk) {
        world.keyboard.send(key(vk));
    }
    EXPECT_FALSE(world.Timer2.enabled());
    EXPECT_TRUE(world.state.IsEnabled);
}

TEST_F(HotKeyTest, AltTabAndAltEscapePassWithTheMainWindowsAnswers) {
    world.logAt(5);
    world.load();
    EXPECT_FALSE(world.keyboard.send(key(kVkTab, true)));
    EXPECT_FALSE(world.keyboard.send(key(kVkEscape, true)));
    EXPECT_THAT(world.logText(), Not(HasSubstr("HookedState")));
}

TEST_F(HotKeyTest, OtherAnswersSwallowAndLogEveryAltTabEvent) {
    world.logAt(4);
    parseCommand(world.program);
    AnswersTrue handler;
    HookKeyboard(world.program.keyboardContext, handler);
    EXPECT_TRUE(world.keyboard.send(key(kVkTab, true)));
    EXPECT_TRUE(world.keyboard.send(key(kVkEscape, true)));
    EXPECT_FALSE(world.keyboard.send(key(kVkTab)));
    EXPECT_THAT(world.logText(), HasSubstr(": Veltrax - HookedState: Alt + Tab blocked\r\n"));
    EXPECT_THAT(world.logText(), HasSubstr(": Veltrax - HookedState: Alt + Escape blocked\r\n"));
    // Code other than 0 goes straight on.
    auto event = key(kVkTab, true);
    EXPECT_EQ(KeyboardProc(world.program.keyboardContext, 3, &event, [] { return 42L; }), 42);
    EXPECT_EQ(KeyboardProc(world.program.keyboardContext, 0, &event, [] { return 42L; }), 1);
}

TEST_F(HotKeyTest, HotKeyComesBeforeTheAltTestsAndAlwaysPassesOn) {
    AnswersTrue handler;
    HookKeyboard(world.program.keyboardContext, handler);
    world.state.HotKeyCode = kVkTab;
    world.state.IsEnabled = true;
    EXPECT_FALSE(world.keyboard.send(key(kVkTab, true)));
    EXPECT_TRUE(world.Timer2.enabled());
}

TEST_F(HotKeyTest, StateTableArmedSuspendedOff) {
    world.load();  // hot key: right Shift
    ASSERT_TRUE(world.state.IsEnabled);
    // Armed -> Suspended.
    world.keyboard.send(key(0xA1));
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_TRUE(world.Timer2.enabled());
    EXPECT_EQ(world.stored("enabled"), "0");
    // Suspended: more key events change nothing.
    world.keyboard.send(key(0xA1));
    EXPECT_FALSE(world.state.IsEnabled);
    // The user enables by hand during the cycle; the tick still comes and enables again.
    mnuEnable_Click(world.program.trayContext);
    EXPECT_TRUE(world.Timer2.enabled());
    Timer2_Timer(world.program.hotKeyContext);
    EXPECT_TRUE(world.state.IsEnabled);
    EXPECT_FALSE(world.Timer2.enabled());
    // Off: the hot key does nothing.
    DisableMe(world.program.trayContext);
    world.keyboard.send(key(0xA1));
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_FALSE(world.Timer2.enabled());
}

// The system removes a low-level hook whose procedure is slow to answer: the
// procedure only decides whether the key is swallowed. Switching blocking
// off (tray, registry, log) and the lines for swallowed keys follow once the
// system's call has returned, in the order of the events.
TEST_F(HotKeyTest, OnlyTheAnswerIsWorkedOutInsideTheSystemsCall) {
    world.logAt(5);
    world.load();
    AnswersTrue handler;
    world.program.keyboardState.KeyHandler = &handler;
    struct Seen {
        std::size_t trayCalls;
        std::size_t logSize;
        std::string enabled;
        bool timer2;
    };
    const auto now = [&] {
        return Seen{world.tray.calls.size(), world.logText().size(), world.stored("enabled"),
                    world.Timer2.enabled()};
    };
    for (const auto& event : {key(0xA1), key(kVkTab, true)}) {
        const Seen before = now();
        world.keyboard.afterProcedure = [&] {
            const Seen inside = now();
            EXPECT_EQ(inside.trayCalls, before.trayCalls);
            EXPECT_EQ(inside.logSize, before.logSize);
            EXPECT_EQ(inside.enabled, before.enabled);
            EXPECT_EQ(inside.timer2, before.timer2);
        };
        EXPECT_EQ(world.keyboard.send(event), event.vkCode == kVkTab);
    }
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_TRUE(world.Timer2.enabled());
    EXPECT_EQ(world.stored("enabled"), "0");
    const std::string log = world.logText();
    const auto disabled = log.find("Veltrax - DisableMe: Veltrax is disabled");
    const auto blocked = log.find("Veltrax - HookedState: Alt + Tab blocked");
    ASSERT_NE(disabled, std::string::npos);
    ASSERT_NE(blocked, std::string::npos);
    EXPECT_LT(disabled, blocked) << "the events' order is kept";
}

// The system drops a hook without a word; the scan timer's ticks look for
// that every couple of seconds, record it and set the hook again.
TEST_F(HotKeyTest, AHookTheSystemRemovedIsRecordedAndSetAgain) {
    world.load();
    ASSERT_EQ(world.keyboard.installs, 1);
    world.runtime.elapsedMs += kHookCheckMs;
    Timer1_Timer(world.program);
    EXPECT_EQ(world.keyboard.checks, 1);
    EXPECT_EQ(world.keyboard.installs, 1) << "in place: left as it is";

    world.keyboard.removeBySystem();
    EXPECT_TRUE(world.keyboard.send(key(0xA1)) == false && world.state.IsEnabled)
        << "gone: the hot key is dead";
    world.runtime.elapsedMs += kHookCheckMs - 1;
    Timer1_Timer(world.program);
    EXPECT_EQ(world.keyboard.checks, 1) << "not looked at again before its time";
    world.runtime.elapsedMs += 1;
    Timer1_Timer(world.program);
    EXPECT_EQ(world.keyboard.checks, 2);
    EXPECT_EQ(world.keyboard.installs, 2);
    EXPECT_THAT(world.logText(),
                HasSubstr("Error No: 1404 - The system removed the keyboard hook; it is set "
                          "again\r\nSource: Veltrax\r\nDLL Context: Veltrax.exe - Func: "
                          "CheckHooked()---\r\n"));
    world.keyboard.send(key(0xA1));
    EXPECT_FALSE(world.state.IsEnabled) << "the hot key works again";
}

TEST_F(HotKeyTest, BlockingComesBackThreeHundredMillisecondsAfterTheKey) {
    world.load();
    world.keyboard.send(key(0xA1));
    EXPECT_TRUE(world.Timer2.enabled());
    EXPECT_EQ(world.Timer2.interval(), 300);
}

TEST_F(HotKeyTest, PopupOpenedDuringACycleIsInTheNewSnapshotAndSurvives) {
    world.load();
    world.keyboard.send(key(0xA1));
    platform::script::ScriptedWindow wanted;
    wanted.hwnd = 500;
    wanted.url = "http://wanted.test/";
    wanted.opener = true;
    world.browser.add(wanted);
    auto engine = world.program.engine();
    TaskListCheck(engine);  // blocking is off: nothing happens
    Timer2_Timer(world.program.hotKeyContext);
    for (int i = 0; i < 3; ++i) {
        TaskListCheck(engine);
    }
    EXPECT_EQ(world.browser.openHandles(), std::vector<platform::WindowHandle>{500});

    platform::script::ScriptedWindow later = wanted;
    later.hwnd = 501;
    world.browser.add(later);
    TaskListCheck(engine);
    EXPECT_EQ(world.browser.openHandles(), std::vector<platform::WindowHandle>{500});
}

// Between the hot-key timer's tick and the key's next repeat blocking is on
// for a moment; the browser's news must not bring a pass into it.
TEST_F(HotKeyTest, APopupAnnouncedBetweenTwoCyclesOfAHeldKeyIsNotClosed) {
    world.load();
    world.runtime.elapsedMs = 5'000;
    world.keyboard.send(key(0xA1));
    world.runtime.elapsedMs += kHotKeyTimerMs;
    Timer2_Timer(world.program.hotKeyContext);
    ASSERT_TRUE(world.state.IsEnabled);
    platform::script::ScriptedWindow wanted;
    wanted.hwnd = 600;
    wanted.url = "http://wanted.test/";
    wanted.opener = true;
    world.browser.add(wanted);
    auto engine = world.program.engine();
    requestExtraPass(engine);
    world.runtime.elapsedMs += 30;
    world.keyboard.send(key(0xA1));  // the repeat
    world.runtime.elapsedMs += kHotKeyTimerMs;
    Timer2_Timer(world.program.hotKeyContext);
    requestExtraPass(engine);
    EXPECT_EQ(world.browser.openHandles(), std::vector<platform::WindowHandle>{600});
}

TEST_F(HotKeyTest, ChangingTheComboTakesEffectAtTheNextKeyEvent) {
    world.load();
    world.Combo1.setListIndex(2);
    world.keyboard.send(key(0xA1));
    EXPECT_TRUE(world.state.IsEnabled);
    world.keyboard.send(key(0xA2));
    EXPECT_FALSE(world.state.IsEnabled);
}

// Windows disables a window while a message box it owns is open. The window's
// Enabled property the tick asks is the program's own, which nothing changes:
// the hot key works as ever and adds nothing to the whitelist.
TEST_F(HotKeyTest, HotKeyWhileAMessageBoxIsOpenLeavesTheWhitelistAlone) {
    world.load();
    world.Combo1.setListIndex(1);
    platform::script::ScriptedWindow open;
    open.hwnd = 600;
    open.url = "http://open.test/";
    open.status = "Done";
    world.browser.add(open);
    const auto before = world.lstWhiteList.items();
    world.runtime.answers.push_back(platform::MessageAnswer::No);
    world.runtime.whileBoxOpen = [&](const platform::MessageBoxRequest&) {
        world.keyboard.send(key(0xA1));
        world.keyboard.send(key(0xA1));
        EXPECT_FALSE(world.state.IsEnabled);
        Timer2_Timer(world.program.hotKeyContext);
    };
    StatusBar1_PanelClick(world.program, 1);
    ASSERT_EQ(world.runtime.boxes.size(), 1U);
    EXPECT_EQ(world.lstWhiteList.items(), before);
    EXPECT_EQ(world.state.GoodhWnds[0], 600U) << "the snapshot is retaken";
    EXPECT_TRUE(world.state.IsEnabled);
    EXPECT_FALSE(world.Timer2.enabled());
}

// The first key of the list, stored or chosen, works like any other.
TEST_F(HotKeyTest, LeftShiftFirstOfTheListIsAHotKeyToo) {
    world.put("hotkey", "0");
    world.load();
    EXPECT_EQ(world.Combo1.listIndex(), 0);
    EXPECT_EQ(world.state.HotKeyCode, 0xA0);
    world.keyboard.send(key(0xA0));
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_TRUE(world.Timer2.enabled());
    Timer2_Timer(world.program.hotKeyContext);

    world.Combo1.setListIndex(3);
    world.Combo1.setListIndex(0);
    EXPECT_EQ(world.stored("hotkey"), "0");
    EXPECT_EQ(world.state.HotKeyCode, 0xA0);
    world.keyboard.send(key(0xA3));
    EXPECT_TRUE(world.state.IsEnabled);
    world.keyboard.send(key(0xA0));
    EXPECT_FALSE(world.state.IsEnabled);
}

TEST_F(HotKeyTest, DisabledWindowBranchWhitelistsOpenAddressesAndStatusTexts) {
    world.load();
    platform::script::ScriptedWindow open;
    open.hwnd = 600;
    open.url = "http://open.test/";
    open.status = "Done";
    world.browser.add(open);
    world.state.MainWindowEnabled = false;
    Timer2_Timer(world.program.hotKeyContext);
    EXPECT_EQ(world.lstWhiteList.items(), (std::vector<std::string>{"http://open.test/", "Done"}));
    EXPECT_EQ(world.state.GoodhWnds[0], 600U);
    EXPECT_TRUE(world.state.IsEnabled);
    EXPECT_FALSE(world.Timer2.enabled());
}

}  // namespace
}  // namespace veltrax
