// The scan pass against a real headless Chromium: the cost of one pass with
// 1, 10 and 30 open tabs, and how long a pop-up lives at a 100 ms scan interval.
//
//   build/bench/veltrax_cdp_bench [passes] [popups]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/task_list_check.h"
#include "platform/cdp/cdp_browser.h"
#include "support/chromium.h"
#include "support/engine_world.h"
#include "tools/page_server.h"

namespace {

using namespace std::chrono_literals;
using veltrax::platform::cdp::Json;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
    double median;
    double p95;
};

Stats stats(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    return {at(0.5), at(0.95)};
}

int pageCount(veltrax::platform::cdp::CdpClient& user) {
    int count = 0;
    if (auto answer = user.call("Target.getTargets", Json::object(), "", 5000ms)) {
        for (const auto& info : (*answer)["targetInfos"]) {
            count += info.value("type", "") == "page" && !info.contains("subtype") ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 50;
    const int popups = argc > 2 ? std::atoi(argv[2]) : 10;
    veltrax::test::TempFolder folder;
    veltrax::test::PageServer server;
    server.add("/tab.html", "text/html", "<!doctype html><title>Tab</title><p>An open tab.");
    server.add("/popup.html", "text/html", "<!doctype html><title>Popup</title><p>A pop-up.");
    veltrax::test::HeadlessChromium chromium(folder.file("profile"), folder.path().string());
    if (!chromium.start()) {
        std::fprintf(stderr, "chromium did not start\n");
        return 1;
    }
    veltrax::platform::cdp::CdpClient user;
    if (!user.connect(*veltrax::platform::cdp::locatorFromProfile(chromium.profile())(), 5000ms)) {
        std::fprintf(stderr, "cannot reach chromium\n");
        return 1;
    }
    veltrax::platform::cdp::CdpBrowser browser(
        veltrax::platform::cdp::locatorFromProfile(chromium.profile()));
    veltrax::test::EngineWorld world;
    world.Check3.setValue(0);
    veltrax::EngineContext ctx{world.state, world.log,          world.runtime,
                               browser,     world.ctx.controls, world.indicator};

    // The first tab is the page that opens the pop-ups.
    std::string openerTarget;
    if (auto created =
            user.call("Target.createTarget", {{"url", server.url("/tab.html")}}, "", 5000ms)) {
        openerTarget = created->value("targetId", "");
    }
    (void)user.call("Target.closeTarget",
                    {{"targetId",
                      [&] {
                          auto answer = user.call("Target.getTargets", Json::object(), "", 5000ms);
                          for (const auto& info : (*answer)["targetInfos"]) {
                              if (info.value("url", "") == "about:blank") {
                                  return info.value("targetId", "");
                              }
                          }
                          return std::string();
                      }()}},
                    "", 5000ms);
    std::printf("%-6s %14s %14s %18s %18s\n", "tabs", "pass median", "pass p95", "kill median",
                "kill p95");
    int open = pageCount(user);
    for (const int tabs : {1, 10, 30}) {
        while (open < tabs) {
            (void)user.call("Target.createTarget", {{"url", server.url("/tab.html")}}, "", 5000ms);
            ++open;
        }
        std::this_thread::sleep_for(1s);
        veltrax::TaskListCheck(ctx);  // attach to every tab once
        std::vector<double> passCosts;
        for (int i = 0; i < passes; ++i) {
            const auto start = Clock::now();
            veltrax::TaskListCheck(ctx);
            passCosts.push_back(ms(Clock::now() - start));
        }

        // Kill latency: the opener tab opens a pop-up; passes run every 100 ms
        // until the browser no longer has it.
        auto attached = user.call("Target.attachToTarget",
                                  {{"targetId", openerTarget}, {"flatten", true}}, "", 5000ms);
        const std::string session = attached ? attached->value("sessionId", "") : "";
        std::vector<double> latencies;
        for (int i = 0; i < popups; ++i) {
            const int before = pageCount(user);
            const auto created = Clock::now();
            (void)user.call("Runtime.evaluate",
                            {{"expression", "window.open('" + server.url("/popup.html") +
                                                "?n=" + std::to_string(i) +
                                                "', '_blank', 'width=200,height=200'); 1"}},
                            session, 5000ms);
            auto nextTick = created;
            while (Clock::now() - created < 10s) {
                std::this_thread::sleep_until(nextTick += 100ms);
                veltrax::TaskListCheck(ctx);
                if (pageCount(user) <= before && world.state.CurrentBlocked > 0) {
                    break;
                }
            }
            latencies.push_back(ms(Clock::now() - created));
            world.state.CurrentBlocked = 0;
        }
        const auto pass = stats(passCosts);
        const auto kill = stats(latencies);
        std::printf("%-6d %11.2f ms %11.2f ms %15.1f ms %15.1f ms\n", tabs, pass.median, pass.p95,
                    kill.median, kill.p95);
    }
    return 0;
}
