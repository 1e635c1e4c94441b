// Pop-ups in a real headless Chromium and a real headless Firefox ESR that
// reach Veltrax through its extension and bridge, with Veltrax's source and
// scan pass run as the program runs them: its sockets watched by an event
// loop, the scan timer ticking every 100 ms, a pass whenever a browser has
// news, and the popup policy handed on after each. A tab the user opened
// opens the pop-ups, one at a time or in bursts, as its page would.
//
//   build/bench/veltrax_extension_bench [--popups N] [--burst N]
//                                       [--browsers chromium,firefox] [--strategies hold,close]
//
// Strategies: hold, the extension holds back a pop-up's HTML document before
// it commits where Veltrax would close the window; close, it only reports and
// Veltrax closes. Per browser and strategy: how many pop-ups' first inline
// script ran (it asks our server for a beacon), and from the document (our
// server asked for the pop-up's page) to the close sent by Veltrax and to the
// tab reported gone by the browser, p50 and p99 in ms. Chromium runs with the
// flags that keep its timers honest.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/extra_pass.h"
#include "engine/good_windows.h"
#include "engine/popup_policy.h"
#include "engine/task_list_check.h"
#include "platform/extension/extension_source.h"
#include "platform/sources/reporting_source.h"
#include "support/engine_world.h"
#include "support/extension_browser.h"
#include "support/stats.h"
#include "tools/page_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using veltrax::test::BrowserKind;
namespace ext = veltrax::platform::extension;

const std::string kPopup = R"(<!doctype html><html><head><title>Popup</title>
<script>fetch('/beacon' + location.search);</script></head><body>Popup</body></html>)";

using veltrax::bench::ms;
using veltrax::bench::percentile;

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        out.push_back(item);
    }
    return out;
}

// The event loop's view of the source's one watched socket.
class LoopWatch final : public veltrax::platform::SocketWatch {
public:
    void watch(veltrax::platform::NativeSocket socket, bool /*writable*/,
               std::function<void()> ready) override {
        fd = static_cast<int>(socket);
        callback = std::move(ready);
    }
    int fd = -1;
    std::function<void()> callback;
};

class ExtraPasses final : public veltrax::platform::BrowserEvents {
public:
    explicit ExtraPasses(veltrax::EngineContext& ctx) : m_ctx(ctx) {}
    void windowsChanged() override {
        veltrax::requestExtraPass(m_ctx);
        veltrax::publishPopupPolicy(m_ctx);
    }
    void linkChanged(const veltrax::platform::BrowserLink& /*link*/) override {}

private:
    veltrax::EngineContext& m_ctx;
};

// When each pop-up's close was sent and its tab reported gone, by address.
struct Moments {
    std::mutex mutex;
    std::map<std::string, Clock::time_point> closeSent;
    std::map<std::string, Clock::time_point> gone;
};

struct Cell {
    std::string browser;
    std::string strategy;
    int burst = 1;
    int popups = 0;
    int ran = 0;
    int missed = 0;
    std::vector<double> toClose;
    std::vector<double> toGone;
};

class Bench {
public:
    Bench(veltrax::test::PageServer& server, veltrax::test::ExtensionBrowser& browser,
          std::string runtime)
        : m_server(server), m_browser(browser), m_runtime(std::move(runtime)) {}

    Cell run(const std::string& strategy, int popups, int burst) {
        Cell cell;
        cell.browser = veltrax::test::browserName(m_browser.kind());
        cell.strategy = strategy;
        cell.burst = burst;
        auto moments = std::make_shared<Moments>();

        LoopWatch watch;
        ext::ExtensionOptions options;
        options.hold = strategy == "hold";
        options.tabGone = [moments](const std::string& url) {
            std::lock_guard lock(moments->mutex);
            moments->gone.try_emplace(url, Clock::now());
        };
        auto source = std::make_unique<ext::ExtensionSource>(m_runtime + "/veltrax/bridge.sock",
                                                             &watch, options);
        ext::ExtensionSource* raw = source.get();
        veltrax::platform::ReportingBrowserShell shell(
            std::move(source), [moments](const std::string& url) {
                std::lock_guard lock(moments->mutex);
                moments->closeSent.try_emplace(url, Clock::now());
            });
        veltrax::test::EngineWorld world;
        veltrax::EngineContext ctx{world.state, world.log,          world.runtime,
                                   shell,       world.ctx.controls, world.indicator};
        ExtraPasses events(ctx);
        veltrax::publishPopupPolicy(ctx);

        // The program starts: the browser links up, its windows go into the first snapshot.
        loop(
            ctx, watch, [&] { return raw->browsers().size() == 1; }, 60s, false);
        veltrax::BuildGoodhWnds(ctx);
        veltrax::publishPopupPolicy(ctx);
        shell.setEvents(&events);

        std::atomic<bool> done{false};
        std::vector<std::string> tokens;
        std::thread user([&] {
            for (int round = 0; round * burst < popups; ++round) {
                std::string script;
                std::vector<std::string> urls;
                for (int i = 0; i < burst && round * burst + i < popups; ++i) {
                    const std::string token =
                        cell.browser + "-" + strategy + "-" + std::to_string(burst) + "-" +
                        std::to_string(round * burst + i) + "-" +
                        std::to_string(Clock::now().time_since_epoch().count());
                    tokens.push_back(token);
                    urls.push_back(m_server.url("/popup.html") + "?t=" + token);
                    script +=
                        "window.open('" + urls.back() + "', '_blank', 'width=300,height=200');";
                }
                m_browser.runScriptInLauncher(script + "true");
                // Until every pop-up of the round is gone, or long past.
                const auto deadline = Clock::now() + 10s;
                while (Clock::now() < deadline) {
                    {
                        std::lock_guard lock(moments->mutex);
                        if (std::all_of(urls.begin(), urls.end(), [&](const auto& url) {
                                return moments->gone.count(url) > 0;
                            })) {
                            break;
                        }
                    }
                    std::this_thread::sleep_for(5ms);
                }
                std::this_thread::sleep_for(100ms);
            }
            // A script that was to run has by now.
            std::this_thread::sleep_for(1s);
            done = true;
        });
        loop(
            ctx, watch, [&] { return done.load(); }, std::chrono::hours(1), true);
        user.join();

        for (const auto& token : tokens) {
            const std::string url = m_server.url("/popup.html") + "?t=" + token;
            ++cell.popups;
            if (m_server.hits("/beacon?t=" + token) > 0) {
                ++cell.ran;
            }
            const auto document = m_server.firstHit("/popup.html?t=" + token);
            std::lock_guard lock(moments->mutex);
            const auto sent = moments->closeSent.find(url);
            const auto gone = moments->gone.find(url);
            if (!document || gone == moments->gone.end()) {
                ++cell.missed;
                continue;
            }
            if (sent != moments->closeSent.end()) {
                cell.toClose.push_back(ms(sent->second - *document));
            }
            cell.toGone.push_back(ms(gone->second - *document));
        }
        shell.setEvents(nullptr);
        return cell;
    }

private:
    // The program's event loop: the source's socket, and the scan timer's
    // tick every 100 ms (a pass, then the policy handed on).
    template <class Until>
    void loop(veltrax::EngineContext& ctx, LoopWatch& watch, Until until,
              std::chrono::milliseconds within, bool ticks) {
        const auto deadline = Clock::now() + within;
        auto nextTick = Clock::now() + 100ms;
        while (!until() && Clock::now() < deadline) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
            pollfd entry{watch.fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count()))) > 0 &&
                watch.callback) {
                watch.callback();
            }
            if (Clock::now() >= nextTick) {
                nextTick += 100ms;
                if (ticks) {
                    veltrax::TaskListCheck(ctx);
                    veltrax::publishPopupPolicy(ctx);
                } else if (watch.callback) {
                    watch.callback();
                }
            }
        }
    }

    veltrax::test::PageServer& m_server;
    veltrax::test::ExtensionBrowser& m_browser;
    std::string m_runtime;
};

int run(int argc, char** argv) {
    int popups = 100;
    int burst = 10;
    std::vector<std::string> browsers = {"chromium", "firefox"};
    std::vector<std::string> strategies = {"hold", "close"};
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--popups" && !value.empty()) {
            popups = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--burst" && !value.empty()) {
            burst = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--browsers" && !value.empty()) {
            browsers = split(value);
        } else if (arg == "--strategies" && !value.empty()) {
            strategies = split(value);
        } else {
            std::fprintf(stderr,
                         "usage: veltrax_extension_bench [--popups N] [--burst N] "
                         "[--browsers chromium,firefox] [--strategies hold,close]\n");
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    veltrax::test::TempFolder folder;
    veltrax::test::PageServer server;
    server.add("/popup.html", "text/html", kPopup);
    server.add("/beacon", "text/plain", "ok");
    server.add("/launcher.html", "text/html", "<!doctype html><title>Launcher</title>Launcher");

    std::vector<Cell> cells;
    for (const auto& name : browsers) {
        const BrowserKind kind = name == "firefox" ? BrowserKind::Firefox : BrowserKind::Chromium;
        const std::string runtime = folder.path().string() + "/" + name + "-run";
        std::vector<std::string> extra;
        if (kind == BrowserKind::Chromium) {
            extra = {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                     "--disable-backgrounding-occluded-windows"};
        }
        veltrax::test::ExtensionBrowser browser(kind, folder.path().string() + "/" + name, runtime,
                                                extra);
        if (!browser.start() || !browser.openLauncher(server.url("/launcher.html"))) {
            std::fprintf(stderr, "%s did not start\n", name.c_str());
            return 1;
        }
        Bench bench(server, browser, runtime);
        for (const auto& strategy : strategies) {
            for (const int size : {1, burst}) {
                std::fprintf(stderr, "%s, %s, bursts of %d...\n", name.c_str(), strategy.c_str(),
                             size);
                cells.push_back(bench.run(strategy, popups, size));
            }
        }
    }

    std::printf("%-9s %-8s %5s %7s %11s %7s %26s %26s\n", "browser", "strategy", "burst", "popups",
                "script ran", "missed", "document->close sent p50/p99", "document->gone p50/p99");
    for (const auto& c : cells) {
        std::printf("%-9s %-8s %5d %7d %11d %7d %15.1f / %8.1f %15.1f / %8.1f\n", c.browser.c_str(),
                    c.strategy.c_str(), c.burst, c.popups, c.ran, c.missed,
                    percentile(c.toClose, 0.5), percentile(c.toClose, 0.99),
                    percentile(c.toGone, 0.5), percentile(c.toGone, 0.99));
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veltrax_extension_bench: %s\n", error.what());
        return 1;
    }
}
