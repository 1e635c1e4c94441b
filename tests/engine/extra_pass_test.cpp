/*
 * Tests requestExtraPass, which asks for one more scan of the browser windows beyond the regular
 * TaskListCheck pass. With no pass running, it runs a pass at once. With blocking off, it does
 * nothing and records no request. While the hot key was seen less than kHotKeyQuietMs ago, the
 * request is dropped. Requests made while a pass is under way, here from the fake runtime's yield
 * hooks, are merged into a single pass after the current one, never nested inside it, and a
 * request during that extra pass earns one more. The fake browser's walk hook counts passes, and
 * its quit records show which windows were closed.
 */
#include "engine/extra_pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/task_list_check.h"
#include "support/engine_world.h"

namespace veltrax {
namespace {

using ::testing::ElementsAre;

class ExtraPassTest : public ::testing::Test {
protected:
    // Handles of the windows the engine quit, in the order they were quit.
    std::vector<platform::WindowHandle> closed() const {
        std::vector<platform::WindowHandle> out;
        for (const auto& entry : world.quits()) {
            out.push_back(entry.hwnd);
        }
        return out;
    }
    test::EngineWorld world;
};

TEST_F(ExtraPassTest, RunsAtOnceWhenNoPassIsUnderWay) {
    world.popup(1, "http://ads.test/");
    requestExtraPass(world.ctx);
    EXPECT_THAT(closed(), ElementsAre(1));
    // The immediate pass has finished, so no pass is counted as running.
    EXPECT_EQ(world.state.PassesRunning, 0);
}

TEST_F(ExtraPassTest, DoesNothingWhileBlockingIsOff) {
    world.state.IsEnabled = false;
    world.popup(1, "http://ads.test/");
    requestExtraPass(world.ctx);
    EXPECT_TRUE(closed().empty());
    EXPECT_FALSE(world.state.ExtraPassWanted);
}

TEST_F(ExtraPassTest, WaitsWhileTheHotKeyIsInUse) {
    world.popup(1, "http://ads.test/");
    world.runtime.elapsedMs = 10'000;
    // One millisecond inside the quiet time, so the request is ignored.
    world.state.HotKeySeenMs = 10'000 - kHotKeyQuietMs + 1;
    requestExtraPass(world.ctx);
    EXPECT_TRUE(closed().empty());
    // Exactly the quiet time has passed, which counts as over, so the pass runs.
    world.state.HotKeySeenMs = 10'000 - kHotKeyQuietMs;
    requestExtraPass(world.ctx);
    EXPECT_THAT(closed(), ElementsAre(1));
}

// The hot key is used while a pass runs and a pop-up the user opened with it
// is announced: the extra pass that would follow the pass keeps away too.
TEST_F(ExtraPassTest, ExtraPassAskedDuringAPassWaitsWhileTheHotKeyIsInUse) {
    world.runtime.elapsedMs = 10'000;
    world.userWindow(5, "http://news.test/");
    int walks = 0;
    // onWalk fires once for each pass over the window collection.
    world.browser.onWalk = [&] { ++walks; };
    bool announced = false;
    // The hook runs during the pass and stands for a pop-up opened with the hot key and announced
    // at once.
    world.runtime.onYield = [&] {
        if (!announced) {
            announced = true;
            world.state.HotKeySeenMs = world.runtime.elapsedMs;
            world.popup(1, "http://wanted.test/");
            requestExtraPass(world.ctx);
        }
    };
    TaskListCheck(world.ctx);
    EXPECT_TRUE(announced);
    // Only the regular pass ran: the request came while the hot key was in use and was not kept
    // for later.
    EXPECT_EQ(walks, 1);
    EXPECT_TRUE(closed().empty());
    EXPECT_FALSE(world.state.ExtraPassWanted);
}

TEST_F(ExtraPassTest, RequestsDuringAPassMakeOnePassAfterItNeverInsideIt) {
    world.popup(1, "http://ads.test/1");
    int requests = 0;
    int deepest = 0;
    int walks = 0;
    world.browser.onWalk = [&] { ++walks; };
    world.runtime.onYield = [&] {
        // Sampled at every yield; a pass nested inside another would push it above 1.
        deepest = std::max(deepest, world.state.PassesRunning);
        // The guard caps requests at three, so yields in the extra pass do not keep asking.
        if (requests < 3) {
            ++requests;
            // The browser announces a new pop-up while the pass yields.
            world.popup(static_cast<platform::WindowHandle>(10 + requests), "http://ads.test/new");
            requestExtraPass(world.ctx);
        }
    };
    TaskListCheck(world.ctx);
    EXPECT_EQ(deepest, 1);
    // The pass itself, then exactly one extra pass for the three requests.
    EXPECT_EQ(walks, 2);
    // Window 1 closes in the regular pass; 11 to 13, opened during it, close in the single extra
    // pass.
    EXPECT_THAT(closed(), ElementsAre(1, 11, 12, 13));
    EXPECT_FALSE(world.state.ExtraPassWanted);
    EXPECT_EQ(world.state.PassesRunning, 0);
}

TEST_F(ExtraPassTest, ARequestDuringTheExtraPassGetsOneMore) {
    int walks = 0;
    world.browser.onWalk = [&] { ++walks; };
    bool asked = false;
    world.userWindow(5, "http://news.test/");
    world.popup(1, "http://ads.test/1");
    world.runtime.onYield = [&] {
        // Only during the second pass, the first extra one, is one more request made, and it must
        // lead to a third pass.
        if (walks == 2 && !asked) {
            asked = true;
            world.popup(2, "http://ads.test/2");
            requestExtraPass(world.ctx);
        }
    };
    world.runtime.onNextYield = [&] { requestExtraPass(world.ctx); };
    TaskListCheck(world.ctx);
    // Three walks: the regular pass, the extra pass asked from onNextYield, and the one asked
    // during that extra pass.
    EXPECT_EQ(walks, 3);
    EXPECT_THAT(closed(), ElementsAre(1, 2));
}

}  // namespace
}  // namespace veltrax
