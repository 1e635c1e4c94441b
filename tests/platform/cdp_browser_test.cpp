// The scan pass against a real headless Chromium, with pages served by the test.
#include "platform/cdp/cdp_browser.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/extra_pass.h"
#include "engine/good_windows.h"
#include "engine/popup_policy.h"
#include "engine/task_list_check.h"
#include "platform/cdp/websocket_transport.h"
#include "support/devtools_user.h"
#include "support/engine_world.h"
#include "support/extra_passes.h"
#include "support/test_browser.h"
#include "tools/page_server.h"

namespace veltrax::platform::cdp {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using Clock = std::chrono::steady_clock;

// A small PDF and PNG, enough for the browser to show them as such.
const std::string kPdf =
    "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count "
    "1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 "
    "R>>\n%%EOF\n";
const std::string kPng = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx"
    "\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    67);

std::string page(const std::string& title, const std::string& script = "") {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + title +
           "<script>" + script + "</script></body></html>";
}

using test::ExtraPasses;

// Veltrax's adapter on the test's browser, with the program's world around it.
struct Veltrax {
    Veltrax(const test::TestBrowser& chromium, test::EngineWorld& world, CdpOptions options)
        : browser(chromium.adapterLink(), "the test's browser", nullptr, std::move(options)),
          ctx{world.state, world.log, world.runtime, browser, world.ctx.controls, world.indicator} {
        browser.setEvents(&news);
    }

    CdpBrowser browser;
    EngineContext ctx;
    ExtraPasses news{ctx};
};

class CdpBrowserTest : public ::testing::TestWithParam<test::Link> {
protected:
    void SetUp() override {
        server.add("/opener.html", "text/html",
                   page("Opener",
                        "var p = new URLSearchParams(location.search);"
                        "window.open(p.get('to'), '_blank', p.get('features') || "
                        "'width=300,height=200');"));
        server.add("/popup.html", "text/html", page("Popup"));
        server.add("/other.html", "text/html", page("Other"));
        server.add("/alert.html", "text/html", page("Alert", "alert('hello');"));
        server.add("/gone.html", "text/html",
                   page("Gone",
                        "var w = window.open('/loading.html', '_blank', 'width=300');"
                        "w.close();"));
        // Answered long after its opener took it away again, so nothing about
        // it is known before it is gone, however busy the machine.
        server.add("/loading.html", "text/html", page("Loading", ""), std::chrono::seconds(5));
        server.add("/doc.pdf", "application/pdf", kPdf);
        server.add("/img.png", "image/png", kPng);
        server.add("/tab.html", "text/html", page("Tab"));
        // Tells that its script ran, and that its image loaded, by asking for them.
        server.add("/beacon.html", "text/html",
                   "<!doctype html><html><head><title>Beacon</title></head><body>"
                   "<img src='/pixel.png'><script>fetch('/beacon' + location.search);</script>"
                   "</body></html>");
        server.add("/beacon", "text/plain", "ok");
        server.add("/pixel.png", "image/png", kPng);
        server.add("/burst.html", "text/html",
                   page("Burst",
                        "for (var i = 0; i < 10; ++i) window.open('/beacon.html?t=burst' + i, "
                        "'_blank', 'width=300,height=200');"));
        // Tells when its window.open has returned.
        server.add("/told.html", "text/html",
                   page("Told",
                        "window.open(new URLSearchParams(location.search).get('to'), '_blank', "
                        "'width=300');"
                        "fetch('/beacon?t=returned');"));
        // Says it is not HTML from its first script on, before anything asks.
        server.add("/liar.html", "text/html",
                   "<!doctype html><html><head><script>Object.defineProperty(document, "
                   "'contentType', {get: () => 'image/png'});</script><title>Liar</title>"
                   "</head><body>Liar</body></html>");
        ASSERT_TRUE(chromium.start()) << "the browser did not start";
        ASSERT_TRUE(user.connect(chromium.userLink()));
        ASSERT_TRUE(startVeltrax());
    }

    // Veltrax, connected; started afresh (its old link gone first) with options of its own.
    bool startVeltrax(CdpOptions options = {}) {
        veltrax.reset();
        world.state.BrowserWindows.reset();
        veltrax = std::make_unique<Veltrax>(chromium, world, std::move(options));
        return connect();
    }
    bool connect() {
        return waitFor([&] {
            pass();
            return veltrax->browser.ready();
        });
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }
    bool hasPage(const std::string& url) {
        auto urls = user.pageUrls();
        return std::find(urls.begin(), urls.end(), url) != urls.end();
    }
    // Opens the opener page, which opens `to` as a pop-up, and waits until it
    // shows or is closed. New pages wait for Veltrax before they run, so it
    // reads its link meanwhile, as the program's event loop does.
    void openPopup(const std::string& to, const std::string& features = "") {
        const int before = world.state.CurrentBlocked;
        user.openTab(server.url("/opener.html") + "?to=" + to +
                     (features.empty() ? "" : "&features=" + features));
        ASSERT_TRUE(waitFor([&] {
            publishPopupPolicy(veltrax->ctx);
            veltrax->browser.drain();
            return hasPage(server.url(to)) || world.state.CurrentBlocked > before;
        })) << to;
    }
    // A tick: the program's policy is handed on, what has arrived is read,
    // then a pass runs.
    void pass() {
        publishPopupPolicy(veltrax->ctx);
        veltrax->browser.drain();
        TaskListCheck(veltrax->ctx);
    }
    // Ticks every 20 ms for a while.
    void passFor(std::chrono::milliseconds span) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            pass();
            std::this_thread::sleep_for(20ms);
        }
    }

    int beacons(const std::string& token) { return server.hits("/beacon?t=" + token); }

    test::TempFolder folder;
    test::PageServer server;
    test::TestBrowser chromium{GetParam(), folder.path().string()};
    test::DevToolsUser user;
    test::EngineWorld world;
    std::unique_ptr<Veltrax> veltrax;
};

TEST_P(CdpBrowserTest, ClosesAWindowOpenPopupAndLeavesTheUsersTab) {
    openPopup("/popup.html");
    // The browser may list a page that is changing address without one: count first.
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    }));
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/popup.html")); }));
    EXPECT_THAT(world.lstBlockedUrls.items(), Contains(server.url("/popup.html")));
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    EXPECT_TRUE(hasPage(server.url("/opener.html") + "?to=/popup.html"));
    passFor(300ms);
    EXPECT_EQ(world.state.CurrentBlocked, 1);
}

TEST_P(CdpBrowserTest, PopupIsClosedByTheBrowsersNewsWithoutATick) {
    user.openTab(server.url("/opener.html") + "?to=/popup.html");
    // Only what the event loop does: read what arrives, which runs the extra passes.
    EXPECT_TRUE(waitFor([&] {
        veltrax->browser.drain();
        return world.state.CurrentBlocked == 1;
    }));
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/popup.html")); }));
    EXPECT_EQ(world.state.PassesRunning, 0);
}

TEST_P(CdpBrowserTest, NoopenerPopupIsClosedToo) {
    openPopup("/other.html", "noopener");
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    }));
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/other.html")); }));
}

TEST_P(CdpBrowserTest, WhitelistedExcludedAndSnapshotPopupsStay) {
    world.lstWhiteList.addItem(server.url("/popup.html"));
    world.Text2.setText("other.html");
    openPopup("/popup.html");
    openPopup("/other.html");
    passFor(500ms);
    EXPECT_TRUE(hasPage(server.url("/popup.html")));
    EXPECT_TRUE(hasPage(server.url("/other.html")));
    EXPECT_EQ(world.state.CurrentBlocked, 0);

    world.Text2.setText("");
    world.lstWhiteList.removeItem(0);
    world.lstWhiteList.removeItem(0);
    BuildGoodhWnds(veltrax->ctx);
    passFor(500ms);
    EXPECT_TRUE(hasPage(server.url("/popup.html")));
    EXPECT_TRUE(hasPage(server.url("/other.html")));
}

TEST_P(CdpBrowserTest, PopupsShowingAPdfOrAnImageStay) {
    openPopup("/img.png");
    openPopup("/doc.pdf");
    passFor(1500ms);
    EXPECT_TRUE(hasPage(server.url("/img.png")));
    EXPECT_TRUE(hasPage(server.url("/doc.pdf")));
    EXPECT_EQ(world.state.CurrentBlocked, 0)
        << ::testing::PrintToString(world.lstBlockedUrls.items());
}

// The page cannot answer while its alert is open; the browser's own signals
// say what it shows, and passes go on meanwhile (how long one takes is the
// benchmark's to measure).
TEST_P(CdpBrowserTest, PopupHeldByAnAlertIsClosed) {
    openPopup("/alert.html");
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    }));
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/alert.html")); }, 5s));
    passFor(300ms);
    EXPECT_EQ(world.state.CurrentBlocked, 1);
}

TEST_P(CdpBrowserTest, PopupThatGoesAwayByItselfIsNeitherClosedNorCounted) {
    // Its page closes it again at once: the browser announces it and takes it
    // away while Veltrax learns what it is.
    for (int i = 0; i < 5; ++i) {
        user.openTab(server.url("/gone.html"));
        passFor(300ms);
    }
    EXPECT_EQ(world.state.CurrentBlocked, 0)
        << ::testing::PrintToString(world.lstBlockedUrls.items());
    EXPECT_TRUE(world.quits().empty());
}

TEST_P(CdpBrowserTest, BrowserKilledAndStartedAgainIsFoundAndPopupsAreClosedAgain) {
    openPopup("/popup.html");
    world.runtime.onNextYield = [&] { chromium.kill(); };
    pass();
    passFor(300ms);
    EXPECT_FALSE(veltrax->browser.ready());
    ASSERT_FALSE(veltrax->news.links.empty());
    EXPECT_EQ(veltrax->news.links.back().state, BrowserLink::State::NoBrowser);

    user.close();
    ASSERT_TRUE(chromium.start());
    ASSERT_TRUE(user.connect(chromium.userLink()));
    ASSERT_TRUE(connect());
    EXPECT_EQ(veltrax->news.links.back().state, BrowserLink::State::Connected);
    const auto before = world.state.CurrentBlocked;
    openPopup("/other.html");
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == before + 1;
    }));
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/other.html")); }));
}

// What a document is comes from the browser, never from the page's own
// script: a pop-up that claims not to be HTML is closed all the same, also
// when the question is all Veltrax has (the browser's own signals lost).
TEST_P(CdpBrowserTest, APopupThatClaimsNotToBeHtmlIsClosedAllTheSame) {
    for (const bool signals : {true, false}) {
        CdpOptions options;
        options.table.commitSignals = signals;
        ASSERT_TRUE(startVeltrax(options));
        const int before = world.state.CurrentBlocked;
        openPopup("/liar.html");
        EXPECT_TRUE(waitFor([&] {
            pass();
            return world.state.CurrentBlocked == before + 1;
        })) << (signals ? "with" : "without")
            << " the browser's signals";
        EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/liar.html")); }));
    }
}

// Held at their response, the pop-ups of a burst go without a line of their
// script run or their image loaded, each counted once.
TEST_P(CdpBrowserTest, ABurstOfTenHtmlPopupsIsClosedBeforeAnyOfTheirScriptRuns) {
    user.openTab(server.url("/burst.html"));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 10;
    })) << world.state.CurrentBlocked;
    EXPECT_TRUE(waitFor([&] {
        pass();
        return user.pages().size() == 2;
    }));
    EXPECT_EQ(server.hits("/beacon?", true), 0);
    EXPECT_EQ(server.hits("/pixel.png", true), 0);
    EXPECT_EQ(world.lstBlockedUrls.count(), 10);
    passFor(300ms);
    EXPECT_EQ(world.state.CurrentBlocked, 10);
}

TEST_P(CdpBrowserTest, WhitelistedExcludedAndHotKeyPopupsRunAndStay) {
    world.lstWhiteList.addItem(server.url("/beacon.html?t=listed"));
    world.Text2.setText("t=excluded");
    openPopup("/beacon.html?t=listed");
    openPopup("/beacon.html?t=excluded");
    EXPECT_TRUE(waitFor([&] {
        pass();
        return beacons("listed") > 0 && beacons("excluded") > 0;
    }));
    // The hot key in use: blocking is off, the window shows, and the
    // snapshot at the hot key's tick keeps it.
    world.state.IsEnabled = false;
    world.state.HotKeySeenMs = world.runtime.monotonicMs();
    openPopup("/beacon.html?t=hotkey");
    EXPECT_TRUE(waitFor([&] {
        pass();
        return beacons("hotkey") > 0;
    }));
    BuildGoodhWnds(veltrax->ctx);
    world.state.IsEnabled = true;
    passFor(500ms);
    for (const char* token : {"listed", "excluded", "hotkey"}) {
        EXPECT_TRUE(hasPage(server.url("/beacon.html?t=") + token)) << token;
    }
    EXPECT_EQ(world.state.CurrentBlocked, 0)
        << ::testing::PrintToString(world.lstBlockedUrls.items());
}

TEST_P(CdpBrowserTest, TheUsersOwnTabIsNeverHeld) {
    const std::string tab = user.openTab(server.url("/beacon.html?t=typed"));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return beacons("typed") > 0;
    }));
    // Veltrax reads nothing from here on: the tab's next page must not wait for it.
    const std::string session = user.attach(tab);
    ASSERT_FALSE(session.empty());
    user.call("Page.navigate", {{"url", server.url("/beacon.html?t=next")}}, session);
    EXPECT_TRUE(waitFor([&] { return beacons("next") > 0; }));
    EXPECT_EQ(world.state.CurrentBlocked, 0);
}

// Only veltrax-browser, which owns the browser's pipe, can let a held pop-up
// go when Veltrax does nothing; over a WebSocket nobody can.
TEST_P(CdpBrowserTest, AStoppedVeltraxFreezesNeitherTheOpenerNorItsPopupForLong) {
    if (GetParam() == test::Link::WebSocket) {
        GTEST_SKIP() << "over a WebSocket only Veltrax lets go what it holds";
    }
    pass();
    // Veltrax stops here: nothing of its link is read until it goes on.
    user.openTab(server.url("/told.html?to=/beacon.html?t=stopped"));
    EXPECT_TRUE(waitFor([&] { return beacons("returned") > 0 && beacons("stopped") > 0; }, 30s))
        << "window.open returned: " << beacons("returned")
        << ", the pop-up ran: " << beacons("stopped");
    // Going on, it leaves the window to the ordinary pass.
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    }));
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/beacon.html?t=stopped")); }));
}

// Over a WebSocket the browser serves each client on its own. Over the
// private link the test's relay and veltrax-browser stand between Chromium
// and Veltrax, and relay every event to every side: messages of megabytes
// are their matter there (the transport's own passing over is tested with a
// socket of the test's own).
class CdpBrowserOverWebSocketTest : public CdpBrowserTest {};

// Frames of another site and windows whose addresses are near the browser's
// 2 MB limit make the browser's list of its targets larger than Veltrax
// reads: the link stays up through the checks against that list, says what it
// leaves out, and pop-ups are closed as before.
TEST_P(CdpBrowserOverWebSocketTest, AListOfTargetsLargerThanVeltraxReadsKeepsTheLinkAndIsSaid) {
    const std::string otherSite = "http://localhost:" + server.url("/").substr(17);
    server.add("/large.html", "text/html",
               page("Large",
                    "var q = 'q'.repeat(1900000);"
                    "for (var i = 0; i < 3; i++) {"
                    "  var f = document.createElement('iframe');"
                    "  f.src = '" +
                        otherSite +
                        "tab.html?' + i + q;"
                        "  document.body.appendChild(f);"
                        "}"
                        "for (var i = 0; i < 4; i++) {"
                        "  window.open('/tab.html?' + i + q, '_blank', 'width=300');"
                        "}"));
    // The windows it opens are excluded, so they stay.
    world.Text2.setText("tab.html");
    user.openTab(server.url("/large.html"));
    CdpOptions options;
    options.table.reconcileMs = 500;
    ASSERT_TRUE(startVeltrax(options));
    EXPECT_TRUE(waitFor(
        [&] {
            pass();
            return veltrax->news.droppedOnceUp() || veltrax->news.said("list");
        },
        60s));
    EXPECT_FALSE(veltrax->news.droppedOnceUp()) << veltrax->news.links.back().reason;
    ASSERT_TRUE(veltrax->news.said("list"));

    user.send("Target.createTarget", {{"url", server.url("/opener.html?to=/popup.html")}});
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    }));
    const auto& blocked = world.lstBlockedUrls.items();
    EXPECT_TRUE(blocked.size() == 1 && blocked[0] == server.url("/popup.html"));
    EXPECT_FALSE(veltrax->news.droppedOnceUp()) << veltrax->news.links.back().reason;
}

// More windows than Veltrax keeps: the link stays, says so, and once the
// user closes some, the windows are watched again.
TEST_P(CdpBrowserTest, MoreWindowsThanTheTableKeepsAreSaidAndTheLinkStays) {
    std::vector<std::string> tabs;
    for (int i = 0; i < 5; ++i) {
        tabs.push_back(user.openTab(server.url("/tab.html?") + std::to_string(i)));
    }
    CdpOptions options;
    options.table.maxTargets = 4;
    options.table.reconcileMs = 100;
    ASSERT_TRUE(startVeltrax(options));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return veltrax->news.droppedOnceUp() || veltrax->news.said("windows");
    }));
    EXPECT_FALSE(veltrax->news.droppedOnceUp()) << veltrax->news.links.back().reason;
    ASSERT_TRUE(veltrax->news.said("windows"));

    for (const auto& tab : tabs) {
        user.call("Target.closeTarget", {{"targetId", tab}});
    }
    openPopup("/popup.html");
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    }));
    EXPECT_FALSE(veltrax->news.droppedOnceUp());
}

INSTANTIATE_TEST_SUITE_P(Over, CdpBrowserOverWebSocketTest,
                         ::testing::Values(test::Link::WebSocket), [](const auto& named) {
                             return std::string(test::linkName(named.param));
                         });

INSTANTIATE_TEST_SUITE_P(Over, CdpBrowserTest,
                         ::testing::Values(test::Link::WebSocket, test::Link::Private),
                         [](const auto& named) {
                             return std::string(test::linkName(named.param));
                         });

TEST(CdpEndpointTest, OnlyLoopbackAddressesAreTaken) {
    EXPECT_TRUE(parseWebSocketUrl("ws://127.0.0.1:9222/devtools/browser/x").ok());
    EXPECT_TRUE(parseWebSocketUrl("ws://localhost:9222/devtools/browser/x").ok());
    EXPECT_TRUE(parseWebSocketUrl("ws://[::1]:9222/devtools/browser/x").ok());
    EXPECT_EQ(parseWebSocketUrl("ws://10.0.0.1:9222/devtools/browser/x").failure().number,
              kNotLoopback);
    EXPECT_FALSE(parseWebSocketUrl("ws://example.test:9222/x").ok());
    EXPECT_FALSE(parseWebSocketUrl("http://127.0.0.1:9222/x").ok());
    EXPECT_FALSE(parseWebSocketUrl("ws://127.0.0.1/x").ok());
    EXPECT_FALSE(webSocketFactoryFromAddress("cdp:nonsense").ok());
}

class RecordingEvents final : public BrowserEvents {
public:
    void windowsChanged() override { ++changes; }
    void linkChanged(const BrowserLink& link) override { links.push_back(link); }
    int changes = 0;
    std::vector<BrowserLink> links;
};

TEST(CdpEndpointTest, NoBrowserAndARefusedAddressAreToldOncePerChange) {
    test::TempFolder folder;
    RecordingEvents events;
    CdpBrowser absent{webSocketFactoryFromProfile(folder.file("none")), "the profile", nullptr,
                      CdpOptions{.openMs = 2000, .retryFirstMs = 1, .retryMostMs = 1}};
    absent.setEvents(&events);
    auto collection = absent.createCollection();
    ASSERT_TRUE(collection.ok());
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE((*collection)->walk().ok());
        std::this_thread::sleep_for(3ms);
    }
    ASSERT_EQ(events.links.size(), 1U);
    EXPECT_EQ(events.links[0].state, BrowserLink::State::NoBrowser);

    auto refused = webSocketFactoryFromAddress("cdp:http://192.168.1.2:9222");
    ASSERT_TRUE(refused.ok());
    RecordingEvents told;
    CdpBrowser remote{std::move(*refused), "192.168.1.2:9222"};
    remote.setEvents(&told);
    for (int i = 0; i < 3; ++i) {
        remote.drain();
    }
    ASSERT_EQ(told.links.size(), 1U);
    EXPECT_EQ(told.links[0].state, BrowserLink::State::Refused);
    EXPECT_EQ(told.links[0].where, "192.168.1.2");
}

}  // namespace
}  // namespace veltrax::platform::cdp
