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
    "                               [--idle SECONDS] [--idle-tabs N]\n"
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
    "  --idle SECONDS    also weigh Veltrax, the bridge and the browser sitting idle\n"
    "                    with --idle-tabs tabs and a 100 ms scan timer, over SECONDS\n"
    "                    (at least 20) after a settle of 3 s; 0 skips it (default 0)\n"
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

void addHop(Cell& cell, Hop hop, double from, double to) {
    if (std::isfinite(from) && std::isfinite(to)) {
        cell.hops[hop].push_back(to - from);
    }
}

// Opens the pop-ups of one cell, a burst at a time, from the user's thread;
// `open` runs a script in the opener's page, `settled` says whether the
// given pop-ups are all gone.
template <class Open, class Settled>
void openPopups(const Cell& cell, veltrax::test::PageServer& server, std::vector<std::string>& urls,
                Open open, Settled settled) {
    std::mt19937 random(12345);
    for (int round = 0; round * cell.burst < cell.popups; ++round) {
        std::string script;
        std::vector<std::string> batch;
        for (int i = 0; i < cell.burst && round * cell.burst + i < cell.popups; ++i) {
            const std::string token = cell.link + "-" + cell.browser + "-" + cell.strategy + "-" +
                                      std::to_string(cell.burst) + "-" +
                                      std::to_string(round * cell.burst + i) + "-" +
                                      std::to_string(Clock::now().time_since_epoch().count());
            batch.push_back(server.url("/popup.html") + "?t=" + token);
            script += "window.open('" + batch.back() + "', '_blank', 'width=300,height=200');";
        }
        open(script + "true", batch);
        urls.insert(urls.end(), batch.begin(), batch.end());
        const auto deadline = Clock::now() + 10s;
        while (!settled(batch) && Clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        // Not in step with the scan timer.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 200)(random)));
    }
    // A script that was to run has by now.
    std::this_thread::sleep_for(1s);
}

// Through the extension: one cell of pop-ups, every message stamped.
class ExtensionBench {
public:
    ExtensionBench(veltrax::test::PageServer& server, veltrax::test::ExtensionBrowser& browser,
                   std::string runtime)
        : m_server(server), m_browser(browser), m_runtime(std::move(runtime)) {}

    // The browser as it said hello ("Chromium 156.0.8078.129").
    std::string name;

    Cell run(const std::string& strategy, int popups, int burst) {
        Cell cell;
        cell.link = "extension";
        cell.browser = veltrax::test::browserName(m_browser.kind());
        cell.strategy = strategy;
        cell.burst = burst;
        cell.popups = popups;
        cell.load = loadAverage();
        auto moments = std::make_shared<Moments>();
        std::vector<Heard> heard;

        ext::ExtensionOptions options;
        options.hold = strategy == "hold";
        options.stamps = true;
        options.heard = [&heard](std::string_view message) {
            heard.push_back({wallNow(), std::string(message)});
        };
        options.tabGone = [moments](const std::string& url) {
            std::lock_guard lock(moments->mutex);
            moments->gone.try_emplace(url, Clock::now());
        };
        ext::ExtensionSource* source = nullptr;
        Program program(
            [&](veltrax::platform::SocketWatch& watch) {
                auto made = std::make_unique<ext::ExtensionSource>(
                    m_runtime + "/veltrax/bridge.sock", &watch, options);
                source = made.get();
                return made;
            },
            [moments](const std::string& url) {
                std::lock_guard lock(moments->mutex);
                moments->closeSent.try_emplace(url, Clock::now());
            });
        program.setPoke([source] { source->drain(); });

        // The program starts: the browser links up, its windows go into the first snapshot.
        program.loop([&] { return source->browsers().size() == 1; }, 60s, false);
        if (source->browsers().size() == 1) {
            name = source->browsers().front();
        }
        program.start();

        std::atomic<bool> done{false};
        std::vector<std::string> urls;
        std::thread user([&] {
            openPopups(
                cell, m_server, urls,
                [&](const std::string& script, const std::vector<std::string>& /*batch*/) {
                    m_browser.runScriptInLauncher(script);
                },
                [&](const std::vector<std::string>& batch) {
                    std::lock_guard lock(moments->mutex);
                    return std::all_of(batch.begin(), batch.end(), [&](const auto& url) {
                        return moments->gone.count(url) > 0;
                    });
                });
            done = true;
        });
        program.loop([&] { return done.load(); }, std::chrono::hours(1), true);
        user.join();
        measure(cell, urls, *moments, heard);
        return cell;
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
        for (int n = 0; static_cast<int>(m_browser.pageUrls().size()) < tabs && n < tabs; ++n) {
            m_browser.openTab(m_server.url("/tab.html?n=" + std::to_string(n)));
        }
        Idle out;
        const auto bridgePids = m_browser.bridges();
        const std::set<pid_t> bridges(bridgePids.begin(), bridgePids.end());
        {
            std::this_thread::sleep_for(3s);
            const auto before = veltrax::bench::ProcessTable::read();
            const auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const auto after = veltrax::bench::ProcessTable::read();
            out.browserWithout = veltrax::bench::corePercent(
                after.tree(m_browser.pid(), bridges) - before.tree(m_browser.pid(), bridges),
                ms(Clock::now() - start));
        }
        ext::ExtensionOptions options;
        ext::ExtensionSource* source = nullptr;
        Program program(
            [&](veltrax::platform::SocketWatch& watch) {
                auto made = std::make_unique<ext::ExtensionSource>(
                    m_runtime + "/veltrax/bridge.sock", &watch, options);
                source = made.get();
                return made;
            },
            [](const std::string& /*url*/) {});
        program.setPoke([source] { source->drain(); });
        program.loop([&] { return source->browsers().size() == 1; }, 60s, false);
        program.start();
        program.world.state.ScanIntervalMs = 100;
        program.loop([] { return false; }, 3s, true);
        const auto bridgesNow = m_browser.bridges();
        const std::set<pid_t> linked(bridgesNow.begin(), bridgesNow.end());
        const auto before = veltrax::bench::ProcessTable::read();
        const double cpuBefore = veltrax::bench::threadCpuMs();
        const auto start = Clock::now();
        program.loop([] { return false; }, std::chrono::seconds(seconds), true);
        const double span = ms(Clock::now() - start);
        out.veltrax = 100.0 * (veltrax::bench::threadCpuMs() - cpuBefore) / span;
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
        return out;
    }

private:
    void measure(Cell& cell, const std::vector<std::string>& urls, Moments& moments,
                 const std::vector<Heard>& heard) {
        // What Veltrax read of each tab, with when.
        std::map<std::int64_t, std::vector<std::pair<double, Json>>> reports;
        std::map<std::int64_t, std::pair<double, Json>> gone;
        std::map<std::string, std::int64_t> tabOf;
        for (const auto& h : heard) {
            Json m = Json::parse(h.text, nullptr, false);
            if (!m.is_object() || !m.contains("id") || !m["id"].is_number_integer()) {
                continue;
            }
            const auto id = m["id"].get<std::int64_t>();
            const std::string type = m.value("t", "");
            if (type == "tab") {
                tabOf.try_emplace(m.value("url", ""), id);
                reports[id].emplace_back(h.at, std::move(m));
            } else if (type == "gone") {
                gone.try_emplace(id, h.at, std::move(m));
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

    veltrax::test::PageServer& m_server;
    veltrax::test::ExtensionBrowser& m_browser;
    std::string m_runtime;
};

// Over DevTools, for comparison: a Chromium that Veltrax's DevTools source
// watches (it holds a pop-up's document at its response), with the user on a
// link of its own that opens the pop-ups and sees their targets go.
class DevToolsBench {
public:
    DevToolsBench(veltrax::test::PageServer& server, veltrax::test::TestBrowser& browser)
        : m_server(server), m_browser(browser) {}

    bool start() {
        if (!m_user.connect(m_browser.userLink())) {
            return false;
        }
        m_user.call("Target.setDiscoverTargets", {{"discover", true}});
        const Json version = m_user.call("Browser.getVersion");
        name = version.is_object() ? version.value("product", "Chromium") : "Chromium";
        m_launcher = m_user.openTab(m_server.url("/launcher.html"));
        m_session = m_launcher.empty() ? std::string() : m_user.attach(m_launcher);
        return !m_session.empty();
    }

    std::string name;

    Cell run(int popups, int burst) {
        Cell cell;
        cell.link = "DevTools";
        cell.browser = "Chromium";
        cell.strategy = "hold";
        cell.burst = burst;
        cell.popups = popups;
        cell.load = loadAverage();
        auto moments = std::make_shared<Moments>();
        cdp::CdpBrowser* source = nullptr;
        Program program(
            [&](veltrax::platform::SocketWatch& watch) {
                auto made = std::make_unique<cdp::CdpBrowser>(m_browser.adapterLink(),
                                                              "the benchmark's browser", &watch);
                source = made.get();
                return made;
            },
            [moments](const std::string& url) {
                std::lock_guard lock(moments->mutex);
                moments->closeSent.try_emplace(url, Clock::now());
            });
        program.setPoke([source] { source->drain(); });
        program.loop([&] { return source->ready(); }, 60s, false);
        program.start();

        // The pop-ups' targets in the order they were made, matched to the
        // order the page opened them; and when each went.
        std::vector<std::string> pending;
        std::size_t nextPending = 0;
        std::map<std::string, std::string> targetOf;
        std::map<std::string, Clock::time_point> goneAt;
        (void)m_user.takeEvents();
        std::atomic<bool> done{false};
        std::vector<std::string> urls;
        std::thread user([&] {
            openPopups(
                cell, m_server, urls,
                [&](const std::string& script, const std::vector<std::string>& batch) {
                    pending = batch;
                    nextPending = 0;
                    m_user.send("Runtime.evaluate", {{"expression", script}}, m_session);
                },
                [&](const std::vector<std::string>& batch) {
                    m_user.wait(2ms);
                    for (const auto& event : m_user.takeEvents()) {
                        const std::string method = event.message.value("method", "");
                        const Json params = event.message.value("params", Json::object());
                        const Json info = params.value("targetInfo", Json::object());
                        if (method == "Target.targetCreated" &&
                            info.value("openerId", "") == m_launcher &&
                            info.value("type", "") == "page" && nextPending < pending.size()) {
                            targetOf[pending[nextPending++]] = info.value("targetId", "");
                        } else if (method == "Target.targetDestroyed") {
                            goneAt.try_emplace(params.value("targetId", ""), event.at);
                        }
                    }
                    return std::all_of(batch.begin(), batch.end(), [&](const auto& url) {
                        const auto target = targetOf.find(url);
                        return target != targetOf.end() && goneAt.count(target->second) > 0;
                    });
                });
            done = true;
        });
        program.loop([&] { return done.load(); }, std::chrono::hours(1), true);
        user.join();

        std::lock_guard lock(moments->mutex);
        for (const auto& url : urls) {
            const auto token = url.substr(url.find("?t=") + 3);
            if (m_server.hits("/beacon?t=" + token) > 0) {
                ++cell.ran;
            }
            const auto document = m_server.firstHit("/popup.html?t=" + token);
            const auto sent = moments->closeSent.find(url);
            const auto target = targetOf.find(url);
            const auto ended =
                target != targetOf.end() ? goneAt.find(target->second) : goneAt.end();
            if (!document || ended == goneAt.end() || sent == moments->closeSent.end()) {
                ++cell.missed;
                continue;
            }
            cell.toClose.push_back(ms(sent->second - *document));
            cell.toGone.push_back(ms(ended->second - *document));
        }
        return cell;
    }

private:
    veltrax::test::PageServer& m_server;
    veltrax::test::TestBrowser& m_browser;
    veltrax::test::DevToolsUser m_user;
    std::string m_launcher;
    std::string m_session;
};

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
                                             "--link",   "--idle",  "--idle-tabs"};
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
    std::vector<Cell> cells;
    std::vector<std::string> versions;
    std::vector<std::string> idleLines;
    const bool extension =
        std::find(options.links.begin(), options.links.end(), "extension") != options.links.end();
    for (const auto& name : extension ? options.browsers : std::vector<std::string>{}) {
        const BrowserKind kind = name == "firefox" ? BrowserKind::Firefox : BrowserKind::Chromium;
        const std::string runtime = folder.path().string() + "/" + name + "-run";
        std::vector<std::string> extra;
        if (kind == BrowserKind::Chromium) {
            extra = {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                     "--disable-backgrounding-occluded-windows"};
        }
        veltrax::test::ExtensionBrowser browser(kind, folder.path().string() + "/" + name, runtime,
                                                extra);
        browser.setEnvironment("VELTRAX_BRIDGE_STAMPS", "1");
        if (!browser.start() || !browser.openLauncher(server.url("/launcher.html"))) {
            std::fprintf(stderr, "%s did not start\n", name.c_str());
            return 1;
        }
        ExtensionBench bench(server, browser, runtime);
        for (const auto& strategy : options.strategies) {
            for (const int size : sizes) {
                std::fprintf(stderr, "extension, %s, %s, bursts of %d...\n", name.c_str(),
                             strategy.c_str(), size);
                cells.push_back(bench.run(strategy, options.popups, size));
            }
        }
        versions.push_back(bench.name + " (through the extension)");
        if (options.idle > 0) {
            std::fprintf(stderr, "extension, %s, idle...\n", name.c_str());
            const auto idle = bench.idle(options.idle, options.idleTabs);
            char line[256];
            std::snprintf(line, sizeof line,
                          "%-9s idle, %d tabs, 100 ms, %d s: Veltrax %.3f %%, bridge %.3f %%, "
                          "browser %.2f %% with Veltrax, %.2f %% without",
                          veltrax::test::browserName(kind), options.idleTabs, options.idle,
                          idle.veltrax, idle.bridge, idle.browserWith, idle.browserWithout);
            idleLines.emplace_back(line);
        }
    }
    if (std::find(options.links.begin(), options.links.end(), "cdp") != options.links.end()) {
        veltrax::test::TestBrowser browser(veltrax::test::Link::WebSocket,
                                           folder.path().string() + "/devtools");
        if (!browser.start()) {
            std::fprintf(stderr, "the DevTools browser did not start\n");
            return 1;
        }
        DevToolsBench bench(server, browser);
        if (!bench.start()) {
            std::fprintf(stderr, "cannot reach the DevTools browser\n");
            return 1;
        }
        for (const int size : sizes) {
            std::fprintf(stderr, "DevTools, chromium, bursts of %d...\n", size);
            cells.push_back(bench.run(options.popups, size));
        }
        versions.push_back(bench.name + " (over DevTools)");
    }

    std::printf("browsers:");
    for (const auto& version : versions) {
        std::printf(" %s;", version.c_str());
    }
    std::printf("\nload average at the end: %s\n\n", loadAverage().c_str());
    // served: our server asked for the pop-up's page; gone: the browser told
    // the tab gone; x DevTools: p50 and p90 against the same burst over DevTools.
    std::printf("%-9s %-8s %-8s %5s %6s %4s %6s %17s %25s %13s %s\n", "link", "browser", "strategy",
                "burst", "popups", "ran", "missed", "->close sent", "->gone p50/p90/p99",
                "x DevTools", "load");
    for (const auto& c : cells) {
        const Cell* devtools = nullptr;
        for (const auto& other : cells) {
            if (other.link == "DevTools" && other.burst == c.burst) {
                devtools = &other;
            }
        }
        char ratio[64] = "";
        if (devtools != nullptr && devtools != &c && !devtools->toGone.empty() &&
            !c.toGone.empty()) {
            std::snprintf(ratio, sizeof ratio, "%.2f / %.2f",
                          percentile(c.toGone, 0.5) / percentile(devtools->toGone, 0.5),
                          percentile(c.toGone, 0.9) / percentile(devtools->toGone, 0.9));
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
