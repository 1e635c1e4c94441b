// The scan pass against a real headless Chromium, with pages served by the test.
#include "platform/cdp/cdp_browser.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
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
                        "for (var i = 0; i < 10; ++i) window.open('/beacon.html?t=burst' + "
                        "location.search.substring(1) + i, '_blank', 'width=300,height=200');"));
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
        // A new adapter has been handed no policy yet.
        world.state.publishedPolicy = {};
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
// script run or their image loaded, each counted once: also while the
// program's passes are long (a busy machine, many windows) and every yield
// of theirs turns the loop, so that the pass that closes them comes late.
TEST_P(CdpBrowserTest, ABurstOfTenHtmlPopupsIsClosedBeforeAnyOfTheirScriptRuns) {
    for (const bool longPasses : {false, true}) {
        SCOPED_TRACE(longPasses ? "long passes" : "quick passes");
        if (longPasses) {
            world.runtime.onYield = [&] {
                veltrax->browser.drain();
                std::this_thread::sleep_for(1ms);  // the pass's own work
            };
        }
        const int before = world.state.CurrentBlocked;
        const std::string tab = user.openTab(server.url("/burst.html?") + (longPasses ? "l" : "q"));
        EXPECT_TRUE(waitFor([&] {
            pass();
            return world.state.CurrentBlocked == before + 10;
        })) << world.state.CurrentBlocked;
        EXPECT_TRUE(waitFor([&] {
            pass();
            return user.pages().size() == 2;
        }));
        EXPECT_EQ(server.hits("/beacon?", true), 0);
        EXPECT_EQ(server.hits("/pixel.png", true), 0);
        EXPECT_EQ(world.lstBlockedUrls.count(), before + 10);
        passFor(300ms);
        EXPECT_EQ(world.state.CurrentBlocked, before + 10);
        user.call("Target.closeTarget", {{"targetId", tab}});
        world.runtime.onYield = nullptr;
    }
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

// What a person does, and what a page does, in Chromium: each case a page of
// its own whose windows are labelled keep (the user asked for it) or close (a
// page opened it), driven as a person would, with trusted input on the
// test's own session on the page.
struct CorpusWindow {
    std::string token;  // its page is /beacon.html?t=TOKEN
    bool keep = true;
    // Where it is, when not its beacon page.
    std::string path = {};
    // A keep window spared for what it shows rather than as the user's.
    bool spared = false;
    // A close window whose script may run first: its opener writes it, or
    // it was posted (never held, lest it be posted twice).
    bool scriptMayRun = false;
    // The address it is listed by when closed, when not its own: what a
    // window shows on its empty first page.
    std::string listedAs = {};
};

struct CorpusCase {
    std::string name;
    std::string body;    // the opener's: its first element covers (0, 0) to (300, 40)
    std::string script;  // runs once the body is there
    std::function<void(test::DevToolsUser&, const std::string& session)> act;
    std::vector<CorpusWindow> windows;
};

// Ctrl and Shift, as DevTools' input modifiers.
constexpr int kCtrl = 2;
constexpr int kShift = 8;

const auto kClick = [](test::DevToolsUser& u, const std::string& s) { u.clickAt(s, 20, 20); };
const auto kMiddleClick = [](test::DevToolsUser& u, const std::string& s) {
    u.clickAt(s, 20, 20, "middle");
};
const auto kFocused = "document.querySelector('a').focus();";
const auto kNothing = [](test::DevToolsUser&, const std::string&) {};

std::string link(const std::string& token, const std::string& more = "") {
    return "<a href='/beacon.html?t=" + token + "' " + more + ">link</a>";
}
std::string button(const std::string& onclick) {
    return "<button onclick=\"" + onclick + "\">button</button>";
}

std::vector<CorpusCase> usersCorpus() {
    return {
        {"middle", link("middle", "target=_blank"), "", kMiddleClick, {{"middle"}}},
        {"middle-plain", link("middle-plain"), "", kMiddleClick, {{"middle-plain"}}},
        {"ctrl",
         link("ctrl", "target=_blank"),
         "",
         [](test::DevToolsUser& u, const std::string& s) { u.clickAt(s, 20, 20, "left", kCtrl); },
         {{"ctrl"}}},
        {"shift",
         link("shift", "target=_blank"),
         "",
         [](test::DevToolsUser& u, const std::string& s) { u.clickAt(s, 20, 20, "left", kShift); },
         {{"shift"}}},
        {"ctrl-shift",
         link("ctrl-shift", "target=_blank"),
         "",
         [](test::DevToolsUser& u, const std::string& s) {
             u.clickAt(s, 20, 20, "left", kCtrl | kShift);
         },
         {{"ctrl-shift"}}},
        {"ctrl-enter",
         link("ctrl-enter", "target=_blank"),
         kFocused,
         [](test::DevToolsUser& u, const std::string& s) { u.pressEnterIn(s, kCtrl); },
         {{"ctrl-enter"}}},
        {"click", link("click", "target=_blank"), "", kClick, {{"click"}}},
        {"enter",
         link("enter", "target=_blank"),
         kFocused,
         [](test::DevToolsUser& u, const std::string& s) { u.pressEnterIn(s); },
         {{"enter"}}},
        {"blob-pdf",
         "<a target=_blank>pdf</a>",
         "document.querySelector('a').href = URL.createObjectURL(new Blob([" +
             nlohmann::json(kPdf).dump() + "], {type: 'application/pdf'}));",
         kClick,
         {{"blob-pdf", true, "blob:"}}},
        // What a page opens, that the pass spares for what it shows.
        {"text",
         button("window.open('/text.txt')"),
         "",
         kClick,
         {{"text", true, "/text.txt", true}}},
        {"signin",
         button("var w = window.open(); setTimeout(function () { "
                "w.location = '/beacon.html?t=signin'; }, 300);"),
         "",
         kClick,
         {{"signin", true, "", true}}},
        // Both at once: the link's own window, and the page's beside it.
        {"very-click",
         link("very-click-link",
              "target=_blank onclick=\"window.open('/beacon.html?t=very-click-ad')\""),
         "",
         kClick,
         {{"very-click-link"}, {"very-click-ad", false}}},
        {"auxclick",
         link("auxclick-link",
              "target=_blank onauxclick=\"window.open('/beacon.html?t=auxclick-ad')\""),
         "",
         kMiddleClick,
         {{"auxclick-link"}, {"auxclick-ad", false}}},
    };
}

std::vector<CorpusCase> pagesCorpus() {
    return {
        {"open-click",
         button("window.open('/beacon.html?t=open-click')"),
         "",
         kClick,
         {{"open-click", false}}},
        {"open-timer",
         "",
         "setTimeout(function () { window.open('/beacon.html?t=open-timer'); });",
         kNothing,
         {{"open-timer", false}}},
        {"noopener",
         button("window.open('/beacon.html?t=noopener', '_blank', 'noopener')"),
         "",
         kClick,
         {{"noopener", false}}},
        // On the user's middle-click, from the press (the browser gives the
        // page's window the focus, and opens no link of that click then).
        {"mousedown",
         "<button onmousedown=\"window.open('/beacon.html?t=mousedown')\">button</button>",
         "",
         kMiddleClick,
         {{"mousedown", false}}},
        {"rel-opener",
         link("rel-opener", "target=_blank rel=opener"),
         "",
         kClick,
         {{"rel-opener", false}}},
        {"self-click",
         "",
         "var a = document.createElement('a'); a.href = '/beacon.html?t=self-click'; "
         "a.target = '_blank'; document.body.appendChild(a); a.click();",
         kNothing,
         {{"self-click", false}}},
        // A handler of the page takes the user's click and opens the link itself.
        {"prevent",
         link("prevent",
              "target=_blank onclick=\"event.preventDefault(); "
              "window.open(this.href, '_blank', 'noopener')\""),
         "",
         kClick,
         {{"prevent", false}}},
        {"form-get",
         "<form action='/beacon.html' target=_blank><input type=hidden name=t "
         "value=form-get><button>send</button></form>",
         "",
         kClick,
         {{"form-get", false}}},
        {"form-post",
         "<form method=post action='/posted.html' target=_blank><button>send</button></form>",
         "",
         kClick,
         {{"form-post", false, "/posted.html", false, true}}},
        {"written",
         button("var w = window.open(); w.document.write('<p>ad</p>');"),
         "",
         kClick,
         {{"written", false, "", false, true, "/case/written"}}},
        {"stop-write",
         button("var w = window.open('/never.html'); w.stop(); w.document.write('<p>ad</p>');"),
         "",
         kClick,
         {{"stop-write", false, "", false, true, "/case/stop-write"}}},
        {"never",
         button("window.open('/never.html')"),
         "",
         kClick,
         {{"never", false, "", false, true, "/never.html"}}},
        {"untyped",
         button("window.open('/untyped.html?t=untyped')"),
         "",
         kClick,
         {{"untyped", false, "/untyped.html?t=untyped"}}},
        {"unknown",
         button("window.open('/unknown.html?t=unknown')"),
         "",
         kClick,
         {{"unknown", false, "/unknown.html?t=unknown"}}},
        {"listed-types",
         button("window.open('/listed.html?t=listed-types')"),
         "",
         kClick,
         {{"listed-types", false, "/listed.html?t=listed-types"}}},
        {"svg", button("window.open('/ad.svg')"), "", kClick, {{"svg", false, "/ad.svg"}}},
    };
}

class CdpBrowserCorpusTest : public CdpBrowserTest {
protected:
    void SetUp() override {
        CdpBrowserTest::SetUp();
        const std::string beacon =
            "<!doctype html><html><head><title>Beacon</title></head><body>"
            "<script>fetch('/beacon' + location.search);</script></body></html>";
        server.add("/untyped.html", "", beacon);
        server.add("/unknown.html", "unknown/unknown", beacon);
        server.add("/listed.html", "text/plain, text/html", beacon);
        server.add("/ad.svg", "image/svg+xml",
                   "<svg xmlns='http://www.w3.org/2000/svg'><script>fetch('/beacon?t=svg');"
                   "</script></svg>");
        server.add("/text.txt", "text/plain", "plain text");
        server.add("/posted.html", "text/html", page("Posted", "fetch('/beacon?t=form-post');"));
        server.add("/never.html", "text/html", page("Never"), std::chrono::hours(1));
        server.add("/report.html", "text/html", page("Report", "fetch('/beacon?t=download');"), {},
                   {{"Content-Disposition", "attachment; filename=report.html"}});
        world.lstWhiteList.addItem(server.url("/beacon.html?t=signin"));
    }
    void add(const CorpusCase& c) {
        server.add("/case/" + c.name, "text/html",
                   "<!doctype html><html><head><title>" + c.name +
                       "</title><style>body{margin:0} a,button{display:block;width:300px;"
                       "height:40px;margin:0;padding:0}</style></head><body>" +
                       c.body + "<script>" + c.script + "fetch('/beacon?t=" + c.name +
                       "-ready');</script></body></html>");
    }
    std::string address(const CorpusWindow& w) const {
        return server.url(w.path.empty() ? "/beacon.html?t=" + w.token : w.path);
    }
    bool shown(const CorpusWindow& w) {
        const auto urls = user.pageUrls();
        return std::any_of(urls.begin(), urls.end(), [&](const std::string& url) {
            return w.path == "blob:" ? url.starts_with("blob:") : url == address(w);
        });
    }
    // Veltrax has decided about the window: a pass reads what it shows.
    bool decided(const CorpusWindow& w, bool* users) {
        auto walked = veltrax->browser.createCollection();
        if (!walked) {
            return false;
        }
        auto windows = (*walked)->walk();
        if (!windows) {
            return false;
        }
        for (auto& window : *windows) {
            const auto url = window->locationUrl();
            if (url && (w.path == "blob:" ? url->starts_with("blob:") : *url == address(w))) {
                *users = window->openedByUser();
                return window->document().ok();
            }
        }
        return false;
    }
    // A tick when Veltrax runs; nothing else.
    void tick() {
        if (veltrax) {
            pass();
        }
    }
    // The new windows a page opened, by target, not its own.
    std::vector<std::string> newWindows(const std::set<std::string>& before,
                                        const std::string& opener) {
        std::vector<std::string> out;
        for (const auto& info : user.pages()) {
            const auto id = info.value("targetId", "");
            if (!before.contains(id) && id != opener) {
                out.push_back(id);
            }
        }
        return out;
    }

    // Runs one case as labelled, with Veltrax or (control) without it.
    void run(const CorpusCase& c) {
        SCOPED_TRACE(c.name);
        add(c);
        std::set<std::string> before;
        for (const auto& info : user.pages()) {
            before.insert(info.value("targetId", ""));
        }
        const int blocked = world.state.CurrentBlocked;
        const std::string tab = user.openTab(server.url("/case/" + c.name));
        ASSERT_TRUE(waitFor([&] {
            tick();
            return beacons(c.name + "-ready") > 0;
        }));
        const std::string session = user.attach(tab);
        ASSERT_FALSE(session.empty());
        c.act(user, session);

        int closes = 0;
        for (const auto& w : c.windows) {
            if (!veltrax) {
                // Every window opens and shows what it was sent.
                if (!w.listedAs.empty()) {
                    continue;
                }
                EXPECT_TRUE(waitFor([&] { return shown(w); })) << w.token;
                if (w.path.empty()) {
                    EXPECT_TRUE(waitFor([&] { return beacons(w.token) > 0; })) << w.token;
                }
            } else if (w.keep) {
                EXPECT_TRUE(waitFor([&] {
                    tick();
                    return shown(w) && (!w.path.empty() || beacons(w.token) > 0);
                })) << w.token;
                bool users = false;
                EXPECT_TRUE(waitFor([&] {
                    tick();
                    return decided(w, &users);
                })) << w.token;
                EXPECT_EQ(users, !w.spared) << w.token;
            } else {
                ++closes;
                const std::string listed = w.listedAs.empty() ? address(w) : server.url(w.listedAs);
                EXPECT_TRUE(waitFor([&] {
                    tick();
                    const auto& items = world.lstBlockedUrls.items();
                    return std::find(items.begin(), items.end(), listed) != items.end();
                })) << w.token
                    << " " << ::testing::PrintToString(world.lstBlockedUrls.items());
            }
        }
        if (!veltrax) {
            // The windows on their empty page too; a download's window
            // closes itself once its download began.
            EXPECT_TRUE(waitFor([&] { return newWindows(before, tab).size() == c.windows.size(); }))
                << newWindows(before, tab).size();
        } else {
            // Closed ones gone, kept ones still there after one more pass.
            std::size_t kept = 0;
            for (const auto& w : c.windows) {
                kept += w.keep ? 1 : 0;
            }
            EXPECT_TRUE(waitFor([&] {
                tick();
                return newWindows(before, tab).size() == kept;
            })) << newWindows(before, tab).size();
            tick();
            for (const auto& w : c.windows) {
                if (w.keep) {
                    EXPECT_TRUE(shown(w)) << w.token;
                } else if (!w.scriptMayRun) {
                    EXPECT_EQ(beacons(w.token), 0) << w.token << ": its script ran";
                }
            }
            EXPECT_EQ(world.state.CurrentBlocked, blocked + closes);
        }
        for (const auto& id : newWindows(before, "")) {
            user.call("Target.closeTarget", {{"targetId", id}});
        }
    }
};

// The user's own windows are never held nor closed, alone or beside one a
// page opens at the same moment, which is closed before its script runs.
TEST_P(CdpBrowserCorpusTest, TheUsersOwnWindowsStayAndWhatThePageAddsGoes) {
    for (const auto& c : usersCorpus()) {
        run(c);
    }
    // A tab the user opens, and a download a page's window gets.
    const std::string tab = user.openTab(server.url("/beacon.html?t=tab"));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return beacons("tab") > 0;
    }));
    const std::string saved = folder.file("downloads");
    std::filesystem::create_directory(saved);
    user.call("Browser.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", saved}});
    run({"download", button("window.open('/report.html')"), "", kClick, {}});
    EXPECT_TRUE(waitFor([&] {
        pass();
        return std::filesystem::exists(saved + "/report.html");
    }));
    EXPECT_EQ(beacons("download"), 0);
    EXPECT_TRUE(hasPage(server.url("/beacon.html?t=tab")));
}

// Every window a page opens, on the user's click or not, is closed; where
// its document could be held, before any of its script runs.
TEST_P(CdpBrowserCorpusTest, WhatAPageOpensIsClosed) {
    for (const auto& c : pagesCorpus()) {
        run(c);
    }
    EXPECT_EQ(server.hits("POST /posted.html"), 1) << "the form was sent once";
}

// A page that was open before Veltrax linked is watched as any: the window
// it opens on the user's click is held and closed before its script runs,
// and the link the user follows there stays.
TEST_P(CdpBrowserCorpusTest, WindowsOfAPageOpenBeforeVeltraxLinkedAreWatchedAsAny) {
    const CorpusCase c{
        "before",
        button("window.open('/beacon.html?t=before-ad')") + link("before-link", "target=_blank"),
        "",
        kNothing,
        {}};
    add(c);
    const std::string tab = user.openTab(server.url("/case/before"));
    ASSERT_TRUE(waitFor([&] {
        pass();
        return beacons("before-ready") > 0;
    }));
    ASSERT_TRUE(startVeltrax());
    const std::string session = user.attach(tab);
    user.clickAt(session, 20, 20);
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    }));
    user.clickAt(session, 20, 60);
    EXPECT_TRUE(waitFor([&] {
        pass();
        return beacons("before-link") > 0;
    }));
    passFor(300ms);
    EXPECT_EQ(beacons("before-ad"), 0);
    EXPECT_TRUE(hasPage(server.url("/beacon.html?t=before-link")));
    EXPECT_EQ(world.state.CurrentBlocked, 1);
}

INSTANTIATE_TEST_SUITE_P(Over, CdpBrowserCorpusTest,
                         ::testing::Values(test::Link::WebSocket, test::Link::Private),
                         [](const auto& named) {
                             return std::string(test::linkName(named.param));
                         });

// The harness's own control: without Veltrax every window of the corpus
// opens and stays, so that what Veltrax keeps or closes is its doing.
class CdpBrowserCorpusControlTest : public CdpBrowserCorpusTest {};

TEST_P(CdpBrowserCorpusControlTest, WithoutVeltraxEveryWindowOpensAndStays) {
    // Its link gone too (the engine keeps its collection).
    world.state.BrowserWindows.reset();
    veltrax.reset();
    for (const auto& corpus : {usersCorpus(), pagesCorpus()}) {
        for (const auto& c : corpus) {
            run(c);
        }
    }
    EXPECT_EQ(server.hits("POST /posted.html"), 1);
}

INSTANTIATE_TEST_SUITE_P(Over, CdpBrowserCorpusControlTest,
                         ::testing::Values(test::Link::WebSocket), [](const auto& named) {
                             return std::string(test::linkName(named.param));
                         });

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
    // The windows it opens are excluded, so they stay. So busy a page takes
    // long to send them to their addresses: they are given the time.
    world.Text2.setText("tab.html");
    world.state.ScanIntervalMs = 120000;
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
