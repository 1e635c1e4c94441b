/*
 * Drives the start-up settings load through a test::ShellWorld, which holds a registry, a runtime
 * that records message boxes, a window and the form's controls. Each test seeds stored values with
 * put (tests not about the first run call seenBefore first), calls load once, and reads the
 * results back through stored, the control accessors and runtime.boxes. A second world given a
 * copy of the first world's registry stands for a later start. The tests fix the first-run
 * defaults, how malformed or out-of-range values stop or skip parts of the load, the toInt16 and
 * toInt32 conversions, the logon entry and how the start page joins the whitelist.
 */
#include "settings/check_defaults.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/lenient_number.h"
#include "support/shell_world.h"

namespace veltrax {
namespace {

using platform::fake::FakeAboutWindow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a fresh world, and tests that need a second start or a variant build another
// ShellWorld locally, so no state carries over between cases.
class CheckDefaultsTest : public ::testing::Test {
protected:
    test::ShellWorld world;
};

// With nothing stored, load writes each default in the table below and leaves 'last' unwritten, so
// stored reports it as '<missing>'; it then shows one information box and the about window once.
TEST_F(CheckDefaultsTest, FirstRunWritesEveryDefaultThenShowsTheMessageAndTheAbout) {
    world.load();
    // The name is streamed into each expectation, so a failure names the setting whose default
    // differs.
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"timer", "100"},
                                                          {"ontop", "0"},
                                                          {"hotkey", "1"},
                                                          {"firstRun", "2"},
                                                          {"exclude", kDefaultExclusions},
                                                          {"enabled", "1"},
                                                          {"top", "1200"},
                                                          {"left", "2400"},
                                                          {"onstartup", "0"},
                                                          {"runmin", "0"},
                                                          {"sounds", "1"},
                                                          {"visual", "1"}}) {
        EXPECT_EQ(world.stored(name), value) << name;
    }
    EXPECT_EQ(world.stored("last"), "<missing>");
    // Exactly one box is expected because no error occurs; an error box would come in addition to
    // the message.
    ASSERT_EQ(world.runtime.boxes.size(), 1U);
    EXPECT_EQ(world.runtime.boxes[0].caption, "Message from the Author");
    EXPECT_EQ(world.runtime.boxes[0].icon, platform::MessageIcon::Information);
    EXPECT_THAT(world.runtime.boxes[0].text,
                HasSubstr("Thanks for choosing my program, I hope you like it.\r\n"
                          "This application is completely FREE with no obligation to you \r\n"));
    EXPECT_EQ(world.about.shows, 1);
    // The controls take the defaults just written: enabled 1 turns blocking on, both check boxes
    // read 1, and hotkey 1 selects list index 1 and gives HotKeyCode 0xA1, as hotkey 3 gives 0xA3
    // in the last test.
    EXPECT_TRUE(world.state.IsEnabled);
    EXPECT_EQ(world.Check3.value(), 1);
    EXPECT_EQ(world.Check4.value(), 1);
    EXPECT_EQ(world.Combo1.listIndex(), 1);
    EXPECT_EQ(world.state.HotKeyCode, 0xA1);
    // The interval box keeps its design value for this first run.
    EXPECT_EQ(world.Timer1.interval(), 400);
}

// Once every value exists, the write record is cleared and a second load shows that only these
// four settings are written again, in this order, with no message box, and the interval now comes
// from the stored 100.
TEST_F(CheckDefaultsTest, SecondRunWritesOnlyWhatTheHandlersWriteAgain) {
    world.load();
    test::ShellWorld second;
    second.registry = world.registry;
    second.registry.clearWrites();
    second.load();
    EXPECT_THAT(second.registry.writes(),
                ElementsAre("Software\\Veltrax\\hotkey", "Software\\Veltrax\\enabled",
                            "Software\\Veltrax\\sounds", "Software\\Veltrax\\visual"));
    EXPECT_TRUE(second.runtime.boxes.empty());
    EXPECT_EQ(second.Timer1.interval(), 100);
}

// 'yes' is neither '1' nor '0', so blocking stays off and status panel 4 stays empty, yet the scan
// timer still runs and the stored text is left as it was, not replaced by a default.
TEST_F(CheckDefaultsTest, EnabledNeitherOneNorZeroLeavesBlockingOffWithTheTimerRunning) {
    world.seenBefore();
    world.put("enabled", "yes");
    world.load();
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_EQ(world.StatusBar1.panelText(4), "");
    EXPECT_TRUE(world.Timer1.enabled());
    EXPECT_EQ(world.stored("enabled"), "yes");
}

// A hotkey of 9 falls outside the list and aborts the load part-way: the error box names
// CheckDefaults, blocking and the check box stay off, firstRun is never written, and the log has
// the error record but not the completion line.
TEST_F(CheckDefaultsTest, HotKeyOutsideTheListStopsTheLoadWithItsErrorRecord) {
    world.put("hotkey", "9");
    world.put("exclude", "mine.test");
    world.load();
    ASSERT_GE(world.runtime.boxes.size(), 1U);
    EXPECT_THAT(world.runtime.boxes[0].text,
                HasSubstr("DLL Context: Veltrax.exe - Func: CheckDefaults()"));
    // Comparing with a newly built world's Text2 shows the stored 'mine.test' never reached the
    // box, without the test depending on Text2's design text.
    EXPECT_EQ(world.Text2.text(), test::ShellWorld().Text2.text());
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_EQ(world.Check3.value(), 0);
    EXPECT_EQ(world.stored("firstRun"), "<missing>");
    EXPECT_THAT(world.logText(),
                HasSubstr("DLL Context: Veltrax.exe - Func: CheckDefaults()---\r\n"));
    EXPECT_THAT(world.logText(), Not(HasSubstr("CheckDefaults: completed")));
    // The start-up goes on: the scan timer is started all the same.
    EXPECT_TRUE(world.Timer1.enabled());
}

// A check-box value of 3 fails the load with one error box. A total of 99999999999 exceeds
// 2147483647, the int32 top, so reading it fails with error 6, Overflow.
TEST_F(CheckDefaultsTest, CheckBoxValueAboveTwoOrNumberTooLargeIsAFailure) {
    world.seenBefore();
    world.put("sounds", "3");
    world.load();
    EXPECT_EQ(world.runtime.boxes.size(), 1U);
    EXPECT_EQ(world.Check4.value(), 0);

    test::ShellWorld other;
    other.seenBefore();
    other.put("last", "99999999999");
    other.load();
    ASSERT_EQ(other.runtime.boxes.size(), 1U);
    EXPECT_THAT(other.runtime.boxes[0].text, HasSubstr("Error No: 6 - Overflow"));
}

// 40000 is above 32767, the int16 top, so LastTotal must be read with a wider conversion; the
// value reaches the status panel with no error box, and blocking stays on.
TEST_F(CheckDefaultsTest, StoredTotalBeyondSixteenBitsIsReadWhole) {
    world.seenBefore();
    world.put("last", "40000");
    world.load();
    EXPECT_EQ(world.state.LastTotal, 40000);
    EXPECT_EQ(world.StatusBar1.panelText(1), "Total Blocked: 40000");
    EXPECT_TRUE(world.runtime.boxes.empty());
    EXPECT_TRUE(world.state.IsEnabled);
}

// Both bounds of each type convert, and one past either bound throws platform::Error rather than
// wrapping.
TEST(StoredNumberTest, EachTargetTakesItsWholeRangeAndNothingBeyond) {
    EXPECT_EQ(toInt16(-32768), -32768);
    EXPECT_EQ(toInt16(32767), 32767);
    EXPECT_THROW(toInt16(32768), platform::Error);
    EXPECT_THROW(toInt16(-32769), platform::Error);
    // Rounded first, halves to the even neighbour.
    EXPECT_EQ(toInt16(-32768.5), -32768);
    // 32767.5 rounds to the even 32768, one past the top, so it throws although its whole part is
    // in range.
    EXPECT_THROW(toInt16(32767.5), platform::Error);
    // The int32 bounds are given as doubles, which hold them exactly, so these compare equal to
    // the limits.
    EXPECT_EQ(toInt32(-2147483648.0), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(toInt32(2147483647.0), std::numeric_limits<std::int32_t>::max());
    EXPECT_THROW(toInt32(2147483648.0), platform::Error);
    EXPECT_THROW(toInt32(-2147483649.0), platform::Error);
}

// '1', '2 ' with a trailing blank and '02' are all taken as not two: each fresh run shows the
// message again, and every load rewrites firstRun as exactly '2'.
TEST_F(CheckDefaultsTest, FirstRunMessageComesBackUnlessTheValueIsExactlyTwo) {
    for (const char* value : {"1", "2 ", "02"}) {
        test::ShellWorld run;
        run.put("firstRun", value);
        run.load();
        EXPECT_EQ(run.runtime.boxes.size(), 1U) << value;
        EXPECT_EQ(run.stored("firstRun"), "2");
    }
}

// With runmin 1 and a tray present, the window is minimized and hidden; without a tray it is
// minimized but stays visible.
TEST_F(CheckDefaultsTest, RunMinimizedHidesTheWindowOnlyWhereATrayCanBringItBack) {
    world.seenBefore();
    world.put("runmin", "1");
    world.load();
    EXPECT_EQ(world.window.windowState, platform::WindowState::Minimized);
    EXPECT_FALSE(world.window.visible);
    EXPECT_EQ(world.stored("runmin"), "1");

    test::ShellWorld noTray;
    noTray.seenBefore();
    noTray.put("runmin", "1");
    // The tray is removed and the window shown beforehand, so visible still being true after load
    // proves the load did not hide it.
    noTray.tray.present = false;
    noTray.window.show();
    noTray.load();
    EXPECT_EQ(noTray.window.windowState, platform::WindowState::Minimized);
    EXPECT_TRUE(noTray.window.visible);
}

// A stale logon entry is replaced by the executable path under the current folder, quoted because
// the folder contains a blank; the two branches differ only in path form and executable name.
TEST_F(CheckDefaultsTest, RunOnStartupRewritesTheLogonEntryForTheCurrentFolder) {
    world.seenBefore();
    world.put("onstartup", "1");
#ifdef _WIN32
    world.registry.putText(platform::reg::kCurrentUser, kRunKey, kRunValue, "C:\\Old\\veltrax.exe");
    world.runtime.folder = "C:\\My Apps";
    world.load();
    EXPECT_EQ(world.registry.text(platform::reg::kCurrentUser, kRunKey, kRunValue),
              "\"C:\\My Apps\\veltrax.exe\"");
#else
    world.registry.putText(platform::reg::kCurrentUser, kRunKey, kRunValue, "/old/place/veltrax");
    world.runtime.folder = "/home/me/My Apps";
    world.load();
    EXPECT_EQ(world.registry.text(platform::reg::kCurrentUser, kRunKey, kRunValue),
              "\"/home/me/My Apps/veltrax\"");
#endif
}

// The browser start page is placed first in lstWhiteList and its copy in the file is skipped; an
// empty start page adds nothing, so the second world, whose folder has no file written, ends with
// an empty list.
TEST_F(CheckDefaultsTest, StartPageIsTheFirstWhitelistEntryAndNeverDuplicated) {
    world.seenBefore();
    world.registry.putText(platform::reg::kCurrentUser, kBrowserMainKey, "Start Page",
                           "http://home.test/");
    test::writeFile(world.folder.file("Whitelst.txt"), "http://a.test/\r\nhttp://home.test/\r\n");
    world.load();
    EXPECT_THAT(world.lstWhiteList.items(), ElementsAre("http://home.test/", "http://a.test/"));

    test::ShellWorld noStartPage;
    noStartPage.seenBefore();
    noStartPage.registry.putText(platform::reg::kCurrentUser, kBrowserMainKey, "Start Page", "");
    noStartPage.load();
    EXPECT_TRUE(noStartPage.lstWhiteList.items().empty());
}

// Each stored value reaches its control or state field: enabled 0 turns blocking off, hotkey 3
// gives 0xA3, and ' 450.5' with leading blanks still parses, becoming 450.
TEST_F(CheckDefaultsTest, StoredValuesFillTheControls) {
    world.seenBefore();
    world.put("timer", "250");
    world.put("ontop", "1");
    world.put("last", "41");
    world.put("hotkey", "3");
    world.put("exclude", "keep.test");
    world.put("enabled", "0");
    world.put("top", "300");
    world.put("left", "  450.5");
    world.load();
    EXPECT_EQ(world.Text1.text(), "250");
    EXPECT_EQ(world.Timer1.interval(), 250);
    EXPECT_TRUE(world.window.topMost);
    EXPECT_EQ(world.state.LastTotal, 41);
    EXPECT_EQ(world.state.HotKeyCode, 0xA3);
    EXPECT_EQ(world.Text2.text(), "keep.test");
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_EQ(world.window.topTwips, 300);
    EXPECT_EQ(world.window.leftTwips, 450);
}

}  // namespace
}  // namespace veltrax
