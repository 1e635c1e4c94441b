// Veltrax's browser adapter and scan pass against a real headless Chromium
// (started with the flags that keep its timers honest), as the program runs
// them: the adapter's socket watched by an event loop, the scan timer ticking,
// and a pass whenever the browser has news. The user's side opens pop-ups at
// random moments over a DevTools link of its own and notes when each is
// opened, when its address commits and when it is gone.
//
//   build/bench/veltrax_cdp_bench [--popups N] [--tabs 1,10,30,100] [--intervals 100,400]
//                                 [--idle SECONDS] [--bursts N] [--link ws|pipe]
//                                 [--adapter hold,commit,ask]
//   build/bench/veltrax_cdp_bench --hostile SECONDS
//   build/bench/veltrax_cdp_bench --help
//
// --adapter names one or more strategies, measured in turn in every cell of
// the same run (each connects afresh for its turn): hold is today's (a
// pop-up's document is held at its response and the window closed before it
// commits); commit closes pop-ups once their document commits; ask is commit
// learning what a page shows only by asking the browser about the page's
// frame (no commit signals).
//
// --hostile runs no browser: the adapter and the scan timer (100 ms) against
// each of the test suite's misbehaving DevTools servers in turn, for SECONDS
// each, and prints the scan ticks that ran, how long our handlers held the
// loop and how late the latest tick came. A flood must cost no ticks.
#include <poll.h>
#include <sys/resource.h>
#include <time.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/browser_link.h"
#include "engine/extra_pass.h"
#include "engine/popup_policy.h"
#include "engine/task_list_check.h"
#include "platform/cdp/cdp_browser.h"
#include "platform/cdp/websocket_transport.h"
#include "support/bench_link.h"
#include "support/cpu.h"
#include "support/devtools_user.h"
#include "support/scripted_devtools.h"
#include "support/shell_world.h"
#include "support/stats.h"
#include "tools/page_server.h"
#include "tray/systray.h"

namespace {

using namespace std::chrono_literals;
using veltrax::test::Json;
using Clock = std::chrono::steady_clock;
namespace cdp = veltrax::platform::cdp;

using veltrax::bench::ms;
using veltrax::bench::percentile;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time of a process and all its descendants, in clock ticks.
long treeTicks(pid_t root) {
    return veltrax::bench::ProcessTable::read().tree(root);
}

// The event loop's side of SocketWatch: poll() on whatever the adapter asks.
class PollWatch final : public veltrax::platform::SocketWatch {
public:
    void watch(veltrax::platform::NativeSocket socket, bool writable,
               std::function<void()> ready) override {
        m_socket = socket;
        m_writable = writable;
        m_ready = std::move(ready);
    }
    // Waits for the socket up to `timeout`; calls the adapter when it is ready.
    void wait(std::chrono::milliseconds timeout) {
        if (m_socket == veltrax::platform::kNoSocket) {
            std::this_thread::sleep_for(timeout);
            return;
        }
        pollfd entry{static_cast<int>(m_socket),
                     static_cast<short>(POLLIN | (m_writable ? POLLOUT : 0)), 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) > 0) {
            auto ready = m_ready;
            if (ready) {
                const auto start = Clock::now();
                ready();
                handlerMs.push_back(ms(Clock::now() - start));
            }
        }
    }
    // How long each call of the adapter took.
    std::vector<double> handlerMs;

private:
    veltrax::platform::NativeSocket m_socket = veltrax::platform::kNoSocket;
    bool m_writable = false;
    std::function<void()> m_ready;
};

// The program's context around the adapter, on a world in memory.
veltrax::EngineContext engineContext(veltrax::test::ShellWorld& world,
                                     veltrax::platform::BrowserShell& browser) {
    return {world.state,
            world.log,
            world.runtime,
            browser,
            {world.lstWhiteList, world.lstBlockedUrls, world.Text2, world.Check3, world.StatusBar1},
            world.program.indicator};
}

// Veltrax in a thread of its own: the adapter, the scan timer and the extra passes.
class Veltrax {
public:
    // hold, commit, or ask: commit without commit signals.
    Veltrax(cdp::TransportFactory factory, const std::string& adapter)
        : m_factory(std::move(factory)),
          m_commitSignals(adapter != "ask"),
          m_hold(adapter == "hold") {
        m_thread = std::thread([this] { run(); });
    }
    ~Veltrax() {
        m_stop = true;
        m_thread.join();
    }
    void setInterval(int ms) { m_interval = ms; }
    void setVisualsAndSound(bool on) { m_effects = on ? 1 : 0; }
    bool ready() const { return m_ready; }
    // Pass costs from now on, and the thread's CPU time.
    void resetMeasures() {
        std::lock_guard lock(m_mutex);
        m_passes.clear();
        m_cpuMarkMs = -1;
    }
    std::vector<double> passes() {
        std::lock_guard lock(m_mutex);
        return m_passes;
    }
    double cpuMs() const { return m_cpuMs; }

private:
    class News final : public veltrax::platform::BrowserEvents {
    public:
        explicit News(veltrax::EngineContext& ctx) : m_ctx(ctx) {}
        void windowsChanged() override { veltrax::requestExtraPass(m_ctx); }
        void linkChanged(const veltrax::platform::BrowserLink&) override {}

    private:
        veltrax::EngineContext& m_ctx;
    };

    void run() {
        PollWatch watch;
        cdp::CdpOptions options;
        options.table.commitSignals = m_commitSignals;
        options.table.holdPopups = m_hold;
        cdp::CdpBrowser live(m_factory, "the benchmark's browser", &watch, options);
        cdp::CdpBrowser& browser = live;
        veltrax::test::ShellWorld world;
        world.state.IsEnabled = true;
        veltrax::EngineContext ctx = engineContext(world, browser);
        world.Text2.setText("");
        News news(ctx);
        browser.setEvents(&news);
        auto nextTick = Clock::now();
        Clock::time_point flashSince{};
        while (!m_stop) {
            // As the program does after every handler.
            veltrax::publishPopupPolicy(ctx);
            const int effects = m_effects.exchange(-1);
            if (effects >= 0) {
                world.Check3.setValue(effects);
                world.Check4.setValue(effects);
            }
            const auto now = Clock::now();
            if (now >= nextTick) {
                nextTick = now + std::chrono::milliseconds(m_interval.load());
                const auto blockedBefore = world.state.CurrentBlocked;
                const auto start = Clock::now();
                veltrax::Timer1_Timer(ctx);
                const auto cost = ms(Clock::now() - start);
                if (!m_ready) {
                    m_ready = live.ready();
                }
                if (world.state.CurrentBlocked == blockedBefore && m_ready) {
                    std::lock_guard lock(m_mutex);
                    m_passes.push_back(cost);
                }
            }
            // The flash ends on its own timer, as the program's does.
            if (!world.KillFlashTimer.enabled()) {
                flashSince = Clock::time_point{};
            } else if (flashSince == Clock::time_point{}) {
                flashSince = Clock::now();
            } else if (Clock::now() - flashSince >=
                       std::chrono::milliseconds(veltrax::kKillFlashMs)) {
                veltrax::KillFlashTimer_Timer(world.program.trayContext);
            }
            watch.wait(
                std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()) +
                1ms);
            m_cpuMs = threadCpuMs();
        }
    }

    cdp::TransportFactory m_factory;
    bool m_commitSignals;
    bool m_hold;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<int> m_interval{100};
    std::atomic<int> m_effects{0};
    std::atomic<double> m_cpuMs{0};
    std::mutex m_mutex;
    std::vector<double> m_passes;
    double m_cpuMarkMs = -1;
    std::thread m_thread;
};

class ExtraPasses final : public veltrax::platform::BrowserEvents {
public:
    explicit ExtraPasses(veltrax::EngineContext& ctx) : m_ctx(ctx) {}
    void windowsChanged() override { veltrax::requestExtraPass(m_ctx); }
    void linkChanged(const veltrax::platform::BrowserLink& link) override { last = link; }
    veltrax::platform::BrowserLink last;

private:
    veltrax::EngineContext& m_ctx;
};

// The adapter and a 100 ms scan timer on a loop of poll(), against each of
// the test suite's misbehaving DevTools servers.
int hostile(int seconds) {
    using Mode = veltrax::test::ScriptedDevTools::Mode;
    const std::vector<std::pair<const char*, Mode>> modes = {
        {"good", Mode::Good},          {"silent", Mode::Silent}, {"garbage", Mode::Garbage},
        {"wrong-ids", Mode::WrongIds}, {"huge", Mode::Huge},     {"mid-message", Mode::MidMessage},
        {"flood-ids", Mode::FloodIds}, {"flood", Mode::Flood},   {"wrapped", Mode::WrappedLength}};
    // read: the adapter's handler of its socket; tick: the scan timer's, with its pass.
    std::printf("%-12s %6s %10s %10s %10s %10s %10s  %s\n", "endpoint", "ticks", "read p50",
                "read p99", "read max", "tick max", "tick late", "link");
    for (const auto& [name, mode] : modes) {
        veltrax::test::ScriptedDevTools server(mode, mode == Mode::FloodIds ? 5000 : 4);
        PollWatch watch;
        cdp::CdpBrowser browser(*cdp::webSocketFactoryFromAddress(server.address()),
                                server.address().substr(4), &watch);
        veltrax::test::ShellWorld world;
        world.state.IsEnabled = true;
        world.Text2.setText("");
        veltrax::EngineContext ctx = engineContext(world, browser);
        ExtraPasses news(ctx);
        browser.setEvents(&news);
        const auto start = Clock::now();
        auto nextTick = start;
        int ticks = 0;
        double late = 0;
        double longestTick = 0;
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            const auto now = Clock::now();
            if (now >= nextTick) {
                late = std::max(late, ms(now - nextTick));
                veltrax::Timer1_Timer(ctx);
                longestTick = std::max(longestTick, ms(Clock::now() - now));
                ++ticks;
                nextTick = now + 100ms;
            }
            watch.wait(
                std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()) +
                1ms);
        }
        std::printf("%-12s %6d %8.2fms %8.2fms %8.2fms %8.2fms %8.1fms  %s\n", name, ticks,
                    percentile(watch.handlerMs, 0.5), percentile(watch.handlerMs, 0.99),
                    percentile(watch.handlerMs, 1.0), longestTick, late,
                    veltrax::browserLinkText(news.last).c_str());
        std::fflush(stdout);
    }
    return 0;
}

struct Popup {
    Clock::time_point created{};
    Clock::time_point committed{};  // its address shown (never, when held and closed)
    Clock::time_point gone{};
    int n = -1;  // its ?n= number, once its address is known
};

// Follows the user's link until `count` new pop-ups were created and are
// gone, or `timeout` passed. A pop-up is known by its target from its
// creation: a held one never shows its address.
std::vector<Popup> followPopups(veltrax::test::DevToolsUser& user, std::size_t count,
                                Clock::duration timeout) {
    std::map<std::string, Popup> seen;
    const auto deadline = Clock::now() + timeout;
    auto allGone = [&] {
        return seen.size() >= count && std::all_of(seen.begin(), seen.end(), [](const auto& p) {
                   return p.second.gone != Clock::time_point{};
               });
    };
    while (!allGone() && Clock::now() < deadline) {
        user.wait(20ms);
        for (auto& event : user.takeEvents()) {
            const std::string method = event.message.value("method", "");
            const Json params = event.message.value("params", Json::object());
            const Json info = params.value("targetInfo", Json::object());
            const std::string id = method == "Target.targetDestroyed" ? params.value("targetId", "")
                                                                      : info.value("targetId", "");
            if (method == "Target.targetCreated" && !info.value("openerId", "").empty() &&
                info.value("type", "") == "page") {
                seen[id].created = event.at;
            }
            const auto it = seen.find(id);
            if (it == seen.end()) {
                continue;
            }
            if (method == "Target.targetInfoChanged") {
                const std::string url = info.value("url", "");
                const auto at = url.find("popup.html?n=");
                if (at != std::string::npos && it->second.committed == Clock::time_point{}) {
                    it->second.committed = event.at;
                    it->second.n = std::atoi(url.c_str() + at + 13);
                }
            } else if (method == "Target.targetDestroyed") {
                it->second.gone = event.at;
            }
        }
    }
    std::vector<Popup> out;
    out.reserve(seen.size());
    for (auto& [id, popup] : seen) {
        out.push_back(popup);
    }
    return out;
}

// What the pop-ups of one row came to.
struct Row {
    std::vector<double> fromCreated;  // created -> gone
    std::vector<double> fromCommit;   // address shown -> gone, for those that showed it
    int popups = 0;
    int lost = 0;  // not gone in time
    void add(const std::vector<Popup>& seen, std::size_t expected) {
        popups += static_cast<int>(expected);
        std::size_t gone = 0;
        for (const auto& popup : seen) {
            if (popup.gone == Clock::time_point{} || popup.created == Clock::time_point{}) {
                continue;
            }
            ++gone;
            fromCreated.push_back(ms(popup.gone - popup.created));
            if (popup.committed != Clock::time_point{}) {
                fromCommit.push_back(ms(popup.gone - popup.committed));
            }
        }
        lost += static_cast<int>(expected - std::min(expected, gone));
    }
};

// "p50/p99", or "-" with nothing measured.
std::string pair(const std::vector<double>& values, const char* format = "%.1f/%.1f") {
    if (values.empty()) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, format, percentile(values, 0.5), percentile(values, 0.99));
    return text;
}

// How long the opener's own window.open calls took since last asked, in ms.
std::vector<double> openerCalls(veltrax::test::DevToolsUser& user, const std::string& session) {
    const Json answer = user.call(
        "Runtime.evaluate",
        {{"expression", "JSON.stringify(took.splice(0))"}, {"returnByValue", true}}, session, 30s);
    std::vector<double> out;
    if (answer.is_object() && answer.contains("result")) {
        const Json list = Json::parse(answer["result"].value("value", "[]"), nullptr, false);
        if (list.is_array()) {
            for (const auto& value : list) {
                if (value.is_number()) {
                    out.push_back(value.get<double>());
                }
            }
        }
    }
    return out;
}

const char* const kUsage =
    "usage: veltrax_cdp_bench [--popups N] [--tabs 1,10,30,100] [--intervals 100,400]\n"
    "                         [--idle SECONDS] [--bursts N] [--link ws|pipe]\n"
    "                         [--adapter hold,commit,ask]\n"
    "       veltrax_cdp_bench --hostile SECONDS\n"
    "       veltrax_cdp_bench --help\n"
    "\n"
    "  --popups N       single pop-ups per cell (default 200)\n"
    "  --tabs LIST      open tabs per cell (default 1,10,30,100)\n"
    "  --intervals LIST scan timer intervals in ms (default 100,400)\n"
    "  --idle SECONDS   idle CPU measured over this long after a settle (default 20, at least 20)\n"
    "  --bursts N       bursts of 10 pop-ups per strategy (default 20)\n"
    "  --link ws|pipe   a DevTools WebSocket, or veltrax-browser's private link (default ws)\n"
    "  --adapter LIST   hold (default), commit, ask: measured in turn in every cell\n"
    "  --hostile S      no browser: the adapter against misbehaving DevTools servers\n";

}  // namespace

int main(int argc, char** argv) {
    int popupsPerCell = 200;
    std::vector<int> tabCounts = {1, 10, 30, 100};
    std::vector<int> intervals = {100, 400};
    int idleSeconds = 20;
    int bursts = 20;
    std::string link = "ws";
    std::vector<std::string> adapters = {"hold"};
    auto list = [](const char* text) {
        std::vector<int> out;
        std::stringstream in(text);
        std::string item;
        while (std::getline(in, item, ',')) {
            out.push_back(std::atoi(item.c_str()));
        }
        return out;
    };
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::printf("%s", kUsage);
            return 0;
        }
        const std::vector<std::string> known = {"--hostile", "--popups", "--tabs", "--intervals",
                                                "--idle",    "--bursts", "--link", "--adapter"};
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::fprintf(stderr, "veltrax_cdp_bench: unknown option %s\n\n%s", name.c_str(),
                         kUsage);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "veltrax_cdp_bench: %s wants a value\n\n%s", name.c_str(), kUsage);
            return 2;
        }
        const char* value = argv[i + 1];
        if (name == "--hostile") {
            return hostile(std::atoi(value));
        }
        if (name == "--popups") {
            popupsPerCell = std::atoi(value);
        } else if (name == "--tabs") {
            tabCounts = list(value);
        } else if (name == "--intervals") {
            intervals = list(value);
        } else if (name == "--idle") {
            idleSeconds = std::atoi(value);
            if (idleSeconds < 20) {
                // Below that, one clock tick of Chromium's start-up noise is
                // most of what is measured.
                std::fprintf(stderr, "veltrax_cdp_bench: --idle takes 20 seconds or more\n");
                return 2;
            }
        } else if (name == "--bursts") {
            bursts = std::atoi(value);
        } else if (name == "--link") {
            link = value;
            if (link != "ws" && link != "pipe") {
                std::fprintf(stderr, "veltrax_cdp_bench: --link ws or pipe, not %s\n", value);
                return 2;
            }
        } else if (name == "--adapter") {
            adapters.clear();
            std::stringstream in(value);
            std::string item;
            while (std::getline(in, item, ',')) {
                if (item != "hold" && item != "commit" && item != "ask") {
                    std::fprintf(stderr, "--adapter: hold, commit or ask, not %s\n", item.c_str());
                    return 2;
                }
                adapters.push_back(item);
            }
        }
    }

    veltrax::test::TempFolder folder;
    veltrax::test::PageServer server;
    server.add("/tab.html", "text/html", "<!doctype html><title>Tab</title><p>An open tab.");
    // Tells that its inline script ran, and that its image loaded, by asking for them.
    server.add("/popup.html", "text/html",
               "<!doctype html><title>Popup</title><p>A pop-up.<img src='/pixel.png'>"
               "<script>fetch('/beacon' + location.search);</script>");
    server.add("/beacon", "text/plain", "ok");
    server.add("/pixel.png", "image/png", "not really a picture");
    server.add("/opener.html", "text/html",
               "<!doctype html><title>Opener</title><script>var took = [];"
               "function pop(n){var t = performance.now();"
               "window.open('/popup.html?n='+n,'_blank','width=200,height=200');"
               "took.push(performance.now() - t);}"
               "function burst(n){for(var i=0;i<10;i++)pop(n+i);}</script>");

    auto browserLink = veltrax::bench::startBrowser(link, folder);
    if (!browserLink) {
        std::fprintf(stderr, "the browser did not start\n");
        return 1;
    }
    veltrax::test::DevToolsUser user;
    if (!user.connect(browserLink->user)) {
        std::fprintf(stderr, "cannot reach the browser\n");
        return 1;
    }
    user.call("Target.setDiscoverTargets", {{"discover", true}});
    const std::string opener = user.openTab(server.url("/opener.html"));
    const std::string session = user.attach(opener);
    for (const auto& info : user.pages()) {
        if (info.value("url", "") == "about:blank") {
            user.call("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
        }
    }
    auto startVeltrax = [&](const std::string& adapter) {
        auto veltrax = std::make_unique<Veltrax>(browserLink->veltrax, adapter);
        for (int i = 0; i < 200 && !veltrax->ready(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        if (!veltrax->ready()) {
            std::fprintf(stderr, "Veltrax (%s) did not connect\n", adapter.c_str());
            std::exit(1);
        }
        return veltrax;
    };
    // Pop-ups whose script ran and whose image loaded since the last look.
    int ranBefore = 0;
    int loadedBefore = 0;
    auto ranAndLoaded = [&] {
        const int ran = server.hits("/beacon?", true);
        const int loaded = server.hits("/pixel.png", true);
        const std::pair<int, int> out{ran - ranBefore, loaded - loadedBefore};
        ranBefore = ran;
        loadedBefore = loaded;
        return out;
    };

    // Chromium's own start-up work would count as its idle cost in the first cell.
    std::this_thread::sleep_for(5s);
    std::mt19937 random(12345);
    int next = 0;
    int open = 1;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::printf(
        "strategies: hold (held at the response, closed before it commits), commit (closed "
        "once it commits), ask (commit, learning what a page shows only by asking); link: %s; "
        "Chromium with --disable-background-timer-throttling --disable-renderer-backgrounding "
        "--disable-backgrounding-occluded-windows; idle over %d s\n",
        link.c_str(), idleSeconds);
    // created: from the pop-up's target created to gone; commit: from its
    // address shown to gone (held pop-ups never show it); open(): the
    // opener's own window.open call; ran / loaded: pop-ups whose inline
    // script ran, whose image loaded.
    std::printf("%-6s %4s %4s %13s %15s %15s %13s %4s %6s %4s %4s %7s %7s\n", "adapter", "tabs",
                "ms", "pass p50/p99", "created p50/p99", "commit p50/p99", "open() p50/p99", "n",
                "ran", "load", "lost", "vx cpu%", "chr cpu%");
    for (const int tabs : tabCounts) {
        while (open < tabs) {
            user.openTab(server.url("/tab.html?n=" + std::to_string(open)));
            ++open;
        }
        for (const int interval : intervals) {
            for (const auto& adapter : adapters) {
                auto running = startVeltrax(adapter);
                Veltrax& veltrax = *running;
                veltrax.setInterval(interval);
                // A settle: connecting and the first passes are not idle.
                std::this_thread::sleep_for(3s);
                (void)user.takeEvents();
                veltrax.resetMeasures();
                const double cpuStart = veltrax.cpuMs();
                const long chromiumStart = treeTicks(browserLink->browserPid);
                const auto idleStart = Clock::now();
                std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
                const double idleMs = ms(Clock::now() - idleStart);
                const double veltraxCpu = 100.0 * (veltrax.cpuMs() - cpuStart) / idleMs;
                const double chromiumCpu =
                    100.0 *
                    static_cast<double>(treeTicks(browserLink->browserPid) - chromiumStart) /
                    static_cast<double>(ticksPerSecond) / (idleMs / 1000.0);
                const auto passCosts = veltrax.passes();

                Row row;
                (void)openerCalls(user, session);
                (void)ranAndLoaded();
                for (int i = 0; i < popupsPerCell; ++i) {
                    std::uniform_int_distribution<int> pause(0, interval + 100);
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
                    user.send("Runtime.evaluate",
                              {{"expression", "pop(" + std::to_string(next++) + ")"}}, session);
                    row.add(followPopups(user, 1, 5s), 1);
                }
                // Late beacons of the last pop-ups still count.
                std::this_thread::sleep_for(500ms);
                const auto [ran, loaded] = ranAndLoaded();
                const auto calls = openerCalls(user, session);
                std::printf("%-7s %4d %4d %13s %15s %15s %13s %4zu %6d %4d %4d %6.2f%% %6.2f%%\n",
                            adapter.c_str(), tabs, interval, pair(passCosts, "%.2f/%.2f").c_str(),
                            pair(row.fromCreated).c_str(), pair(row.fromCommit).c_str(),
                            pair(calls, "%.2f/%.2f").c_str(), row.fromCommit.size(), ran, loaded,
                            row.lost, veltraxCpu, chromiumCpu);
                std::fflush(stdout);
            }
        }
    }

    for (const auto& adapter : bursts > 0 ? adapters : std::vector<std::string>{}) {
        // Ten pop-ups at once, with "Do visuals" and "Play sound " ticked.
        auto running = startVeltrax(adapter);
        Veltrax& veltrax = *running;
        veltrax.setVisualsAndSound(true);
        veltrax.setInterval(400);
        std::this_thread::sleep_for(500ms);
        (void)user.takeEvents();
        (void)openerCalls(user, session);
        (void)ranAndLoaded();
        Row row;
        for (int b = 0; b < bursts; ++b) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 500)(random)));
            const int first = next;
            next += 10;
            user.send("Runtime.evaluate", {{"expression", "burst(" + std::to_string(first) + ")"}},
                      session);
            row.add(followPopups(user, 10, 10s), 10);
        }
        std::this_thread::sleep_for(500ms);
        const auto [ran, loaded] = ranAndLoaded();
        const auto calls = openerCalls(user, session);
        std::printf(
            "%s: bursts of 10, visuals and sound on, 400 ms, %d pop-ups: created to gone "
            "p50/p99 %s ms; address shown to gone p50/p99 %s ms (%zu showed it); opener's "
            "window.open p50/p99 %s ms; script ran in %d, image loaded in %d; %d lost\n",
            adapter.c_str(), row.popups, pair(row.fromCreated).c_str(),
            pair(row.fromCommit).c_str(), row.fromCommit.size(), pair(calls, "%.2f/%.2f").c_str(),
            ran, loaded, row.lost);
        std::fflush(stdout);
    }
    return 0;
}
