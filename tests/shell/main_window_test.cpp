/*
 * Tests drive the main window's handlers against a ShellWorld that stands in for the browser,
 * registry, keyboard hook, tray, timers, message boxes and log, then check what those record:
 * stored values, control text, boxes shown and the order of log lines. Most tests call
 * world.load() first so the start-up has run before the handler under test. Several tests
 * reconstruct the order of side effects from the log text, the registry write list or yield
 * callbacks. Scripted message-box answers are consumed in order, so the number of clicks in a test
 * decides which answer each box gets.
 */
#include "shell/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/browser_requests.h"
#include "support/shell_world.h"
#include "tray/enable_state.h"

namespace veltrax {
namespace {

using platform::MessageAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Every test gets its own world with seenBefore() already applied, so no state passes between
// tests except where a test builds extra worlds itself.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() { world.seenBefore(); }
    test::ShellWorld world;
};

// One scripted window has an opener and one does not; the start-up pass closes the first and keeps
// the second as the first known good handle.
TEST_F(MainWindowTest, StartUpRunsTheFirstPassBeforeTheFirstSnapshot) {
    world.logAt(5);
    platform::script::ScriptedWindow popup;
    popup.hwnd = 77;
    popup.url = "http://ads.test/";
    popup.opener = true;
    world.browser.add(popup);
    platform::script::ScriptedWindow tab;
    tab.hwnd = 78;
    tab.url = "http://news.test/";
    world.browser.add(tab);
    world.put("ontop", "1");

    world.load();

    // Handle 77 is gone because the first pass closed it before the snapshot of good windows was
    // taken.
    EXPECT_EQ(world.browser.openHandles(), std::vector<platform::WindowHandle>{78});
    EXPECT_EQ(world.state.GoodhWnds[0], 78U);
    EXPECT_EQ(world.window.caption, "VeltraxXP-Free v2.0.0");
    // Each counter shows the single popup closed during start-up: 0 stored total plus 1 current
    // gives 1.
    EXPECT_EQ(world.StatusBar1.panelText(1), "Total Blocked: 1");
    EXPECT_EQ(world.StatusBar1.panelText(2), "Current Blocked: 1");
    EXPECT_EQ(world.StatusBar1.panelText(3), "Whitelist Count: 0");
    EXPECT_EQ(world.StatusBar1.panelText(4), "ON");
    // The "ontop" value of "1" put before load is what makes the window top-most here.
    EXPECT_TRUE(world.window.topMost);
    EXPECT_EQ(world.Combo1.items, (std::vector<std::string>{"(Left) SHIFT", "(Right) SHIFT",
                                                            "(Left) CTRL", "(Right) CTRL"}));
    // Each marker is looked up in the whole log, and the list must come out in ascending position
    // order.
    const auto log = world.logText();
    const auto order = {log.find("Form_Load: Veltrax form loading..."),
                        log.find("buildHotKeys: building"),
                        log.find("paint_systray: painting"),
                        log.find("CheckDefaults: completed"),
                        log.find("POPUP KILLED"),
                        log.find("trying to hook keyboard"),
                        log.find("CheckHooked: Keyboard is hooked"),
                        log.find("BuildGoodhWnds: started")};
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // npos is the largest size_t, so a missing marker would sort last and still pass is_sorted;
    // this count is what catches a line that was never written.
    EXPECT_EQ(std::count(order.begin(), order.end(), std::string::npos), 0);
    // The timer's history must match exactly, in this order: on, off, the 400 interval, then on
    // again.
    EXPECT_THAT(world.Timer1.history, ElementsAre("on", "off", "interval 400", "on"));
}

TEST_F(MainWindowTest, FailedKeyboardHookIsLoggedAndTheProgramRunsOn) {
    world.logAt(3);
    // The scripted hook failure code has to appear verbatim in the level-3 log line, and blocking
    // must stay enabled regardless.
    world.keyboard.failWith = 1428;
    world.load();
    EXPECT_THAT(world.logText(),
                HasSubstr(": Veltrax - CheckHooked: Keyboard hook failed - 1428\r\n"));
    EXPECT_TRUE(world.state.IsEnabled);
}

TEST_F(MainWindowTest, CommandLineSwitches) {
    struct Case {
        const char* arguments;
        bool logged;
        bool logOn;
        int level;
    };
    // Each case gives the arguments, whether the parse line is logged, and the resulting LogOn and
    // LogLevel. Switches match in any case and the later /loglevel=4 wins over /LogLevel=2. With
    // "/LOG=1 /LOGLEVEL=12" the level stays at 1, as with /log=1 alone. "x" leaves no parse line
    // while "ab" does.
    for (const Case& c :
         {Case{"", false, false, 0}, Case{"x", false, false, 0}, Case{"/log=1", true, true, 1},
          Case{"/LOG=1 /LOGLEVEL=5", true, true, 5}, Case{"/LOGLEVEL=3", true, false, 3},
          Case{"/LogLevel=2/loglevel=4 /LOG=1", true, true, 4},
          Case{"/LOG=1 /LOGLEVEL=12", true, true, 1}, Case{"ab", true, false, 0}}) {
        // A fresh world per case, with only parseCommand run, so neither the earlier case's
        // switches nor a load can affect the result.
        test::ShellWorld run;
        run.runtime.arguments = c.arguments;
        parseCommand(run.program);
        EXPECT_EQ(run.state.log.LogOn, c.logOn) << c.arguments;
        EXPECT_EQ(run.state.log.LogLevel, c.level) << c.arguments;
        EXPECT_EQ(
            run.logText().find(
                std::string(": Veltrax - parseCommand(): Parsing command line parameter(s) - ") +
                c.arguments + "\r\n") != std::string::npos,
            c.logged)
            << c.arguments;
    }
}

TEST_F(MainWindowTest, LoggingAtLevelOneSkipsTheFormLoadingLine) {
    // /log=1 gives level 1, below the level the form-loading line needs.
    world.runtime.arguments = "/log=1";
    world.load();
    EXPECT_THAT(world.logText(), Not(HasSubstr("form loading")));
}

// The keyboard line is a level-2 line: written from level 2 up, not at level 1.
TEST_F(MainWindowTest, KeyboardLineIsWrittenFromLevelTwoUp) {
    // Each level runs in its own world; SCOPED_TRACE tags any failure with the level that produced
    // it.
    for (const int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        test::ShellWorld run;
        run.seenBefore();
        run.logAt(level);
        run.load();
        EXPECT_EQ(run.logText().find(": Veltrax - Form_Load: trying to hook keyboard...\r\n") !=
                      std::string::npos,
                  level >= 2);
    }
}

TEST_F(MainWindowTest, IntervalButtonRefusesTwoHundredAndLessAndClampsTheTimer) {
    world.load();
    // The stored "timer" is changed to 100 after load, while the running timer keeps its loaded
    // 400, which is what a refused entry leaves behind.
    world.put("timer", "100");
    struct Case {
        const char* typed;
        const char* box;
        const char* stored;
        int interval;
    };
    // Cases run in order on one world, so the refused ones come first while the interval is still
    // 400. "150", "200" and "abc" reset the box to "400" and store nothing. "300ms" is stored as
    // typed and its leading 300 becomes the interval. "200.5" passes the above-200 test but sets
    // 200. "70000" is stored but the timer is clamped to 65535.
    for (const Case& c :
         {Case{"150", "400", "100", 400}, Case{"200", "400", "100", 400},
          Case{"abc", "400", "100", 400}, Case{"300ms", "300ms", "300ms", 300},
          Case{"200.5", "200.5", "200.5", 200}, Case{"70000", "70000", "70000", 65535}}) {
        world.Text1.setText(c.typed);
        Toolbar1_ButtonClick(world.program);
        EXPECT_EQ(world.Text1.text(), c.box) << c.typed;
        EXPECT_EQ(world.stored("timer"), c.stored) << c.typed;
        EXPECT_EQ(world.Timer1.interval(), c.interval) << c.typed;
        EXPECT_TRUE(world.Timer1.enabled());
    }
}

TEST_F(MainWindowTest, CheckBoxesStoreTheirValues) {
    world.load();
#ifdef _WIN32
    world.runtime.folder = "C:\\Tools";
    // Checking the box writes a logon entry built from the runtime folder plus the platform's
    // executable name.
    world.Check1.setValue(1);
    EXPECT_EQ(world.registry.text(platform::reg::kCurrentUser, kRunKey, kRunValue),
              "C:\\Tools\\veltrax.exe");
#else
    world.runtime.folder = "/opt/veltrax";
    world.Check1.setValue(1);
    EXPECT_EQ(world.registry.text(platform::reg::kCurrentUser, kRunKey, kRunValue),
              "/opt/veltrax/veltrax");
#endif
    EXPECT_EQ(world.stored("onstartup"), "1");
    // A value of 2 counts as unchecked here: the entry is removed and "0" is stored.
    world.Check1.setValue(2);
    EXPECT_FALSE(world.registry.text(platform::reg::kCurrentUser, kRunKey, kRunValue));
    EXPECT_EQ(world.stored("onstartup"), "0");

    world.Check2.setValue(2);
    EXPECT_EQ(world.stored("runmin"), "2");
    world.Check3.setValue(0);
    EXPECT_EQ(world.stored("sounds"), "0");
    world.Check4.setValue(0);
    EXPECT_EQ(world.stored("visual"), "0");

    world.logAt(3);
    parseCommand(world.program);
    // Values 1 and 2 both make the window top-most and 2 is stored as is; only 0 clears it, and
    // each change logs its TRUE or FALSE line.
    world.Check5.setValue(1);
    EXPECT_TRUE(world.window.topMost);
    world.Check5.setValue(2);
    EXPECT_TRUE(world.window.topMost);
    EXPECT_EQ(world.stored("ontop"), "2");
    world.Check5.setValue(0);
    EXPECT_FALSE(world.window.topMost);
    EXPECT_THAT(world.logText(), HasSubstr("SetTopMostWindow: make top most window = TRUE\r\n"));
    EXPECT_THAT(world.logText(), HasSubstr("SetTopMostWindow: make top most window = FALSE\r\n"));

    // Index 3 is "(Right) CTRL" in the list checked at start-up; the index is stored and the
    // matching key code 0xA3 becomes the hot key.
    world.Combo1.setListIndex(3);
    EXPECT_EQ(world.stored("hotkey"), "3");
    EXPECT_EQ(world.state.HotKeyCode, 0xA3);
}

// The user asked to start at logon; a store that will not take the entry
// (a path no autostart entry can hold, no permission) says so.
TEST_F(MainWindowTest, LogonEntryThatCannotBeWrittenIsReported) {
    world.load();
    ASSERT_TRUE(world.runtime.boxes.empty());
    world.runtime.folder = "/opt/veltrax";
    // Making key creation fail with 13 yields one box naming the error number, the folder and
    // Check1_Click, and the same record goes to the log.
    world.registry.failCreateWith = 13;
    world.Check1.setValue(1);
    ASSERT_EQ(world.runtime.boxes.size(), 1U);
    EXPECT_THAT(world.runtime.boxes[0].text, HasSubstr("Error No: 13 - "));
    EXPECT_THAT(world.runtime.boxes[0].text, HasSubstr("/opt/veltrax"));
    EXPECT_THAT(world.runtime.boxes[0].text,
                HasSubstr("DLL Context: Veltrax.exe - Func: Check1_Click()"));
    EXPECT_THAT(world.logText(), HasSubstr("DLL Context: Veltrax.exe - Func: Check1_Click()---"));

    // Clearing the box asks for nothing to be written: nothing to report.
    world.Check1.setValue(0);
    world.registry.failCreateWith = 0;
    world.Check1.setValue(1);
    EXPECT_EQ(world.runtime.boxes.size(), 1U);
}

TEST_F(MainWindowTest, ExclusionEditsStoreTheBoxAsTheUserLeftIt) {
    world.load();
    // Each type() replaces the box's text, and the stored value follows every edit.
    world.Text2.type("a");
    EXPECT_EQ(world.stored("exclude"), "a");
    // The stored form drops the accent and the trailing line break: "café.test;pay.test\r\n" is
    // kept as "cafe.test;pay.test".
    world.Text2.type("café.test;pay.test\r\n");
    EXPECT_EQ(world.stored("exclude"), "cafe.test;pay.test");
    // A deletion or a paste counts as an edit too.
    world.Text2.type("pay.test");
    EXPECT_EQ(world.stored("exclude"), "pay.test");
    // Text too long to clean keeps the stored value.
    world.Text2.type(std::string(40000, 'x'));
    EXPECT_EQ(world.stored("exclude"), "pay.test");
    EXPECT_EQ(world.runtime.boxes.size(), 1U);
}

TEST_F(MainWindowTest, TabsSwitchBetweenTheBlockedListAndTheExclusions) {
    // Tab keys are compared regardless of case, and no load is needed for the switch.
    world.TabStrip1.key = "EXCLU";
    TabStrip1_Click(world.program);
    EXPECT_TRUE(world.Text2.visible);
    EXPECT_FALSE(world.lstBlockedUrls.visible);
    world.TabStrip1.key = "exclu";
    TabStrip1_Click(world.program);
    EXPECT_TRUE(world.Text2.visible);
    world.TabStrip1.key = "BLOCKED";
    TabStrip1_Click(world.program);
    EXPECT_FALSE(world.Text2.visible);
    EXPECT_TRUE(world.lstBlockedUrls.visible);
}

TEST_F(MainWindowTest, AddingABlockedAddressToTheWhitelistAsksFirst) {
    world.load();
    // An empty list and an unselected row both return before any box is asked.
    lstBlockedUrls_DblClick(world.program);
    EXPECT_EQ(world.runtime.boxes.size(), 0U);

    world.lstBlockedUrls.addItem("http://a.test/");
    world.lstBlockedUrls.addItem("http://b.test/");
    lstBlockedUrls_DblClick(world.program);  // nothing selected
    EXPECT_EQ(world.runtime.boxes.size(), 0U);

    world.lstBlockedUrls.select(1);
    // The three clicks take these answers in order: No adds nothing, Yes adds the address, and the
    // second Yes does not add it again.
    world.runtime.answers = {MessageAnswer::No, MessageAnswer::Yes, MessageAnswer::Yes};
    lstBlockedUrls_DblClick(world.program);
    EXPECT_TRUE(world.lstWhiteList.items().empty());
    lstBlockedUrls_DblClick(world.program);
    lstBlockedUrls_DblClick(world.program);
    ASSERT_EQ(world.runtime.boxes.size(), 3U);
    EXPECT_EQ(world.runtime.boxes[0].text, "Add http://b.test/ to White List?");
    EXPECT_EQ(world.runtime.boxes[0].caption, "");
    EXPECT_EQ(world.runtime.boxes[0].buttons, platform::MessageButtons::YesNo);
    EXPECT_EQ(world.runtime.boxes[0].icon, platform::MessageIcon::None);
    EXPECT_THAT(world.lstWhiteList.items(), ElementsAre("http://b.test/"));
    // Adding to the whitelist leaves the blocked list as it was, and nothing is written to disk
    // until a save.
    EXPECT_THAT(world.lstBlockedUrls.items(), ElementsAre("http://a.test/", "http://b.test/"));
    EXPECT_FALSE(std::filesystem::exists(world.folder.file("Whitelst.txt")));
}

// Veltrax's button in the browser does what the window does, with the same
// effects, and only for what Veltrax closed.
TEST_F(MainWindowTest, WhatTheUserAsksForInTheBrowserIsDoneAsInTheWindow) {
    using Kind = platform::BrowserRequest::Kind;
    world.logAt(2);
    world.load();
    world.registry.clearWrites();
    world.lstBlockedUrls.addItem("http://ads.test/pop?id=1");
    world.lstBlockedUrls.addItem("https://Login.Example.test:8443/start?state=9");
    const auto whitelisted = world.lstWhiteList.count();

    // Repeating the address adds it only once; an address not in the blocked list is refused and
    // logged, leaving one new whitelist entry.
    browserAsked(world.program, {Kind::AllowAddress, "http://ads.test/pop?id=1"});
    browserAsked(world.program, {Kind::AllowAddress, "http://ads.test/pop?id=1"});
    browserAsked(world.program, {Kind::AllowAddress, "http://never.test/closed"});
    EXPECT_EQ(world.lstWhiteList.count(), whitelisted + 1);
    EXPECT_EQ(world.lstWhiteList.item(whitelisted), "http://ads.test/pop?id=1");
    // Written at the next save, as after a double-click answered Yes.
    EXPECT_FALSE(std::filesystem::exists(world.folder.file("Whitelst.txt")));
    EXPECT_THAT(world.logText(), HasSubstr("not a closed pop-up's address: http://never.test/"));

    const std::string before = world.Text2.text();
    browserAsked(world.program, {Kind::AllowSite, "login.example.test"});
    browserAsked(world.program, {Kind::AllowSite, "login.example.test"});
    browserAsked(world.program, {Kind::AllowSite, "never.test"});
    browserAsked(world.program, {Kind::AllowSite, "x;y"});
    // A ';' separator is inserted only when the existing text is non-empty and does not already
    // end in one; each added site ends with ';'.
    const std::string expected =
        before + (before.empty() || before.back() == ';' ? "" : ";") + "login.example.test;";
    EXPECT_EQ(world.Text2.text(), expected);
    // Stored cleaned, as the box's own edits are.
    EXPECT_THAT(world.stored("exclude"), ::testing::EndsWith(";login.example.test;"));
    EXPECT_THAT(world.stored("exclude"), Not(HasSubstr("\r\n")));

    // Both requests store the new state under "enabled", as the panel and menu switches do.
    browserAsked(world.program, {Kind::DisableBlocking, ""});
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_EQ(world.stored("enabled"), "0");
    browserAsked(world.program, {Kind::EnableBlocking, ""});
    EXPECT_TRUE(world.state.IsEnabled);
    EXPECT_EQ(world.stored("enabled"), "1");
}

TEST_F(MainWindowTest, RemovingFromTheWhitelistAsksThenSavesAtOnce) {
    world.load();
    world.lstWhiteList.addItem("http://a.test/");
    world.lstWhiteList.addItem("http://b.test/");
    world.lstWhiteList.select(0);
    // Only one answer is scripted: No keeps both entries, and once the answers run out the next
    // box lets the removal go ahead.
    world.runtime.answers = {MessageAnswer::No};
    lstWhiteList_DblClick(world.program);
    EXPECT_EQ(world.lstWhiteList.count(), 2);
    lstWhiteList_DblClick(world.program);
    EXPECT_EQ(world.runtime.boxes.back().text, "Remove http://a.test/ from White List?");
    EXPECT_THAT(world.lstWhiteList.items(), ElementsAre("http://b.test/"));
    // Removal writes the file at once, one CRLF-terminated line per remaining entry.
    EXPECT_EQ(test::readFile(world.folder.file("Whitelst.txt")), "http://b.test/\r\n");
    world.lstWhiteList.select(0);
    lstWhiteList_DblClick(world.program);
    // Removing the last entry leaves an empty file rather than no file.
    EXPECT_EQ(std::filesystem::file_size(world.folder.file("Whitelst.txt")), 0U);
}

TEST_F(MainWindowTest, PanelClicksClearTheCountersOrSwitchBlocking) {
    world.load();
    world.state.LastTotal = 10;
    world.state.CurrentBlocked = 2;
    // Answering No to the confirm box leaves LastTotal at 10.
    world.runtime.answers = {MessageAnswer::No};
    StatusBar1_PanelClick(world.program, 1);
    EXPECT_EQ(world.state.LastTotal, 10);
    EXPECT_EQ(world.runtime.boxes.back().caption, "Confirm");
    EXPECT_EQ(world.runtime.boxes.back().text, "This will clear your stats, are you sure?");

    // Panel 2 clears the current count without asking; panel 1 still shows the 0 from load until a
    // timer tick redraws it as 10 + 0 = 10.
    StatusBar1_PanelClick(world.program, 2);
    EXPECT_EQ(world.StatusBar1.panelText(2), "Current Blocked: 0");
    EXPECT_EQ(world.StatusBar1.panelText(1), "Total Blocked: 0");  // not rewritten by the click
    Timer1_Timer(world.program);
    EXPECT_EQ(world.StatusBar1.panelText(1), "Total Blocked: 10");

    world.state.CurrentBlocked = 2;
    // With the scripted answers used up the clear goes ahead: LastTotal becomes 0, so the panel
    // shows 0 + 2 = 2, and exit later stores that 2.
    StatusBar1_PanelClick(world.program, 1);
    EXPECT_EQ(world.StatusBar1.panelText(1), "Total Blocked: 2");

    const auto boxes = world.runtime.boxes.size();
    // Panel 3 has no action and opens no box.
    StatusBar1_PanelClick(world.program, 3);
    EXPECT_EQ(world.runtime.boxes.size(), boxes);

    // Panel 4 toggles blocking on each click.
    StatusBar1_PanelClick(world.program, 4);
    EXPECT_FALSE(world.state.IsEnabled);
    StatusBar1_PanelClick(world.program, 4);
    EXPECT_TRUE(world.state.IsEnabled);

    mnuExit_Click(world.program);
    EXPECT_EQ(world.stored("last"), "2");
}

TEST_F(MainWindowTest, UnloadStoresPositionTrayWhitelistTotalAndUnhooks) {
    world.logAt(3);
    world.load();
    world.state.LastTotal = 7;
    world.state.CurrentBlocked = 3;
    world.lstWhiteList.addItem("http://keep.test/");
    world.window.topTwips = 999;
    world.window.leftTwips = 888;
    mnuExit_Click(world.program);
    EXPECT_TRUE(world.window.unloaded);
    EXPECT_EQ(world.stored("top"), "999");
    EXPECT_EQ(world.stored("left"), "888");
    // The stored total is LastTotal plus CurrentBlocked: 7 + 3 = 10.
    EXPECT_EQ(world.stored("last"), "10");
    EXPECT_EQ(world.tray.calls.back().message, platform::TrayMessage::Delete);
    EXPECT_EQ(test::readFile(world.folder.file("Whitelst.txt")), "http://keep.test/\r\n");
    // The handle passed to unhook is the one the hook returned at load.
    EXPECT_THAT(world.keyboard.unhooked, ElementsAre(0xBEEF));
    EXPECT_THAT(world.logText(), HasSubstr("Form_Unload: unloading form...\r\n"));
    EXPECT_THAT(world.logText(), HasSubstr("UnHookKeyboard: Keyboard is unhooked\r\n"));

    // Form_Terminate writes its closing line immediately followed by the end-of-session line.
    Form_Terminate(world.program);
    EXPECT_THAT(world.logText(),
                HasSubstr(": Veltrax - Form_Terminate: Application is closing...\r\n"
                          "---END SESSION-12-06-2004-09:05:04\r\n"));
}

TEST_F(MainWindowTest, UnloadStepsRunInTheirOrder) {
    world.logAt(3);
    world.load();
    world.lstWhiteList.addItem("http://keep.test/");
    world.registry.clearWrites();
    // What has happened, as the fakes see it: stored values by name, and the steps that store none.
    std::vector<std::string> steps;
    std::size_t writes = 0;
    // Registry writes are reduced to the last path segment, and only those not yet collected are
    // appended, so the steps keep the order in which the writes happened.
    const auto catchUp = [&] {
        for (; writes < world.registry.writes().size(); ++writes) {
            const auto& path = world.registry.writes()[writes];
            // A path with no backslash gives npos + 1, which wraps to 0 and keeps the whole path.
            steps.push_back(path.substr(path.rfind('\\') + 1));
        }
    };
    world.tray.onNotify = [&](platform::TrayMessage message) {
        catchUp();
        steps.push_back(message == platform::TrayMessage::Delete ? "tray icon removed" : "tray");
    };
    world.runtime.onYield = [&] {
        catchUp();
        // Every yield while the whitelist is saved would add a step, so runs of yields collapse
        // into one "whitelist saved".
        if (steps.empty() || steps.back() != "whitelist saved") {
            steps.push_back("whitelist saved");
        }
    };
    const auto loggedBefore = world.logText().size();
    mnuExit_Click(world.program);
    catchUp();
    // Position is stored first, then the tray icon is removed, the whitelist saved and the total
    // stored last.
    EXPECT_THAT(steps, ElementsAre("top", "left", "tray icon removed", "whitelist saved", "last"));
    // The log line comes first and the keyboard is unhooked last.
    const auto log = world.logText().substr(loggedBefore);
    const auto order = {log.find("Form_Unload: unloading form..."),
                        log.find("settinng registry key (-2147483647\\Software\\Veltrax\\top)"),
                        log.find("settinng registry key (-2147483647\\Software\\Veltrax\\last)"),
                        log.find("UnHookKeyboard: Keyboard is unhooked")};
    // Both checks are needed: a missing marker is npos and would sort last.
    EXPECT_EQ(std::count(order.begin(), order.end(), std::string::npos), 0);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(MainWindowTest, UnloadWhileMinimisedKeepsTheStoredPosition) {
    world.put("top", "10");
    world.put("left", "20");
    world.load();
    // Minimising hides the window; the -32000 top that follows must not reach the store.
    world.window.setState(platform::WindowState::Minimized);
    EXPECT_FALSE(world.window.visible);
    world.window.topTwips = -32000;
    world.state.LastTotal = std::numeric_limits<std::int32_t>::max();
    world.state.CurrentBlocked = 5;
    mnuExit_Click(world.program);
    EXPECT_EQ(world.stored("top"), "10");
    EXPECT_EQ(world.stored("left"), "20");
    // LastTotal at the int32 maximum plus 5 current would overflow, and the stored total stays at
    // 2147483647.
    EXPECT_EQ(world.stored("last"), "2147483647");
}

TEST_F(MainWindowTest, OptionsMenuRestoresTheHiddenWindow) {
    world.load();
    world.window.setState(platform::WindowState::Minimized);
    mnuOptions_Click(world.program);
    EXPECT_EQ(world.window.windowState, platform::WindowState::Normal);
    EXPECT_TRUE(world.window.visible);
    // Only the last three window actions are checked: restore to normal, bring to the foreground,
    // then show.
    EXPECT_THAT(
        std::vector<std::string>(world.window.actions.end() - 3, world.window.actions.end()),
        ElementsAre("normal", "foreground", "show"));
}

TEST_F(MainWindowTest, AboutLoadsOnceAndUpperCasesTheDisclaimerOnce) {
    world.load();
    // The second click shows the already loaded window again: one load, two shows, with the
    // disclaimer upper-cased once and followed by the legal notice.
    mnuAbout_Click(world.program);
    mnuAbout_Click(world.program);
    EXPECT_EQ(world.about.loads, 1);
    EXPECT_EQ(world.about.shows, 2);
    EXPECT_EQ(world.about.versionLabel, "VeltraxXP-Free v2.0.0");
    const std::string expected =
        "USERS OF VELTRAXXP-FREE MUST ACCEPT THIS DISCLAIMER OF WARRANTY:\r\n\r\n"
        "VELTRAXXP-FREE IS SUPPLIED AS IS.  THE AUTHOR DISCLAIMS ALL WARRANTIES, \r\n"
        "EXPRESSED OR IMPLIED, INCLUDING, WITHOUT LIMITATION, THE WARRANTIES \r\n"
        "OF MERCHANTABILITY AND OF FITNESS FOR ANY PURPOSE.  THE AUTHOR ASSUMES \r\n"
        "NO LIABILITY FOR DAMAGES, DIRECT OR CONSEQUENTIAL, WHICH MAY RESULT \r\n"
        "FROM THE USE OF VELTRAXXP-FREE.\r\n\r\n" +
        std::string(kLegalNotice);
    EXPECT_EQ(world.about.text, expected);

    // Command1 unloads the About window, so the next click loads it afresh and must produce the
    // same text.
    frmSplash_Command1_Click(world.program);
    mnuAbout_Click(world.program);
    EXPECT_EQ(world.about.loads, 2);
    EXPECT_EQ(world.about.text, expected);

    // Command2 opens the donation page and mouse movement sets the hand cursor; neither unloads
    // the main window.
    frmSplash_Command2_Click(world.program);
    EXPECT_THAT(world.runtime.webPages, ElementsAre(kDonationAddress));
    frmSplash_Command2_MouseMove(world.program);
    EXPECT_TRUE(world.about.handCursor);
    EXPECT_FALSE(world.window.unloaded);
}

}  // namespace
}  // namespace veltrax
