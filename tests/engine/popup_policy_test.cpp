// The pass's rule asked beforehand, and the policy handed to the window source.
#include "engine/popup_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "engine/extra_pass.h"
#include "engine/good_windows.h"
#include "engine/task_list_check.h"
#include "support/engine_world.h"

namespace veltrax {
namespace {

using platform::PopupFacts;
using platform::PopupPolicy;

// A default PopupPolicy has no rule and spares everything, so the tests fill in wouldClosePopup to
// get the real decision.
PopupPolicy enabledPolicy() {
    PopupPolicy policy;
    policy.enabled = true;
    policy.wouldClose = &wouldClosePopup;
    return policy;
}

// Fields are: shows HTML, has an opener, url and handle; this gives a closable HTML pop-up that
// has an opener.
PopupFacts popup(const std::string& url, platform::WindowHandle handle = 9) {
    return {true, true, url, handle};
}

TEST(WouldClosePopupTest, OnlyAnHtmlPopupWhileBlockingIsOnIsClosed) {
    PopupPolicy policy = enabledPolicy();
    // The rule is a plain function that is given the policy it belongs to along with the facts.
    EXPECT_TRUE(policy.wouldClose(policy, popup("http://ads.test/")));
    // With the rule present, spares answers the opposite of wouldClose.
    EXPECT_FALSE(policy.spares(popup("http://ads.test/")));
    EXPECT_FALSE(wouldClosePopup(policy, {false, true, "http://ads.test/doc.pdf", 9}));
    EXPECT_FALSE(wouldClosePopup(policy, {true, false, "http://news.test/", 9}));
    // An empty address is in every list.
    EXPECT_FALSE(wouldClosePopup(policy, popup("")));
    // With blocking off, nothing is closed.
    policy.enabled = false;
    EXPECT_FALSE(wouldClosePopup(policy, popup("http://ads.test/")));
    // A policy without the rule spares everything.
    EXPECT_TRUE(PopupPolicy{}.spares(popup("http://ads.test/")));
}

TEST(WouldClosePopupTest, TheWhitelistIsExactTheExclusionsAreNamesInAnyCase) {
    PopupPolicy policy = enabledPolicy();
    // Whitelist entries must match the whole address exactly; case and the trailing slash both
    // count.
    policy.whitelist = {"http://ok.test/", "http://other.test/"};
    EXPECT_FALSE(wouldClosePopup(policy, popup("http://ok.test/")));
    EXPECT_TRUE(wouldClosePopup(policy, popup("http://OK.test/")));
    EXPECT_TRUE(wouldClosePopup(policy, popup("http://ok.test")));

    policy.exclusions = "ab;Shop.test\r\n; spaced;news\n";
    // The CRLF after Shop.test is not part of that name, and a name matches anywhere in the
    // address in any case.
    EXPECT_FALSE(wouldClosePopup(policy, popup("http://SHOP.TEST/cart")));
    // Two characters are no name; a blank is part of its name; a lone LF too.
    EXPECT_TRUE(wouldClosePopup(policy, popup("http://ab.test/")));
    EXPECT_TRUE(wouldClosePopup(policy, popup("http://spaced.test/")));
    // The name " spaced", with its leading blank, occurs in this address, so the window is spared.
    EXPECT_FALSE(wouldClosePopup(policy, popup("http://x.test/? spaced")));
    EXPECT_TRUE(wouldClosePopup(policy, popup("http://news.test/")));
}

TEST(WouldClosePopupTest, AWindowOfTheSnapshotStays) {
    PopupPolicy policy = enabledPolicy();
    // goodWindows holds the snapshot's handles: 7 is among them, 8 is not.
    policy.goodWindows = {3, 7};
    EXPECT_FALSE(wouldClosePopup(policy, popup("http://ads.test/", 7)));
    EXPECT_TRUE(wouldClosePopup(policy, popup("http://ads.test/", 8)));
}

// The answer given beforehand is the pass's own, in worlds of every kind: a
// pass closes exactly the windows the rule said it would.
TEST(WouldClosePopupTest, AgreesWithThePassInEveryWorld) {
    // A fixed seed makes the 300 random worlds the same on every run.
    std::mt19937 random(20240611);
    const std::vector<std::string> addresses = {"",
                                                "http://ads.test/",
                                                "http://ADS.test/",
                                                "http://shop.test/sale",
                                                "http://news.test/",
                                                "http://x.test/?Shop",
                                                "http://ab.test/",
                                                "http://ads.test"};
    const std::vector<std::string> exclusionTexts = {"", "shop", "ab;SHOP\r\n", ";;x;",
                                                     "news; ads"};
    for (int world = 0; world < 300; ++world) {
        test::EngineWorld w;
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        // Blocking is on for four of the five values picked.
        w.state.IsEnabled = pick(5) != 0;
        w.Text2.setText(exclusionTexts[pick(exclusionTexts.size())]);
        for (std::size_t i = pick(3); i > 0; --i) {
            w.lstWhiteList.addItem(addresses[pick(addresses.size())]);
        }
        const int windows = 1 + static_cast<int>(pick(6));
        for (int i = 1; i <= windows; ++i) {
            auto& window = w.popup(static_cast<platform::WindowHandle>(i * 10),
                                   addresses[pick(addresses.size())]);
            // One value in four gives a window with no opener, and one in five a window without
            // HTML.
            window.opener = pick(4) != 0;
            window.html = pick(5) != 0;
            if (pick(4) == 0) {
                // About one window in four is placed in a random snapshot slot, which may
                // overwrite an earlier one.
                w.state.GoodhWnds[pick(kGoodWindowSlots)] = window.hwnd;
            }
        }
        // The policy is taken before the pass, and its rule, asked about each open window, gives
        // the expected set.
        const PopupPolicy policy = currentPopupPolicy(w.ctx);
        std::set<platform::WindowHandle> expected;
        for (const auto handle : w.browser.openHandles()) {
            const auto* window = w.browser.find(handle);
            if (policy.wouldClose(policy, {window->html, window->opener, window->url, handle})) {
                expected.insert(handle);
            }
        }
        // The real pass then runs, and the windows it quits must be exactly that set.
        TaskListCheck(w.ctx);
        std::set<platform::WindowHandle> closed;
        for (const auto& quit : w.quits()) {
            closed.insert(quit.hwnd);
        }
        ASSERT_EQ(closed, expected) << "world " << world;
    }
}

// A window source that records each policy it is handed.
class RecordingShell final : public platform::BrowserShell {
public:
    // Forwards collection creation to the wrapped fake so passes still work, while setPolicy only
    // records.
    explicit RecordingShell(platform::BrowserShell& inner) : m_inner(inner) {}
    platform::Result<std::unique_ptr<platform::BrowserWindows>> createCollection() override {
        return m_inner.createCollection();
    }
    void setPolicy(const PopupPolicy& policy) override { handed.push_back(policy); }
    std::vector<PopupPolicy> handed;

private:
    platform::BrowserShell& m_inner;
};

class PublishPopupPolicyTest : public ::testing::Test {
protected:
    test::EngineWorld world;
    RecordingShell shell{world.browser};
    // The same context as the world's, except for the recording shell.
    EngineContext ctx{world.state, world.log,          world.runtime,
                      shell,       world.ctx.controls, world.indicator};
};

TEST_F(PublishPopupPolicyTest, ThePolicyIsHandedOnlyWhenItChanges) {
    world.lstWhiteList.addItem("http://ok.test/");
    world.Text2.setText("shop");
    world.state.GoodhWnds[3] = 42;
    // The first publish always hands a policy. It carries the whitelist, the exclusion text, the
    // nonzero snapshot slots, and a quiet time of 0 when the hot key has not been seen recently.
    publishPopupPolicy(ctx);
    ASSERT_EQ(shell.handed.size(), 1U);
    const auto& first = shell.handed[0];
    EXPECT_TRUE(first.enabled);
    EXPECT_EQ(first.whitelist, std::vector<std::string>{"http://ok.test/"});
    EXPECT_EQ(first.exclusions, "shop");
    EXPECT_EQ(first.goodWindows, std::vector<platform::WindowHandle>{42});
    EXPECT_EQ(first.hotKeyQuietMs, 0);
    EXPECT_TRUE(first.spares(popup("http://ok.test/")));

    // Inputs are unchanged, so nothing new is handed.
    publishPopupPolicy(ctx);
    EXPECT_EQ(shell.handed.size(), 1U);

    world.lstWhiteList.addItem("http://more.test/");
    publishPopupPolicy(ctx);
    ASSERT_EQ(shell.handed.size(), 2U);
    EXPECT_EQ(shell.handed[1].whitelist.size(), 2U);

    world.Text2.setText("shop;news");
    publishPopupPolicy(ctx);
    world.state.IsEnabled = false;
    publishPopupPolicy(ctx);
    world.userWindow(5, "http://news.test/");
    BuildGoodhWnds(ctx);
    publishPopupPolicy(ctx);
    // The exclusion text, blocking off and the new snapshot are three more changes, five hand-offs
    // in all.
    ASSERT_EQ(shell.handed.size(), 5U);
    // Nonzero slots are listed in slot order: 5 from slot 0 comes before 42 in slot 3.
    EXPECT_EQ(shell.handed[4].goodWindows, std::vector<platform::WindowHandle>({5, 42}));
    EXPECT_EQ(shell.handed[3].enabled, false);
}

TEST_F(PublishPopupPolicyTest, TheHotKeyKeepsHoldsAwayForItsQuietTime) {
    world.runtime.elapsedMs = 10000;
    world.state.HotKeySeenMs = 9800;
    publishPopupPolicy(ctx);
    ASSERT_EQ(shell.handed.size(), 1U);
    // The hot key was seen 200 ms ago, so the policy carries the quiet time less those 200 ms.
    EXPECT_EQ(shell.handed[0].hotKeyQuietMs, kHotKeyQuietMs - 200);
    world.state.HotKeySeenMs = 10000;
    publishPopupPolicy(ctx);
    ASSERT_EQ(shell.handed.size(), 2U);
    // Seen just now, so the full quiet time is carried.
    EXPECT_EQ(shell.handed[1].hotKeyQuietMs, kHotKeyQuietMs);
}

// An empty window a sign-in button opened is sent on after a moment: it is
// given one scan interval, and never less than a second.
TEST_F(PublishPopupPolicyTest, APopupIsLeftUndecidedOneScanIntervalAndNoLessThanASecond) {
    world.state.ScanIntervalMs = 100;
    publishPopupPolicy(ctx);
    ASSERT_EQ(shell.handed.size(), 1U);
    // An interval of 100 ms is raised to the 1000 ms floor.
    EXPECT_EQ(shell.handed[0].undecidedMs, 1000);
    world.state.ScanIntervalMs = 5000;
    publishPopupPolicy(ctx);
    ASSERT_EQ(shell.handed.size(), 2U);
    // An interval above the floor is used as it is.
    EXPECT_EQ(shell.handed[1].undecidedMs, 5000);
}

TEST_F(PublishPopupPolicyTest, AListThatCannotBeReadHandsNothingUntilItCan) {
    // While the whitelist cannot be read, no policy is handed; once reads succeed again, the next
    // publish hands one.
    world.lstWhiteList.failReads.failWith(platform::fake::controlFailure());
    publishPopupPolicy(ctx);
    EXPECT_TRUE(shell.handed.empty());
    world.lstWhiteList.failReads.heal();
    publishPopupPolicy(ctx);
    EXPECT_EQ(shell.handed.size(), 1U);
}

// A window source that could not take the policy (it threw) gets it again.
TEST_F(PublishPopupPolicyTest, APolicyTheSourceCouldNotTakeIsHandedAgain) {
    class Refusing final : public platform::BrowserShell {
    public:
        platform::Result<std::unique_ptr<platform::BrowserWindows>> createCollection() override {
            // No collection is needed, because only publishing is tested.
            return platform::Failure{-1, "none", "test"};
        }
        void setPolicy(const PopupPolicy& policy) override {
            // refuse counts down, so only the first setPolicy throws.
            if (refuse-- > 0) {
                throw platform::Error(platform::Failure{-1, "busy", "test"});
            }
            handed.push_back(policy);
        }
        int refuse = 1;
        std::vector<PopupPolicy> handed;
    } refusing;
    EngineContext refusingCtx{world.state, world.log,          world.runtime,
                              refusing,    world.ctx.controls, world.indicator};
    world.Text2.setText("shop");
    publishPopupPolicy(refusingCtx);
    EXPECT_TRUE(refusing.handed.empty());
    // The first hand-off threw, so the unchanged policy still counts as not handed and is sent
    // again.
    publishPopupPolicy(refusingCtx);
    ASSERT_EQ(refusing.handed.size(), 1U);
    EXPECT_EQ(refusing.handed[0].exclusions, "shop");
}

TEST_F(PublishPopupPolicyTest, NothingIsHandedOnceTheUnloadHasBegun) {
    // Once the unload has begun, even a first publish hands nothing.
    world.state.lifecycle = Lifecycle::Unloading;
    publishPopupPolicy(ctx);
    EXPECT_TRUE(shell.handed.empty());
}

}  // namespace
}  // namespace veltrax
