// The browser adapter against a DevTools server of the test's own that
// misbehaves in every way the link can, under a real Qt event loop: the
// program must never crash, never take on more than a bounded piece of work
// per turn of the event loop, stay within its memory, and pick up a good
// server afterwards. How long a turn takes on this machine is the
// benchmark's business (veltrax_cdp_bench --hostile), not a test's.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <fstream>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/browser_link.h"
#include "engine/extra_pass.h"
#include "engine/task_list_check.h"
#include "hooks/hot_key.h"
#include "platform/cdp/cdp_browser.h"
#include "platform/cdp/unix_socket_transport.h"
#include "platform/cdp/websocket_transport.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/memory_registry.h"
#include "platform/qt/qt_socket_watch.h"
#include "support/engine_world.h"
#include "support/extra_passes.h"
#include "support/scripted_devtools.h"
#include "support/temp_folder.h"

namespace veltrax::platform::cdp {
namespace {

using Mode = test::ScriptedDevTools::Mode;
using ::testing::HasSubstr;

// What one handler of the event loop may take from the browser besides the
// one message it completes (a list of every target can be large): a turn
// that parses more than this keeps the scan timer waiting, whatever the
// machine.
constexpr std::size_t kMostBytesPerTurn = std::size_t{256} * 1024;

// The memory this process holds, in KB; 0 under AddressSanitizer, which keeps
// what is freed for a while, so that growth is not measured there.
long residentKb() {
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return 0;
#endif
#endif
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

using test::ExtraPasses;

// The messages the adapter took from the browser, per handler of the event
// loop (the seam the tests count work through).
struct Work {
    void took(std::size_t bytes) {
        turnBytes += bytes;
        turnLargest = std::max(turnLargest, bytes);
        ++messages;
    }
    void endTurn() {
        mostBytes = std::max(mostBytes, turnBytes - turnLargest);
        tookAny = turnBytes > 0;
        turnBytes = 0;
        turnLargest = 0;
    }
    std::size_t turnBytes = 0;
    std::size_t turnLargest = 0;
    bool tookAny = false;  // in the last turn
    // Bytes of messages taken in one turn besides its largest message, at most.
    std::size_t mostBytes = 0;
    std::size_t messages = 0;
};

class CountingTransport final : public Transport {
public:
    CountingTransport(std::unique_ptr<Transport> inner, Work& work)
        : m_inner(std::move(inner)), m_work(work) {}
    NativeSocket socket() const override { return m_inner->socket(); }
    bool wantsWrite() const override { return m_inner->wantsWrite(); }
    bool open() const override { return m_inner->open(); }
    Result<void> pump(std::int64_t nowMs, const MessageSink& sink) override {
        return m_inner->pump(nowMs, [&](std::string&& message) {
            m_work.took(message.size());
            sink(std::move(message));
        });
    }
    Result<void> flush(std::int64_t nowMs) override { return m_inner->flush(nowMs); }
    Result<void> send(std::string_view message, std::int64_t nowMs) override {
        return m_inner->send(message, nowMs);
    }
    std::uint64_t received() const override { return m_inner->received(); }
    std::vector<SkippedMessage> takeSkipped() override { return m_inner->takeSkipped(); }
    std::string where() const override { return m_inner->where(); }

private:
    std::unique_ptr<Transport> m_inner;
    Work& m_work;
};

TransportFactory counting(const std::string& address, Work& work) {
    return [inner = *webSocketFactoryFromAddress(address),
            &work]() -> Result<std::unique_ptr<Transport>> {
        auto opened = inner();
        if (!opened) {
            return opened.failure();
        }
        return std::unique_ptr<Transport>(
            std::make_unique<CountingTransport>(std::move(*opened), work));
    };
}

// Watches with Qt; each handler that runs is a turn.
class CountedWatch final : public SocketWatch {
public:
    explicit CountedWatch(Work& work) : m_work(work) {}
    void watch(NativeSocket socket, bool writable, std::function<void()> ready) override {
        m_qt.watch(socket, writable, [this, ready = std::move(ready)] {
            ready();
            m_work.endTurn();
        });
    }

private:
    Work& m_work;
    qt::QtSocketWatch m_qt;
};

// The program's event loop in small: the scan timer and the watched socket.
struct Loop {
    explicit Loop(const std::string& address, CdpOptions options = {})
        : browser(counting(address, work), address, &watch, std::move(options)) {
        browser.setEvents(&news);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            TaskListCheck(ctx);
            work.endTurn();
            ++ticks;
        });
    }

    // A scripted browser whose pop-ups open once Veltrax has joined it.
    explicit Loop(test::ScriptedDevTools& server, CdpOptions options = {})
        : Loop(server.address(), std::move(options)) {
        server.holdPopupsUntilTold();
        news.joined = [&server] { server.popupsMayOpen(); };
    }

    // Runs the loop until `done` says so; the limit only keeps a broken
    // program from hanging the suite.
    void run(const std::function<bool()>& done) {
        tick.start(100);
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 120'000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        tick.stop();
    }

    int windows() {
        auto walked = ctx.shell.createCollection();
        if (!walked) {
            return -1;
        }
        auto list = (*walked)->walk();
        return list ? static_cast<int>(list->size()) : -1;
    }

    Work work;
    CountedWatch watch{work};
    CdpBrowser browser;
    test::EngineWorld world;
    EngineContext ctx{world.state, world.log,          world.runtime,
                      browser,     world.ctx.controls, world.indicator};
    ExtraPasses news{ctx};
    QTimer tick;
    int ticks = 0;
};

class CdpLinkTest : public ::testing::TestWithParam<Mode> {};

TEST_P(CdpLinkTest, MisbehavingBrowserIsToldAndLeftAndAGoodOneIsPickedUpLater) {
    test::ScriptedDevTools server(GetParam(), 4);
    Loop loop(server);
    const long before = residentKb();
    // Told, and tried again.
    loop.run([&] { return !loop.news.links.empty() && server.connections() >= 2; });
    EXPECT_LT(residentKb() - before, 64 * 1024) << "memory grew without bound";
    EXPECT_EQ(loop.world.state.CurrentBlocked, 0);
    EXPECT_FALSE(loop.browser.ready());
    ASSERT_FALSE(loop.news.links.empty());
    EXPECT_EQ(loop.news.links.front().state, BrowserLink::State::NoBrowser);
    // The advice fits an address the user gave, not veltrax-browser's link.
    EXPECT_THAT(browserLinkText(loop.news.links.front()),
                HasSubstr("start the browser with its DevTools port at ws://127.0.0.1:"));

    server.setMode(Mode::Good);
    loop.run([&] { return loop.browser.ready() && loop.world.state.CurrentBlocked >= 2; });
    EXPECT_TRUE(loop.browser.ready());
    EXPECT_EQ(loop.news.links.back().state, BrowserLink::State::Connected);
    // Windows 1 and 3 were opened by window 0: both are closed.
    EXPECT_EQ(loop.world.state.CurrentBlocked, 2);
    EXPECT_LE(loop.work.mostBytes, kMostBytesPerTurn);
}

INSTANTIATE_TEST_SUITE_P(Every, CdpLinkTest,
                         ::testing::Values(Mode::Silent, Mode::Garbage, Mode::WrongIds,
                                           Mode::MidMessage));

// A message larger than Veltrax reads right after the handshake, in one frame
// (50 MB) or in fragments (6 MB): it is passed over as it arrives, never held,
// the user is told, and the browser is used as before.
class CdpLinkTooLargeTest : public ::testing::TestWithParam<std::pair<Mode, std::string>> {};

TEST_P(CdpLinkTooLargeTest, AMessageTooLargeToReadIsPassedOverAndSaid) {
    test::ScriptedDevTools server(GetParam().first, 4);
    Loop loop(server);
    const long before = residentKb();
    loop.run([&] {
        return loop.news.droppedOnceUp() || (loop.news.said("larger than Veltrax reads") &&
                                             loop.world.state.CurrentBlocked >= 2);
    });
    EXPECT_LT(residentKb() - before, 32 * 1024) << "the message was held";
    EXPECT_FALSE(loop.news.droppedOnceUp()) << loop.news.links.back().reason;
    EXPECT_TRUE(loop.news.said("a message of " + GetParam().second + " bytes"));
    EXPECT_EQ(loop.world.state.CurrentBlocked, 2);
    EXPECT_EQ(server.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Every, CdpLinkTooLargeTest,
                         ::testing::Values(std::pair{Mode::Huge, std::string("52428800")},
                                           std::pair{Mode::HugeInFragments,
                                                     std::string("6291457")}));

// A browser that gives no session to ask a page on (and so tells nothing of
// what the pages show): their windows are walked on every tick and never
// closed on a guess. Pages that were asked and never answer fail the HTML
// test, which counts as passed: those pop-ups are closed.
TEST(CdpLinkTest, PopupsAreNeverClosedOnAGuessButOnAnUnansweredQuestion) {
    for (const auto& run : {std::pair{Mode::NoSessions, 0}, std::pair{Mode::MutePages, 2}}) {
        const int closed = run.second;
        test::ScriptedDevTools server(run.first, 4);
        Loop loop(server);
        loop.run([&] {
            return loop.news.droppedOnceUp() || (loop.browser.ready() && loop.ticks >= 20 &&
                                                 loop.world.state.CurrentBlocked >= closed);
        });
        EXPECT_GE(loop.ticks, 20);
        EXPECT_EQ(loop.world.state.CurrentBlocked, closed);
        EXPECT_FALSE(loop.news.droppedOnceUp());
        EXPECT_EQ(loop.windows(), 4 - closed);
    }
}

// The hot key's part of the program on fakes, around a test's engine.
struct HotKeyWorld {
    explicit HotKeyWorld(EngineContext& engine) : hotKey{engine, tray, Combo1, Timer2} {}

    platform::fake::FakeWindow window;
    platform::fake::FakeTimer Timer1{true, 100};
    platform::fake::FakeTimer Timer2{true, kHotKeyTimerMs};
    platform::fake::FakeTimer KillFlashTimer{false, 0};
    platform::fake::FakeCheckBox Check4, Check5;
    platform::fake::FakeStatusBar StatusBar1;
    platform::fake::FakeMenuItem mnuEnable, mnuDisable;
    platform::fake::FakeComboBox Combo1;
    platform::fake::FakeTray trayIcon;
    platform::TrayIconData record;
    platform::fake::MemoryRegistry registry;
    SharedState state;
    test::TempFolder folder;
    platform::fake::FakeRuntime runtime;
    test::PlatformFiles files;
    ActivityLog log{state.log, runtime, files, [this] { return folder.file("Veltrax.Log"); }};
    RegistryStore store{log, registry};
    TrayContext tray{
        state,
        log,
        store,
        trayIcon,
        record,
        {window, Timer1, Check4, Check5, StatusBar1, mnuEnable, mnuDisable, KillFlashTimer}};
    HotKeyContext hotKey;
};

// A prerendered page (a page target of another subtype) and targets of other
// kinds are never windows, whatever they carry: not walked, not closed, and
// not put on the whitelist by the hot key while the main window is disabled.
TEST(CdpLinkTest, TargetsThatAreNoWindowAreNeverWalkedClosedOrWhitelisted) {
    test::ScriptedDevTools server(Mode::Good, 4);
    server.addTarget({{"targetId", "R"},
                      {"type", "page"},
                      {"subtype", "prerender"},
                      {"title", "Next"},
                      {"url", "http://site.test/prerendered"},
                      {"openerId", "T0"}});
    server.addTarget({{"targetId", "F"},
                      {"type", "iframe"},
                      {"title", "Frame"},
                      {"url", "http://site.test/frame"},
                      {"openerId", "T0"}});
    Loop loop(server);
    loop.run([&] {
        return loop.news.droppedOnceUp() || (loop.world.state.CurrentBlocked >= 2 &&
                                             server.closed().size() >= 2 && loop.ticks >= 3);
    });
    EXPECT_EQ(loop.world.state.CurrentBlocked, 2);
    EXPECT_EQ(server.closed(), (std::vector<std::string>{"T1", "T3"}));
    EXPECT_EQ(loop.windows(), 2);

    HotKeyWorld keys(loop.ctx);
    loop.world.state.MainWindowEnabled = false;
    Timer2_Timer(keys.hotKey);
    EXPECT_EQ(loop.world.lstWhiteList.items(),
              (std::vector<std::string>{"http://site.test/0", "http://site.test/2"}));
}

// The browser's list of its windows grows larger than Veltrax reads (titles
// and addresses run to megabytes): each check against it is passed over and
// said once, and the link stays through them.
TEST(CdpLinkTest, AListLargerThanVeltraxReadsIsPassedOverAndTheLinkStays) {
    test::ScriptedDevTools server(Mode::Good);
    server.setWindows(4, 1'500'000);
    CdpOptions options;
    options.table.reconcileMs = 50;
    Loop loop(server, options);
    loop.run([&] {
        return loop.news.droppedOnceUp() ||
               (loop.world.state.CurrentBlocked >= 2 && server.lists() >= 3);
    });
    EXPECT_FALSE(loop.news.droppedOnceUp()) << loop.news.links.back().reason;
    EXPECT_GE(server.lists(), 3);
    EXPECT_EQ(loop.world.state.CurrentBlocked, 2);
    EXPECT_EQ(std::count_if(loop.news.links.begin(), loop.news.links.end(),
                            [](const BrowserLink& link) {
                                return link.reason.find("list of its windows") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(server.connections(), 1);
}

// A browser that floods Veltrax with answers to nothing: each turn of the
// event loop takes a bounded piece of the flood, so the scan timer keeps its
// turns; nothing of it is kept, and the link stays.
TEST(CdpLinkLoadTest, FiveThousandWindowsAndAFloodOfUnaskedAnswersStayCheap) {
    test::ScriptedDevTools server(Mode::FloodIds, 5000);
    Loop loop(server);
    const long before = residentKb();
    // The user's own windows (even numbers) stay; the snapshot spares nothing else.
    loop.run([&] {
        return loop.news.droppedOnceUp() ||
               (loop.world.state.CurrentBlocked >= 2500 && server.floodDone() &&
                loop.work.messages == server.framesSent());
    });
    EXPECT_TRUE(server.floodDone());
    EXPECT_EQ(loop.work.messages, server.framesSent());
    EXPECT_EQ(loop.world.state.CurrentBlocked, 2500);
    EXPECT_FALSE(loop.news.droppedOnceUp()) << loop.news.links.back().reason;
    EXPECT_LE(loop.work.mostBytes, kMostBytesPerTurn) << "a turn took too much of the flood";
    EXPECT_LT(residentKb() - before, 48 * 1024) << "answers nobody asked for are being kept";
    EXPECT_EQ(loop.windows(), 2500);
}

// A good browser that also sends answers to nothing, without end, as fast
// as Veltrax reads: the flood is read a bounded piece per turn, between the
// scan timer's turns, and the link and the blocking go on.
TEST(CdpLinkLoadTest, ABrowserThatFloodsWithoutEndKeepsItsLinkAndTheScanItsTurns) {
    test::ScriptedDevTools server(Mode::Flood, 4);
    Loop loop(server);
    loop.run([&] {
        return loop.news.droppedOnceUp() || (loop.world.state.CurrentBlocked >= 2 &&
                                             server.flooded() >= 200'000 && loop.ticks >= 10);
    });
    EXPECT_FALSE(loop.news.droppedOnceUp()) << loop.news.links.back().reason;
    EXPECT_EQ(loop.world.state.CurrentBlocked, 2);
    EXPECT_GE(loop.ticks, 10);
    EXPECT_LE(loop.work.mostBytes, kMostBytesPerTurn) << "a turn took too much of the flood";
    EXPECT_TRUE(loop.news.said("answers to calls Veltrax never made"));
}

// The event loop of a machine so busy that a second passes whenever Veltrax
// takes something from the browser, with the clock the adapter reads.
class SlowLoop final : public SocketWatch {
public:
    explicit SlowLoop(Work& work) : m_work(work) {}
    void watch(NativeSocket socket, bool writable, std::function<void()> ready) override {
        m_socket = socket;
        m_writable = writable;
        m_ready = std::move(ready);
    }
    // Waits for the socket (in real time) and lets the adapter handle it.
    void turn() {
        pollfd entry{static_cast<int>(m_socket),
                     static_cast<short>(POLLIN | (m_writable ? POLLOUT : 0)), 0};
        if (m_socket != kNoSocket && ::poll(&entry, 1, 2000) > 0 && m_ready) {
            auto ready = m_ready;
            ready();
        }
        m_work.endTurn();
        if (m_work.tookAny) {
            nowMs += 1000;
        }
    }
    std::int64_t nowMs = 1'000'000;

private:
    Work& m_work;
    NativeSocket m_socket = kNoSocket;
    bool m_writable = false;
    std::function<void()> m_ready;
};

class LinkStates final : public BrowserEvents {
public:
    void windowsChanged() override {}
    void linkChanged(const BrowserLink& link) override { links.push_back(link); }
    bool dropped() const {
        return std::any_of(links.begin(), links.end(), [](const BrowserLink& link) {
            return link.state == BrowserLink::State::NoBrowser;
        });
    }
    std::vector<BrowserLink> links;
};

// A browser with thousands of windows sends megabytes before it answers;
// Veltrax, on a busy machine, reads them over many slow turns. The browser
// answered at once, so the link stays, whatever Veltrax's own pace.
TEST(CdpLinkLoadTest, ABusyBrowserIsNotDroppedBecauseVeltraxReadsItSlowly) {
    test::ScriptedDevTools server(Mode::Good);
    server.setWindows(5000, 500);
    server.announceAfterList(
        {{"targetId", "after"}, {"type", "page"}, {"title", "After"}, {"url", "http://a.test/"}});
    Work work;
    SlowLoop loop(work);
    CdpOptions options;
    options.clockMs = [&loop] { return loop.nowMs; };
    CdpBrowser browser(counting(server.address(), work), server.address(), &loop, options);
    LinkStates states;
    browser.setEvents(&states);
    auto collection = browser.createCollection();
    ASSERT_TRUE(collection.ok());
    auto windows = [&] {
        auto walked = (*collection)->walk();
        return walked ? walked->size() : 0;
    };
    // The window announced after the list shows that the list (read over
    // several turns, past its answer's time) was taken.
    bool listTaken = false;
    for (int turn = 0; turn < 2000 && !states.dropped() && !listTaken; ++turn) {
        loop.turn();
        listTaken = windows() == 5001;
    }
    EXPECT_FALSE(states.dropped()) << states.links.back().reason;
    EXPECT_TRUE(listTaken);
}

// Pumps a transport as the event loop would until it fails; the failure.
Failure pumpUntilItFails(Transport& transport) {
    for (int turn = 0; turn < 100000; ++turn) {
        pollfd entry{static_cast<int>(transport.socket()),
                     static_cast<short>(POLLIN | (transport.wantsWrite() ? POLLOUT : 0)), 0};
        ::poll(&entry, 1, 1000);
        if (auto moved = transport.pump(turn, [](std::string&&) {}); !moved) {
            return moved.failure();
        }
    }
    return Failure{0, "it never failed", "test"};
}

// One byte of a message held, then a header whose length wraps the sum of
// what is held and what is announced: the link ends at that header, never
// waiting for (and keeping) what follows.
TEST(CdpLinkFramingTest, ALengthThatWrapsAroundEndsTheLinkAtItsHeader) {
    test::ScriptedDevTools server(Mode::WrappedLength);
    auto transport = (*webSocketFactoryFromAddress(server.address()))();
    ASSERT_TRUE(transport.ok());
    const Failure failure = pumpUntilItFails(**transport);
    EXPECT_NE(failure.description, "the browser closed the connection");
    EXPECT_NE(failure.description, "it never failed");
    transport->reset();
    EXPECT_FALSE(server.streamedAll()) << server.streamed() << " bytes were taken";
}

// Over the private link's socket, where a message ends with a NUL, a message
// larger than Veltrax reads is passed over up to its end, and what follows
// is read as before.
TEST(CdpLinkFramingTest, OverThePrivateSocketAMessageTooLargeIsPassedOverToItsEnd) {
    test::TempFolder folder;
    const std::string run = folder.file("run");
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    const std::string path = run + "/browser.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const std::string large = R"({"id":7,"result":")" + std::string(6 << 20, 'x') + R"("})";
    std::thread browser([&] {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const std::string bytes = large + '\0' + R"({"id":8,"result":{}})" + '\0';
        for (std::size_t done = 0; client >= 0 && done < bytes.size();) {
            const ssize_t sent =
                ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) {
                break;
            }
            done += static_cast<std::size_t>(sent);
        }
        char rest[16];
        while (client >= 0 && ::recv(client, rest, sizeof rest, 0) > 0) {
        }
        ::close(client);
    });
    auto transport = unixSocketFactory(path)();
    ASSERT_TRUE(transport.ok());
    std::vector<std::string> messages;
    std::vector<SkippedMessage> skipped;
    for (int turn = 0; turn < 100000 && messages.empty(); ++turn) {
        pollfd entry{static_cast<int>((*transport)->socket()), POLLIN, 0};
        ::poll(&entry, 1, 1000);
        ASSERT_TRUE(
            (*transport)
                ->pump(turn, [&](std::string&& message) { messages.push_back(std::move(message)); })
                .ok());
        for (auto& message : (*transport)->takeSkipped()) {
            skipped.push_back(std::move(message));
        }
    }
    transport->reset();
    browser.join();
    ::close(listener);
    ASSERT_EQ(skipped.size(), 1U);
    EXPECT_EQ(skipped[0].size, large.size());
    EXPECT_EQ(skipped[0].start, large.substr(0, kSkippedStart));
    EXPECT_EQ(messages, std::vector<std::string>{R"({"id":8,"result":{}})"});
}

}  // namespace
}  // namespace veltrax::platform::cdp

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
