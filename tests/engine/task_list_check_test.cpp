/*
 * Exercises TaskListCheck, the pass that walks the browser's window collection and closes pop-ups,
 * against a scripted EngineWorld that records quits, log lines, sounds, yields and list contents.
 * Each test seeds windows with popup or userWindow, sets lists, checkboxes and GoodhWnds slots,
 * runs one or more passes and inspects what was recorded. The failure tests make single window or
 * control operations throw and check which windows are left for the next pass. The reentry tests
 * hook onYield to start a nested pass or a snapshot mid-walk, and check that nothing is closed or
 * counted twice. Timer1_Timer is tested last, for the status panels it fills before running the
 * pass.
 */
#include "engine/task_list_check.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/good_windows.h"
#include "support/engine_world.h"

namespace veltrax {
namespace {

using platform::script::JournalEntry;
using platform::script::WindowOperation;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class TaskListCheckTest : public ::testing::Test {
protected:
    // Runs one pass over the shared world context; tests that need a different context call
    // TaskListCheck directly instead.
    void pass() { TaskListCheck(world.ctx); }
    // Collects the handles of the quit entries in the order the world recorded them, so
    // ElementsAre checks both which windows closed and in what order.
    std::vector<platform::WindowHandle> closed() const {
        std::vector<platform::WindowHandle> out;
        for (const auto& entry : world.quits()) {
            out.push_back(entry.hwnd);
        }
        return out;
    }
    test::EngineWorld world;
};

// Of eight windows only 1 and 6 close: 2 was opened by the user, 3 is not HTML, 4 has no document,
// 5 equals a whitelist entry, 6 differs only in case so the whole-text match misses, 7 has an
// empty address, which counts as present in any list, and 8 contains the exclusion name safe.test.
TEST_F(TaskListCheckTest, ClosesExactlyTheHtmlPopupsThatNoRuleSpares) {
    world.popup(1, "http://ads.test/pop");
    world.userWindow(2, "http://news.test/");
    world.popup(3, "http://folder.test/").html = false;
    world.popup(4, "http://nodoc.test/").hasDocument = false;
    world.popup(5, "http://white.test/");
    world.popup(6, "HTTP://WHITE.TEST/");
    world.popup(7, "");
    world.popup(8, "https://login.safe.test/x");
    world.lstWhiteList.addItem("http://white.test/");
    world.Text2.setText("safe.test");

    pass();

    EXPECT_THAT(closed(), ElementsAre(1, 6));
    EXPECT_THAT(world.lstBlockedUrls.items(),
                ElementsAre("http://ads.test/pop", "HTTP://WHITE.TEST/"));
    // One count per closed window: windows 1 and 6 give 2.
    EXPECT_EQ(world.state.CurrentBlocked, 2);
    // The excluded address joins the whitelist and stops there from now on.
    EXPECT_THAT(world.lstWhiteList.items(),
                ElementsAre("http://white.test/", "https://login.safe.test/x"));
}

// A single close journals Stop before Quit for the same handle, plays one sound, calls the
// indicator once and leaves no handle open.
TEST_F(TaskListCheckTest, CloseStopsThenQuitsPlaysTheSoundAndShowsTheIndicator) {
    world.popup(9, "http://ads.test/");
    pass();
    EXPECT_THAT(world.browser.journal(),
                ElementsAre(JournalEntry{JournalEntry::Kind::Stop, 9, "http://ads.test/"},
                            JournalEntry{JournalEntry::Kind::Quit, 9, "http://ads.test/"}));
    ASSERT_EQ(world.runtime.sounds.size(), 1U);
#ifdef _WIN32
    EXPECT_EQ(world.runtime.sounds[0].path, "/opt/veltrax\\Utopia Minimize.wav");
#else
    EXPECT_EQ(world.runtime.sounds[0].path, "/opt/veltrax/Utopia Minimize.wav");
#endif
    EXPECT_EQ(world.runtime.sounds[0].flags, 3U);
    EXPECT_EQ(world.indicator.calls, 1);
    EXPECT_TRUE(world.browser.openHandles().empty());
}

TEST_F(TaskListCheckTest, SoundOnlyWhenPlaySoundIsTicked) {
    // Neither 0 nor 2 in Check3 plays a sound, yet each pass still closes and counts its window,
    // which gives 2.
    for (const int value : {0, 2}) {
        world.Check3.setValue(value);
        world.popup(10 + value, "http://ads.test/");
        pass();
    }
    EXPECT_TRUE(world.runtime.sounds.empty());
    EXPECT_EQ(world.state.CurrentBlocked, 2);
}

// With IsEnabled false the pass returns before creating the collection, touching any window or
// writing the log, even with logging switched on by logAt(5).
TEST_F(TaskListCheckTest, DisabledPassReadsAndLogsNothing) {
    world.logAt(5);
    world.state.IsEnabled = false;
    world.popup(1, "http://ads.test/");
    pass();
    EXPECT_EQ(world.browser.collectionsCreated, 0);
    EXPECT_TRUE(world.browser.journal().empty());
    EXPECT_FALSE(std::filesystem::exists(world.logPath()));
}

// Two passes and a BuildGoodhWnds call all share one collection, created by the first pass.
TEST_F(TaskListCheckTest, CollectionIsCreatedOnceAndKept) {
    pass();
    pass();
    BuildGoodhWnds(world.ctx);
    EXPECT_EQ(world.browser.collectionsCreated, 1);
}

// Both windows with the same address are counted, but lstBlockedUrls lists the address only once.
TEST_F(TaskListCheckTest, SecondCloseOfAnAddressIsCountedButListedOnce) {
    world.popup(1, "http://ads.test/");
    world.popup(2, "http://ads.test/");
    pass();
    EXPECT_THAT(world.lstBlockedUrls.items(), ElementsAre("http://ads.test/"));
    EXPECT_EQ(world.state.CurrentBlocked, 2);
}

// Slots 0 and 256 both hold 7, so each pass writes one Title line per matching slot: 2 passes
// times 2 slots gives 4 lines, and the window is never closed.
TEST_F(TaskListCheckTest, GoodWindowSparedWithOneLinePerMatchingSlot) {
    world.logAt(3);
    world.popup(7, "http://ads.test/");
    world.state.GoodhWnds[0] = 7;
    world.state.GoodhWnds[256] = 7;
    pass();
    pass();
    EXPECT_THAT(closed(), IsEmpty());
    const auto log = world.logText();
    std::size_t lines = 0;
    for (auto at = log.find(": Veltrax - TaskListCheck: Title 7:http://ads.test/\r\n");
         at != std::string::npos; at = log.find(": Veltrax - TaskListCheck: Title 7:", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 4U);
}

// GoodhWnds has 257 slots, 0 through 256, and a match in slot 3 does not end the comparisons
// early: every slot is compared and yields.
TEST_F(TaskListCheckTest, GoodWindowTestYieldsAfterEachOfTheSlots) {
    world.popup(7, "http://ads.test/");
    world.state.GoodhWnds[3] = 7;
    pass();
    // One whitelist miss (the empty list's past-the-end entry), three exclusion
    // pieces of an empty list, 257 comparisons, and one yield after the window.
    EXPECT_EQ(world.runtime.yields, 1 + 3 + 257 + 1);
}

// At level 5 the Killing line is written before the POPUP KILLED line; at level 2 only the POPUP
// KILLED line is written.
TEST_F(TaskListCheckTest, CloseWritesItsLinesInOrder) {
    world.logAt(5);
    world.popup(4, "http://ads.test/p?q=1");
    pass();
    const auto log = world.logText();
    const auto killing =
        log.find("Veltrax - TaskListCheck: Killing Title 4:http://ads.test/p?q=1\r\n");
    const auto killed = log.find("Veltrax - POPUP KILLED - Title 4:http://ads.test/p?q=1\r\n");
    ASSERT_NE(killing, std::string::npos);
    ASSERT_NE(killed, std::string::npos);
    EXPECT_LT(killing, killed);

    world.logAt(2);
    world.popup(5, "http://more.test/");
    pass();
    EXPECT_THAT(world.logText(), Not(HasSubstr("Killing Title 5")));
    EXPECT_THAT(world.logText(), HasSubstr("POPUP KILLED - Title 5:http://more.test/"));
}

// At the int32 maximum the counter stays where it is instead of wrapping, while the window is
// still quit and the indicator still called.
TEST_F(TaskListCheckTest, CounterNeverWraps) {
    world.state.CurrentBlocked = std::numeric_limits<std::int32_t>::max();
    world.popup(1, "http://ads.test/");
    pass();
    EXPECT_EQ(world.state.CurrentBlocked, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(world.quits().size(), 1U);
    EXPECT_EQ(world.indicator.calls, 1);
}

class TaskListCheckFailureTest : public TaskListCheckTest {};

// A failed create or a failed walk closes nothing; the window survives both passes and is closed
// once both succeed.
TEST_F(TaskListCheckFailureTest, CollectionThatCannotBeCreatedOrWalkedClosesNothing) {
    world.popup(1, "http://ads.test/");
    world.browser.failCreate = true;
    pass();
    EXPECT_TRUE(world.browser.journal().empty());
    world.browser.failCreate = false;
    world.browser.failWalk = true;
    pass();
    EXPECT_TRUE(world.browser.journal().empty());
    world.browser.failWalk = false;
    pass();
    EXPECT_THAT(closed(), ElementsAre(1));
}

// A throwing HTML test is taken as HTML, so window 1 closes; a throwing document read spares
// window 2.
TEST_F(TaskListCheckFailureTest, FailedHtmlTestCountsAsPassedAndFailedDocumentReadSpares) {
    world.popup(1, "http://html-fails.test/").fail = {WindowOperation::Html};
    world.popup(2, "http://doc-fails.test/").fail = {WindowOperation::Document};
    pass();
    EXPECT_THAT(closed(), ElementsAre(1));
}

// A failed opener, address or whitelist read cannot tell a pop-up from a window
// the user opened: like a failed document read, the window is left for the next pass.
TEST_F(TaskListCheckFailureTest, FailedOpenerReadLeavesTheWindowForTheNextPass) {
    // Window 1 would be spared by the whitelist and window 2 by Text2, but while the opener read
    // fails neither test is reached.
    world.logAt(5);
    world.lstWhiteList.addItem("http://white.test/");
    world.popup(1, "http://white.test/").fail = {WindowOperation::Opener};
    world.popup(2, "http://ads.test/").fail = {WindowOperation::Opener};
    world.Text2.setText("ads.test");
    pass();
    EXPECT_THAT(closed(), IsEmpty());
    // Left alone at once: the exclusion test is not reached either.
    EXPECT_THAT(world.lstWhiteList.items(), ElementsAre("http://white.test/"));
    EXPECT_THAT(world.logText(), Not(HasSubstr("Killing")));

    // With Text2 cleared and the failures gone, window 2 has nothing sparing it and closes; window
    // 1 is still spared by the whitelist.
    world.Text2.setText("");
    world.browser.find(1)->fail.clear();
    world.browser.find(2)->fail.clear();
    pass();
    EXPECT_THAT(closed(), ElementsAre(2));
}

// While its address cannot be read, neither the user window nor the pop-up is closed or counted;
// once readable, only pop-up 2 closes.
TEST_F(TaskListCheckFailureTest, FailedAddressReadLeavesTheWindowForTheNextPass) {
    world.userWindow(1, "http://news.test/").fail = {WindowOperation::Url};
    world.popup(2, "http://ads.test/").fail = {WindowOperation::Url};
    pass();
    EXPECT_THAT(closed(), IsEmpty());
    EXPECT_EQ(world.state.CurrentBlocked, 0);

    world.browser.find(1)->fail.clear();
    world.browser.find(2)->fail.clear();
    pass();
    EXPECT_THAT(closed(), ElementsAre(2));
}

// While the whitelist cannot be read no window closes, not even pop-up 3, whose address is not
// listed.
TEST_F(TaskListCheckFailureTest, FailedWhitelistLookupLeavesTheWindowForTheNextPass) {
    world.lstWhiteList.addItem("http://white.test/");
    world.lstWhiteList.failReads.failWith(platform::fake::controlFailure());
    world.popup(1, "http://white.test/");
    world.userWindow(2, "http://user.test/");
    world.popup(3, "http://ads.test/");
    pass();
    EXPECT_THAT(closed(), IsEmpty());

    world.lstWhiteList.failReads.heal();
    pass();
    EXPECT_THAT(closed(), ElementsAre(3));
}

// An unreadable handle is logged with the same Title line a good window gets, and the window is
// not closed.
TEST_F(TaskListCheckFailureTest, UnreadableHandleCountsAsAGoodWindow) {
    world.logAt(3);
    world.popup(1, "http://ads.test/").fail = {WindowOperation::Hwnd};
    pass();
    EXPECT_THAT(closed(), IsEmpty());
    EXPECT_THAT(world.logText(),
                HasSubstr(": Veltrax - TaskListCheck: Title 1:http://ads.test/\r\n"));
}

// A failing read of lstBlockedUrls does not stop the address from being added and counted.
TEST_F(TaskListCheckFailureTest, FailedBlockedListLookupStillAddsTheAddress) {
    world.popup(1, "http://ads.test/");
    world.lstBlockedUrls.failReads.failWith(platform::fake::controlFailure());
    pass();
    EXPECT_THAT(world.lstBlockedUrls.items(), ElementsAre("http://ads.test/"));
    EXPECT_EQ(world.state.CurrentBlocked, 1);
}

// Window 1's stop and quit throw, reading Check3 throws and the indicator throws; both closes are
// still counted and listed, though only window 2's quit reaches the journal.
TEST_F(TaskListCheckFailureTest, FailedStopQuitSoundOrIndicatorLeaveTheRestOfTheClose) {
    world.popup(1, "http://ads.test/").fail = {WindowOperation::Stop, WindowOperation::Quit};
    world.Check3.failReads.failWith(platform::fake::controlFailure());
    struct ThrowingIndicator final : KillIndicator {
        void killInd() override { throw platform::Error(platform::fake::controlFailure()); }
    } indicator;
    // The second context shares every part of the world but swaps in the throwing indicator.
    EngineContext ctx = world.ctx;
    EngineContext failing{ctx.state, ctx.log, ctx.runtime, ctx.shell, ctx.controls, indicator};
    world.popup(2, "http://more.test/");
    TaskListCheck(failing);
    EXPECT_EQ(world.state.CurrentBlocked, 2);
    EXPECT_THAT(closed(), ElementsAre(2));
    EXPECT_THAT(world.lstBlockedUrls.items(), ElementsAre("http://ads.test/", "http://more.test/"));
}

// The address becomes unreadable only after the whitelist miss, so the exclusion test finds no
// match: the window is counted, but its address is neither listed as blocked nor whitelisted.
TEST_F(TaskListCheckFailureTest, AddressUnreadableAfterTheWhitelistTestMeansNoExclusion) {
    world.Text2.setText("ads.test");
    world.popup(1, "http://ads.test/");
    // The whitelist lookup yields after its miss; from then on the address cannot be read.
    world.runtime.onNextYield = [&] { world.browser.find(1)->fail = {WindowOperation::Url}; };
    pass();
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    EXPECT_TRUE(world.lstBlockedUrls.items().empty());
    EXPECT_TRUE(world.lstWhiteList.items().empty());
}

class TaskListCheckReentryTest : public TaskListCheckTest {};

// The fifth yield comes after one whitelist yield and three exclusion yields, so it falls in the
// first good-window comparison for window 1, and a nested pass closes both windows there.
TEST_F(TaskListCheckReentryTest, PassStartedInsideAYieldLeavesTheOuterWindowAlone) {
    world.popup(1, "http://first.test/");
    world.popup(2, "http://second.test/");
    int depth = 0;
    world.runtime.onYield = [&] {
        if (depth == 0 && world.runtime.yields == 5) {
            ++depth;
            TaskListCheck(world.ctx);  // closes both windows in its own walk
            --depth;
        }
    };
    pass();
    // The inner pass closed both. The outer one goes on with its own window 1,
    // whose handle can no longer be read (so it is spared), then window 2,
    // whose page can no longer be read: nothing is closed or counted twice.
    EXPECT_THAT(closed(), ElementsAre(1, 2));
    EXPECT_EQ(world.state.CurrentBlocked, 2);
}

// The tenth yield (one whitelist yield, three exclusion yields, six comparisons) falls inside
// window 1's good-window test after slots 0 and 1 were already compared.
TEST_F(TaskListCheckReentryTest, SnapshotTakenInsideAYieldCountsFromTheNextComparisonOn) {
    world.popup(1, "http://first.test/");
    world.popup(2, "http://second.test/");
    bool snapped = false;
    world.runtime.onYield = [&] {
        // Inside the first window's good-window test.
        if (!snapped && world.runtime.yields == 10) {
            snapped = true;
            BuildGoodhWnds(world.ctx);
        }
    };
    pass();
    EXPECT_TRUE(snapped);
    // Slots 0 and 1 were compared with 0 before the snapshot filled them, so
    // the first window is closed; the second is compared afterwards and stays.
    EXPECT_THAT(closed(), ElementsAre(1));
    EXPECT_EQ(world.state.GoodhWnds[0], 1U);
    EXPECT_EQ(world.state.GoodhWnds[1], 2U);
}

// Window 2 only opens at 10 ms; the nested pass, started at the sixth yield after nowMs moves to
// 10, walks it and closes it, while the outer pass still spares window 1.
TEST_F(TaskListCheckReentryTest, NestedPassKeepsItsOwnWindowAndVerdict) {
    world.popup(1, "http://good.test/");
    world.state.GoodhWnds[0] = 1;
    world.popup(2, "http://late.test/").openMs = 10;
    bool nested = false;
    world.runtime.onYield = [&] {
        // Inside the outer pass's good-window test of window 1, whose verdict is already False.
        if (!nested && world.runtime.yields == 6) {
            nested = true;
            world.browser.nowMs = 10;
            TaskListCheck(world.ctx);  // its own walk sees window 2 and closes it
        }
    };
    pass();
    EXPECT_TRUE(nested);
    EXPECT_THAT(closed(), ElementsAre(2));
    EXPECT_EQ(world.browser.openHandles(), std::vector<platform::WindowHandle>{1});
}

// Panels are filled before the pass: LastTotal 7 plus CurrentBlocked 3 shows 10, and only
// afterwards does the pass raise CurrentBlocked to 4 and log its kill ahead of the timer line.
TEST(Timer1TimerTest, PanelsBeforeThePassAndTheTimerLineAfter) {
    test::EngineWorld world;
    world.logAt(5);
    world.state.LastTotal = 7;
    world.state.CurrentBlocked = 3;
    world.lstWhiteList.addItem("http://a.test/");
    world.popup(1, "http://ads.test/");

    Timer1_Timer(world.ctx);

    EXPECT_EQ(world.StatusBar1.panelText(1), "Total Blocked: 10");
    EXPECT_EQ(world.StatusBar1.panelText(2), "Current Blocked: 3");
    EXPECT_EQ(world.StatusBar1.panelText(3), "Whitelist Count: 1");
    EXPECT_EQ(world.state.CurrentBlocked, 4);
    const auto log = world.logText();
    EXPECT_LT(log.find("POPUP KILLED"), log.find("Veltrax - Timer1_Timer: timer hit"));

    // With the pass disabled, LastTotal at the int32 maximum plus CurrentBlocked 4 still shows
    // 2147483647: the total is capped, not wrapped.
    world.state.IsEnabled = false;
    world.state.LastTotal = std::numeric_limits<std::int32_t>::max();
    Timer1_Timer(world.ctx);
    EXPECT_EQ(world.StatusBar1.panelText(1), "Total Blocked: 2147483647");
}

}  // namespace
}  // namespace veltrax
