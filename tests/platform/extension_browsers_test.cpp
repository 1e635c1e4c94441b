// The scan pass against a real headless Chromium and a real headless Firefox
// ESR with Veltrax's extension and bridge, with pages served by the test on
// 127.0.0.1. Each browser is started once for all tests; each test is a
// Veltrax of its own that the browser's bridge finds when it starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "engine/extra_pass.h"
#include "engine/good_windows.h"
#include "engine/popup_policy.h"
#include "engine/task_list_check.h"
#include "platform/extension/extension_source.h"
#include "support/engine_world.h"
#include "support/extension_browser.h"
#include "tools/page_server.h"

namespace veltrax::platform::extension {
namespace {

using namespace std::chrono_literals;
using test::BrowserKind;
using ::testing::Contains;
using Clock = std::chrono::steady_clock;

const std::string kPdf =
    "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count "
    "1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 "
    "0 R>>\n%%EOF\n";

// Opens `to` (n times, each with its own "&i=") by window.open, window.open
// with noopener, or a link with a target.
const std::string kOpener = R"(<!doctype html><html><head><title>Opener</title></head><body>
<script>
var p = new URLSearchParams(location.search);
var to = p.get('to'), how = p.get('how') || 'open', n = +(p.get('n') || 1);
for (var i = 0; i < n; i++) {
  var url = n > 1 ? to + '&i=' + i : to;
  if (how === 'open') window.open(url, '_blank', 'width=300,height=200');
  else if (how === 'noopener') window.open(url, '_blank', 'noopener');
  else { var a = document.createElement('a'); a.href = url; a.target = '_blank';
         document.body.appendChild(a); a.click(); }
}
</script></body></html>)";

// Says it ran by asking for /beacon with its own query.
const std::string kPopup = R"(<!doctype html><html><head><title>Popup</title></head><body>Popup
<script>fetch('/beacon' + location.search);</script></body></html>)";

std::string encoded(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.') {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    return out;
}

// What a person meets on the web: links and buttons, each opening a window
// its own way. Every address carries the page's token and the case's name.
const std::string kCorpus = R"(<!doctype html><html><head><title>Corpus</title></head><body>
<script>
var t = new URLSearchParams(location.search).get('t');
function at(path, c) { return path + '?t=' + t + '-' + c; }
function add(html) { document.body.insertAdjacentHTML('beforeend', '<p>' + html + '</p>'); }
function on(id, f) { document.getElementById(id).addEventListener('click', f); }
add('<a id="link" href="' + at('/landing.html', 'link') + '">a link</a>');
add('<a id="blank" target="_blank" href="' + at('/landing.html', 'blank') + '">a new window</a>');
add('<a id="opener" target="_blank" rel="opener" href="' + at('/ad.html', 'opener') + '">keeps its opener</a>');
add('<a id="aux" href="' + at('/landing.html', 'aux') + '">a link with a catch</a>');
document.getElementById('aux').addEventListener('auxclick', function () {
  window.open(at('/ad.html', 'auxpop'));
});
add('<button id="open">open</button>');
on('open', function () { window.open(at('/ad.html', 'open'), '_blank', 'width=300,height=200'); });
add('<button id="timer">later</button>');
on('timer', function () { setTimeout(function () { window.open(at('/ad.html', 'timer')); }, 50); });
add('<button id="noopener">noopener</button>');
on('noopener', function () { window.open(at('/ad.html', 'noopener'), '_blank', 'noopener'); });
add('<button id="self">a link it clicks</button>');
on('self', function () {
  var a = document.createElement('a'); a.href = at('/ad.html', 'self'); a.target = '_blank';
  document.body.appendChild(a); a.click();
});
add('<button id="write">an ad</button>');
on('write', function () {
  var w = window.open('');
  w.document.write('<title>Ad</title><p>An ad<' + 'script>fetch("' + at('/beacon', 'write') + '")</' + 'script>');
  w.document.close();
});
add('<form id="form" target="_blank" action="/ad.html"><input type="hidden" name="t" value="' + t + '-form"><button id="submit">send</button></form>');
add('<button id="signin">sign in</button>');
on('signin', function () {
  var w = window.open('', 'signin-' + t, 'width=400,height=400');
  setTimeout(function () { w.location = at('/signin.html', 'signin'); }, 300);
});
add('<button id="pdf">invoice</button>');
on('pdf', function () {
  var pdf = '%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n';
  window.open(URL.createObjectURL(new Blob([pdf], {type: 'application/pdf'})));
});
add('<button id="download">download</button>');
on('download', function () { window.open(at('/download', 'download')); });
add('<form id="post" target="_blank" method="post" action="' + at('/signin.html', 'post') + '"><input type="hidden" name="x" value="1"><button id="postit">post</button></form>');
</script></body></html>)";

// One thing a person does on the corpus page, and what must come of it.
struct CorpusCase {
    std::string name;
    std::string selector;
    std::string button = "left";  // or "middle", or "enter" for the key
    std::vector<std::string> keys{};
    // Paths (with the case's token) of windows that must stay, and of the
    // page's pop-ups that must be closed with none of their script run.
    std::vector<std::string> keep{};
    std::vector<std::string> close{};
};

const std::vector<CorpusCase>& corpus() {
    static const std::vector<CorpusCase> cases = {
        // The user's own.
        {"middle", "#link", "middle", {}, {"/landing.html?t=@-link"}},
        {"ctrl", "#link", "left", {"ctrl"}, {"/landing.html?t=@-link"}},
        {"shift", "#link", "left", {"shift"}, {"/landing.html?t=@-link"}},
        {"ctrlshift", "#link", "left", {"ctrl", "shift"}, {"/landing.html?t=@-link"}},
        {"ctrlenter", "#link", "enter", {"ctrl"}, {"/landing.html?t=@-link"}},
        {"middleblank", "#blank", "middle", {}, {"/landing.html?t=@-blank"}},
        {"blank", "#blank", "left", {}, {"/landing.html?t=@-blank"}},
        {"aux", "#aux", "middle", {}, {"/landing.html?t=@-aux"}, {"/ad.html?t=@-auxpop"}},
        // The page's.
        {"open", "#open", "left", {}, {}, {"/ad.html?t=@-open"}},
        {"timer", "#timer", "left", {}, {}, {"/ad.html?t=@-timer"}},
        {"noopener", "#noopener", "left", {}, {}, {"/ad.html?t=@-noopener"}},
        {"self", "#self", "left", {}, {}, {"/ad.html?t=@-self"}},
        {"opener", "#opener", "left", {}, {}, {"/ad.html?t=@-opener"}},
        {"form", "#submit", "left", {}, {}, {"/ad.html?t=@-form"}},
        // Pages that open windows a person wants.
        {"signin", "#signin", "left", {}, {"/signin.html?t=@-signin"}},
        {"post", "#postit", "left", {}, {"/signin.html?t=@-post"}},
        // Checked on their own: an invoice shown from a blob:, a download, an
        // ad written into an empty window.
        {"pdf", "#pdf"},
        {"download", "#download"},
        {"write", "#write"},
    };
    return cases;
}

// What all tests share: the pages, and one browser of each kind.
struct World {
    test::TempFolder folder;
    test::PageServer server;
    std::map<BrowserKind, std::unique_ptr<test::ExtensionBrowser>> browsers;

    World() {
        server.add("/opener.html", "text/html", kOpener);
        server.add("/popup.html", "text/html", kPopup);
        // The corpus's ads come from a server as far as any on the web: a
        // Chromium rule that holds a pop-up's page back takes a few tens of
        // milliseconds to apply on a busy machine, and a server on this
        // machine answers faster than that.
        server.add("/ad.html", "text/html", kPopup, std::chrono::milliseconds(100));
        server.add("/user.html", "text/html", "<!doctype html><title>User</title>Mine");
        server.add("/beacon", "text/plain", "ok");
        server.add("/doc.pdf", "application/pdf", kPdf);
        server.add("/corpus.html", "text/html", kCorpus);
        server.add("/landing.html", "text/html",
                   "<!doctype html><title>Landing</title>A page the user asked for");
        server.add("/signin.html", "text/html",
                   "<!doctype html><title>Sign in</title>Sign in here");
        server.add("/download",
                   {"text/html",
                    "<!doctype html><p>An invoice",
                    std::chrono::milliseconds(0),
                    {{"Content-Disposition", "attachment; filename=\"invoice.html\""}}});
    }
    std::string runtime(BrowserKind kind) const {
        return folder.path().string() + "/" + test::browserName(kind) + "-run";
    }
    test::ExtensionBrowser* browser(BrowserKind kind) {
        auto& slot = browsers[kind];
        if (!slot) {
            slot = std::make_unique<test::ExtensionBrowser>(
                kind, folder.path().string() + "/" + test::browserName(kind), runtime(kind));
            if (!slot->start()) {
                slot.reset();
            }
        }
        return slot.get();
    }
};

World* g_world = nullptr;

class WorldEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { g_world = new World; }
    void TearDown() override {
        delete g_world;
        g_world = nullptr;
    }
};

// Passes whenever the browser has news, a snapshot when a browser links, and
// the policy handed on after, as the program does.
class ExtraPasses final : public BrowserEvents {
public:
    explicit ExtraPasses(EngineContext& ctx) : m_ctx(ctx) {}
    void windowsChanged() override {
        requestExtraPass(m_ctx);
        publishPopupPolicy(m_ctx);
    }
    void browserJoined() override {
        BuildGoodhWnds(m_ctx);
        publishPopupPolicy(m_ctx);
    }
    void linkChanged(const BrowserLink& /*link*/) override {}

private:
    EngineContext& m_ctx;
};

class ExtensionBrowsersTest : public ::testing::TestWithParam<BrowserKind> {
protected:
    void SetUp() override {
        browser = g_world->browser(GetParam());
        ASSERT_NE(browser, nullptr) << "the browser did not start";
        connectVeltrax();
    }

    // A Veltrax starts: the browser's bridge links up, and the windows it
    // shows then go into a snapshot, as the program takes one, so that what
    // earlier tests left open stays.
    void connectVeltrax() {
        // A new program: its collection is made afresh on its first walk.
        world.state.BrowserWindows.reset();
        source = std::make_unique<ExtensionSource>(
            g_world->runtime(GetParam()) + "/veltrax/bridge.sock", nullptr);
        source->setEvents(&news);
        publishPopupPolicy(ctx);
        ASSERT_TRUE(waitFor([&] {
            source->drain();
            return source->browsers().size() == 1;
        })) << "the browser did not link up\n"
            << seen();
    }

    // What Veltrax sees, for failure messages.
    std::string seen() {
        std::string out;
        auto collection = source->createCollection();
        auto walked = (*collection)->walk();
        for (auto& window : *walked) {
            auto document = window->document();
            std::string kind = !document ? "pending" : !*document ? "none" : "?";
            if (document && *document) {
                auto html = (*document)->isHtml();
                kind = !html ? "unanswered" : *html ? "html" : "other";
            }
            out += std::to_string(*window->hwnd()) + " " + *window->locationUrl() + " " + kind +
                   (window->openedByUser() ? "" : " (a page's)") + "\n";
        }
        return out + "browser: " + ::testing::PrintToString(browser->pageUrls());
    }
    std::size_t windows() {
        auto collection = source->createCollection();
        auto walked = (*collection)->walk();
        return walked ? walked->size() : 0;
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds within = 30s) {
        const auto deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }
    // A tick: what has arrived is read, a pass runs, and the policy is handed on.
    void pass() {
        source->drain();
        TaskListCheck(ctx);
        publishPopupPolicy(ctx);
    }
    void passFor(std::chrono::milliseconds span) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            pass();
            std::this_thread::sleep_for(20ms);
        }
    }
    // The opener's address for pop-ups to `to`.
    std::string opener(const std::string& to, const std::string& how = "open", int n = 1) {
        return g_world->server.url("/opener.html") + "?how=" + how + "&n=" + std::to_string(n) +
               "&to=" + encoded(to);
    }
    std::string popup(const std::string& token) {
        return g_world->server.url("/popup.html") + "?t=" + token;
    }
    int beacons(const std::string& token) { return g_world->server.hits("/beacon?t=" + token); }
    // A token no other test or run uses.
    std::string token(const std::string& name) {
        return std::string(test::browserName(GetParam())) + "-" + name + "-" +
               std::to_string(Clock::now().time_since_epoch().count());
    }

    test::ExtensionBrowser* browser = nullptr;
    test::EngineWorld world;
    std::unique_ptr<ExtensionSource> source;
    // The source behind a reference that outlives its restarts.
    class Current final : public BrowserShell {
    public:
        explicit Current(std::unique_ptr<ExtensionSource>& s) : m_source(s) {}
        Result<std::unique_ptr<BrowserWindows>> createCollection() override {
            if (!m_source) {
                return Failure{-1, "no Veltrax", "test"};
            }
            return m_source->createCollection();
        }
        void setPolicy(const PopupPolicy& policy) override {
            if (m_source) {
                m_source->setPolicy(policy);
            }
        }

    private:
        std::unique_ptr<ExtensionSource>& m_source;
    } current{source};
    EngineContext ctx{world.state, world.log,          world.runtime,
                      current,     world.ctx.controls, world.indicator};
    ExtraPasses news{ctx};
};

TEST_P(ExtensionBrowsersTest, HtmlPopupsOpenedEveryWayAreClosedAndTheUsersTabsStay) {
    const std::string user = g_world->server.url("/user.html") + "?t=" + token("user");
    ASSERT_TRUE(browser->openTab(user));
    const auto a = token("open");
    const auto b = token("noopener");
    const auto c = token("link");
    ASSERT_TRUE(browser->openTab(opener(popup(a), "open")));
    ASSERT_TRUE(browser->openTab(opener(popup(b), "noopener")));
    ASSERT_TRUE(browser->openTab(opener(popup(c), "link")));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 3;
    })) << world.state.CurrentBlocked;
    EXPECT_TRUE(waitFor([&] {
        return !browser->hasPage(popup(a)) && !browser->hasPage(popup(b)) &&
               !browser->hasPage(popup(c));
    })) << ::testing::PrintToString(browser->pageUrls());
    for (const auto& t : {a, b, c}) {
        EXPECT_THAT(world.lstBlockedUrls.items(), Contains(popup(t)));
    }
    EXPECT_TRUE(browser->hasPage(user));
    EXPECT_TRUE(browser->hasPage(opener(popup(a), "open")));
    passFor(300ms);
    EXPECT_EQ(world.state.CurrentBlocked, 3);
    EXPECT_TRUE(browser->hasPage(user));
}

TEST_P(ExtensionBrowsersTest, APdfPopupStays) {
    const std::string pdf = g_world->server.url("/doc.pdf") + "?t=" + token("pdf");
    ASSERT_TRUE(browser->openTab(opener(pdf)));
    ASSERT_TRUE(waitFor([&] { return browser->hasPage(pdf); }));
    passFor(1500ms);
    EXPECT_TRUE(browser->hasPage(pdf));
    EXPECT_EQ(world.state.CurrentBlocked, 0)
        << ::testing::PrintToString(world.lstBlockedUrls.items());
}

TEST_P(ExtensionBrowsersTest, WhitelistedAndExcludedPopupsStayAndShowTheirPage) {
    const auto listed = token("listed");
    const auto excluded = token("excluded");
    world.lstWhiteList.addItem(popup(listed));
    world.Text2.setText("zz;" + excluded + ";");
    publishPopupPolicy(ctx);
    ASSERT_TRUE(browser->openTab(opener(popup(listed))));
    ASSERT_TRUE(browser->openTab(opener(popup(excluded))));
    // Shown: the page's own script ran.
    EXPECT_TRUE(waitFor([&] {
        pass();
        return beacons(listed) > 0 && beacons(excluded) > 0;
    }));
    passFor(500ms);
    EXPECT_TRUE(browser->hasPage(popup(listed)));
    EXPECT_TRUE(browser->hasPage(popup(excluded)));
    EXPECT_EQ(world.state.CurrentBlocked, 0)
        << ::testing::PrintToString(world.lstBlockedUrls.items());
}

// Held back before the whitelist had it: once it has, the page loads after all.
TEST_P(ExtensionBrowsersTest, APopupWhitelistedAfterItWasHeldBackShowsItsPage) {
    const auto late = token("late");
    // No pass runs, not even on the browser's news: the window waits for one,
    // held back or not.
    source->setEvents(nullptr);
    ASSERT_TRUE(browser->openTab(opener(popup(late))));
    ASSERT_TRUE(waitFor([&] {
        source->drain();
        auto collection = source->createCollection();
        auto walked = (*collection)->walk();
        for (auto& window : *walked) {
            auto document = window->document();
            if (*window->locationUrl() == popup(late) && document && *document &&
                (*document)->isHtml()) {
                return true;
            }
        }
        return false;
    })) << seen();
    world.lstWhiteList.addItem(popup(late));
    publishPopupPolicy(ctx);
    source->setEvents(&news);
    EXPECT_TRUE(waitFor([&] {
        pass();
        return beacons(late) > 0;
    })) << seen();
    passFor(300ms);
    EXPECT_TRUE(browser->hasPage(popup(late)));
    EXPECT_EQ(world.state.CurrentBlocked, 0)
        << ::testing::PrintToString(world.lstBlockedUrls.items());
}

// The hot key in use: blocking is off, the window shows, and the snapshot
// at the hot key's tick keeps it.
TEST_P(ExtensionBrowsersTest, APopupOpenedWithTheHotKeyStays) {
    const auto wanted = token("hotkey");
    world.state.IsEnabled = false;
    world.state.HotKeySeenMs = world.runtime.monotonicMs();
    publishPopupPolicy(ctx);
    ASSERT_TRUE(browser->openTab(opener(popup(wanted))));
    ASSERT_TRUE(waitFor([&] {
        pass();
        return beacons(wanted) > 0 && browser->hasPage(popup(wanted));
    }));
    ASSERT_TRUE(waitFor([&] {
        source->drain();
        return windows() == browser->pageUrls().size();
    }));
    BuildGoodhWnds(ctx);
    world.state.IsEnabled = true;
    passFor(500ms);
    EXPECT_TRUE(browser->hasPage(popup(wanted)));
    EXPECT_EQ(world.state.CurrentBlocked, 0)
        << ::testing::PrintToString(world.lstBlockedUrls.items());
}

TEST_P(ExtensionBrowsersTest, ABurstOfTenPopupsIsClosed) {
    const auto burst = token("burst");
    const std::string page = opener(popup(burst), "open", 10);
    ASSERT_TRUE(browser->openTab(page));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 10;
    })) << world.state.CurrentBlocked;
    EXPECT_TRUE(waitFor([&] {
        const auto urls = browser->pageUrls();
        return std::none_of(urls.begin(), urls.end(), [&](const std::string& url) {
            return url.find(burst + "&i=") != std::string::npos;
        });
    }));
    EXPECT_EQ(world.lstBlockedUrls.count(), 10);
    EXPECT_TRUE(browser->hasPage(page));
}

TEST_P(ExtensionBrowsersTest, ABridgeKilledIsStartedAgainAndItsBrowserWatched) {
    const auto bridges = browser->bridges();
    ASSERT_FALSE(bridges.empty());
    for (const pid_t bridge : bridges) {
        ::kill(bridge, SIGKILL);
    }
    // The extension starts a new bridge, which links up again.
    ASSERT_TRUE(waitFor([&] {
        source->drain();
        const auto now = browser->bridges();
        return source->browsers().size() == 1 && !now.empty() &&
               std::none_of(now.begin(), now.end(), [&](pid_t pid) {
                   return std::find(bridges.begin(), bridges.end(), pid) != bridges.end();
               });
    }));
    const auto after = token("after-bridge");
    ASSERT_TRUE(browser->openTab(opener(popup(after))));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    }));
    EXPECT_THAT(world.lstBlockedUrls.items(), Contains(popup(after)));
}

// What the browser showed before Veltrax started, even a page's pop-up, was
// open before Veltrax could see it: nothing of it is closed.
TEST_P(ExtensionBrowsersTest, VeltraxRestartedWhileTheBrowserStaysOpenWatchesItAgain) {
    const auto before = token("before");
    ASSERT_TRUE(browser->openTab(opener(popup(before))));
    ASSERT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    }));
    source.reset();
    const auto meanwhile = token("meanwhile");
    ASSERT_TRUE(browser->openTab(opener(popup(meanwhile))));
    ASSERT_TRUE(waitFor([&] { return beacons(meanwhile) > 0; }));
    connectVeltrax();
    passFor(1500ms);
    EXPECT_TRUE(browser->hasPage(popup(meanwhile)));
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    // Kept as the start-up's snapshot keeps a window: by its handle.
    auto walked = (*source->createCollection())->walk();
    ASSERT_TRUE(walked);
    const auto it = std::find_if(walked->begin(), walked->end(), [&](const auto& window) {
        return *window->locationUrl() == popup(meanwhile);
    });
    ASSERT_NE(it, walked->end());
    EXPECT_THAT(world.state.GoodhWnds, Contains(*(*it)->hwnd()));
    const auto after = token("after");
    ASSERT_TRUE(browser->openTab(opener(popup(after))));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 2;
    }));
    EXPECT_THAT(world.lstBlockedUrls.items(), Contains(popup(after)));
    // The close is sent; the browser takes the tab away when it gets to it.
    EXPECT_TRUE(waitFor([&] { return !browser->hasPage(popup(after)); }));
}

// What people do: each of the user's own windows stays, each of the page's
// pop-ups is closed before any of its script runs; and with no Veltrax, the
// harness's own control, every window stays and every script runs.
class CorpusTest : public ExtensionBrowsersTest {
protected:
    struct Run {
        std::string token;
        std::map<std::string, std::string> openers;  // case -> the opener's address
    };
    static std::string with(const std::string& path, const std::string& token) {
        std::string out = path;
        out.replace(out.find('@'), 1, token);
        return g_world->server.url(out);
    }
    std::string tokenOf(const Run& run, const CorpusCase& c) const { return run.token + c.name; }
    // Opens every case's page in a tab of the user's, then does what a person does.
    Run act(const std::string& name) {
        Run run{token(name), {}};
        std::map<std::string, std::string> tabs;
        for (const auto& c : corpus()) {
            const std::string page = g_world->server.url("/corpus.html") + "?t=" + tokenOf(run, c);
            tabs[c.name] = browser->openTabNamed(page);
            EXPECT_FALSE(tabs[c.name].empty()) << c.name;
            run.openers[c.name] = page;
            world.lstWhiteList.addItem(with("/signin.html?t=@-signin", tokenOf(run, c)));
            world.lstWhiteList.addItem(with("/signin.html?t=@-post", tokenOf(run, c)));
        }
        publishPopupPolicy(ctx);
        EXPECT_TRUE(waitFor([&] {
            for (const auto& [which, page] : run.openers) {
                if (!browser->hasPage(page)) {
                    return false;
                }
            }
            return true;
        })) << ::testing::PrintToString(browser->pageUrls());
        for (const auto& c : corpus()) {
            const bool acted = c.button == "enter"
                                   ? browser->pressEnter(tabs[c.name], c.selector, c.keys)
                                   : browser->click(tabs[c.name], c.selector, c.button, c.keys);
            EXPECT_TRUE(acted) << c.name << ": " << browser->lastClickError();
        }
        return run;
    }
    // Files whose names begin so in the browser's downloads.
    int saved(const std::string& prefix) {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(browser->downloads(), error)) {
            const auto name = entry.path().filename().string();
            count += name.rfind(prefix, 0) == 0 && name.find(".part") == std::string::npos &&
                             name.find(".crdownload") == std::string::npos
                         ? 1
                         : 0;
        }
        return count;
    }
    int savedBefore = 0;
    bool blocked(const std::string& url) {
        const auto items = world.lstBlockedUrls.items();
        return std::find(items.begin(), items.end(), url) != items.end();
    }
    bool open(const Run& run, const CorpusCase& c, const std::string& path) {
        return browser->hasPage(with(path, tokenOf(run, c)));
    }
    int ran(const Run& run, const CorpusCase& c, const std::string& path) {
        const std::string token = path.substr(path.find("t=") + 2);
        std::string mine = token;
        mine.replace(mine.find('@'), 1, tokenOf(run, c));
        return beacons(mine);
    }
};

TEST_P(CorpusTest, TheUsersWindowsStayAndThePagesPopupsCloseBeforeTheirScriptRuns) {
    savedBefore = saved("invoice");
    const Run run = act("corpus");
    // Every pop-up of a page closed; then a while for anything that should not go.
    EXPECT_TRUE(waitFor([&] {
        pass();
        for (const auto& c : corpus()) {
            for (const auto& path : c.close) {
                if (open(run, c, path) || !blocked(with(path, tokenOf(run, c)))) {
                    return false;
                }
            }
        }
        return true;
    })) << seen()
        << ::testing::PrintToString(world.lstBlockedUrls.items());
    passFor(2000ms);
    for (const auto& c : corpus()) {
        for (const auto& path : c.keep) {
            EXPECT_TRUE(open(run, c, path)) << c.name << ": " << path << " was closed\n" << seen();
            EXPECT_FALSE(blocked(with(path, tokenOf(run, c)))) << c.name;
        }
        for (const auto& path : c.close) {
            EXPECT_FALSE(open(run, c, path)) << c.name << ": " << path << " stayed";
            EXPECT_EQ(ran(run, c, path), 0) << c.name << ": its script ran";
        }
        EXPECT_TRUE(browser->hasPage(run.openers.at(c.name))) << c.name << ": the opener went";
    }
    const auto find = [](const std::string& name) {
        return *std::find_if(corpus().begin(), corpus().end(),
                             [&](const CorpusCase& c) { return c.name == name; });
    };
    // A posted form was sent once, and never asked for again.
    const std::string post = tokenOf(run, find("post"));
    EXPECT_EQ(g_world->server.hits("POST /signin.html?t=" + post + "-post"), 1);
    EXPECT_EQ(g_world->server.hits("/signin.html?t=" + post + "-post"), 0);
    // The invoice stays; the download was asked for once and saved.
    const auto urls = browser->pageUrls();
    EXPECT_TRUE(std::any_of(urls.begin(), urls.end(), [](const std::string& url) {
        return url.rfind("blob:", 0) == 0;
    })) << ::testing::PrintToString(urls);
    for (const auto& url : world.lstBlockedUrls.items()) {
        EXPECT_NE(url.rfind("blob:", 0), 0U) << url;
    }
    const std::string download = "/download?t=" + tokenOf(run, find("download")) + "-download";
    EXPECT_EQ(g_world->server.hits(download), 1);
    EXPECT_FALSE(blocked(g_world->server.url(download)));
    EXPECT_TRUE(waitFor([&] { return saved("invoice") > savedBefore; })) << browser->downloads();
    // The ad written into an empty window went within its wait. Firefox gives
    // a written window its opener's address.
    EXPECT_TRUE(blocked("about:blank") || blocked(run.openers.at("write")))
        << ::testing::PrintToString(world.lstBlockedUrls.items()) << seen();
}

TEST_P(CorpusTest, WithNoVeltraxEveryWindowStaysAndEveryScriptRuns) {
    // The bridge tells the extension Veltrax is gone; whatever it held then goes on.
    source.reset();
    const Run run = act("control");
    EXPECT_TRUE(waitFor([&] {
        for (const auto& c : corpus()) {
            for (const auto& path : c.keep) {
                if (!open(run, c, path)) {
                    return false;
                }
            }
            for (const auto& path : c.close) {
                if (!open(run, c, path) || ran(run, c, path) == 0) {
                    return false;
                }
            }
        }
        return true;
    })) << ::testing::PrintToString(browser->pageUrls());
}

INSTANTIATE_TEST_SUITE_P(Browsers, CorpusTest,
                         ::testing::Values(BrowserKind::Chromium, BrowserKind::Firefox),
                         [](const auto& kind) {
                             return std::string(test::browserName(kind.param));
                         });

// A page cannot cut its browser off from Veltrax, whatever it makes of its
// address, title or type: a pop-up opened right after is closed before any
// of its script runs, and the bridge never had to start again.
TEST_P(ExtensionBrowsersTest, APageCannotCutItsBrowserOff) {
    g_world->server.add(
        "/spoil-type", {"x/" + std::string(300, 'y'), "", 0ms, {}, test::http::status::no_content});
    g_world->server.add("/to-spoil-type.html", "text/html",
                        "<!doctype html><a id='go' href='/spoil-type'>go</a>");
    g_world->server.add("/spoil-url.html", "text/html",
                        "<!doctype html><title>Long</title><script>"
                        "fetch('/beacon' + location.search);"
                        "for (let n = 2097152 - location.href.length - 1; n > 1024; n >>= 1) {"
                        "  try { history.replaceState(null, '', '#' + '\\\\'.repeat(n)); break; }"
                        "  catch (e) {}"
                        "}</script>");
    g_world->server.add("/spoil-title.html", "text/html",
                        "<!doctype html><title>T</title><script>"
                        "document.title = 'x'.repeat(4095) + '\\uD83D\\uDE00';"
                        "fetch('/beacon' + location.search);</script>");
    const auto bridges = browser->bridges();
    const auto t = token("spoil");
    const std::string titled = g_world->server.url("/spoil-title.html") + "?t=" + t + "-title";
    world.lstWhiteList.addItem(titled);
    publishPopupPolicy(ctx);
    // The user follows a link to an answer with no document.
    const auto typed = browser->openTabNamed(g_world->server.url("/to-spoil-type.html"));
    ASSERT_TRUE(browser->click(typed, "#go"));
    // Its address is as long as a browser keeps one: no remote control of the
    // test's lists it, so the test's look at the browser waits until it is closed.
    const auto spoilt =
        browser->openTabNamed(g_world->server.url("/spoil-url.html") + "?t=" + t + "-url");
    ASSERT_FALSE(spoilt.empty());
    ASSERT_TRUE(browser->openTab(opener(titled)));
    ASSERT_TRUE(waitFor([&] {
        pass();
        return beacons(t + "-url") > 0 && beacons(t + "-title") > 0 &&
               g_world->server.hits("/spoil-type") > 0;
    })) << beacons(t + "-url")
        << beacons(t + "-title") << g_world->server.hits("/spoil-type");
    passFor(500ms);
    const auto after = token("after-spoil");
    const std::string ad = g_world->server.url("/ad.html") + "?t=" + after;
    ASSERT_TRUE(browser->openTab(opener(ad)));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 1;
    })) << seen();
    EXPECT_THAT(world.lstBlockedUrls.items(), Contains(ad));
    EXPECT_EQ(beacons(after), 0);
    EXPECT_EQ(source->browsers().size(), 1U);
    EXPECT_EQ(browser->bridges(), bridges) << "the bridge had to start again";
    EXPECT_TRUE(browser->closeTab(spoilt));
    EXPECT_TRUE(waitFor([&] { return !browser->hasPage(ad); }));
}

// Nothing a page does leaves a pop-up undecided for long: a pop-up whose
// load it stopped to write an ad into, and one whose server never answers,
// are judged by what they show.
TEST_P(ExtensionBrowsersTest, NoPopupStaysUndecided) {
    g_world->server.add("/never", "text/html", "<!doctype html>late", 120s);
    g_world->server.add("/stopped.html", "text/html", R"(<!doctype html><title>Opener</title>
<script>
var w = window.open('/popup.html' + location.search);
w.stop();
w.document.write('<title>Ad</title><p>An ad');
w.document.close();
</script>)");
    const auto t = token("undecided");
    ASSERT_TRUE(browser->openTab(g_world->server.url("/stopped.html") + "?t=" + t));
    ASSERT_TRUE(browser->openTab(opener(g_world->server.url("/never") + "?t=" + t)));
    EXPECT_TRUE(waitFor([&] {
        pass();
        return world.state.CurrentBlocked == 2;
    })) << seen();
}

// Documents are decided as the browser shows them: an SVG document and pages
// the browser reads as HTML whatever their response said are pages; a
// picture and a text are not.
TEST_P(ExtensionBrowsersTest, DocumentsAreDecidedAsTheBrowserShowsThem) {
    const std::string script = "<script>fetch('/beacon' + location.search)</script>";
    g_world->server.add("/svg", "image/svg+xml",
                        "<svg xmlns='http://www.w3.org/2000/svg'><script>fetch('/beacon' + "
                        "location.search)</script></svg>");
    g_world->server.add("/sniffed", "unknown/unknown", "<!doctype html><html><body>Ad" + script);
    g_world->server.add("/listed", "text/plain, text/html", "<!doctype html><p>Ad" + script);
    g_world->server.add("/text.txt", "text/plain", "Only text");
    const auto t = token("types");
    for (const char* path : {"/svg", "/sniffed", "/listed", "/text.txt", "/doc.pdf"}) {
        ASSERT_TRUE(browser->openTab(opener(g_world->server.url(path) + "?t=" + t)));
    }
    const auto kept = [&](const char* path) {
        return browser->hasPage(g_world->server.url(path) + "?t=" + t);
    };
    EXPECT_TRUE(waitFor([&] {
        pass();
        return !kept("/svg") && !kept("/sniffed") && !kept("/listed");
    })) << seen();
    passFor(1500ms);
    EXPECT_TRUE(kept("/text.txt")) << seen();
    EXPECT_TRUE(kept("/doc.pdf")) << seen();
    // Firefox does not show an unknown type as a page at all: it saves it.
    EXPECT_EQ(world.state.CurrentBlocked, GetParam() == BrowserKind::Chromium ? 3 : 2)
        << ::testing::PrintToString(world.lstBlockedUrls.items());
}

INSTANTIATE_TEST_SUITE_P(Browsers, ExtensionBrowsersTest,
                         ::testing::Values(BrowserKind::Chromium, BrowserKind::Firefox),
                         [](const auto& kind) {
                             return std::string(test::browserName(kind.param));
                         });

}  // namespace
}  // namespace veltrax::platform::extension

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new veltrax::platform::extension::WorldEnvironment);
    return RUN_ALL_TESTS();
}
