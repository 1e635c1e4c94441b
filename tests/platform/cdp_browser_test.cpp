// The scan pass against a real headless Chromium, with pages served by the test.
#include "platform/cdp/cdp_browser.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/good_windows.h"
#include "engine/task_list_check.h"
#include "support/chromium.h"
#include "support/engine_world.h"
#include "tools/page_server.h"

namespace veltrax::platform::cdp {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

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

class CdpBrowserTest : public ::testing::Test {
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
        server.add("/doc.pdf", "application/pdf", kPdf);
        server.add("/img.png", "image/png", kPng);
        ASSERT_TRUE(chromium.start()) << "chromium did not start";
        ASSERT_TRUE(user.connect(*locatorFromProfile(chromium.profile())(), 5000ms));
    }

    // What a user does: opens a tab at an address.
    std::string openTab(const std::string& url) {
        auto answer = user.call("Target.createTarget", {{"url", url}}, "", 5000ms);
        EXPECT_TRUE(answer.ok());
        return answer ? answer->value("targetId", std::string()) : std::string();
    }
    std::vector<Json> pages() {
        std::vector<Json> out;
        if (auto answer = user.call("Target.getTargets", Json::object(), "", 5000ms)) {
            for (const auto& info : (*answer)["targetInfos"]) {
                if (info.value("type", "") == "page" && !info.contains("subtype")) {
                    out.push_back(info);
                }
            }
        }
        return out;
    }
    std::vector<std::string> pageUrls() {
        std::vector<std::string> urls;
        for (const auto& info : pages()) {
            urls.push_back(info.value("url", ""));
        }
        return urls;
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return condition();
    }
    bool hasPage(const std::string& url) {
        auto urls = pageUrls();
        return std::find(urls.begin(), urls.end(), url) != urls.end();
    }
    // Opens the opener page, which opens `to` as a pop-up, and waits until it shows.
    void openPopup(const std::string& to, const std::string& features = "") {
        openTab(server.url("/opener.html") + "?to=" + to +
                (features.empty() ? "" : "&features=" + features));
        ASSERT_TRUE(waitFor([&] { return hasPage(server.url(to)); })) << to;
    }
    void pass() { TaskListCheck(ctx); }

    test::TempFolder folder;
    test::PageServer server;
    test::HeadlessChromium chromium{folder.file("profile"), folder.path().string()};
    CdpClient user;
    CdpBrowser browser{locatorFromProfile(folder.file("profile"))};
    test::EngineWorld world;
    EngineContext ctx{world.state, world.log,          world.runtime,
                      browser,     world.ctx.controls, world.indicator};
};

TEST_F(CdpBrowserTest, ClosesAWindowOpenPopupAndLeavesTheUsersTab) {
    openPopup("/popup.html");
    pass();
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/popup.html")); }));
    EXPECT_THAT(world.lstBlockedUrls.items(), Contains(server.url("/popup.html")));
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    EXPECT_TRUE(hasPage(server.url("/opener.html") + "?to=/popup.html"));
    pass();
    EXPECT_EQ(world.state.CurrentBlocked, 1);
}

TEST_F(CdpBrowserTest, NoopenerPopupIsClosedToo) {
    openPopup("/other.html", "noopener");
    pass();
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/other.html")); }));
    EXPECT_EQ(world.state.CurrentBlocked, 1);
}

TEST_F(CdpBrowserTest, WhitelistedExcludedAndSnapshotPopupsStay) {
    world.lstWhiteList.addItem(server.url("/popup.html"));
    world.Text2.setText("other.html");
    openPopup("/popup.html");
    openPopup("/other.html");
    pass();
    EXPECT_TRUE(hasPage(server.url("/popup.html")));
    EXPECT_TRUE(hasPage(server.url("/other.html")));
    EXPECT_EQ(world.state.CurrentBlocked, 0);

    world.Text2.setText("");
    world.lstWhiteList.removeItem(0);
    world.lstWhiteList.removeItem(0);
    BuildGoodhWnds(ctx);
    pass();
    EXPECT_TRUE(hasPage(server.url("/popup.html")));
    EXPECT_TRUE(hasPage(server.url("/other.html")));
}

TEST_F(CdpBrowserTest, PopupsShowingAPdfOrAnImageStay) {
    openPopup("/img.png");
    openPopup("/doc.pdf");
    // Give the viewers time to replace the pages' documents.
    std::this_thread::sleep_for(1s);
    pass();
    pass();
    EXPECT_TRUE(hasPage(server.url("/img.png")));
    EXPECT_EQ(world.state.CurrentBlocked, 0)
        << ::testing::PrintToString(world.lstBlockedUrls.items());
}

TEST_F(CdpBrowserTest, PopupHeldByAnAlertCostsOneShortWaitOnly) {
    openPopup("/alert.html");
    const auto first = std::chrono::steady_clock::now();
    pass();
    const auto firstCost = std::chrono::steady_clock::now() - first;
    EXPECT_LT(firstCost, 3s);
    const auto second = std::chrono::steady_clock::now();
    pass();
    EXPECT_LT(std::chrono::steady_clock::now() - second, 1s);
    // Its page cannot be asked what it shows, so the HTML test counts as passed and it is closed.
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/alert.html")); }, 5s));
}

TEST_F(CdpBrowserTest, BrowserQuittingDuringAPassClosesNothingAndTheNextBrowserIsFound) {
    openPopup("/popup.html");
    world.runtime.onNextYield = [&] { chromium.stop(); };
    pass();
    EXPECT_EQ(world.state.CurrentBlocked, 0);
    EXPECT_TRUE(world.quits().empty());
    pass();  // nothing to reach
    EXPECT_EQ(world.state.CurrentBlocked, 0);

    user.close();
    ASSERT_TRUE(chromium.start());
    ASSERT_TRUE(user.connect(*locatorFromProfile(chromium.profile())(), 5000ms));
    openPopup("/other.html");
    pass();
    EXPECT_TRUE(waitFor([&] { return !hasPage(server.url("/other.html")); }));
    EXPECT_EQ(world.state.CurrentBlocked, 1);
}

TEST(CdpEndpointTest, OnlyLoopbackAddressesAreTaken) {
    EXPECT_TRUE(parseWebSocketUrl("ws://127.0.0.1:9222/devtools/browser/x").ok());
    EXPECT_TRUE(parseWebSocketUrl("ws://localhost:9222/devtools/browser/x").ok());
    EXPECT_TRUE(parseWebSocketUrl("ws://[::1]:9222/devtools/browser/x").ok());
    EXPECT_FALSE(parseWebSocketUrl("ws://10.0.0.1:9222/devtools/browser/x").ok());
    EXPECT_FALSE(parseWebSocketUrl("ws://example.test:9222/x").ok());
    EXPECT_FALSE(parseWebSocketUrl("http://127.0.0.1:9222/x").ok());
    EXPECT_FALSE(parseWebSocketUrl("ws://127.0.0.1/x").ok());
    EXPECT_FALSE(locatorFromAddress("cdp:http://192.168.1.2:9222")().ok());
    EXPECT_FALSE(locatorFromAddress("cdp:nonsense")().ok());
}

TEST(CdpEndpointTest, NoBrowserMeansAClearFailure) {
    test::TempFolder folder;
    auto located = locatorFromProfile(folder.file("none"))();
    ASSERT_FALSE(located.ok());
    EXPECT_THAT(located.failure().description, ::testing::HasSubstr("veltrax-browser"));
    CdpBrowser browser{locatorFromAddress("cdp:ws://127.0.0.1:1/devtools/browser/x")};
    auto collection = browser.createCollection();
    ASSERT_TRUE(collection.ok());
    EXPECT_FALSE((*collection)->walk().ok());
}

}  // namespace
}  // namespace veltrax::platform::cdp
