// The DevTools source under Windows against a real Chromium on this machine:
// the script beside this file starts the browser and names its port in
// VELTRAX_TEST_DEVTOOLS_PORT. The source is chosen as the program chooses it
// and its socket is watched by the message loop, as in the program.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "engine/extra_pass.h"
#include "engine/task_list_check.h"
#include "platform/cdp/websocket_transport.h"
#include "platform/win32/win32_socket_watch.h"
#include "platform/win32/win32_window_source.h"
#include "support/devtools_user.h"
#include "support/engine_world.h"
#include "tools/page_server.h"

namespace veltrax::platform::win32 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string page(const std::string& title, const std::string& script = "") {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + title +
           "<script>" + script + "</script></body></html>";
}

// An extra pass whenever the browser has news, as the program runs them.
class ExtraPasses final : public BrowserEvents {
public:
    explicit ExtraPasses(EngineContext& ctx) : m_ctx(ctx) {}
    void windowsChanged() override { requestExtraPass(m_ctx); }
    void linkChanged(const BrowserLink& link) override { links.push_back(link); }
    std::vector<BrowserLink> links;

private:
    EngineContext& m_ctx;
};

// The thread's message loop with a tick of the scan timer every 100 ms, until
// `done` or the time is up.
bool runProgramUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                     EngineContext& ctx) {
    const auto deadline = Clock::now() + timeout;
    auto nextTick = Clock::now();
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (Clock::now() >= nextTick) {
            nextTick = Clock::now() + 100ms;
            TaskListCheck(ctx);
        }
    }
    return true;
}

TEST(Win32DevToolsChromiumTest, APopupIsClosedAndItsOpenerSpared) {
    const char* port = std::getenv("VELTRAX_TEST_DEVTOOLS_PORT");
    if (port == nullptr || *port == '\0') {
        GTEST_SKIP() << "no browser: run through win32_devtools_chromium.sh";
    }
    const std::string address = std::string("cdp:http://127.0.0.1:") + port;

    test::PageServer server;
    server.add("/opener.html", "text/html",
               page("Opener", "window.open('/popup.html', '_blank', 'width=300,height=200');"));
    server.add("/popup.html", "text/html", page("Popup"));

    Win32SocketWatch watch;
    auto source = windowSource(
        address, [&watch] { return &watch; }, defaultSources(nullptr));
    ASSERT_TRUE(source) << source.failure().description;
    test::EngineWorld world;
    EngineContext ctx{world.state, world.log,          world.runtime,
                      **source,    world.ctx.controls, world.indicator};
    ExtraPasses news(ctx);
    (*source)->setEvents(&news);
    auto connected = [&] {
        return !news.links.empty() && news.links.back().state == BrowserLink::State::Connected;
    };
    ASSERT_TRUE(runProgramUntil(connected, 15s, ctx)) << "no link to the browser at " << address;

    // The user's side: a tab opened as if typed in.
    auto userLink = cdp::webSocketFactoryFromAddress(address);
    ASSERT_TRUE(userLink);
    test::DevToolsUser user;
    ASSERT_TRUE(user.connect(*userLink));
    auto showing = [&](const std::string& url) {
        const auto urls = user.pageUrls();
        return std::find(urls.begin(), urls.end(), url) != urls.end();
    };
    const std::string opener = server.url("/opener.html");
    const std::string popup = server.url("/popup.html");
    ASSERT_FALSE(user.openTab(opener).empty());

    ASSERT_TRUE(runProgramUntil([&] { return world.state.CurrentBlocked >= 1; }, 20s, ctx))
        << "the pop-up was not closed";
    EXPECT_TRUE(runProgramUntil([&] { return !showing(popup); }, 10s, ctx))
        << "the pop-up is still open";
    // Later passes see the pop-up gone and leave the opener alone.
    (void)runProgramUntil([] { return false; }, 500ms, ctx);
    EXPECT_TRUE(showing(opener));
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    EXPECT_THAT(world.lstBlockedUrls.items(), ::testing::ElementsAre(popup));
    (*source)->setEvents(nullptr);
}

}  // namespace
}  // namespace veltrax::platform::win32
