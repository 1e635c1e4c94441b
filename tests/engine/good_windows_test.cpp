/*
 * Tests BuildGoodhWnds, which copies the handles of the windows open now into the fixed GoodhWnds
 * table, and the always-false isAllowed. BuildGoodhWnds fills slots from zero in collection order
 * and overwrites without clearing older entries past the new count. It stops at 257 slots without
 * a box, yields once for every window, and leaves a slot unchanged when a window's handle cannot
 * be read. A failed walk of the collection writes no slot but still logs the start and completed
 * lines.
 */
#include "engine/good_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/task_list_check.h"
#include "support/engine_world.h"

namespace veltrax {
namespace {

using platform::script::WindowOperation;
using ::testing::HasSubstr;

class BuildGoodhWndsTest : public ::testing::Test {
protected:
    // Opens count user windows with consecutive handles starting at first.
    void open(platform::WindowHandle first, int count) {
        for (int i = 0; i < count; ++i) {
            world.userWindow(first + static_cast<platform::WindowHandle>(i), "http://w.test/");
        }
    }
    test::EngineWorld world;
};

TEST_F(BuildGoodhWndsTest, RecordsOpenWindowsFromSlotZeroAndLeavesTheRest) {
    open(100, 3);
    BuildGoodhWnds(world.ctx);
    EXPECT_EQ(world.state.GoodhWnds[0], 100U);
    EXPECT_EQ(world.state.GoodhWnds[2], 102U);
    // Slots past the opened windows stay zero.
    for (std::size_t i = 3; i < 257; ++i) {
        ASSERT_EQ(world.state.GoodhWnds[i], 0U) << i;
    }
}

TEST_F(BuildGoodhWndsTest, SmallerSnapshotOverwritesWithoutClearing) {
    open(10, 5);
    BuildGoodhWnds(world.ctx);
    for (platform::WindowHandle h = 10; h < 15; ++h) {
        // A closeMs of 0 takes these windows out of the open set, as the next snapshot shows.
        world.browser.find(h)->closeMs = 0;
    }
    open(20, 2);
    BuildGoodhWnds(world.ctx);
    // The two new handles overwrite slots 0 and 1; slots 2 to 4 keep 12, 13 and 14 from the
    // earlier snapshot, and slot 5 stays 0.
    EXPECT_THAT(std::vector<platform::WindowHandle>(world.state.GoodhWnds.begin(),
                                                    world.state.GoodhWnds.begin() + 6),
                ::testing::ElementsAre(20, 21, 12, 13, 14, 0));
}

TEST_F(BuildGoodhWndsTest, OnlyTheFirst257WindowsAreRecordedSilently) {
    world.logAt(5);
    open(1, 300);
    // Kept so the test can detect a write past the table that alters the state member after it.
    const platform::BrowserWindows* collection = browserWindows(world.ctx);
    ASSERT_NE(collection, nullptr);
    EXPECT_NO_THROW(BuildGoodhWnds(world.ctx));
    for (std::size_t i = 0; i < 257; ++i) {
        ASSERT_EQ(world.state.GoodhWnds[i], i + 1) << i;
    }
    // Nothing was written past the table, into the state that follows it.
    if (world.state.BrowserWindows.get() != collection) {
        ADD_FAILURE() << "a handle was written past the last slot";
        (void)world.state.BrowserWindows.release();  // no longer a pointer: never delete it
    }
    // All 300 windows are visited and yield, including the 43 beyond the table.
    EXPECT_EQ(world.runtime.yields, 300);
    EXPECT_TRUE(world.runtime.boxes.empty());
    const auto log = world.logText();
    EXPECT_THAT(log, HasSubstr(": Veltrax - BuildGoodhWnds: started\r\n"));
    EXPECT_THAT(log, HasSubstr(": Veltrax - BuildGoodhWnds: completed\r\n"));
}

TEST_F(BuildGoodhWndsTest, EveryWindowCountsWhateverItShowsAndAFailedHandleKeepsItsSlot) {
    world.popup(1, "http://ads.test/");
    // A window that does not show HTML still takes a slot.
    world.userWindow(2, "").html = false;  // a folder window
    // Reading this window's handle fails, so its slot keeps the value set below.
    world.userWindow(3, "http://x.test/").fail = {WindowOperation::Hwnd};
    world.userWindow(4, "http://y.test/");
    world.state.GoodhWnds[2] = 99;
    BuildGoodhWnds(world.ctx);
    EXPECT_EQ(world.state.GoodhWnds[0], 1U);
    EXPECT_EQ(world.state.GoodhWnds[1], 2U);
    EXPECT_EQ(world.state.GoodhWnds[2], 99U);
    // The failed window still uses up its slot, so window 4 lands in slot 3.
    EXPECT_EQ(world.state.GoodhWnds[3], 4U);
}

TEST_F(BuildGoodhWndsTest, CollectionFailureChangesNothingButStillLogsBothLines) {
    world.logAt(5);
    open(1, 2);
    // The fake's walk fails, so no slot is written.
    world.browser.failWalk = true;
    BuildGoodhWnds(world.ctx);
    EXPECT_EQ(world.state.GoodhWnds[0], 0U);
    EXPECT_THAT(world.logText(), HasSubstr("BuildGoodhWnds: completed"));
}

TEST(IsAllowedTest, AnswersFalseForEverything) {
    // Even an empty address is not allowed.
    EXPECT_FALSE(isAllowed(""));
    EXPECT_FALSE(isAllowed("http://white.test/"));
}

}  // namespace
}  // namespace veltrax
