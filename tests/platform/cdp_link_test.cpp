// The browser adapter against a DevTools server of the test's own that
// misbehaves in every way the link can, under a real Qt event loop: the
// program must never crash, never hold the event loop, stay within its
// memory, and pick up a good server afterwards.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <fstream>

#include <poll.h>

#include <gtest/gtest.h>

#include "engine/extra_pass.h"
#include "engine/task_list_check.h"
#include "platform/cdp/cdp_browser.h"
#include "platform/cdp/websocket_transport.h"
#include "platform/qt/qt_socket_watch.h"
#include "support/engine_world.h"
#include "support/scripted_devtools.h"

namespace veltrax::platform::cdp {
namespace {

using Mode = test::ScriptedDevTools::Mode;

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

class ExtraPasses final : public BrowserEvents {
public:
    explicit ExtraPasses(EngineContext& ctx) : m_ctx(ctx) {}
    void windowsChanged() override { requestExtraPass(m_ctx); }
    void linkChanged(const BrowserLink& link) override { links.push_back(link.state); }
    std::vector<BrowserLink::State> links;

private:
    EngineContext& m_ctx;
};

// Watches with Qt and measures how long each handler holds the loop.
class TimedWatch final : public SocketWatch {
public:
    void watch(NativeSocket socket, bool writable, std::function<void()> ready) override {
        m_qt.watch(socket, writable, [this, ready = std::move(ready)] { held.time(ready); });
    }
    struct Held {
        void time(const std::function<void()>& handler) {
            QElapsedTimer clock;
            clock.start();
            handler();
            longestMs = std::max(longestMs, clock.elapsed());
        }
        qint64 longestMs = 0;
    } held;

private:
    qt::QtSocketWatch m_qt;
};

// The program's event loop in small: the scan timer, the watched socket, and
// a probe that measures how late the loop answers.
struct Loop {
    explicit Loop(const std::string& address)
        : browser(*webSocketFactoryFromAddress(address), address, &watch) {
        browser.setEvents(&news);
        QObject::connect(&tick, &QTimer::timeout,
                         [this] { watch.held.time([this] { TaskListCheck(ctx); }); });
        QObject::connect(&probe, &QTimer::timeout, [this] {
            const auto gap = sinceProbe.restart();
            longestGapMs = std::max(longestGapMs, gap);
        });
    }

    // Runs the loop for `ms`, or until `done` says so.
    void run(int ms, const std::function<bool()>& done = nullptr) {
        tick.start(100);
        probe.start(5);
        sinceProbe.start();
        longestGapMs = 0;
        watch.held.longestMs = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && !(done && done())) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        tick.stop();
        probe.stop();
    }

    int windows() {
        auto walked = ctx.shell.createCollection();
        if (!walked) {
            return -1;
        }
        auto list = (*walked)->walk();
        return list ? static_cast<int>(list->size()) : -1;
    }

    TimedWatch watch;
    CdpBrowser browser;
    test::EngineWorld world;
    EngineContext ctx{world.state, world.log,          world.runtime,
                      browser,     world.ctx.controls, world.indicator};
    ExtraPasses news{ctx};
    QTimer tick;
    QTimer probe;
    QElapsedTimer sinceProbe;
    qint64 longestGapMs = 0;
};

class CdpLinkTest : public ::testing::TestWithParam<Mode> {};

TEST_P(CdpLinkTest, MisbehavingBrowserNeverHoldsTheLoopAndAGoodOneIsPickedUpLater) {
    test::ScriptedDevTools server(GetParam(), 4);
    Loop loop(server.address());
    const long before = residentKb();
    loop.run(2500);
    // No handler of ours holds the loop for 50 ms; the probe, ticking every
    // 5 ms, also sees the machine's own delays, so it gets some room.
    EXPECT_LT(loop.watch.held.longestMs, 50) << "the event loop was held";
    EXPECT_LT(loop.longestGapMs, 150) << "the event loop was held";
    EXPECT_LT(residentKb() - before, 64 * 1024) << "memory grew without bound";
    EXPECT_EQ(loop.world.state.CurrentBlocked, 0);
    EXPECT_FALSE(loop.browser.ready());
    ASSERT_FALSE(loop.news.links.empty());
    EXPECT_EQ(loop.news.links.front(), BrowserLink::State::NoBrowser);

    server.setMode(Mode::Good);
    loop.run(5000, [&] { return loop.browser.ready() && loop.world.state.CurrentBlocked >= 2; });
    EXPECT_TRUE(loop.browser.ready());
    EXPECT_EQ(loop.news.links.back(), BrowserLink::State::Connected);
    // Windows 1 and 3 were opened by window 0: both are closed.
    EXPECT_EQ(loop.world.state.CurrentBlocked, 2);
    EXPECT_LT(loop.watch.held.longestMs, 50);
}

INSTANTIATE_TEST_SUITE_P(Every, CdpLinkTest,
                         ::testing::Values(Mode::Silent, Mode::Garbage, Mode::WrongIds, Mode::Huge,
                                           Mode::MidMessage));

TEST(CdpLinkLoadTest, FiveThousandWindowsAndAFloodOfUnaskedAnswersStayCheap) {
    test::ScriptedDevTools server(Mode::FloodIds, 5000);
    Loop loop(server.address());
    // The user's own windows (even numbers) stay; the snapshot spares nothing else.
    loop.run(8000, [&] { return loop.world.state.CurrentBlocked >= 2500; });
    EXPECT_EQ(loop.world.state.CurrentBlocked, 2500);
    const long before = residentKb();
    loop.run(3000);
    EXPECT_LT(residentKb() - before, 32 * 1024) << "answers nobody asked for are being kept";
    EXPECT_EQ(loop.windows(), 2500);
}

// The event loop of a machine so busy that a second passes between two of
// its turns, with the clock the adapter reads.
class SlowLoop final : public SocketWatch {
public:
    void watch(NativeSocket socket, bool writable, std::function<void()> ready) override {
        m_socket = socket;
        m_writable = writable;
        m_ready = std::move(ready);
    }
    // Waits for the socket (in real time), lets the adapter handle it, and a second passes.
    void turn() {
        pollfd entry{static_cast<int>(m_socket),
                     static_cast<short>(POLLIN | (m_writable ? POLLOUT : 0)), 0};
        if (m_socket != kNoSocket && ::poll(&entry, 1, 2000) > 0 && m_ready) {
            auto ready = m_ready;
            ready();
        }
        nowMs += 1000;
    }
    std::int64_t nowMs = 1'000'000;

private:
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
    SlowLoop loop;
    CdpOptions options;
    options.clockMs = [&loop] { return loop.nowMs; };
    CdpBrowser browser(*webSocketFactoryFromAddress(server.address()), server.address(), &loop,
                       options);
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

}  // namespace
}  // namespace veltrax::platform::cdp

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
