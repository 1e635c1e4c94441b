// Pop-ups in a real headless Chromium and a real headless Firefox ESR that
// reach Veltrax through its extension and bridge, with Veltrax's source and
// scan pass run as the program runs them: its sockets watched by an event
// loop, the scan timer ticking every 100 ms, a pass whenever a browser has
// news, and the popup policy handed on after each. A tab the user opened
// opens the pop-ups, one at a time or in bursts, as its page would. In the
// same run, the same pop-ups in a Chromium that Veltrax watches over
// DevTools, for comparison.
//
//   build/bench/veltrax_extension_bench --help
//
// Per link, browser, strategy and burst size: how many pop-ups' first inline
// script ran (it asks our server for a beacon), and from the moment our
// server was asked for the pop-up's page ("served") to the close Veltrax
// sent and to the tab gone, as the browser tells it (the extension's
// tabs.onRemoved; over DevTools, Target.targetDestroyed). Through the
// extension, every message is stamped on the way (the browser's event, the
// extension's handler, the bridge each way, Veltrax), which gives the time of
// each hop. Browsers run with nothing that throttles a background page.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/extra_pass.h"
#include "engine/good_windows.h"
#include "engine/popup_policy.h"
#include "engine/task_list_check.h"
#include "platform/cdp/cdp_browser.h"
#include "platform/extension/extension_source.h"
#include "platform/sources/reporting_source.h"
#include "support/cpu.h"
#include "support/devtools_user.h"
#include "support/engine_world.h"
#include "support/extension_browser.h"
#include "support/stats.h"
#include "support/test_browser.h"
#include "tools/page_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using veltrax::test::BrowserKind;
using Json = veltrax::platform::extension::Json;
namespace ext = veltrax::platform::extension;
namespace cdp = veltrax::platform::cdp;

using veltrax::bench::ms;
using veltrax::bench::percentile;

const std::string kPopup = R"(<!doctype html><html><head><title>Popup</title>
<script>fetch('/beacon' + location.search);</script></head><body>Popup</body></html>)";

const char* const kUsage =
    "usage: veltrax_extension_bench [--popups N] [--burst N] [--browsers chromium,firefox]\n"
    "                               [--strategies hold,close] [--link extension,cdp]\n"
    "                               [--open windows|tabs] [--idle SECONDS] [--idle-tabs N]\n"
    "       veltrax_extension_bench --help\n"
    "\n"
    "  --popups N        pop-ups per cell (default 100)\n"
    "  --burst N         pop-ups a page opens at once in the burst cells (default 10;\n"
    "                    1 measures single pop-ups only)\n"
    "  --browsers LIST   chromium, firefox: through the extension (default both)\n"
    "  --strategies LIST hold: the extension holds back a pop-up's page where Veltrax\n"
    "                    would close it (the program's way, default); close: it only\n"
    "                    reports, and Veltrax closes\n"
    "  --link LIST       extension: the browsers above through the extension and the\n"
    "                    bridge; cdp: a Chromium over DevTools, for comparison in the\n"
    "                    same run (default extension,cdp)\n"
    "  --open HOW        windows: each pop-up a window of its own, sized as pop-ups\n"
    "                    are (the default); tabs: opened without a size, as new tabs,\n"
    "                    which shows what making the windows costs the browsers\n"
    "  --idle SECONDS    also weigh Veltrax, the bridge and the browser sitting idle\n"
    "                    with --idle-tabs tabs and a 100 ms scan timer, over SECONDS\n"
    "                    (at least 20) each: the browser without Veltrax, with it, and\n"
    "                    without it again (after settles of 10, 3 and 3 s); 0 skips it\n"
    "                    (default 0)\n"
    "  --idle-tabs N     open tabs while idle (default 10)\n"
    "  --help            this text\n"
    "\n"
    "Times in ms from our server asked for the pop-up's page. Through the\n"
    "extension each hop is shown too (stamped by the wall clock on the way).\n";

// Milliseconds since 1970 by the wall clock, as the browsers stamp.
double wallNow() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A moment of the steady clock on the wall clock.
double wallOf(Clock::time_point at) {
    static const double offset = wallNow() - ms(Clock::now().time_since_epoch());
    return ms(at.time_since_epoch()) + offset;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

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
    void watch(veltrax::platform::NativeSocket socket, bool writable,
               std::function<void()> ready) override {
        fd = socket == veltrax::platform::kNoSocket ? -1 : static_cast<int>(socket);
        write = writable;
        callback = std::move(ready);
    }
    int fd = -1;
    bool write = false;
    std::function<void()> callback;
};

class ExtraPasses final : public veltrax::platform::BrowserEvents {
public:
    explicit ExtraPasses(veltrax::EngineContext& ctx) : m_ctx(ctx) {}
    // As the program's handlers: the pass, then the policy handed on.
    void windowsChanged() override {
        veltrax::requestExtraPass(m_ctx);
        veltrax::publishPopupPolicy(m_ctx);
    }
    void linkChanged(const veltrax::platform::BrowserLink& /*link*/) override {}

private:
    veltrax::EngineContext& m_ctx;
};

// Veltrax as the program runs it, around one window source: the event loop
// on the source's socket and the scan timer's tick every 100 ms (a pass,
// then the policy handed on). `poke` moves a source on that has no socket yet.
class Program {
public:
    using Report = veltrax::platform::ReportingBrowserShell::Report;
    using MakeSource = std::function<std::unique_ptr<veltrax::platform::BrowserShell>(
        veltrax::platform::SocketWatch& watch)>;
    Program(const MakeSource& source, Report closed)
        : m_shell(source(watch), std::move(closed)),
          m_ctx{world.state, world.log,          world.runtime,
                m_shell,     world.ctx.controls, world.indicator},
          m_events(m_ctx) {
        veltrax::publishPopupPolicy(m_ctx);
    }
    ~Program() { m_shell.setEvents(nullptr); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void setPoke(std::function<void()> poke) { m_poke = std::move(poke); }

    // Linked: what the browser shows goes into the snapshot, and from now on
    // its news brings a pass at once.
    void start() {
        veltrax::BuildGoodhWnds(m_ctx);
        veltrax::publishPopupPolicy(m_ctx);
        m_shell.setEvents(&m_events);
    }

    template <class Until>
    void loop(Until until, std::chrono::milliseconds within, bool ticks) {
        const auto deadline = Clock::now() + within;
        auto nextTick = Clock::now() + 100ms;
        while (!until() && Clock::now() < deadline) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()) +
                1ms;
            const auto timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
            if (watch.fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            } else {
                pollfd entry{watch.fd, static_cast<short>(POLLIN | (watch.write ? POLLOUT : 0)), 0};
                if (::poll(&entry, 1, timeout) > 0 && watch.callback) {
                    auto ready = watch.callback;
                    ready();
                }
            }
            if (Clock::now() >= nextTick) {
                nextTick += 100ms;
                if (ticks) {
                    veltrax::Timer1_Timer(m_ctx);
                    veltrax::publishPopupPolicy(m_ctx);
                } else if (m_poke) {
                    m_poke();
                }
            }
        }
    }

    LoopWatch watch;
    veltrax::test::EngineWorld world;

private:
    veltrax::platform::ReportingBrowserShell m_shell;
    veltrax::EngineContext m_ctx;
    ExtraPasses m_events;
    std::function<void()> m_poke;
};

// Veltrax in a thread of its own, as the program runs it around one source:
// linked once `linked` says so, then ticking until stopped. Each link under
// test has one, so that the links' pop-ups can take turns in one run.
class VeltraxThread {
public:
    using Linked = std::function<bool()>;
    // source: makes the source on the thread's loop; linked: asked on the
    // thread; poke: moves the source on before it has a socket.
    VeltraxThread(Program::MakeSource source, Program::Report closed,
                  std::function<Linked(veltrax::platform::BrowserShell& made)> linkedOf) {
        m_thread = std::thread([this, source = std::move(source), closed = std::move(closed),
                                linkedOf = std::move(linkedOf)] {
            veltrax::platform::BrowserShell* made = nullptr;
            Program program(
                [&](veltrax::platform::SocketWatch& watch) {
                    auto shell = source(watch);
                    made = shell.get();
                    return shell;
                },
                closed);
            program.world.state.ScanIntervalMs = 100;
            const Linked linked = linkedOf(*made);
            program.setPoke([&] { poke(*made); });
            program.loop([&] { return m_stop.load() || linked(); }, 60s, false);
            if (m_stop || !linked()) {
                m_failed = true;
                return;
            }
            program.start();
            m_linked = true;
            program.loop(
                [&] {
                    m_cpuMs = veltrax::bench::threadCpuMs();
                    return m_stop.load();
                },
                std::chrono::hours(24), true);
        });
    }
    ~VeltraxThread() {
        m_stop = true;
        m_thread.join();
    }
    VeltraxThread(const VeltraxThread&) = delete;
    VeltraxThread& operator=(const VeltraxThread&) = delete;

    // Waits until the browser linked; false when it did not.
    bool waitLinked() {
        while (!m_linked && !m_failed) {
            std::this_thread::sleep_for(10ms);
        }
        return m_linked;
    }
    // The thread's CPU time so far.
    double cpuMs() const { return m_cpuMs; }

private:
    static void poke(veltrax::platform::BrowserShell& shell) {
        if (auto* extension = dynamic_cast<ext::ExtensionSource*>(&shell)) {
            extension->drain();
        } else if (auto* devtools = dynamic_cast<cdp::CdpBrowser*>(&shell)) {
            devtools->drain();
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_linked{false};
    std::atomic<bool> m_failed{false};
    std::atomic<double> m_cpuMs{0};
    std::thread m_thread;
};

// The hops of one pop-up through the extension, from our server to the tab gone.
enum Hop {
    kServedToEvent,      // the browser's event that told the page (held, or its type)
    kEventToHandler,     // the extension's handler ran
    kHandlerToPosted,    // its report posted to the bridge
    kPostedToBridge,     // the bridge read it
    kBridgeRelay,        // the bridge handed it on
    kBridgeToVeltrax,    // Veltrax read it
    kVeltraxToClose,     // the pass closed the window: the close queued
    kCloseToBridge,      // the bridge read the close
    kBridgeRelayBack,    // and handed it on
    kBridgeToExtension,  // the extension got it
    kExtensionToGone,    // tabs.remove, until the browser told the tab gone
    kGoneToVeltrax,      // Veltrax heard of it (after the close; not in the total)
    kHopCount
};
const char* const kHopNames[kHopCount] = {"served -> browser's event",
                                          "event -> extension's handler",
                                          "handler -> report posted",
                                          "posted -> bridge read",
                                          "bridge relays",
                                          "bridge -> Veltrax read",
                                          "read -> pass, close queued",
                                          "close -> bridge read",
                                          "bridge relays",
                                          "bridge -> extension",
                                          "tabs.remove -> tab gone",
                                          "gone -> Veltrax hears"};

struct Cell {
    std::string link;
    std::string browser;
    std::string strategy;
    std::string load;
    int burst = 1;
    int popups = 0;
    int ran = 0;
    int missed = 0;
    std::vector<double> toClose;
    std::vector<double> toGone;
    std::vector<double> hops[kHopCount];
    // What Veltrax read from the browser: messages by type, and frames (a
    // batch is one).
    std::map<std::string, int> messages;
    int frames = 0;
    // Served to gone by the pop-up's place in its burst (0: the first opened).
    std::map<int, std::vector<double>> byPlace;
    // When it ran (wall clock), and its pop-ups' addresses.
    double fromMs = 0;
    double toMs = 0;
    std::vector<std::string> urls;
};

// When each pop-up's close was sent and its tab reported gone, by address.
struct Moments {
    std::mutex mutex;
    std::map<std::string, Clock::time_point> closeSent;
    std::map<std::string, Clock::time_point> gone;
};

// A message a bridge relayed, and when Veltrax read it (wall clock).
struct Heard {
    double at = 0;
    std::string text;
};

double number(const Json& object, const char* name) {
    if (!object.is_object()) {
        return NAN;
    }
    const auto it = object.find(name);
    return it != object.end() && it->is_number() ? it->get<double>() : NAN;
}

double bridgeStamp(const Json& object, std::size_t which) {
    if (!object.is_object()) {
        return NAN;
    }
    const auto it = object.find("br");
    return it != object.end() && it->is_array() && it->size() == 2 && (*it)[which].is_number()
               ? (*it)[which].get<double>()
               : NAN;
}

// The pop-up's place in its burst, from the order they were opened.
int position(const Cell& cell, const std::vector<std::string>& urls, const std::string& url) {
    const auto at = std::find(urls.begin(), urls.end(), url) - urls.begin();
    return static_cast<int>(at % cell.burst);
}

void addHop(Cell& cell, Hop hop, double from, double to) {
    if (std::isfinite(from) && std::isfinite(to)) {
        cell.hops[hop].push_back(to - from);
    }
}

// A link under test: a browser and a Veltrax watching it from a thread of
// its own. The user's side opens a round of pop-ups from its opener page and
// waits for them to go; the links take turns, so that whatever else the
// machine does weighs on each alike.
class Link {
public:
    virtual ~Link() = default;
    virtual bool startVeltrax(const std::string& strategy) = 0;
    virtual void stopVeltrax() = 0;
    virtual void open(const std::string& script) = 0;
    // Whether every pop-up of the round is gone.
    virtual bool settled(const std::vector<std::string>& batch) = 0;
    // Once Veltrax was stopped: what the cell's pop-ups came to.
    virtual void measure(Cell& cell, const std::vector<std::string>& urls) = 0;

    std::string kind;     // "extension" or "DevTools"
    std::string browser;  // "Chromium" or "Firefox"
    std::string version;  // as the browser says it

protected:
    static void ran(Cell& cell, veltrax::test::PageServer& server,
                    const std::vector<std::string>& urls) {
        for (const auto& url : urls) {
            if (server.hits("/beacon?t=" + url.substr(url.find("?t=") + 3)) > 0) {
                ++cell.ran;
            }
        }
    }
};

// Through the extension and its bridge, every message stamped on the way.
class ExtensionLink final : public Link {
public:
    ExtensionLink(BrowserKind browserKind, veltrax::test::PageServer& server,
                  const std::string& folder)
        : m_server(server),
          m_runtime(folder + "/run"),
          m_browser(browserKind, folder, m_runtime,
                    browserKind == BrowserKind::Chromium
                        ? std::vector<std::string>{"--disable-background-timer-throttling",
                                                   "--disable-renderer-backgrounding",
                                                   "--disable-backgrounding-occluded-windows"}
                        : std::vector<std::string>{}) {
        kind = "extension";
        browser = veltrax::test::browserName(browserKind);
        m_browser.setEnvironment("VELTRAX_BRIDGE_STAMPS", "1");
    }

    bool start() {
        return m_browser.start() && m_browser.openLauncher(m_server.url("/launcher.html"));
    }

    bool startVeltrax(const std::string& strategy) override { return startWith(strategy, true); }
    void stopVeltrax() override { m_veltrax.reset(); }
    void open(const std::string& script) override { m_browser.runScriptInLauncher(script); }
    bool settled(const std::vector<std::string>& batch) override {
        std::lock_guard lock(m_moments->mutex);
        return std::all_of(batch.begin(), batch.end(),
                           [&](const auto& url) { return m_moments->gone.count(url) > 0; });
    }

    // Veltrax, the bridge and the browser with `tabs` tabs open and nothing
    // happening, per cent of a core: the browser first without Veltrax (the
    // bridge waits for it, the extension is quiet), then with it.
    struct Idle {
        double veltrax = 0;
        double bridge = 0;
        double browserWith = 0;
        double browserWithout = 0;
    };
    Idle idle(int seconds, int tabs) {
        stopVeltrax();
        for (int n = 0; static_cast<int>(m_browser.pageUrls().size()) < tabs && n < tabs; ++n) {
            m_browser.openTab(m_server.url("/tab.html?n=" + std::to_string(n)));
        }
        // The tabs' own loading is not what is weighed.
        std::this_thread::sleep_for(10s);
        Idle out;
        // The browser's tree but for its bridges, over `seconds`.
        const auto browserAlone = [&] {
            const auto bridgePids = m_browser.bridges();
            const std::set<pid_t> bridges(bridgePids.begin(), bridgePids.end());
            const auto before = veltrax::bench::ProcessTable::read();
            const auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const auto after = veltrax::bench::ProcessTable::read();
            return veltrax::bench::corePercent(
                after.tree(m_browser.pid(), bridges) - before.tree(m_browser.pid(), bridges),
                ms(Clock::now() - start));
        };
        // Without Veltrax before and after, so that the browser's own drift weighs on neither.
        out.browserWithout = browserAlone() / 2;
        if (!startWith("hold", false)) {
            return out;
        }
        std::this_thread::sleep_for(3s);
        const auto bridgesNow = m_browser.bridges();
        const std::set<pid_t> linked(bridgesNow.begin(), bridgesNow.end());
        const auto before = veltrax::bench::ProcessTable::read();
        const double cpuBefore = m_veltrax->cpuMs();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double span = ms(Clock::now() - start);
        out.veltrax = 100.0 * (m_veltrax->cpuMs() - cpuBefore) / span;
        const auto after = veltrax::bench::ProcessTable::read();
        out.browserWith = veltrax::bench::corePercent(
            after.tree(m_browser.pid(), linked) - before.tree(m_browser.pid(), linked), span);
        long bridgeTicks = 0;
        for (const pid_t pid : linked) {
            const auto was = before.ticks.find(pid);
            const auto is = after.ticks.find(pid);
            if (was != before.ticks.end() && is != after.ticks.end()) {
                bridgeTicks += is->second - was->second;
            }
        }
        out.bridge = veltrax::bench::corePercent(bridgeTicks, span);
        stopVeltrax();
        std::this_thread::sleep_for(3s);
        out.browserWithout += browserAlone() / 2;
        return out;
    }

    void measure(Cell& cell, const std::vector<std::string>& urls) override {
        Moments& moments = *m_moments;
        const std::vector<Heard>& heard = m_heard;
        // What Veltrax read of each tab, with when.
        std::map<std::int64_t, std::vector<std::pair<double, Json>>> reports;
        std::map<std::int64_t, std::pair<double, Json>> gone;
        std::map<std::string, std::int64_t> tabOf;
        bool counted = false;
        const auto take = [&](double at, Json m) {
            const std::string type = m.value("t", "");
            if (counted) {
                ++cell.messages[type];
            }
            if (!m.contains("id") || !m["id"].is_number_integer()) {
                return;
            }
            const auto id = m["id"].get<std::int64_t>();
            if (type == "tab") {
                tabOf.try_emplace(m.value("url", ""), id);
                reports[id].emplace_back(at, std::move(m));
            } else if (type == "gone") {
                gone.try_emplace(id, at, std::move(m));
            }
        };
        for (const auto& h : heard) {
            Json m = Json::parse(h.text, nullptr, false);
            if (!m.is_object()) {
                continue;
            }
            // Counted for this cell only while it ran; a report of its tabs
            // tells whenever it came.
            counted = h.at >= cell.fromMs && h.at <= cell.toMs;
            if (counted) {
                ++cell.frames;
            }
            if (m.value("t", "") != "batch" || !m.contains("of") || !m["of"].is_array()) {
                take(h.at, std::move(m));
                continue;
            }
            // Posted together: each as it was queued, with the batch's post and
            // the bridge's stamps.
            for (auto& one : m["of"]) {
                if (!one.is_object()) {
                    continue;
                }
                if (m.contains("br")) {
                    one["br"] = m["br"];
                }
                if (m.contains("out") && one.contains("stamps") && one["stamps"].is_object()) {
                    one["stamps"]["out"] = m["out"];
                }
                take(h.at, std::move(one));
            }
        }
        std::lock_guard lock(moments.mutex);
        for (const auto& url : urls) {
            const auto token = url.substr(url.find("?t=") + 3);
            if (m_server.hits("/beacon?t=" + token) > 0) {
                ++cell.ran;
            }
            const auto document = m_server.firstHit("/popup.html?t=" + token);
            const auto sent = moments.closeSent.find(url);
            const auto tab = tabOf.find(url);
            const auto ended = tab != tabOf.end() ? gone.find(tab->second) : gone.end();
            if (!document || ended == gone.end() || sent == moments.closeSent.end()) {
                ++cell.missed;
                continue;
            }
            const double served = wallOf(*document);
            const double closeSent = wallOf(sent->second);
            const auto& [goneHeard, goneMessage] = ended->second;
            const Json& goneStamps = goneMessage.value("stamps", Json::object());
            const Json& close = goneMessage.value("close", Json::object());
            const double removed = number(goneStamps, "in");
            cell.toClose.push_back(closeSent - served);
            cell.toGone.push_back((std::isfinite(removed) ? removed : goneHeard) - served);
            cell.byPlace[position(cell, urls, url)].push_back(cell.toGone.back());

            // The report that the pass acted on: the last before the close.
            const std::pair<double, Json>* trigger = nullptr;
            for (const auto& report : reports[tab->second]) {
                if (report.first <= closeSent) {
                    trigger = &report;
                }
            }
            if (trigger != nullptr) {
                const Json& m = trigger->second;
                const Json& stamps = m.value("stamps", Json::object());
                addHop(cell, kServedToEvent, served, number(stamps, "ev"));
                addHop(cell, kEventToHandler, number(stamps, "ev"), number(stamps, "in"));
                addHop(cell, kHandlerToPosted, number(stamps, "in"), number(stamps, "out"));
                addHop(cell, kPostedToBridge, number(stamps, "out"), bridgeStamp(m, 0));
                addHop(cell, kBridgeRelay, bridgeStamp(m, 0), bridgeStamp(m, 1));
                addHop(cell, kBridgeToVeltrax, bridgeStamp(m, 1), trigger->first);
                addHop(cell, kVeltraxToClose, trigger->first, number(close, "vx"));
            }
            addHop(cell, kCloseToBridge, number(close, "vx"), bridgeStamp(close, 0));
            addHop(cell, kBridgeRelayBack, bridgeStamp(close, 0), bridgeStamp(close, 1));
            addHop(cell, kBridgeToExtension, bridgeStamp(close, 1), number(close, "got"));
            addHop(cell, kExtensionToGone, number(close, "got"), removed);
            addHop(cell, kGoneToVeltrax, removed, goneHeard);
        }
    }

private:
    bool startWith(const std::string& strategy, bool stamps) {
        m_veltrax.reset();
        m_moments = std::make_shared<Moments>();
        m_heard.clear();
        ext::ExtensionOptions options;
        options.hold = strategy == "hold";
        options.stamps = stamps;
        if (stamps) {
            options.heard = [this](std::string_view message) {
                m_heard.push_back({wallNow(), std::string(message)});
            };
        }
        options.tabGone = [moments = m_moments](const std::string& url) {
            std::lock_guard lock(moments->mutex);
            moments->gone.try_emplace(url, Clock::now());
        };
        const std::string socket = m_runtime + "/veltrax/bridge.sock";
        m_veltrax = std::make_unique<VeltraxThread>(
            [socket, options](veltrax::platform::SocketWatch& watch) {
                return std::make_unique<ext::ExtensionSource>(socket, &watch, options);
            },
            [moments = m_moments](const std::string& url) {
                std::lock_guard lock(moments->mutex);
                moments->closeSent.try_emplace(url, Clock::now());
            },
            [this](veltrax::platform::BrowserShell& shell) -> VeltraxThread::Linked {
                auto* source = dynamic_cast<ext::ExtensionSource*>(&shell);
                return [this, source] {
                    const auto names = source->browsers();
                    if (names.size() != 1) {
                        return false;
                    }
                    version = names.front();
                    return true;
                };
            });
        return m_veltrax->waitLinked();
    }

    veltrax::test::PageServer& m_server;
    std::string m_runtime;
    veltrax::test::ExtensionBrowser m_browser;
    std::shared_ptr<Moments> m_moments = std::make_shared<Moments>();
    // What Veltrax read, written by its thread while it runs.
    std::vector<Heard> m_heard;
    std::unique_ptr<VeltraxThread> m_veltrax;
};

// Over DevTools, for comparison: a Chromium that Veltrax's DevTools source
// watches (it holds a pop-up's document at its response), with the user on a
// link of its own that opens the pop-ups and sees their targets go.
class DevToolsLink final : public Link {
public:
    DevToolsLink(veltrax::test::PageServer& server, const std::string& folder)
        : m_server(server), m_browser(veltrax::test::Link::WebSocket, folder) {
        kind = "DevTools";
        browser = "Chromium";
    }

    bool start() {
        if (!m_browser.start() || !m_user.connect(m_browser.userLink())) {
            return false;
        }
        m_user.call("Target.setDiscoverTargets", {{"discover", true}});
        const Json about = m_user.call("Browser.getVersion");
        version = about.is_object() ? about.value("product", "Chromium") : "Chromium";
        m_launcher = m_user.openTab(m_server.url("/launcher.html"));
        m_session = m_launcher.empty() ? std::string() : m_user.attach(m_launcher);
        return !m_session.empty();
    }

    bool startVeltrax(const std::string& /*strategy*/) override {
        m_veltrax.reset();
        m_moments = std::make_shared<Moments>();
        auto factory = m_browser.adapterLink();
        m_veltrax = std::make_unique<VeltraxThread>(
            [factory](veltrax::platform::SocketWatch& watch) {
                return std::make_unique<cdp::CdpBrowser>(factory, "the benchmark's browser",
                                                         &watch);
            },
            [moments = m_moments](const std::string& url) {
                std::lock_guard lock(moments->mutex);
                moments->closeSent.try_emplace(url, Clock::now());
            },
            [](veltrax::platform::BrowserShell& shell) -> VeltraxThread::Linked {
                auto* source = dynamic_cast<cdp::CdpBrowser*>(&shell);
                return [source] { return source->ready(); };
            });
        (void)m_user.takeEvents();
        return m_veltrax->waitLinked();
    }
    void stopVeltrax() override { m_veltrax.reset(); }

    // The pop-ups' targets in the order they were made, matched to the
    // order the page opened them; and when each went.
    void open(const std::string& script) override {
        m_user.send("Runtime.evaluate", {{"expression", script}}, m_session);
    }
    bool settled(const std::vector<std::string>& batch) override {
        if (m_pending != batch) {
            m_pending = batch;
            m_nextPending = 0;
        }
        m_user.wait(2ms);
        for (const auto& event : m_user.takeEvents()) {
            const std::string method = event.message.value("method", "");
            const Json params = event.message.value("params", Json::object());
            const Json info = params.value("targetInfo", Json::object());
            if (method == "Target.targetCreated" && info.value("openerId", "") == m_launcher &&
                info.value("type", "") == "page" && m_nextPending < m_pending.size()) {
                m_targetOf[m_pending[m_nextPending++]] = info.value("targetId", "");
            } else if (method == "Target.targetDestroyed") {
                m_goneAt.try_emplace(params.value("targetId", ""), event.at);
            }
        }
        return std::all_of(batch.begin(), batch.end(), [&](const auto& url) {
            const auto target = m_targetOf.find(url);
            return target != m_targetOf.end() && m_goneAt.count(target->second) > 0;
        });
    }

    void measure(Cell& cell, const std::vector<std::string>& urls) override {
        ran(cell, m_server, urls);
        std::lock_guard lock(m_moments->mutex);
        for (const auto& url : urls) {
            const auto document =
                m_server.firstHit("/popup.html?t=" + url.substr(url.find("?t=") + 3));
            const auto sent = m_moments->closeSent.find(url);
            const auto target = m_targetOf.find(url);
            const auto ended =
                target != m_targetOf.end() ? m_goneAt.find(target->second) : m_goneAt.end();
            if (!document || ended == m_goneAt.end() || sent == m_moments->closeSent.end()) {
                ++cell.missed;
                continue;
            }
            cell.toClose.push_back(ms(sent->second - *document));
            cell.toGone.push_back(ms(ended->second - *document));
            cell.byPlace[position(cell, urls, url)].push_back(cell.toGone.back());
        }
    }

private:
    veltrax::test::PageServer& m_server;
    veltrax::test::TestBrowser m_browser;
    veltrax::test::DevToolsUser m_user;
    std::string m_launcher;
    std::string m_session;
    std::shared_ptr<Moments> m_moments = std::make_shared<Moments>();
    std::unique_ptr<VeltraxThread> m_veltrax;
    std::vector<std::string> m_pending;
    std::size_t m_nextPending = 0;
    std::map<std::string, std::string> m_targetOf;
    std::map<std::string, Clock::time_point> m_goneAt;
};

// One cell per link: `popups` pop-ups in rounds of `burst`, the links taking
// turns round by round (each round's order shifted by one).
std::vector<Cell> runCells(const std::vector<Link*>& links, veltrax::test::PageServer& server,
                           const std::string& strategy, int popups, int burst, bool asTabs,
                           std::mt19937& random) {
    std::vector<Cell> cells(links.size());
    std::vector<std::vector<std::string>> urls(links.size());
    for (std::size_t l = 0; l < links.size(); ++l) {
        Cell& cell = cells[l];
        cell.link = links[l]->kind;
        cell.browser = links[l]->browser;
        cell.strategy = links[l]->kind == "DevTools" ? "hold" : strategy;
        cell.burst = burst;
        cell.popups = popups;
        cell.load = loadAverage();
        cell.fromMs = wallNow();
    }
    const int rounds = (popups + burst - 1) / burst;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < links.size(); ++turn) {
            const std::size_t l = (turn + static_cast<std::size_t>(round)) % links.size();
            std::string script;
            std::vector<std::string> batch;
            for (int i = 0; i < burst && round * burst + i < popups; ++i) {
                const std::string token = cells[l].link + "-" + cells[l].browser + "-" + strategy +
                                          "-" + std::to_string(burst) + "-" +
                                          std::to_string(round * burst + i) + "-" +
                                          std::to_string(Clock::now().time_since_epoch().count());
                batch.push_back(server.url("/popup.html") + "?t=" + token);
                script += "window.open('" + batch.back() + "', '_blank'" +
                          (asTabs ? "" : ", 'width=300,height=200'") + ");";
            }
            links[l]->open(script + "true");
            urls[l].insert(urls[l].end(), batch.begin(), batch.end());
            const auto deadline = Clock::now() + 10s;
            while (!links[l]->settled(batch) && Clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
            }
            // Not in step with the scan timer.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 200)(random)));
        }
    }
    // A script that was to run has by now.
    std::this_thread::sleep_for(1s);
    for (std::size_t l = 0; l < links.size(); ++l) {
        cells[l].toMs = wallNow();
        cells[l].popups = static_cast<int>(urls[l].size());
    }
    for (std::size_t l = 0; l < links.size(); ++l) {
        cells[l].urls = std::move(urls[l]);
    }
    return cells;
}

// "p50 / p99" of the samples, or "-".
std::string pair(const std::vector<double>& values) {
    if (values.empty()) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f / %.1f", percentile(values, 0.5),
                  percentile(values, 0.99));
    return text;
}

struct Options {
    int popups = 100;
    int burst = 10;
    std::vector<std::string> browsers = {"chromium", "firefox"};
    std::vector<std::string> strategies = {"hold"};
    std::vector<std::string> links = {"extension", "cdp"};
    bool asTabs = false;
    int idle = 0;
    int idleTabs = 10;
};

// The options, or the exit status when the command line was not one to run.
std::optional<int> parse(int argc, char** argv, Options& options) {
    const auto refuse = [](const std::string& why) {
        std::fprintf(stderr, "veltrax_extension_bench: %s\n\n%s", why.c_str(), kUsage);
        return 2;
    };
    const auto count = [](const std::string& value, int least) -> std::optional<int> {
        if (value.empty() || value.size() > 6 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const int n = std::stoi(value);
        return n >= least ? std::optional(n) : std::nullopt;
    };
    const auto names =
        [](const std::string& value,
           const std::set<std::string>& known) -> std::optional<std::vector<std::string>> {
        auto list = split(value);
        if (list.empty() || !std::all_of(list.begin(), list.end(),
                                         [&](const auto& n) { return known.count(n) > 0; })) {
            return std::nullopt;
        }
        return list;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::printf("%s", kUsage);
            return 0;
        }
        const std::set<std::string> known = {"--popups", "--burst", "--browsers", "--strategies",
                                             "--link",   "--open",  "--idle",     "--idle-tabs"};
        if (known.count(name) == 0) {
            return refuse("unknown option " + name);
        }
        if (i + 1 >= argc) {
            return refuse(name + " wants a value");
        }
        const std::string value = argv[++i];
        bool good = true;
        if (name == "--popups" || name == "--burst" || name == "--idle-tabs") {
            const auto n = count(value, 1);
            good = n.has_value();
            (name == "--popups"  ? options.popups
             : name == "--burst" ? options.burst
                                 : options.idleTabs) = n.value_or(0);
        } else if (name == "--idle") {
            const auto n = count(value, 0);
            // Below 20 s, a clock tick of the browser's own noise is most of what is measured.
            good = n.has_value() && (*n == 0 || *n >= 20);
            options.idle = n.value_or(0);
        } else if (name == "--browsers") {
            const auto list = names(value, {"chromium", "firefox"});
            good = list.has_value();
            options.browsers = list.value_or(std::vector<std::string>{});
        } else if (name == "--strategies") {
            const auto list = names(value, {"hold", "close"});
            good = list.has_value();
            options.strategies = list.value_or(std::vector<std::string>{});
        } else if (name == "--open") {
            good = value == "windows" || value == "tabs";
            options.asTabs = value == "tabs";
        } else if (name == "--link") {
            const auto list = names(value, {"extension", "cdp"});
            good = list.has_value();
            options.links = list.value_or(std::vector<std::string>{});
        }
        if (!good) {
            std::string why = "not a value for " + name;
            why += ": " + value;
            return refuse(why);
        }
    }
    return std::nullopt;
}

int run(int argc, char** argv) {
    Options options;
    if (const auto status = parse(argc, argv, options)) {
        return *status;
    }
    std::vector<int> sizes = {1};
    if (options.burst > 1) {
        sizes.push_back(options.burst);
    }

    veltrax::test::TempFolder folder;
    veltrax::test::PageServer server;
    server.add("/popup.html", "text/html", kPopup);
    server.add("/beacon", "text/plain", "ok");
    server.add("/launcher.html", "text/html", "<!doctype html><title>Launcher</title>Launcher");
    server.add("/tab.html", "text/html", "<!doctype html><title>Tab</title>An open tab.");

    std::printf("load average at the start: %s\n", loadAverage().c_str());
    std::fflush(stdout);
    // Every browser runs from the start: each link's pop-ups take turns with the others'.
    std::vector<std::unique_ptr<ExtensionLink>> extensions;
    const bool viaExtension =
        std::find(options.links.begin(), options.links.end(), "extension") != options.links.end();
    for (const auto& name : viaExtension ? options.browsers : std::vector<std::string>{}) {
        extensions.push_back(std::make_unique<ExtensionLink>(
            name == "firefox" ? BrowserKind::Firefox : BrowserKind::Chromium, server,
            folder.path().string() + "/" + name));
        if (!extensions.back()->start()) {
            std::fprintf(stderr, "%s did not start\n", name.c_str());
            return 1;
        }
    }
    std::unique_ptr<DevToolsLink> devtools;
    if (std::find(options.links.begin(), options.links.end(), "cdp") != options.links.end()) {
        devtools = std::make_unique<DevToolsLink>(server, folder.path().string() + "/devtools");
        if (!devtools->start()) {
            std::fprintf(stderr, "the DevTools browser did not start\n");
            return 1;
        }
    }
    // Their own start-up work is not what is measured.
    std::this_thread::sleep_for(3s);

    std::mt19937 random(12345);
    std::vector<Cell> cells;
    for (const auto& strategy : options.strategies) {
        std::vector<Link*> links;
        links.reserve(extensions.size() + 1);
        for (auto& link : extensions) {
            links.push_back(link.get());
        }
        // Over DevTools, Veltrax always holds: it is the comparison.
        if (devtools && strategy == "hold") {
            links.push_back(devtools.get());
        }
        for (Link* link : links) {
            if (!link->startVeltrax(strategy)) {
                std::fprintf(stderr, "%s %s did not link to Veltrax\n", link->kind.c_str(),
                             link->browser.c_str());
                return 1;
            }
        }
        std::vector<std::vector<Cell>> bySize;
        for (const int size : sizes) {
            std::fprintf(stderr, "%s, bursts of %d...\n", strategy.c_str(), size);
            bySize.push_back(
                runCells(links, server, strategy, options.popups, size, options.asTabs, random));
        }
        for (Link* link : links) {
            link->stopVeltrax();
        }
        for (auto& sized : bySize) {
            for (std::size_t l = 0; l < links.size(); ++l) {
                const auto urls = sized[l].urls;
                links[l]->measure(sized[l], urls);
                cells.push_back(std::move(sized[l]));
            }
        }
    }
    std::vector<std::string> versions;
    versions.reserve(extensions.size() + 1);
    for (auto& link : extensions) {
        versions.push_back(link->version + " (through the extension)");
    }
    if (devtools) {
        versions.push_back(devtools->version + " (over DevTools)");
    }
    std::vector<std::string> idleLines;
    for (auto& link : extensions) {
        if (options.idle == 0) {
            break;
        }
        std::fprintf(stderr, "%s, idle...\n", link->browser.c_str());
        const auto idle = link->idle(options.idle, options.idleTabs);
        char line[256];
        std::snprintf(
            line, sizeof line,
            "%-9s idle, %d tabs, 100 ms, %d s: Veltrax %.3f %%, bridge %.3f %%, "
            "browser %.2f %% with Veltrax, %.2f %% without (the mean of before and after)",
            link->browser.c_str(), options.idleTabs, options.idle, idle.veltrax, idle.bridge,
            idle.browserWith, idle.browserWithout);
        idleLines.emplace_back(line);
    }

    std::printf("browsers:");
    for (const auto& version : versions) {
        std::printf(" %s;", version.c_str());
    }
    std::printf("\npop-ups opened as %s\n", options.asTabs ? "tabs" : "windows of their own");
    std::printf("load average at the end: %s\n\n", loadAverage().c_str());
    // served: our server asked for the pop-up's page; gone: the browser told
    // the tab gone; x DevTools: p50 and p90 against the same burst over DevTools.
    std::printf("%-9s %-8s %-8s %5s %6s %4s %6s %17s %25s %13s %s\n", "link", "browser", "strategy",
                "burst", "popups", "ran", "missed", "->close sent", "->gone p50/p90/p99",
                "x DevTools", "load");
    for (const auto& c : cells) {
        const Cell* reference = nullptr;
        for (const auto& other : cells) {
            if (other.link == "DevTools" && other.burst == c.burst) {
                reference = &other;
            }
        }
        char ratio[64] = "";
        if (reference != nullptr && reference != &c && !reference->toGone.empty() &&
            !c.toGone.empty()) {
            std::snprintf(ratio, sizeof ratio, "%.2f / %.2f",
                          percentile(c.toGone, 0.5) / percentile(reference->toGone, 0.5),
                          percentile(c.toGone, 0.9) / percentile(reference->toGone, 0.9));
        }
        char gone[64];
        std::snprintf(gone, sizeof gone, "%.1f / %.1f / %.1f", percentile(c.toGone, 0.5),
                      percentile(c.toGone, 0.9), percentile(c.toGone, 0.99));
        std::printf("%-9s %-8s %-8s %5d %6d %4d %6d %17s %25s %13s %s\n", c.link.c_str(),
                    c.browser.c_str(), c.strategy.c_str(), c.burst, c.popups, c.ran, c.missed,
                    pair(c.toClose).c_str(), gone, ratio, c.load.c_str());
    }

    // Each hop through the extension, p50 / p99, per cell.
    std::vector<const Cell*> stamped;
    for (const auto& c : cells) {
        if (c.link == "extension") {
            stamped.push_back(&c);
        }
    }
    if (!stamped.empty()) {
        std::printf("\n%-30s", "hop (ms, p50 / p99)");
        for (const Cell* c : stamped) {
            const std::string head =
                c->browser + " " + c->strategy + " x" + std::to_string(c->burst);
            std::printf(" %19s", head.c_str());
        }
        std::printf("\n");
        for (int hop = 0; hop < kHopCount; ++hop) {
            std::printf("%-30s", kHopNames[hop]);
            for (const Cell* c : stamped) {
                std::printf(" %19s", pair(c->hops[hop]).c_str());
            }
            std::printf("\n");
        }
        std::printf("%-30s", "served -> gone");
        for (const Cell* c : stamped) {
            std::printf(" %19s", pair(c->toGone).c_str());
        }
        std::printf("\n");
    }
    for (const Cell* c : stamped) {
        std::printf(
            "%s %s x%d: %.2f frames per pop-up from the browser, of messages:", c->browser.c_str(),
            c->strategy.c_str(), c->burst, static_cast<double>(c->frames) / c->popups);
        for (const auto& [type, n] : c->messages) {
            std::printf(" %s %.2f", type.c_str(), static_cast<double>(n) / c->popups);
        }
        std::printf("\n");
    }
    for (const auto& c : cells) {
        if (c.burst < 2) {
            continue;
        }
        std::printf("%s %s x%d, served -> gone p50 by place in the burst:", c.link.c_str(),
                    c.browser.c_str(), c.burst);
        for (const auto& [place, values] : c.byPlace) {
            std::printf(" %.0f", percentile(values, 0.5));
        }
        std::printf("\n");
    }
    for (const auto& line : idleLines) {
        std::printf("%s\n", line.c_str());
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
