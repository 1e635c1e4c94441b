// veltrax-browser's relay between one client and a browser, with a fake
// browser on a pair of pipes and real clients on a Unix socket, all in this
// thread: every step is a turn of the relay, so nothing here waits on time.
#include "tools/browser/devtools_proxy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/other_user.h"
#include "support/temp_folder.h"
#include "tools/browser/nul_framer.h"

namespace veltrax::browser {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;

// Splits what arrived into messages, keeping an unfinished one for later.
std::vector<std::string> split(std::string& bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
        out.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    bytes.erase(0, start);
    return out;
}

// Reads what is there now; false when the peer has closed.
bool readNow(int fd, std::string& into) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<std::size_t>(got));
        } else {
            return got < 0 && errno == EAGAIN;
        }
    }
}

// Writes as much of `bytes` from `at` as fits now; false when the peer has closed.
bool writeNow(int fd, const std::string& bytes, std::size_t& at) {
    while (at < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent > 0) {
            at += static_cast<std::size_t>(sent);
        } else {
            return sent < 0 && errno == EAGAIN;
        }
    }
    return true;
}

std::string call(long long id, const std::string& method, const Json& params = Json::object()) {
    return Json({{"id", id}, {"method", method}, {"params", params}}).dump() + '\0';
}

class DevToolsProxyTest : public ::testing::Test {
protected:
    DevToolsProxyTest() {
        ::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(::pipe2(m_toBrowser, O_CLOEXEC | O_NONBLOCK), 0);
        EXPECT_EQ(::pipe2(m_fromBrowser, O_CLOEXEC | O_NONBLOCK), 0);
        m_address.sun_family = AF_UNIX;
        const std::string path = m_folder.file("browser.sock");
        std::strncpy(m_address.sun_path, path.c_str(), sizeof m_address.sun_path - 1);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address), 0);
        EXPECT_EQ(::listen(m_listener, 8), 0);
    }
    ~DevToolsProxyTest() override {
        m_proxy.reset();
        for (const int fd : m_clients) {
            ::close(fd);
        }
        for (const int fd :
             {m_listener, m_toBrowser[0], m_toBrowser[1], m_fromBrowser[0], m_fromBrowser[1]}) {
            ::close(fd);
        }
    }

    DevToolsProxy& proxy(ProxyLimits limits = {}, uid_t user = ::geteuid()) {
        if (!m_proxy) {
            m_proxy = std::make_unique<DevToolsProxy>(m_listener, m_toBrowser[1], m_fromBrowser[0],
                                                      user, limits, [this] { return m_now; });
        }
        return *m_proxy;
    }
    void turns(int count = 4) {
        for (int i = 0; i < count; ++i) {
            proxy().turn(0);
        }
    }

    int connectClient() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address), 0);
        m_clients.push_back(fd);
        turns();
        return fd;
    }
    void send(int client, const std::string& bytes) {
        std::size_t at = 0;
        EXPECT_TRUE(writeNow(client, bytes, at));
        EXPECT_EQ(at, bytes.size());
        turns();
    }
    // What the client has been sent, as messages; `open` tells whether it is still connected.
    std::vector<Json> clientGets(int client, bool* open = nullptr) {
        turns();
        std::string& bytes = m_clientBytes[client];
        const bool still = readNow(client, bytes);
        if (open != nullptr) {
            *open = still;
        }
        std::vector<Json> out;
        for (const auto& message : split(bytes)) {
            out.push_back(Json::parse(message, nullptr, false));
        }
        return out;
    }

    // The fake browser: what it was sent, and what it says.
    std::vector<Json> browserGets() {
        turns();
        readNow(m_toBrowser[0], m_browserBytes);
        std::vector<Json> out;
        for (const auto& message : split(m_browserBytes)) {
            out.push_back(Json::parse(message, nullptr, false));
        }
        return out;
    }
    void browserSays(const std::string& message) {
        const std::string bytes = message + '\0';
        std::size_t at = 0;
        for (int i = 0; i < 100000 && at < bytes.size(); ++i) {
            const ssize_t wrote = ::write(m_fromBrowser[1], bytes.data() + at, bytes.size() - at);
            ASSERT_TRUE(wrote > 0 || errno == EAGAIN);
            at += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
            turns(1);
        }
        ASSERT_EQ(at, bytes.size()) << "the relay stopped reading the browser";
        turns();
    }
    // The browser's id for the one call it was sent.
    long long onlyCall(const std::string& method) {
        const auto calls = browserGets();
        EXPECT_EQ(calls.size(), 1U);
        if (calls.size() != 1 || calls[0].value("method", "") != method) {
            ADD_FAILURE() << "the browser was not sent " << method;
            return -1;
        }
        return calls[0]["id"].get<long long>();
    }

    test::TempFolder m_folder;
    sockaddr_un m_address{};
    int m_listener = -1;
    int m_toBrowser[2] = {-1, -1};
    int m_fromBrowser[2] = {-1, -1};
    // The relay's clock: it moves only when a test moves it.
    std::chrono::steady_clock::time_point m_now;
    std::unique_ptr<DevToolsProxy> m_proxy;
    std::vector<int> m_clients;
    std::map<int, std::string> m_clientBytes;
    std::string m_browserBytes;
};

TEST_F(DevToolsProxyTest, CallsTravelUnderIdsOfTheProxyAndAnswersComeBackUnderTheClients) {
    proxy();
    const int client = connectClient();
    send(client, call(7, "Target.getTargets"));
    const long long id = onlyCall("Target.getTargets");
    browserSays(R"({"id":)" + std::to_string(id) + R"(,"result":{"targetInfos":[]}})");
    browserSays(R"({"method":"Target.targetCreated","params":{"targetInfo":{}}})");
    // An answer laid out otherwise than Chromium does still finds its call.
    send(client, call(1'000'000'000'000, "Browser.getVersion"));
    const long long other = onlyCall("Browser.getVersion");
    browserSays(R"({"result":{"product":"x"},"id":)" + std::to_string(other) + "}");

    const auto got = clientGets(client);
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0], Json::parse(R"({"id":7,"result":{"targetInfos":[]}})"));
    EXPECT_EQ(got[1].value("method", ""), "Target.targetCreated");
    EXPECT_EQ(got[2], Json::parse(R"({"id":1000000000000,"result":{"product":"x"}})"));
    // An answer to no call of this client is nobody's.
    browserSays(R"({"id":)" + std::to_string(id) + R"(,"result":{}})");
    EXPECT_TRUE(clientGets(client).empty());
}

TEST_F(DevToolsProxyTest, ADepartedClientLeavesNothingBehindForTheNext) {
    proxy();
    const int first = connectClient();
    send(first, call(1, "Target.attachToTarget", {{"targetId", "T1"}, {"flatten", true}}) +
                    call(2, "Target.setDiscoverTargets", {{"discover", true}}) +
                    call(3, "Target.setAutoAttach",
                         {{"autoAttach", true}, {"waitForDebuggerOnStart", true}}) +
                    call(4, "Runtime.evaluate", {{"expression", "1"}}));
    const auto calls = browserGets();
    ASSERT_EQ(calls.size(), 4U);
    browserSays(R"({"id":)" + calls[0]["id"].dump() + R"(,"result":{"sessionId":"S1"}})");
    for (const char* event :
         {R"({"method":"Target.attachedToTarget","params":{"sessionId":"S2","targetInfo":{}}})",
          R"({"method":"Target.attachedToTarget","params":{"sessionId":"S3","targetInfo":{}}})",
          R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S3"}})"}) {
        browserSays(event);
    }
    ASSERT_EQ(clientGets(first).size(), 4U);

    ::close(first);
    m_clients.clear();
    std::set<std::string> undone;
    for (const auto& message : browserGets()) {
        undone.insert(message.value("method", "") + " " + message["params"].dump());
    }
    EXPECT_EQ(undone,
              (std::set<std::string>{R"(Target.detachFromTarget {"sessionId":"S1"})",
                                     R"(Target.detachFromTarget {"sessionId":"S2"})",
                                     R"(Target.setDiscoverTargets {"discover":false})",
                                     R"(Target.setAutoAttach {"autoAttach":false,"flatten":true,)"
                                     R"("waitForDebuggerOnStart":false})"}));

    // The departed client's last call is answered late; its id is the next client's first.
    const int next = connectClient();
    send(next, call(4, "Browser.getVersion"));
    const long long nextId = onlyCall("Browser.getVersion");
    browserSays(R"({"id":)" + calls[3]["id"].dump() + R"(,"result":{"stale":true}})");
    browserSays(R"({"id":)" + std::to_string(nextId) + R"(,"result":{"product":"x"}})");
    const auto got = clientGets(next);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0], Json::parse(R"({"id":4,"result":{"product":"x"}})"));
}

TEST_F(DevToolsProxyTest, ASecondClientIsToldWhoHoldsTheBrowserThenClosed) {
    proxy();
    const int holder = connectClient();
    ASSERT_TRUE(proxy().serving());
    std::ifstream comm("/proc/self/comm");
    std::string us;
    std::getline(comm, us);

    const int second = connectClient();
    bool open = true;
    const auto told = clientGets(second, &open);
    EXPECT_FALSE(open);
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0]["heldBy"], Json({{"name", us}, {"pid", ::getpid()}}));
    EXPECT_THAT(
        told[0]["error"].value("message", ""),
        HasSubstr("held by another program: " + us + " (pid " + std::to_string(::getpid()) + ")"));

    // The holder is still served, and the second is never heard by the browser.
    const std::string close = call(9, "Browser.close");
    (void)!::send(second, close.data(), close.size(), MSG_NOSIGNAL);
    send(holder, call(1, "Browser.getVersion"));
    EXPECT_GE(onlyCall("Browser.getVersion"), 0);
}

TEST_F(DevToolsProxyTest, TheNextClientIsServedWhenTheHolderHasJustGone) {
    proxy();
    const int holder = connectClient();
    ::close(holder);
    m_clients.clear();
    // Both in one turn: the holder's going and the next one's coming.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address), 0);
    m_clients.push_back(fd);
    proxy().turn(0);
    send(fd, call(1, "Browser.getVersion"));
    EXPECT_GE(onlyCall("Browser.getVersion"), 0);
    bool open = false;
    EXPECT_TRUE(clientGets(fd, &open).empty());
    EXPECT_TRUE(open);
}

TEST_F(DevToolsProxyTest, AClientOfAnotherUserIsClosedUnserved) {
    proxy({}, ::geteuid() + 1);
    const int client = connectClient();
    EXPECT_FALSE(proxy().serving());
    const std::string version = call(1, "Browser.getVersion");
    (void)!::send(client, version.data(), version.size(), MSG_NOSIGNAL);
    bool open = true;
    EXPECT_TRUE(clientGets(client, &open).empty());
    EXPECT_FALSE(open);
    EXPECT_TRUE(browserGets().empty());
}

// A set-user-ID program of the user's, started by another account, runs as
// the user only in effect: its real user is the other one.
TEST_F(DevToolsProxyTest, AClientStartedByAnotherUserIsClosedUnservedThoughItActsAsTheUser) {
    VELTRAX_NEEDS_OTHER_USER(nobody);
    proxy();
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const std::string version = call(1, "Browser.getVersion");
        const bool ok =
            ::setresuid(nobody.uid, ::geteuid(), ::geteuid()) == 0 &&
            ::connect(s, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) == 0 &&
            ::send(s, version.data(), version.size(), MSG_NOSIGNAL) > 0;
        (void)!::write(ready[1], ok ? "1" : "0", 1);
        char byte = 0;
        (void)!::read(s, &byte, 1);  // until the relay closes it, or the test ends
        ::_exit(0);
    }
    ::close(ready[1]);
    char connected = 0;
    ASSERT_EQ(::read(ready[0], &connected, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(connected, '1');
    turns();
    EXPECT_FALSE(proxy().serving());
    EXPECT_TRUE(browserGets().empty());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(DevToolsProxyTest, ACallNoLongerThanTheLimitPassesAndOneByteMoreDropsItsClient) {
    ProxyLimits limits;
    limits.maxMessage = 4096;
    proxy(limits);
    auto padded = [](long long id, std::size_t size) {
        std::string text = call(id, "Runtime.evaluate", {{"expression", ""}});
        text.pop_back();
        text.insert(text.find(R"("")") + 1, size - text.size(), 'x');
        return text + '\0';
    };
    const int client = connectClient();
    send(client, padded(1, 4096));
    EXPECT_EQ(browserGets().size(), 1U);
    send(client, padded(2, 4097));
    bool open = true;
    clientGets(client, &open);
    EXPECT_FALSE(open);
    EXPECT_TRUE(browserGets().empty());

    // Without its NUL, a message longer than the limit is not waited for either.
    const int next = connectClient();
    const std::string endless = padded(3, 8192);
    send(next, endless.substr(0, 4098));
    clientGets(next, &open);
    EXPECT_FALSE(open);
    EXPECT_TRUE(browserGets().empty());
}

TEST_F(DevToolsProxyTest, ANulInsideACallDropsItsClientRatherThanMakingTwoCalls) {
    proxy();
    const int client = connectClient();
    std::string split = call(1, "Runtime.evaluate", {{"expression", "a;b"}});
    split[split.find(';')] = '\0';
    send(client, call(1, "Browser.getVersion") + split);
    const auto got = browserGets();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].value("method", ""), "Browser.getVersion");
    bool open = true;
    clientGets(client, &open);
    EXPECT_FALSE(open);
    for (const char* notACall :
         {"", "[1]", R"({"id":1})", R"({"method":"A"})", R"({"id":"1","method":"A"})"}) {
        const int other = connectClient();
        send(other, std::string(notACall) + '\0');
        clientGets(other, &open);
        EXPECT_FALSE(open) << notACall;
    }
    EXPECT_TRUE(browserGets().empty());
}

// Small enough that the tests fill them quickly; a turn may still read a
// megabyte, so the bounds hold only if reading stops at the limits.
ProxyLimits smallLimits() {
    ProxyLimits limits;
    limits.maxMessage = 16384;
    limits.maxQueued = 65536;
    return limits;
}

TEST_F(DevToolsProxyTest, AStoppedBrowserHoldsItsClientBackAndLosesNothing) {
    proxy(smallLimits());
    const int client = connectClient();
    std::string calls;
    for (int id = 1; calls.size() < std::size_t{32} << 20; ++id) {
        calls += call(id, "Runtime.evaluate", {{"expression", std::string(1000, 'x')}});
    }
    // The browser reads nothing: what the client sends piles up only as far as
    // the limits, however much its socket holds at once.
    const int plenty = 4 << 20;
    ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &plenty, sizeof plenty);
    std::size_t sent = 0;
    std::size_t most = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(writeNow(client, calls, sent));
        turns(1);
        most = std::max(most, proxy().heldBytes());
    }
    EXPECT_LT(sent, calls.size()) << "the client was never held back";
    EXPECT_LT(most, std::size_t{256} * 1024);
    const std::size_t before = sent;
    turns();
    writeNow(client, calls, sent);
    EXPECT_EQ(sent, before) << "the client is still read";
    EXPECT_EQ(proxy().turn(0).ready, 0) << "the relay spins instead of waiting";
    ASSERT_TRUE(proxy().serving());

    // The browser goes on: every whole call the client sent reaches it, in order.
    const auto whole =
        static_cast<std::size_t>(std::count(calls.begin(), calls.begin() + sent, '\0'));
    std::size_t reached = 0;
    long long last = 0;
    bool inOrder = true;
    for (int i = 0; i < 10000 && reached < whole; ++i) {
        for (const auto& message : browserGets()) {
            inOrder &= message.value("method", "") == "Runtime.evaluate" && message["id"] > last;
            last = message["id"].get<long long>();
            ++reached;
        }
    }
    EXPECT_EQ(reached, whole);
    EXPECT_TRUE(inOrder);
}

TEST_F(DevToolsProxyTest, AClientThatDoesNotReadHoldsTheBrowserBackAndLosesNothing) {
    proxy(smallLimits());
    const int client = connectClient();
    std::string events;
    int count = 0;
    while (events.size() < std::size_t{8} << 20) {
        events += Json({{"method", "Runtime.consoleAPICalled"},
                        {"params", {{"n", ++count}, {"pad", std::string(1000, 'x')}}}})
                      .dump() +
                  '\0';
    }
    ::fcntl(m_fromBrowser[1], F_SETPIPE_SZ, 1 << 20);
    std::size_t written = 0;
    std::size_t most = 0;
    for (int i = 0; i < 200 && written < events.size(); ++i) {
        const ssize_t wrote =
            ::write(m_fromBrowser[1], events.data() + written, events.size() - written);
        written += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
        turns(1);
        most = std::max(most, proxy().heldBytes());
    }
    EXPECT_LT(written, events.size()) << "the browser was never held back";
    EXPECT_LT(most, std::size_t{256} * 1024);
    EXPECT_EQ(proxy().turn(0).ready, 0) << "the relay spins instead of waiting";
    ASSERT_TRUE(proxy().serving());

    const auto whole = static_cast<int>(std::count(events.begin(), events.begin() + written, '\0'));
    int next = 1;
    for (int i = 0; i < 10000 && next <= whole; ++i) {
        for (const auto& event : clientGets(client)) {
            EXPECT_EQ(event["params"].value("n", 0), next++);
        }
    }
    EXPECT_EQ(next - 1, whole);
}

TEST_F(DevToolsProxyTest, ABrowserMessageTooLongToHoldReachesItsCallerWholeAndNoOneElse) {
    proxy(smallLimits());
    const int client = connectClient();
    send(client, call(5, "Page.captureScreenshot"));
    const long long id = onlyCall("Page.captureScreenshot");
    const std::string data(std::size_t{1} << 20, 'x');
    auto answer = [&](long long number) {
        return R"({"id":)" + std::to_string(number) + R"(,"result":{"data":")" + data + "\"}}";
    };
    // Written and read a piece at a time: the relay holds no more than its limits.
    const std::string bytes = answer(id) + '\0';
    std::size_t written = 0;
    std::string received;
    std::size_t most = 0;
    for (int i = 0; i < 100000 && received.size() < bytes.size(); ++i) {
        const ssize_t wrote =
            ::write(m_fromBrowser[1], bytes.data() + written, bytes.size() - written);
        written += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
        turns(1);
        most = std::max(most, proxy().heldBytes());
        readNow(client, received);
    }
    EXPECT_LT(most, std::size_t{256} * 1024);
    ASSERT_EQ(received.size(), answer(5).size() + 1);
    EXPECT_EQ(received, answer(5) + '\0');

    // One for a client that went before it began, or while it came, reaches no one else.
    auto writeAll = [&](const std::string& text) {
        std::size_t at = 0;
        for (int i = 0; i < 100000 && at < text.size(); ++i) {
            const ssize_t wrote = ::write(m_fromBrowser[1], text.data() + at, text.size() - at);
            at += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
            turns(1);
        }
        ASSERT_EQ(at, text.size());
    };
    send(client, call(6, "Page.captureScreenshot"));
    const long long before = onlyCall("Page.captureScreenshot");
    send(client, call(7, "Page.captureScreenshot"));
    const long long during = onlyCall("Page.captureScreenshot");
    const std::string late = answer(during) + '\0';
    // Enough to begin passing it on, not so much that the relay holds the browser back.
    const std::size_t begun = 100000;
    writeAll(late.substr(0, begun));
    ::close(client);
    m_clients.clear();
    turns();
    const int next = connectClient();
    writeAll(late.substr(begun));
    writeAll(answer(before) + '\0');
    browserSays(R"({"method":"Target.targetCreated","params":{}})");
    const auto got = clientGets(next);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].value("method", ""), "Target.targetCreated");
}

TEST(NulFramerTest, MessagesComeOutWholeHoweverTheBytesArrive) {
    const std::string stream = std::string("first") + '\0' + '\0' + "third, longer" + '\0' + "tail";
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        NulFramer framer;
        std::vector<std::string> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            framer.append(std::string_view(stream).substr(at, piece));
            while (const auto message = framer.next()) {
                got.emplace_back(*message);
            }
        }
        EXPECT_EQ(got, (std::vector<std::string>{"first", "", "third, longer"})) << piece;
        EXPECT_EQ(framer.unfinished(), 4U);
        EXPECT_EQ(framer.takeUnfinished(), "tail");
        EXPECT_EQ(framer.unfinished(), 0U);
    }
}

// The browser holds new targets and stopped responses for its client; a
// client that goes, or stops answering, must not leave them (and the pages
// that opened them) frozen.
std::string waitingTarget(const std::string& session, const std::string& target) {
    return R"({"method":"Target.attachedToTarget","params":{"sessionId":")" + session +
           R"(","targetInfo":{"targetId":")" + target +
           R"(","type":"page"},"waitingForDebugger":true}})";
}
std::string pausedResponse(const std::string& session, const std::string& request,
                           const std::string& frame) {
    return R"({"method":"Fetch.requestPaused","params":{"requestId":")" + request +
           R"(","frameId":")" + frame + R"(","responseStatusCode":200},"sessionId":")" + session +
           R"("})";
}
std::string onSession(long long id, const std::string& method, const Json& params,
                      const std::string& session) {
    return Json({{"id", id}, {"method", method}, {"params", params}, {"sessionId", session}})
               .dump() +
           '\0';
}

// What the browser was sent since last asked: each call's method and session.
std::vector<std::string> methodsOf(const std::vector<Json>& calls) {
    std::vector<std::string> out;
    out.reserve(calls.size());
    for (const auto& message : calls) {
        out.push_back(message.value("method", "") + " " + message.value("sessionId", ""));
    }
    return out;
}

TEST_F(DevToolsProxyTest, WhatTheBrowserStillHoldsForADepartedClientRunsOnBeforeItsSessionsGo) {
    ProxyLimits limits;
    limits.releaseHeldMs = std::int64_t{24} * 3600 * 1000;
    proxy(limits);
    const int client = connectClient();
    for (const auto& event : {waitingTarget("S1", "T1"), waitingTarget("S2", "T2"),
                              waitingTarget("S3", "T3"), pausedResponse("S2", "R1", "T2"),
                              pausedResponse("S3", "R2", "T3"), pausedResponse("S4", "R3", "T4")}) {
        browserSays(event);
    }
    // What the client let go, or closed, is not the proxy's to let go.
    send(client, onSession(1, "Runtime.runIfWaitingForDebugger", Json::object(), "S2") +
                     onSession(2, "Runtime.runIfWaitingForDebugger", Json::object(), "S3") +
                     onSession(3, "Fetch.continueRequest", {{"requestId", "R1"}}, "S2") +
                     call(4, "Target.closeTarget", {{"targetId", "T3"}}));
    EXPECT_EQ(browserGets().size(), 4U);
    EXPECT_EQ(proxy().held(), 2U);

    ::close(client);
    m_clients.clear();
    m_browserBytes.clear();
    std::vector<std::string> undone;
    for (const auto& message : browserGets()) {
        undone.push_back(message.value("method", "") + " " + message.value("sessionId", "") + " " +
                         message["params"].dump());
    }
    const auto at = [&](const std::string& text) {
        return std::find(undone.begin(), undone.end(), text) - undone.begin();
    };
    const auto released = at("Runtime.runIfWaitingForDebugger S1 {}");
    const auto continued = at(R"(Fetch.continueRequest S4 {"requestId":"R3"})");
    ASSERT_LT(released, std::ssize(undone)) << ::testing::PrintToString(undone);
    ASSERT_LT(continued, std::ssize(undone)) << ::testing::PrintToString(undone);
    EXPECT_LT(released, at(R"(Target.detachFromTarget  {"sessionId":"S1"})"));
    EXPECT_EQ(std::count_if(undone.begin(), undone.end(),
                            [](const std::string& text) {
                                return text.find("S2") != std::string::npos &&
                                       text.rfind("Target.detachFromTarget", 0) != 0;
                            }),
              0)
        << ::testing::PrintToString(undone);
    EXPECT_EQ(at(R"(Fetch.continueRequest S3 {"requestId":"R2"})"), std::ssize(undone))
        << "a target being closed must not show its document";
    EXPECT_EQ(proxy().held(), 0U);
}

TEST_F(DevToolsProxyTest, WhatAClientLeavesWaitingPastItsTimeRunsOnWhileItStaysConnected) {
    ProxyLimits limits;
    limits.releaseHeldMs = 0;
    proxy(limits);
    const int client = connectClient();
    browserSays(waitingTarget("S1", "T1"));
    browserSays(pausedResponse("S1", "R1", "T1"));
    std::multiset<std::string> sent;
    for (const auto& message : browserGets()) {
        sent.insert(message.value("method", "") + " " + message.value("sessionId", ""));
    }
    EXPECT_EQ(sent, (std::multiset<std::string>{"Runtime.runIfWaitingForDebugger S1",
                                                "Fetch.continueRequest S1"}));
    EXPECT_TRUE(proxy().serving());
    EXPECT_EQ(proxy().held(), 0U);
    EXPECT_EQ(clientGets(client).size(), 2U) << "the client still hears of both";
}

// A client that talks is busy deciding, not stopped: what it holds waits
// for it as long as it keeps talking, and its time counts again from the
// client's last call.
TEST_F(DevToolsProxyTest, WhatATalkingClientHoldsWaitsForItsTimeFromItsLastCall) {
    ProxyLimits limits;
    limits.releaseHeldMs = 1500;
    proxy(limits);
    const int client = connectClient();
    browserSays(pausedResponse("S1", "R1", "T1"));
    for (int i = 0; i < 10; ++i) {
        m_now += std::chrono::milliseconds(1000);
        send(client, call(10 + i, "Browser.getVersion"));
    }
    EXPECT_EQ(proxy().held(), 1U);
    EXPECT_EQ(browserGets().size(), 10U);  // its calls, and nothing let go
    m_now += std::chrono::milliseconds(1499);
    turns();
    EXPECT_EQ(proxy().held(), 1U);
    m_now += std::chrono::milliseconds(1);
    turns();
    EXPECT_EQ(proxy().held(), 0U);
    const auto calls = browserGets();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].value("method", ""), "Fetch.continueRequest");
}

// Veltrax stopped: its link stays connected, but nothing of it is read or
// answered. The pop-up the browser holds for it (and with it the opener,
// still in window.open) and a document stopped at its response run on 1.5
// seconds after each was held, not a moment later, and not before.
TEST_F(DevToolsProxyTest, AStoppedClientFreezesAPopupAndItsOpenerOneAndAHalfSecondsAtMost) {
    using namespace std::chrono_literals;
    proxy();
    connectClient();  // and never read again
    browserSays(waitingTarget("S1", "T1"));
    m_now += 700ms;
    browserSays(pausedResponse("S2", "R1", "T2"));
    m_now += 799ms;
    EXPECT_TRUE(browserGets().empty());
    EXPECT_EQ(proxy().held(), 2U);
    m_now += 1ms;
    EXPECT_EQ(methodsOf(browserGets()),
              std::vector<std::string>{"Runtime.runIfWaitingForDebugger S1"});
    m_now += 699ms;
    EXPECT_TRUE(browserGets().empty());
    m_now += 1ms;
    EXPECT_EQ(methodsOf(browserGets()), std::vector<std::string>{"Fetch.continueRequest S2"});
    EXPECT_EQ(proxy().held(), 0U);
    EXPECT_TRUE(proxy().serving());
}

// However long its caller lets it wait, a turn waits only until the next
// hold falls due, rounded up to the millisecond: it is let go at its
// deadline, not at whatever wake comes next.
TEST_F(DevToolsProxyTest, ATurnWaitsUntilTheNextHoldFallsDueAndNoLonger) {
    using namespace std::chrono_literals;
    // The wait a turn chooses, without waiting it: the stop pipe is ready.
    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::write(stop[1], "s", 1), 1);
    const auto waitChosen = [&](int most) { return proxy().turn(most, stop[0]).waitMs; };

    proxy();
    connectClient();
    EXPECT_EQ(waitChosen(60000), 60000) << "nothing is held";
    EXPECT_EQ(waitChosen(-1), -1);
    browserSays(waitingTarget("S1", "T1"));  // due at 1.5 s
    m_now += 1s;
    browserSays(pausedResponse("S2", "R1", "T2"));  // due at 2.5 s
    m_now += 300ms;
    EXPECT_EQ(waitChosen(60000), 200);
    EXPECT_EQ(waitChosen(-1), 200);
    EXPECT_EQ(waitChosen(150), 150) << "its caller's bound, when nearer";
    m_now += 199500us;
    EXPECT_EQ(waitChosen(60000), 1) << "woken early, it would only wait again";
    EXPECT_TRUE(browserGets().empty());
    m_now += 500us;
    EXPECT_EQ(waitChosen(60000), 0);
    EXPECT_EQ(methodsOf(browserGets()),
              std::vector<std::string>{"Runtime.runIfWaitingForDebugger S1"});
    EXPECT_EQ(waitChosen(60000), 1000);
    m_now += 1h;
    EXPECT_EQ(waitChosen(60000), 0) << "overdue: at once";
    EXPECT_EQ(methodsOf(browserGets()), std::vector<std::string>{"Fetch.continueRequest S2"});
    ::close(stop[0]);
    ::close(stop[1]);
}

// 4,096 targets held for the client at once are kept; one more lets the
// oldest go at once, and one the client let go makes room again.
TEST_F(DevToolsProxyTest, FourThousandNinetySixHoldsAreKeptAndTheNextLetsTheOldestGo) {
    proxy();
    const int client = connectClient();
    std::string events;
    for (int i = 0; i < 4096; ++i) {
        events += waitingTarget("S" + std::to_string(i), "T" + std::to_string(i));
        events.push_back('\0');
    }
    events.pop_back();
    browserSays(events);
    EXPECT_EQ(proxy().held(), 4096U);
    EXPECT_TRUE(browserGets().empty());

    browserSays(waitingTarget("S4096", "T4096"));
    EXPECT_EQ(proxy().held(), 4096U);
    EXPECT_EQ(methodsOf(browserGets()),
              std::vector<std::string>{"Runtime.runIfWaitingForDebugger S0"});

    send(client, onSession(1, "Runtime.runIfWaitingForDebugger", Json::object(), "S1"));
    EXPECT_EQ(methodsOf(browserGets()),
              std::vector<std::string>{"Runtime.runIfWaitingForDebugger S1"});
    browserSays(waitingTarget("S4097", "T4097"));
    EXPECT_EQ(proxy().held(), 4096U);
    EXPECT_TRUE(browserGets().empty());
}

// A browser message is held until it is whole while no more than 4 MiB of it
// has come, and passed on as it comes once more has: one byte decides. Either
// way its caller gets it whole, under its own id.
TEST_F(DevToolsProxyTest, ABrowserMessageIsHeldWholeUpToFourMebibytesAndPassedOnBeyond) {
    proxy();
    const int client = connectClient();
    ::fcntl(m_fromBrowser[1], F_SETPIPE_SZ, 1 << 20);
    const std::size_t limit = std::size_t{4} * 1024 * 1024;
    for (const std::size_t beyond : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(beyond);
        send(client, call(5, "Page.captureScreenshot"));
        const long long id = onlyCall("Page.captureScreenshot");
        const auto answer = [&](long long number) {
            const std::string head =
                R"({"id":)" + std::to_string(number) + R"(,"result":{"data":")";
            const std::string tail = "\"}}";
            std::string text = head;
            text.append(limit + beyond - head.size() - tail.size(), 'x');
            return text + tail;
        };
        const std::string unended = answer(id);
        ASSERT_EQ(unended.size(), limit + beyond);
        // All of it but its NUL, until the relay has read every byte.
        std::string received;
        std::size_t written = 0;
        int unread = 1;
        for (int i = 0; i < 100000 && (written < unended.size() || unread > 0); ++i) {
            const ssize_t wrote =
                ::write(m_fromBrowser[1], unended.data() + written, unended.size() - written);
            written += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
            turns(1);
            readNow(client, received);
            ASSERT_EQ(::ioctl(m_fromBrowser[0], FIONREAD, &unread), 0);
        }
        ASSERT_EQ(written, unended.size());
        ASSERT_EQ(unread, 0);
        turns();
        readNow(client, received);
        if (beyond == 0) {
            EXPECT_TRUE(received.empty()) << "passed on before it was whole";
        } else {
            EXPECT_FALSE(received.empty()) << "held whole beyond the limit";
        }
        browserSays("");
        for (int i = 0; i < 100000 && (received.empty() || received.back() != '\0'); ++i) {
            turns(1);
            readNow(client, received);
        }
        EXPECT_TRUE(received == answer(5) + '\0') << received.size();
    }
}

}  // namespace
}  // namespace veltrax::browser
