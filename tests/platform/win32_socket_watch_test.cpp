// The socket watch on the message loop, with loopback sockets of the test's own.
#include "platform/win32/win32_socket_watch.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/cdp/cdp_browser.h"
#include "platform/cdp/websocket_transport.h"

namespace veltrax::platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the thread's message loop until `done` or the time is up; `each` is
// called between rounds, as other handlers would be.
bool runLoopUntil(const std::function<bool()>& done, int timeoutMs,
                  const std::function<void()>& each = nullptr) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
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
        if (each) {
            each();
        }
    }
    return true;
}

void runLoopFor(int ms) {
    (void)runLoopUntil([] { return false; }, ms);
}

class Winsock {
public:
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
};

// A listening socket on 127.0.0.1 and a port of the system's choosing.
class Listener {
public:
    Listener() : m_socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 4);
        int length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { closesocket(m_socket); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return m_port; }
    SOCKET accept() const { return ::accept(m_socket, nullptr, nullptr); }

    // A client socket that is connecting or connected.
    SOCKET connect(bool blocking) const {
        SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (!blocking) {
            u_long on = 1;
            ioctlsocket(client, FIONBIO, &on);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(m_port));
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return client;
    }

private:
    SOCKET m_socket;
    int m_port = 0;
};

class Win32SocketWatchTest : public ::testing::Test {
protected:
    Winsock winsock;
    Listener listener;
    Win32SocketWatch watch;

    // A connected pair: ours (watched) and the peer's.
    void connectPair(SOCKET& ours, SOCKET& peer) {
        ours = listener.connect(true);
        peer = listener.accept();
        u_long on = 1;
        ioctlsocket(ours, FIONBIO, &on);
    }
};

TEST_F(Win32SocketWatchTest, UnreadDataBringsTheHandlerBackUntilItIsAllReadAndThenNothing) {
    SOCKET ours = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;
    connectPair(ours, peer);
    std::string received;
    int calls = 0;
    // One byte per call, as a handler with a small budget would.
    watch.watch(static_cast<NativeSocket>(ours), false, [&] {
        ++calls;
        char byte = 0;
        if (::recv(ours, &byte, 1, 0) == 1) {
            received += byte;
        }
    });
    ::send(peer, "abcde", 5, 0);
    ASSERT_TRUE(runLoopUntil([&] { return received.size() == 5; }, 5000)) << received;
    EXPECT_EQ(received, "abcde");

    runLoopFor(100);
    const int settled = calls;
    runLoopFor(200);
    EXPECT_EQ(calls, settled) << "called again with nothing to read";

    // New data later is told again.
    ::send(peer, "f", 1, 0);
    ASSERT_TRUE(runLoopUntil([&] { return received.size() == 6; }, 5000));
    watch.watch(kNoSocket, false, nullptr);
    closesocket(ours);
    closesocket(peer);
}

TEST_F(Win32SocketWatchTest, RoomToWriteIsToldOnlyWhileAskedFor) {
    SOCKET ours = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;
    connectPair(ours, peer);
    int calls = 0;
    watch.watch(static_cast<NativeSocket>(ours), false, [&] { ++calls; });
    runLoopFor(150);
    EXPECT_EQ(calls, 0);

    // Asked for, it comes at once and keeps coming, as a poll loop's would;
    // the handler stops asking and the calls stop.
    watch.watch(static_cast<NativeSocket>(ours), true, [&] {
        if (++calls == 3) {
            watch.watch(static_cast<NativeSocket>(ours), false, [&] { ++calls; });
        }
    });
    ASSERT_TRUE(runLoopUntil([&] { return calls >= 3; }, 5000));
    runLoopFor(150);
    EXPECT_EQ(calls, 3);
    watch.watch(kNoSocket, false, nullptr);
    closesocket(ours);
    closesocket(peer);
}

TEST_F(Win32SocketWatchTest, AFinishedConnectAndAPeerThatClosesAreTold) {
    SOCKET ours = listener.connect(false);
    bool connected = false;
    watch.watch(static_cast<NativeSocket>(ours), true, [&] {
        int error = -1;
        int length = sizeof error;
        getsockopt(ours, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        connected = error == 0;
        watch.watch(static_cast<NativeSocket>(ours), false, nullptr);
    });
    ASSERT_TRUE(runLoopUntil([&] { return connected; }, 5000));
    SOCKET peer = listener.accept();

    bool closed = false;
    watch.watch(static_cast<NativeSocket>(ours), false, [&] {
        char buffer[16];
        closed = closed || ::recv(ours, buffer, sizeof buffer, 0) == 0;
    });
    closesocket(peer);
    EXPECT_TRUE(runLoopUntil([&] { return closed; }, 5000));
    watch.watch(kNoSocket, false, nullptr);
    closesocket(ours);
}

// News of a socket the adapter has left must not reach the handler of the next.
TEST_F(Win32SocketWatchTest, ASocketNoLongerWatchedIsNotTold) {
    SOCKET first = INVALID_SOCKET;
    SOCKET firstPeer = INVALID_SOCKET;
    connectPair(first, firstPeer);
    SOCKET second = INVALID_SOCKET;
    SOCKET secondPeer = INVALID_SOCKET;
    connectPair(second, secondPeer);
    int calls = 0;
    watch.watch(static_cast<NativeSocket>(first), false, [&] { ++calls; });
    watch.watch(static_cast<NativeSocket>(second), false, [&] { ++calls; });
    ::send(firstPeer, "x", 1, 0);
    runLoopFor(200);
    EXPECT_EQ(calls, 0);

    watch.watch(kNoSocket, false, nullptr);
    ::send(secondPeer, "y", 1, 0);
    runLoopFor(200);
    EXPECT_EQ(calls, 0);
    for (SOCKET s : {first, firstPeer, second, secondPeer}) {
        closesocket(s);
    }
}

class RecordingEvents final : public BrowserEvents {
public:
    void windowsChanged() override {}
    void linkChanged(const BrowserLink& link) override { links.push_back(link); }
    std::vector<BrowserLink> links;
};

// A browser that takes the connection and then says nothing must cost the
// loop nothing: every walk (a tick of the scan timer) comes back at once, and
// the link is dropped and tried again.
TEST_F(Win32SocketWatchTest, ABrowserThatNeverAnswersNeverHoldsTheLoop) {
    auto factory =
        cdp::webSocketFactoryFromAddress("cdp:http://127.0.0.1:" + std::to_string(listener.port()));
    ASSERT_TRUE(factory);
    cdp::CdpOptions options;
    // Waiting for it would hold the loop ten seconds; half of that is far more
    // than a busy machine adds to a turn that does not wait.
    options.openMs = 10'000;
    cdp::CdpBrowser browser(std::move(*factory), "127.0.0.1", &watch, options);
    RecordingEvents events;
    browser.setEvents(&events);
    auto collection = browser.createCollection();
    ASSERT_TRUE(collection);

    // The listener never accepts: the connection is made and nothing answers.
    auto lastRound = Clock::now();
    auto nextTick = Clock::now();
    Clock::duration longestRound{};
    Clock::duration longestWalk{};
    const bool dropped = runLoopUntil(
        [&] {
            return !events.links.empty() &&
                   events.links.back().reason.find("did not answer") != std::string::npos;
        },
        40'000,
        [&] {
            const auto now = Clock::now();
            longestRound = std::max(longestRound, now - lastRound);
            lastRound = now;
            if (now >= nextTick) {
                nextTick = now + std::chrono::milliseconds(100);
                (void)(*collection)->walk();
                longestWalk = std::max(longestWalk, Clock::now() - now);
            }
        });
    EXPECT_TRUE(dropped);
    ASSERT_FALSE(events.links.empty());
    EXPECT_EQ(events.links.back().state, BrowserLink::State::NoBrowser);
    EXPECT_LT(longestWalk, std::chrono::seconds(5));
    EXPECT_LT(longestRound, std::chrono::seconds(5));
}

}  // namespace
}  // namespace veltrax::platform::win32
