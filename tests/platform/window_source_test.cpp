// The window source VELTRAX_BROWSER chooses, the same on every platform, and
// a platform's own sources walked together.
#include "platform/sources/window_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/cdp/cdp_browser.h"
#include "platform/script/scripted_browser.h"
#include "platform/sources/combined_source.h"
#include "platform/sources/reporting_source.h"
#include "platform/sources/wrapped_window.h"
#include "support/temp_folder.h"

namespace veltrax::platform {
namespace {

using script::ScriptedBrowser;
using script::ScriptedWindow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// None of these sources watches a socket.
const WatchMaker noWatch = [] { return nullptr; };

ScriptedWindow window(WindowHandle hwnd, const std::string& url) {
    ScriptedWindow w;
    w.hwnd = hwnd;
    w.url = url;
    return w;
}

// A platform source that the test keeps a hand on once the choice owns it.
struct Part {
    explicit Part(std::vector<ScriptedWindow> windows) {
        for (auto& w : windows) {
            browser->add(std::move(w));
        }
    }
    SourceMaker maker() {
        return
            [this](const WatchMaker&) { return std::unique_ptr<BrowserShell>(std::move(browser)); };
    }
    std::unique_ptr<ScriptedBrowser> browser = std::make_unique<ScriptedBrowser>();
    ScriptedBrowser* seen = browser.get();
};

struct Walked {
    std::vector<WindowHandle> handles;
    std::vector<std::string> urls;
};

Walked walk(BrowserWindows& collection) {
    Walked walked;
    auto windows = collection.walk();
    EXPECT_TRUE(windows);
    if (!windows) {
        return walked;
    }
    for (auto& w : *windows) {
        walked.handles.push_back(*w->hwnd());
        walked.urls.push_back(*w->locationUrl());
    }
    return walked;
}

TEST(WindowSourceTest, NothingChosenIsThePlatformsOneSourceItself) {
    Part only({window(5, "http://a.test/")});
    auto source = windowSource("", noWatch, {only.maker()});
    ASSERT_TRUE(source);
    EXPECT_EQ(source->get(), only.seen);
}

TEST(WindowSourceTest, NamedSourcesAreTheSameOnEveryPlatform) {
    test::TempFolder folder;
    test::writeFile(folder.file("s.json"), R"({"windows":[{"hwnd":7,"url":"http://a.test/"}]})");
    Part unused({});
    const std::vector<SourceMaker> platformSources{unused.maker()};

    auto scripted = windowSource("script:" + folder.file("s.json"), noWatch, platformSources);
    ASSERT_TRUE(scripted);
    auto* browser = dynamic_cast<ScriptedBrowser*>(scripted->get());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->openHandles(), std::vector<WindowHandle>{7});

    auto devTools = windowSource("cdp:http://127.0.0.1:9222", noWatch, platformSources);
    ASSERT_TRUE(devTools);
    EXPECT_NE(dynamic_cast<cdp::CdpBrowser*>(devTools->get()), nullptr);
    EXPECT_NE(unused.browser, nullptr) << "a named source makes none of the platform's";

    for (const char* choice : {"chrome", "CDP:http://127.0.0.1:9222", " cdp:x", "Script:a.json"}) {
        auto unknown = windowSource(choice, noWatch, platformSources);
        ASSERT_FALSE(unknown) << choice;
        EXPECT_THAT(unknown.failure().description,
                    HasSubstr(std::string("unknown window source \"") + choice + "\""));
        EXPECT_THAT(unknown.failure().description, HasSubstr("cdp:..., script:PATH"));
    }
}

// A replayed session runs from the program's first look at it, however long
// the start-up took: a window that opens later is never in the snapshot.
TEST(WindowSourceTest, AScriptedSessionStartsAtTheFirstLook) {
    test::TempFolder folder;
    test::writeFile(folder.file("s.json"), R"({"windows":[{"hwnd":7,"url":"http://a.test/"},)"
                                           R"({"hwnd":8,"url":"http://b.test/","open_ms":50}]})");
    auto scripted = windowSource("script:" + folder.file("s.json"), noWatch, {});
    ASSERT_TRUE(scripted);
    auto* browser = dynamic_cast<ScriptedBrowser*>(scripted->get());
    ASSERT_NE(browser, nullptr);
    // A slow start-up: more than the window's 50 ms pass before the first look.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(browser->openHandles(), std::vector<WindowHandle>{7});
}

TEST(WindowSourceTest, APlatformsSourceMayBeChosenAloneByItsName) {
    Part extension({window(4, "http://e.test/")});
    Part other({});
    auto chosen =
        windowSource("extension", noWatch, {other.maker()}, {{"extension", extension.maker()}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->get(), extension.seen);
    EXPECT_NE(other.browser, nullptr) << "the other sources are not made";
    auto unknown = windowSource("extensions", noWatch, {}, {{"extension", extension.maker()}});
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.failure().description, HasSubstr("script:PATH, extension)"));
}

// A policy handed to sources walked together: each gets the snapshot in its own handles.
TEST(WindowSourceTest, EachSourceOfACombinationGetsTheSnapshotInItsOwnHandles) {
    struct Policies final : BrowserShell {
        explicit Policies(std::unique_ptr<BrowserShell> inner, std::vector<PopupPolicy>& got)
            : m_inner(std::move(inner)), m_got(got) {}
        Result<std::unique_ptr<BrowserWindows>> createCollection() override {
            return m_inner->createCollection();
        }
        void setPolicy(const PopupPolicy& policy) override { m_got.push_back(policy); }
        std::unique_ptr<BrowserShell> m_inner;
        std::vector<PopupPolicy>& m_got;
    };
    Part first({window(1, "http://a.test/")});
    Part second({window(1, "http://b.test/"), window(2, "http://c.test/")});
    std::vector<PopupPolicy> toFirst;
    std::vector<PopupPolicy> toSecond;
    std::vector<std::unique_ptr<BrowserShell>> parts;
    parts.push_back(std::make_unique<Policies>(std::move(first.browser), toFirst));
    parts.push_back(std::make_unique<Policies>(std::move(second.browser), toSecond));
    CombinedSource source(std::move(parts));
    auto collection = source.createCollection();
    ASSERT_TRUE(collection);
    const auto walked = walk(**collection);
    ASSERT_EQ(walked.handles.size(), 3U);

    PopupPolicy policy;
    policy.enabled = true;
    policy.goodWindows = {walked.handles[0], walked.handles[2], 777};
    source.setPolicy(policy);
    ASSERT_EQ(toFirst.size(), 1U);
    ASSERT_EQ(toSecond.size(), 1U);
    EXPECT_THAT(toFirst[0].goodWindows, ElementsAre(1));
    EXPECT_THAT(toSecond[0].goodWindows, ElementsAre(2));
    EXPECT_TRUE(toSecond[0].enabled);
}

// Two browsers that number their windows alike: walked in the order listed,
// each window with a handle of its own that it keeps.
TEST(WindowSourceTest, SeveralSourcesAreWalkedTogetherWithHandlesThatNeverMeet) {
    Part first({window(1, "http://first.test/a"), window(2, "http://first.test/b")});
    Part second({window(1, "http://second.test/a")});
    auto source = windowSource("", noWatch, {first.maker(), second.maker()});
    ASSERT_TRUE(source);
    auto collection = (*source)->createCollection();
    ASSERT_TRUE(collection);

    const Walked before = walk(**collection);
    EXPECT_THAT(before.urls,
                ElementsAre("http://first.test/a", "http://first.test/b", "http://second.test/a"));
    EXPECT_THAT(before.handles, ElementsAre(1U, 2U, 3U));

    second.seen->add(window(9, "http://second.test/new"));
    const Walked after = walk(**collection);
    EXPECT_THAT(after.handles, ElementsAre(1U, 2U, 3U, 4U));

    // A closed window's handle is never given again.
    auto windows = (**collection).walk();
    ASSERT_TRUE(windows);
    ASSERT_TRUE((*windows)[2]->quit());
    second.seen->add(window(10, "http://second.test/again"));
    const Walked reopened = walk(**collection);
    EXPECT_THAT(reopened.urls, ElementsAre("http://first.test/a", "http://first.test/b",
                                           "http://second.test/new", "http://second.test/again"));
    EXPECT_THAT(reopened.handles, ElementsAre(1U, 2U, 4U, 5U));
    EXPECT_EQ(second.seen->journal().size(), 1U);
}

// The user's own windows come last, from every source: a snapshot that keeps
// fewer windows than there are still records each window a pass could close.
TEST(WindowSourceTest, TheUsersOwnWindowsOfEverySourceAreWalkedLast) {
    class Marked final : public WrappedWindow {
    public:
        Marked(std::unique_ptr<BrowserWindow> inner, bool users)
            : WrappedWindow(std::move(inner)), m_users(users) {}
        bool openedByUser() const override { return m_users; }

    private:
        bool m_users;
    };
    // A source whose windows on "user" addresses are known to be the user's.
    class Marking final : public BrowserShell, public BrowserWindows {
    public:
        explicit Marking(std::unique_ptr<BrowserShell> inner) : m_inner(std::move(inner)) {}
        Result<std::unique_ptr<BrowserWindows>> createCollection() override {
            auto created = m_inner->createCollection();
            m_collection = std::move(*created);
            return std::unique_ptr<BrowserWindows>(std::make_unique<Forward>(*this));
        }
        Result<WindowList> walk() override {
            auto windows = m_collection->walk();
            WindowList out;
            for (auto& w : *windows) {
                const bool users = w->locationUrl()->find("user") != std::string::npos;
                out.push_back(std::make_unique<Marked>(std::move(w), users));
            }
            return out;
        }

    private:
        struct Forward final : BrowserWindows {
            explicit Forward(BrowserWindows& to) : m_to(to) {}
            Result<WindowList> walk() override { return m_to.walk(); }
            BrowserWindows& m_to;
        };
        std::unique_ptr<BrowserShell> m_inner;
        std::unique_ptr<BrowserWindows> m_collection;
    };
    Part first({window(1, "http://user.test/1"), window(2, "http://popup.test/1"),
                window(3, "http://user.test/2")});
    Part second({window(1, "http://user.test/3"), window(2, "http://popup.test/2")});
    std::vector<std::unique_ptr<BrowserShell>> parts;
    parts.push_back(std::make_unique<Marking>(std::move(first.browser)));
    parts.push_back(std::make_unique<Marking>(std::move(second.browser)));
    CombinedSource source(std::move(parts));
    auto collection = source.createCollection();
    ASSERT_TRUE(collection);
    EXPECT_THAT(walk(**collection).urls,
                ElementsAre("http://popup.test/1", "http://popup.test/2", "http://user.test/1",
                            "http://user.test/2", "http://user.test/3"));
}

TEST(WindowSourceTest, ASourceThatCannotBeReachedIsLeftOutAndTriedAgain) {
    Part first({window(1, "http://first.test/")});
    Part second({window(1, "http://second.test/")});
    second.seen->failCreate = true;
    auto source = windowSource("", noWatch, {first.maker(), second.maker()});
    ASSERT_TRUE(source);
    auto collection = (*source)->createCollection();
    ASSERT_TRUE(collection);

    EXPECT_THAT(walk(**collection).urls, ElementsAre("http://first.test/"));
    second.seen->failCreate = false;
    EXPECT_THAT(walk(**collection).urls, ElementsAre("http://first.test/", "http://second.test/"));
    EXPECT_EQ(second.seen->collectionsCreated, 1);

    // Only when no source answers does the walk fail.
    first.seen->failWalk = true;
    EXPECT_THAT(walk(**collection).urls, ElementsAre("http://second.test/"));
    second.seen->failWalk = true;
    EXPECT_FALSE((**collection).walk());
}

class RecordingEvents final : public BrowserEvents {
public:
    void windowsChanged() override {}
    void linkChanged(const BrowserLink&) override {}
};

// Every source tells the program its news.
TEST(WindowSourceTest, EverySourceOfACombinationIsToldWhereToReport) {
    struct Told final : BrowserShell {
        explicit Told(BrowserEvents*& slot) : m_slot(slot) {}
        Result<std::unique_ptr<BrowserWindows>> createCollection() override {
            return Failure{1, "none", "test"};
        }
        void setEvents(BrowserEvents* events) override { m_slot = events; }
        BrowserEvents*& m_slot;
    };
    BrowserEvents* first = nullptr;
    BrowserEvents* second = nullptr;
    std::vector<std::unique_ptr<BrowserShell>> parts;
    parts.push_back(std::make_unique<Told>(first));
    parts.push_back(std::make_unique<Told>(second));
    CombinedSource source(std::move(parts));
    RecordingEvents events;
    source.setEvents(&events);
    EXPECT_EQ(first, &events);
    EXPECT_EQ(second, &events);
    source.setEvents(nullptr);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
}

TEST(WindowSourceTest, AReportingSourceTellsOfEachWindowItClosed) {
    auto browser = std::make_unique<ScriptedBrowser>();
    browser->add(window(3, "http://pop.test/"));
    std::vector<std::string> closed;
    ReportingBrowserShell source(std::move(browser),
                                 [&](const std::string& address) { closed.push_back(address); });
    auto collection = source.createCollection();
    ASSERT_TRUE(collection);
    auto windows = (*collection)->walk();
    ASSERT_TRUE(windows);
    ASSERT_TRUE((*windows)[0]->stop());
    EXPECT_TRUE(closed.empty());
    ASSERT_TRUE((*windows)[0]->quit());
    EXPECT_THAT(closed, ElementsAre("http://pop.test/"));
}

}  // namespace
}  // namespace veltrax::platform
