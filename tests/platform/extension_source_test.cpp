// Veltrax's side of the bridges over real sockets, with bridges played by
// the test and with the real veltrax-bridge, but no browser.
#include "platform/extension/extension_source.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/browser_link.h"
#include "engine/good_windows.h"
#include "engine/popup_policy.h"
#include "engine/task_list_check.h"
#include "support/bridge_ends.h"
#include "support/browser_news.h"
#include "support/engine_world.h"
#include "support/other_user.h"

#ifndef VELTRAX_BRIDGE_PROGRAM
#define VELTRAX_BRIDGE_PROGRAM "veltrax-bridge"
#endif

namespace veltrax::platform::extension {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

using Listener = test::BrowserNews;

// Fixture for each test: a fresh temporary folder holds a run folder, and the socket path lies two
// levels below it. The source is kept in a member so that waitFor can drain it while it polls.
class ExtensionSourceTest : public ::testing::Test {
protected:
    // Builds a source on the fixture's socket path and attaches the fixture's listener. Callers
    // store the result in source when they want waitFor to drain it; a source kept elsewhere has
    // to be drained by the test itself.
    std::unique_ptr<ExtensionSource> makeSource(ExtensionOptions options = {}) {
        auto made = std::make_unique<ExtensionSource>(path, nullptr, std::move(options));
        made->setEvents(&listener);
        return made;
    }
    // Polls every 5 ms until the deadline, draining the source first each round so that what
    // arrived on the sockets reaches the listener and the window table before the condition is
    // checked. The default 15 s allows about 3000 rounds. A last check after the deadline catches
    // a condition that came true during the final sleep.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds within = 15s) {
        const auto deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            // Only the fixture's source is drained here; a second source, as in the test of two
            // Veltrax instances, is drained inside the condition.
            if (source) {
                source->drain();
            }
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return condition();
    }
    // Takes a fresh collection and walk on every call, so the list shows what the source holds
    // now. It dereferences each result without a check, so it is called only once source exists.
    std::vector<std::string> urls() {
        std::vector<std::string> out;
        auto collection = source->createCollection();
        auto windows = (*collection)->walk();
        for (auto& window : *windows) {
            out.push_back(*window->locationUrl());
        }
        return out;
    }
    // The first window's handle, as a walk gives it now.
    WindowHandle firstHandle() {
        auto collection = source->createCollection();
        auto windows = (*collection)->walk();
        // 0 means "no window" when the walk failed or found nothing.
        return windows && !windows->empty() ? *(*windows)[0]->hwnd() : 0;
    }
    // Flattens the last link report into "state reason first-browser", with the state as its
    // integer, so tests can search it with find. The result is empty while nothing has been
    // reported.
    std::string lastLinkText() {
        if (listener.links.empty()) {
            return {};
        }
        const auto& link = listener.links.back();
        return std::to_string(static_cast<int>(link.state)) + " " + link.reason + " " +
               (link.browsers.empty() ? "" : link.browsers[0]);
    }

    test::TempFolder folder;
    // The socket's own folder, veltrax, is created by the source; the first test checks that its
    // mode is 0700.
    std::string runtime = folder.path().string() + "/run";
    std::string path = runtime + "/veltrax/bridge.sock";
    Listener listener;
    std::unique_ptr<ExtensionSource> source;

    // Runs before any test builds a source. The run folder is made 0700 here; the test of another
    // account widens it itself.
    void SetUp() override {
        ::mkdir(runtime.c_str(), 0700);
        // A bridge the source drops may still be written to.
        ::signal(SIGPIPE, SIG_IGN);
    }
};

// Walks one full cycle: the socket's and folder's modes, a bridge greeting and reporting two tabs,
// and one engine pass that blocks the pop-up tab and sends a close frame naming its id. Destroying
// the source must then remove the socket file.
TEST_F(ExtensionSourceTest, ABrowserReportsItsTabsAndAPassClosesItsPopup) {
    source = makeSource();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat((runtime + "/veltrax").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    test::DirectBridge bridge(path);
    ASSERT_TRUE(bridge.connected());
    ASSERT_TRUE(bridge.greet("run-1"));
    ASSERT_TRUE(bridge.link.send(test::tab(1, "http://news.test/", false, "committed")));
    ASSERT_TRUE(bridge.link.send(test::tab(2, "http://ads.test/", true, "committed")));
    // The tabs appear as windows only after a drain, which waitFor does in every round.
    ASSERT_TRUE(waitFor([&] { return urls().size() == 2; }));
    EXPECT_EQ(listener.links.back().state, BrowserLink::State::Connected);
    EXPECT_THAT(listener.links.back().browsers, ElementsAre("Chromium 1.0"));
    EXPECT_GE(listener.changes, 1);

    test::EngineWorld world;
    // The source stands in the context as the provider of windows, so the engine sees the bridge's
    // tabs as windows.
    EngineContext ctx{world.state, world.log,          world.runtime,
                      *source,     world.ctx.controls, world.indicator};
    // The policy is published before the check; its frame and the close frame are each looked for
    // by type with receiveType.
    publishPopupPolicy(ctx);
    TaskListCheck(ctx);
    // Only tab 2, sent with the pop-up flag set, is blocked; tab 1 stays in the walk.
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    EXPECT_THAT(world.lstBlockedUrls.items(), ElementsAre("http://ads.test/"));
    EXPECT_THAT(urls(), ElementsAre("http://news.test/"));
    auto policy = bridge.link.receiveType("policy");
    ASSERT_TRUE(policy);
    EXPECT_EQ((*policy)["enabled"], true);
    EXPECT_EQ(bridge.link.receiveType("close"), (Json{{"t", "close"}, {"id", 2}}));

    source.reset();
    EXPECT_NE(::stat(path.c_str(), &info), 0) << "the socket is left behind";
}

// The hot key's snapshot keeps 257 windows: with 300 tabs in two browsers,
// the pop-up the user let through is among them all the same.
TEST_F(ExtensionSourceTest, WithThreeHundredTabsTheSnapshotStillKeepsThePopup) {
    // Two browsers with 150 tabs each plus one pop-up make 301 windows, more than the 257 the
    // snapshot keeps. Draining in every round keeps the socket buffers from filling while both
    // bridges write.
    source = makeSource();
    test::DirectBridge chromium(path);
    test::DirectBridge firefox(path);
    ASSERT_TRUE(chromium.greet("chromium-run"));
    ASSERT_TRUE(firefox.greet("firefox-run", "Firefox"));
    for (int tab = 1; tab <= 150; ++tab) {
        const auto url = "http://news.test/" + std::to_string(tab);
        ASSERT_TRUE(chromium.link.send(test::tab(tab, url, false, "committed")));
        ASSERT_TRUE(firefox.link.send(test::tab(tab, url, false, "committed")));
        source->drain();
    }
    // The pop-up comes last and from the second browser, so a snapshot that kept only the first
    // 257 windows would miss it.
    ASSERT_TRUE(firefox.link.send(test::tab(151, "http://signin.test/", true, "committed")));
    ASSERT_TRUE(waitFor([&] { return urls().size() == 301; }))
        << urls().size() << " " << lastLinkText();
    test::EngineWorld world;
    EngineContext ctx{world.state, world.log,          world.runtime,
                      *source,     world.ctx.controls, world.indicator};
    // Taking the snapshot of good windows before the check means the pop-up, already open, counts
    // as allowed, so nothing is blocked and all 301 windows stay.
    BuildGoodhWnds(ctx);
    publishPopupPolicy(ctx);
    TaskListCheck(ctx);
    EXPECT_EQ(world.state.CurrentBlocked, 0);
    EXPECT_EQ(urls().size(), 301U);
}

// Sixteen browsers are served and a seventeenth is not; a connection that
// another one of the same browser replaced is dropped at once.
TEST_F(ExtensionSourceTest, TheBrowsersLimitsHoldAtTheirEdges) {
    // The first bridge and its replacement greet with the same instance "run-0". The source must
    // close the first one, and the replacement then takes its slot, so 15 more bridges make 16 in
    // all.
    source = makeSource();
    std::vector<std::unique_ptr<test::DirectBridge>> bridges;
    bridges.push_back(std::make_unique<test::DirectBridge>(path));
    ASSERT_TRUE(bridges.back()->greet("run-0"));
    ASSERT_TRUE(waitFor([&] { return source->browsers().size() == 1; }));
    auto again = std::make_unique<test::DirectBridge>(path);
    ASSERT_TRUE(again->greet("run-0"));
    EXPECT_TRUE(
        waitFor([&] { return !bridges[0]->link.receive(10ms) && bridges[0]->link.closed; }));
    // The replacement takes slot 0, so the vector holds just the 16 live bridges.
    bridges[0] = std::move(again);
    for (int i = 1; i < 16; ++i) {
        bridges.push_back(std::make_unique<test::DirectBridge>(path));
        ASSERT_TRUE(bridges.back()->greet("run-" + std::to_string(i)));
    }
    ASSERT_TRUE(waitFor([&] { return source->browsers().size() == 16; }));
    // It says all it should, but finds the socket closed.
    test::DirectBridge seventeenth(path);
    (void)seventeenth.greet("run-16");
    EXPECT_TRUE(
        waitFor([&] { return !seventeenth.link.receive(10ms) && seventeenth.link.closed; }, 3s));
    EXPECT_EQ(source->browsers().size(), 16U);
}

// A bridge that stops reading is dropped once what waits for it passes its
// bound; one that reads stays.
TEST_F(ExtensionSourceTest, ABridgeThatStopsReadingIsDroppedBeforeItsBacklogGrows) {
    // The backlog bound is 1 MiB, and each round sets a policy whose whitelist entry alone is 100
    // KiB. A bridge that does not read therefore passes the bound once its socket buffer is full
    // and about ten more rounds wait for it. The loop stops after 60 rounds or as soon as a bridge
    // has gone.
    ExtensionOptions options;
    options.maxBacklog = 1024 * 1024;
    source = makeSource(options);
    test::DirectBridge reading(path);
    test::DirectBridge asleep(path);
    ASSERT_TRUE(reading.greet("reading"));
    ASSERT_TRUE(asleep.greet("asleep"));
    ASSERT_TRUE(waitFor([&] { return source->browsers().size() == 2; }));
    std::atomic<bool> done{false};
    // The reader thread keeps emptying the reading bridge's socket, so its backlog never grows; it
    // runs until done is set.
    std::thread reader([&] {
        while (!done) {
            (void)reading.link.receive(20ms);
        }
    });
    PopupPolicy policy;
    policy.enabled = true;
    for (int round = 0; round < 60 && source->browsers().size() == 2; ++round) {
        // The letter changes with the round, so each policy differs from the one before.
        policy.whitelist.assign(1, std::string(100 * 1024, static_cast<char>('a' + round % 26)));
        source->setPolicy(policy);
        source->drain();
    }
    EXPECT_TRUE(waitFor([&] { return source->browsers().size() == 1; }));
    done = true;
    reader.join();
    EXPECT_THAT(source->browsers(), ElementsAre("Chromium 1.0"));
    // The wait is long because the sleeping bridge first has to read every frame already in its
    // socket; only after that can a receive come back empty on a closed link.
    EXPECT_TRUE(waitFor([&] { return !asleep.link.receive(10ms) && asleep.link.closed; }, 30s));
}

// A browser that sends without pause gets its turn and no more: one drain
// reads a bounded part, the rest comes in the next ones.
TEST_F(ExtensionSourceTest, ABrowserThatSendsWithoutPauseYieldsTheEventLoop) {
    // Each drain reads at most 16 KiB. The tab limit is raised to 5000 so that all 2000 tabs fit
    // in the table.
    ExtensionOptions options;
    options.readPerDrain = 16 * 1024;
    options.table.maxTabs = 5000;
    source = makeSource(options);
    test::DirectBridge bridge(path);
    ASSERT_TRUE(bridge.greet("run"));
    ASSERT_TRUE(waitFor([&] { return source->browsers().size() == 1; }));
    std::string bytes;
    for (int tab = 1; tab <= 2000; ++tab) {
        // frame wraps each JSON text in its length prefix, the form the bridge sends.
        bytes += frame(
            test::tab(tab, "http://news.test/" + std::to_string(tab), false, "committed").dump());
    }
    // What fits in the socket now, and the rest as the source reads it.
    const std::size_t first = 64 * 1024;
    // The first 64 KiB are written at once. With 16 KiB per drain, a single drain yields some of
    // the tabs but not all 2000, as the checks below require.
    ASSERT_TRUE(bridge.link.sendBytes(bytes.substr(0, first)));
    // The writer thread blocks while the socket is full and finishes as later drains empty it; it
    // is joined only after every tab has arrived.
    std::thread writer([&] { (void)bridge.link.sendBytes(bytes.substr(first)); });
    source->drain();
    const auto afterOne = urls().size();
    EXPECT_GT(afterOne, 0U);
    EXPECT_LT(afterOne, 2000U);
    EXPECT_TRUE(waitFor([&] { return urls().size() == 2000; }));
    writer.join();
}

// What the user asks for in the browser reaches the program from the event
// loop, as do the browser's links.
TEST_F(ExtensionSourceTest, WhatTheUserAsksForInTheBrowserReachesTheProgram) {
    source = makeSource();
    test::DirectBridge bridge(path);
    ASSERT_TRUE(bridge.greet("run"));
    // Requests are sent only after the listener has seen the browser join, so they arrive on a
    // link the source has accepted.
    ASSERT_TRUE(waitFor([&] { return listener.joined == 1; }));
    // Two known kinds of request and one unknown. Only the known two become requests, in the order
    // sent; the unknown one produces a link report containing "does not know".
    ASSERT_TRUE(bridge.link.send({{"t", "ask"}, {"what", "allowSite"}, {"text", "ads.test"}}));
    ASSERT_TRUE(bridge.link.send({{"t", "ask"}, {"what", "disable"}}));
    ASSERT_TRUE(bridge.link.send({{"t", "ask"}, {"what", "format the disk"}}));
    ASSERT_TRUE(waitFor([&] { return listener.requests.size() == 2; }));
    EXPECT_EQ(listener.requests[0].kind, BrowserRequest::Kind::AllowSite);
    EXPECT_EQ(listener.requests[0].text, "ads.test");
    EXPECT_EQ(listener.requests[1].kind, BrowserRequest::Kind::DisableBlocking);
    EXPECT_TRUE(waitFor([&] { return lastLinkText().find("does not know") != std::string::npos; }));
}

// A pass started again from inside another pass must not count the same pop-up twice. The first
// close frame must name tab 1.
TEST_F(ExtensionSourceTest, APopupClosedByAPassInsideAnotherIsCountedOnce) {
    source = makeSource();
    test::DirectBridge bridge(path);
    ASSERT_TRUE(bridge.greet("run"));
    ASSERT_TRUE(bridge.link.send(test::tab(1, "http://ads.test/", true, "committed")));
    ASSERT_TRUE(waitFor([&] { return urls().size() == 1; }));

    test::EngineWorld world;
    EngineContext ctx{world.state, world.log,          world.runtime,
                      *source,     world.ctx.controls, world.indicator};
    int depth = 0;
    // onYield runs at each yield of the engine. At the fifth, with depth 0, it runs a nested
    // check; depth keeps that nested check from starting another.
    world.runtime.onYield = [&] {
        // Inside the outer pass's good-window test of the pop-up.
        if (depth == 0 && world.runtime.yields == 5) {
            ++depth;
            TaskListCheck(ctx);
            --depth;
        }
    };
    TaskListCheck(ctx);
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    EXPECT_EQ(bridge.link.receiveType("close"), (Json{{"t", "close"}, {"id", 1}}));
}

// Both browsers report a tab with id 1, and the two windows must still get different handles.
// browsers() lists both browsers by name and version.
TEST_F(ExtensionSourceTest, SeveralBrowsersAtOnceEachWithWindowsOfTheirOwn) {
    source = makeSource();
    test::DirectBridge chromium(path);
    test::DirectBridge firefox(path);
    ASSERT_TRUE(chromium.greet("c", "Chromium"));
    ASSERT_TRUE(firefox.greet("f", "Firefox"));
    ASSERT_TRUE(chromium.link.send(test::tab(1, "http://c.test/", false, "committed")));
    ASSERT_TRUE(firefox.link.send(test::tab(1, "http://f.test/", false, "committed")));
    ASSERT_TRUE(waitFor([&] { return urls().size() == 2; }));
    auto collection = source->createCollection();
    auto windows = (*collection)->walk();
    EXPECT_NE(*(*windows)[0]->hwnd(), *(*windows)[1]->hwnd());
    EXPECT_THAT(source->browsers(), ElementsAre("Chromium 1.0", "Firefox 1.0"));
}

// Once a browser has been connected, its going is not "not connected yet".
TEST_F(ExtensionSourceTest, WhenEveryBrowserHasGoneTheLinkSaysSoNotYet) {
    // Before any bridge has come, the link text contains " yet". After a browser has come and
    // gone, the state is NoBrowser and the text says the browsers have gone, not that none has
    // connected yet.
    source = makeSource();
    const auto told = [&] {
        return listener.links.empty() ? std::string() : browserLinkText(listener.links.back());
    };
    ASSERT_TRUE(waitFor([&] { return told().find(" yet") != std::string::npos; }));
    {
        // Leaving this block destroys the bridge and closes its socket.
        test::DirectBridge bridge(path);
        ASSERT_TRUE(bridge.greet("c", "Chromium"));
        ASSERT_TRUE(waitFor([&] { return lastLinkText().find("Chromium") != std::string::npos; }));
    }
    ASSERT_TRUE(
        waitFor([&] { return listener.links.back().state == BrowserLink::State::NoBrowser; }));
    EXPECT_EQ(told(),
              "no browser through the extension: the browsers that were connected have gone; "
              "each comes back by itself while it runs with the extension");
}

TEST_F(ExtensionSourceTest, ABridgeOfAnotherAccountIsRefused) {
    ExtensionOptions options;
    // The peer check always fails here, whichever user the bridge runs as. The failure's text
    // reaches the link report, where "(4242)" is looked for.
    options.peerCheck = [](int) -> Result<void> {
        return Failure{1, "the other end of the socket runs as another user (4242)", "test"};
    };
    source = makeSource(options);
    test::DirectBridge bridge(path);
    ASSERT_TRUE(bridge.connected());
    ASSERT_TRUE(waitFor([&] { return lastLinkText().find("(4242)") != std::string::npos; }));
    EXPECT_EQ(listener.links.back().state, BrowserLink::State::Refused);
    (void)bridge.greet("x");
    EXPECT_TRUE(waitFor([&] { return !bridge.link.receive(10ms) && bridge.link.closed; }));
    EXPECT_THAT(urls(), IsEmpty());
}

// A process of a real second account cannot even reach the socket.
TEST_F(ExtensionSourceTest, AnotherAccountCannotReachTheSocket) {
    // The macro provides other, whose gid and uid the child process takes.
    VELTRAX_NEEDS_OTHER_USER(other);
    // Only our own folder stands in the way: the ones above it are open to all.
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(runtime.c_str(), 0755);
    source = makeSource();
    // The child drops to the other account and tries to connect. It exits with 3 if it could not
    // switch, 1 if it reached the socket, and 0 if it was kept out; _exit skips the parent's exit
    // handlers and the test framework's cleanup.
    const pid_t child = ::fork();
    if (child == 0) {
        // The gid is set first, since once the uid is dropped the process may no longer change its
        // gid.
        if (::setgid(other.gid) != 0 || ::setuid(other.uid) != 0) {
            ::_exit(3);
        }
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const bool reached =
            ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::_exit(reached ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another account reached the socket";
}

TEST_F(ExtensionSourceTest, ABridgeThatMisbehavesIsDroppedAndMayComeBack) {
    ExtensionOptions options;
    // With a 200 ms limit for the greeting, a bridge that connects and says nothing is dropped
    // quickly, as the third block checks.
    options.helloMs = 200;
    source = makeSource(options);
    {
        test::DirectBridge bridge(path);
        ASSERT_TRUE(bridge.greet("run"));
        ASSERT_TRUE(bridge.link.send(test::tab(1, "http://a.test/", false, "committed")));
        ASSERT_TRUE(waitFor([&] { return urls().size() == 1; }));
        // A report a page could have spoilt is left out, and said; the link stays.
        ASSERT_TRUE(bridge.link.send({{"t", "tab"}, {"id", "one"}}));
        ASSERT_TRUE(waitFor([&] { return lastLinkText().find("left out") != std::string::npos; }));
        EXPECT_THAT(urls(), ElementsAre("http://a.test/"));
        // What no extension sends at all ends it.
        ASSERT_TRUE(bridge.link.send(Json::array({1, 2})));
        ASSERT_TRUE(waitFor([&] { return urls().empty(); }));
        EXPECT_TRUE(waitFor([&] { return !bridge.link.receive(10ms) && bridge.link.closed; }));
    }
    {
        test::DirectBridge bridge(path);
        ASSERT_TRUE(bridge.greet("run"));
        // Four 0xff bytes sent as a length prefix give a length far above any frame size, so the
        // source drops the connection.
        std::string tooLong(4, '\xff');
        ASSERT_TRUE(bridge.link.sendBytes(tooLong));
        EXPECT_TRUE(waitFor([&] { return !bridge.link.receive(10ms) && bridge.link.closed; }));
    }
    {
        // Says nothing at all.
        test::DirectBridge bridge(path);
        ASSERT_TRUE(bridge.connected());
        EXPECT_TRUE(waitFor([&] { return !bridge.link.receive(10ms) && bridge.link.closed; }));
    }
    // After all three drops, a new bridge with the same instance is served as usual.
    test::DirectBridge back(path);
    ASSERT_TRUE(back.greet("run"));
    ASSERT_TRUE(back.link.send(test::tab(1, "http://a.test/", false, "committed")));
    EXPECT_TRUE(waitFor([&] { return urls().size() == 1; }));
}

TEST_F(ExtensionSourceTest, OnlyOneVeltraxServesTheBrowsersAtATime) {
    source = makeSource();
    Listener second;
    ExtensionOptions options;
    options.retryServeMs = 20;
    // A second source on the same path finds the socket already served and retries every 20 ms.
    auto other = std::make_unique<ExtensionSource>(path, nullptr, options);
    other->setEvents(&second);
    // The report is delivered during setEvents, before any drain.
    ASSERT_FALSE(second.links.empty());
    EXPECT_THAT(second.links.back().reason, HasSubstr("another Veltrax serves the browsers"));
    // The first one ends: the other takes over.
    source.reset();
    // Once the first source is gone, the second one takes the path over at a later retry, and its
    // report's reason becomes empty.
    ASSERT_TRUE(waitFor([&] {
        other->drain();
        return second.links.back().reason.empty();
    }));
    test::DirectBridge bridge(path);
    ASSERT_TRUE(bridge.greet("run"));
    EXPECT_TRUE(waitFor([&] {
        other->drain();
        return other->browsers().size() == 1;
    }));
}

// The real bridge, started as a browser starts it.
class RealBridgeTest : public ExtensionSourceTest {
protected:
    // Starts the real bridge with the run folder and an extension origin, the way a browser starts
    // a native messaging host.
    std::unique_ptr<test::BridgeProcess> startBridge() {
        return std::make_unique<test::BridgeProcess>(
            VELTRAX_BRIDGE_PROGRAM, runtime,
            std::vector<std::string>{"chrome-extension://bealnmjfbeopcpkdlhpiegalbjaacded/"});
    }
    // What the extension does once Veltrax is there.
    static bool tellAll(test::FrameLink& link) {
        // Sends a greeting, two tabs (the second flagged as a pop-up and of a PDF type) and a
        // synced frame listing both ids. After the synced frame the source counts the browser as
        // connected.
        return link.send({{"t", "hello"},
                          {"proto", 1},
                          {"browser", "Chromium"},
                          {"version", "156"},
                          {"instance", "run-1"}}) &&
               link.send(test::tab(1, "http://news.test/", false, "committed")) &&
               link.send(
                   test::tab(2, "http://other.test/", true, "committed", "application/pdf")) &&
               link.send({{"t", "synced"}, {"ids", {1, 2}}});
    }
};

TEST_F(RealBridgeTest, OnlyOurExtensionStartsIt) {
    // A bridge started for a foreign extension origin exits with 2. One started with a manifest
    // path and an extension id is accepted, and it exits 0 once the port closes.
    test::BridgeProcess stranger(VELTRAX_BRIDGE_PROGRAM, runtime,
                                 {"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"});
    EXPECT_EQ(stranger.waitEnd(), 2);
    test::BridgeProcess firefox(VELTRAX_BRIDGE_PROGRAM, runtime,
                                {"/x/veltrax_bridge.json", "bridge@veltrax"});
    EXPECT_EQ(firefox.closePort(), 0);
}

TEST_F(RealBridgeTest, TheBridgeWaitsQuietlyForVeltraxAndLinksUpWhenItStarts) {
    auto bridge = startBridge();
    // No Veltrax yet: the extension hears nothing, and what it says goes nowhere.
    ASSERT_TRUE(tellAll(bridge->link));
    // With no Veltrax running, the extension hears nothing for 300 ms and the port stays open.
    EXPECT_FALSE(bridge->link.receive(300ms));
    EXPECT_FALSE(bridge->link.closed);

    source = makeSource();
    // Once the source starts, the bridge tells the extension that Veltrax is up. The extension
    // then sends everything again, since what it sent before went nowhere.
    auto up = bridge->link.receiveType("veltrax");
    ASSERT_TRUE(up);
    EXPECT_EQ((*up)["up"], true);
    ASSERT_TRUE(tellAll(bridge->link));
    ASSERT_TRUE(waitFor([&] { return urls().size() == 2; }));

    // A message from Veltrax reaches the extension.
    PopupPolicy policy;
    policy.enabled = true;
    source->setPolicy(policy);
    EXPECT_TRUE(bridge->link.receiveType("policy"));
    // The browser closes the port: the bridge ends, and its browser leaves.
    EXPECT_EQ(bridge->closePort(), 0);
    EXPECT_TRUE(waitFor([&] { return urls().empty(); }));
}

// After the bridge is killed and started again with the same instance "run-1", the first window
// must get back its earlier handle.
TEST_F(RealBridgeTest, ABridgeKilledAndStartedAgainKeepsItsWindowsHandles) {
    source = makeSource();
    auto bridge = startBridge();
    ASSERT_TRUE(bridge->link.receiveType("veltrax"));
    ASSERT_TRUE(tellAll(bridge->link));
    ASSERT_TRUE(waitFor([&] { return urls().size() == 2; }));
    const auto before = firstHandle();

    bridge->kill();
    ASSERT_TRUE(waitFor([&] { return urls().empty(); }));
    // Killing the only bridge removes its windows, and the link reports no browser.
    EXPECT_EQ(listener.links.back().state, BrowserLink::State::NoBrowser);

    bridge = startBridge();
    ASSERT_TRUE(bridge->link.receiveType("veltrax"));
    ASSERT_TRUE(tellAll(bridge->link));
    // Connected once the browser has told all its tabs.
    ASSERT_TRUE(waitFor([&] { return source->browsers().size() == 1; }));
    EXPECT_EQ(urls().size(), 2U);
    EXPECT_EQ(firstHandle(), before);
    EXPECT_EQ(listener.links.back().state, BrowserLink::State::Connected);
}

TEST_F(RealBridgeTest, VeltraxRestartedFindsTheBridgesAgain) {
    source = makeSource();
    auto bridge = startBridge();
    ASSERT_TRUE(bridge->link.receiveType("veltrax"));
    ASSERT_TRUE(tellAll(bridge->link));
    ASSERT_TRUE(waitFor([&] { return urls().size() == 2; }));

    // Destroying the source makes the bridge tell the extension up:false; a new source brings
    // up:true, and the extension has to send everything again.
    source.reset();
    auto down = bridge->link.receiveType("veltrax");
    ASSERT_TRUE(down);
    EXPECT_EQ((*down)["up"], false);

    source = makeSource();
    auto up = bridge->link.receiveType("veltrax");
    ASSERT_TRUE(up);
    EXPECT_EQ((*up)["up"], true);
    ASSERT_TRUE(tellAll(bridge->link));
    EXPECT_TRUE(waitFor([&] { return urls().size() == 2; }));
}

TEST_F(RealBridgeTest, AUserWithoutRootTellsTheirOwnBrowsersWhereTheBridgeIs) {
    const std::string home = folder.path().string() + "/home";
    // Runs the program in a child process with HOME pointing into the temporary folder.
    // XDG_CONFIG_HOME is unset, so the .config paths fall under that HOME. stdout goes to
    // /dev/null. The child exits 127 if exec fails, and the function returns -1 for a child that
    // did not exit normally.
    const auto run = [&](const char* what) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            std::freopen("/dev/null", "w", stdout);
            ::execl(VELTRAX_BRIDGE_PROGRAM, "veltrax-bridge", what, nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run("--install-for-user"), 0);
    // Each manifest must hold the program's canonical absolute path.
    const std::string program = std::filesystem::canonical(VELTRAX_BRIDGE_PROGRAM).string();
    for (const char* file :
         {"/.config/chromium/NativeMessagingHosts/veltrax_bridge.json",
          "/.config/google-chrome/NativeMessagingHosts/veltrax_bridge.json",
          "/.config/microsoft-edge/NativeMessagingHosts/veltrax_bridge.json",
          "/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/veltrax_bridge.json",
          "/.mozilla/native-messaging-hosts/veltrax_bridge.json"}) {
        std::ifstream in(home + file);
        // Parsing without exceptions gives a value that is not an object for a missing or broken
        // file, so the assertion reports which file failed.
        const auto manifest = Json::parse(in, nullptr, false);
        ASSERT_TRUE(manifest.is_object()) << file;
        EXPECT_EQ(manifest["path"], program) << file;
    }
    // After the uninstall, only the Mozilla manifest's removal is checked.
    ASSERT_EQ(run("--uninstall-for-user"), 0);
    EXPECT_FALSE(
        std::filesystem::exists(home + "/.mozilla/native-messaging-hosts/veltrax_bridge.json"));
}

TEST_F(RealBridgeTest, AnExtensionThatSendsGarbageEndsItsBridge) {
    auto bridge = startBridge();
    // The four-byte length 5 followed by the five bytes "[1,2]" form a complete frame whose
    // content is not an object, so the bridge ends with status 1.
    ASSERT_TRUE(bridge->link.sendBytes(std::string("\x05\0\0\0[1,2]", 9)));
    EXPECT_EQ(bridge->waitEnd(), 1);
}

}  // namespace
}  // namespace veltrax::platform::extension
