// Several window sources walked as one.
#include "platform/combined/combined_browsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/good_windows.h"
#include "engine/task_list_check.h"
#include "platform/script/scripted_browser.h"
#include "support/browser_news.h"
#include "support/engine_world.h"

namespace veltrax::platform::combined {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

// A scripted browser the test keeps a hand on, and that records what it is told.
class Source final : public BrowserShell {
public:
    explicit Source(script::ScriptedBrowser& browser) : m_browser(browser) {}
    Result<std::unique_ptr<BrowserWindows>> createCollection() override {
        if (failCreate) {
            return Failure{-1, "not now", "test"};
        }
        return m_browser.createCollection();
    }
    void setEvents(BrowserEvents* e) override { events = e; }
    void setPolicy(const PopupPolicy& policy) override { policies.push_back(policy); }
    BrowserEvents* events = nullptr;
    std::vector<PopupPolicy> policies;
    bool failCreate = false;

private:
    script::ScriptedBrowser& m_browser;
};

using Listener = test::BrowserNews;

script::ScriptedWindow window(WindowHandle hwnd, const std::string& url, bool opener) {
    script::ScriptedWindow w;
    w.hwnd = hwnd;
    w.url = url;
    w.opener = opener;
    return w;
}

class CombinedBrowsersTest : public ::testing::Test {
protected:
    CombinedBrowsersTest() {
        auto a = std::make_unique<Source>(first);
        auto b = std::make_unique<Source>(second);
        sourceA = a.get();
        sourceB = b.get();
        std::vector<std::unique_ptr<BrowserShell>> sources;
        sources.push_back(std::move(a));
        sources.push_back(std::move(b));
        combined = std::make_unique<CombinedBrowsers>(std::move(sources), [this] { return now; });
        collection = combined->createCollection().value();
    }
    std::vector<std::pair<WindowHandle, std::string>> walk() {
        std::vector<std::pair<WindowHandle, std::string>> out;
        auto windows = collection->walk();
        EXPECT_TRUE(windows);
        for (auto& w : *windows) {
            out.emplace_back(*w->hwnd(), *w->locationUrl());
        }
        return out;
    }

    std::int64_t now = 0;
    script::ScriptedBrowser first;
    script::ScriptedBrowser second;
    Source* sourceA = nullptr;
    Source* sourceB = nullptr;
    std::unique_ptr<CombinedBrowsers> combined;
    std::unique_ptr<BrowserWindows> collection;
};

TEST_F(CombinedBrowsersTest, EveryWindowHasAHandleOfItsOwnThatNoOtherGets) {
    // Both sources number their windows alike.
    first.add(window(1, "http://a1.test/", false));
    first.add(window(2, "http://a2.test/", true));
    second.add(window(1, "http://b1.test/", false));
    const auto walked = walk();
    ASSERT_THAT(walked, SizeIs(3));
    EXPECT_EQ(walked[0].second, "http://a1.test/");
    EXPECT_EQ(walked[2].second, "http://b1.test/");
    EXPECT_NE(walked[0].first, walked[2].first);
    EXPECT_NE(walked[1].first, walked[2].first);
    // The same windows keep their handles.
    EXPECT_EQ(walk(), walked);

    // A window gone for longer than the handles are kept comes back with a new one.
    second.find(1)->closeMs = 0;
    now += CombinedBrowsers::kForgetMs + 1;
    (void)walk();
    now += CombinedBrowsers::kForgetMs / 10 + 1;
    (void)walk();
    second.find(1)->closeMs.reset();
    const auto after = walk();
    ASSERT_THAT(after, SizeIs(3));
    for (const auto& [handle, url] : walked) {
        EXPECT_NE(after[2].first, handle);
    }
}

TEST_F(CombinedBrowsersTest, APassClosesThePopupOfTheRightBrowser) {
    first.add(window(1, "http://user.test/", false));
    second.add(window(1, "http://ads.test/", true));
    test::EngineWorld world;
    EngineContext ctx{world.state, world.log,          world.runtime,
                      *combined,   world.ctx.controls, world.indicator};
    TaskListCheck(ctx);
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    EXPECT_THAT(first.journal(), SizeIs(0));
    EXPECT_THAT(second.journal(), SizeIs(2));  // stop, then quit
}

TEST_F(CombinedBrowsersTest, ASourceThatFailsHidesNoOther) {
    first.add(window(1, "http://a.test/", false));
    second.add(window(5, "http://b.test/", false));
    first.failWalk = true;
    EXPECT_THAT(walk(), SizeIs(1));
    second.failWalk = true;
    EXPECT_FALSE(collection->walk());
}

TEST_F(CombinedBrowsersTest, ASourceWhoseCollectionCannotBeMadeIsAskedAgain) {
    sourceA->failCreate = true;
    combined = std::make_unique<CombinedBrowsers>(
        [&] {
            std::vector<std::unique_ptr<BrowserShell>> sources;
            auto a = std::make_unique<Source>(first);
            a->failCreate = true;
            sourceA = a.get();
            sources.push_back(std::move(a));
            return sources;
        }(),
        [this] { return now; });
    collection = combined->createCollection().value();
    first.add(window(1, "http://a.test/", false));
    EXPECT_THAT(walk(), SizeIs(0));
    sourceA->failCreate = false;
    EXPECT_THAT(walk(), SizeIs(1));
}

TEST_F(CombinedBrowsersTest, EachSourceGetsTheSnapshotInItsOwnHandles) {
    first.add(window(1, "http://a.test/", false));
    second.add(window(1, "http://b.test/", false));
    second.add(window(2, "http://c.test/", false));
    const auto walked = walk();
    PopupPolicy policy;
    policy.enabled = true;
    policy.goodWindows = {walked[0].first, walked[2].first, 777};
    combined->setPolicy(policy);
    ASSERT_THAT(sourceA->policies, SizeIs(1));
    ASSERT_THAT(sourceB->policies, SizeIs(1));
    EXPECT_THAT(sourceA->policies[0].goodWindows, ElementsAre(1));
    EXPECT_THAT(sourceB->policies[0].goodWindows, ElementsAre(2));
    EXPECT_TRUE(sourceB->policies[0].enabled);
}

TEST_F(CombinedBrowsersTest, TheProgramHearsEverySourcesNewsAndAllTheirLinks) {
    Listener listener;
    combined->setEvents(&listener);
    ASSERT_NE(sourceA->events, nullptr);
    sourceB->events->windowsChanged();
    EXPECT_EQ(listener.changes, 1);

    BrowserLink extension;
    extension.kind = BrowserLink::Kind::Extension;
    sourceA->events->linkChanged(extension);
    sourceB->events->linkChanged({BrowserLink::State::Connected, "/run/b.sock", ""});
    ASSERT_THAT(listener.links, SizeIs(2));
    EXPECT_THAT(listener.links[0].parts, SizeIs(1));
    ASSERT_THAT(listener.links[1].parts, SizeIs(2));
    EXPECT_EQ(listener.links[1].state, BrowserLink::State::Connected);
    EXPECT_EQ(listener.links[1].parts[1].where, "/run/b.sock");

    combined->setEvents(nullptr);
    EXPECT_EQ(sourceA->events, nullptr);
}

}  // namespace
}  // namespace veltrax::platform::combined
