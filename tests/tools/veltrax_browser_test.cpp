// veltrax-browser: the browser it starts answers its own user only.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cdp/cdp_browser.h"
#include "support/devtools_user.h"
#include "support/temp_folder.h"
#include "support/test_browser.h"
#include "tools/browser/browser_finder.h"
#include "tools/page_server.h"

namespace veltrax::browser {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Collects the inode numbers of a process's open sockets by reading the /proc fd links. A link
// reads "socket:[4711]": substr(8, 13 - 9) strips the eight-character prefix and the closing
// bracket, leaving "4711". If the process is gone, opendir fails and the set is empty.
std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> out;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    // When opendir failed, the condition yields nullptr, so the loop never runs.
    while (dirent* entry = fds != nullptr ? readdir(fds) : nullptr) {
        char target[256] = {};
        const auto length =
            ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        // readlink does not terminate the text and returns -1 on failure, so the string is built
        // from the returned length, and an error gives an empty link.
        const std::string link(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        if (link.rfind("socket:[", 0) == 0) {
            out.insert(link.substr(8, link.size() - 9));
        }
    }
    if (fds != nullptr) {
        closedir(fds);
    }
    return out;
}

// Inodes of every listening TCP socket on the machine.
std::set<std::string> listeningTcpInodes() {
    std::set<std::string> out;
    // Both the IPv4 and IPv6 tables are read. The first getline drops each table's header row.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // In these tables the state column is hex, and "0A" is the listening state. The inode
            // is the tenth field.
            if (state == "0A") {
                out.insert(inode);
            }
        }
    }
    return out;
}

// Walks the process tree breadth first, root included. Indexing rather than iterators is used
// because push_back may move the vector while it is walked.
std::vector<pid_t> tree(pid_t root) {
    std::vector<pid_t> out = {root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (const pid_t child : test::childrenOf(out[i])) {
            out.push_back(child);
        }
    }
    return out;
}

// Waits for `done`, as long as a loaded machine may need; its last answer.
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds most = std::chrono::seconds(60)) {
    // Uses the steady clock so a change of wall time cannot cut the wait short or stretch it. done
    // is called at least once, and false comes back only after the deadline has passed with done
    // still false.
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Everything the peer sends until it closes the connection.
std::string readToEnd(int fd) {
    std::string text;
    char chunk[4096];
    pollfd entry{fd, POLLIN, 0};
    // Stops at 60 seconds of silence, on a receive error, or when recv returns 0 because the peer
    // closed.
    while (::poll(&entry, 1, 60000) > 0) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// The most memory a process has held, in MiB.
long peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // VmHWM is given in kB. atol skips the blanks after the label, so "VmHWM:   65536 kB"
        // gives 65536 / 1024 = 64. The result is -1 if the line is absent, for example when the
        // process is gone.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6) / 1024;
        }
    }
    return -1;
}

// Result of flood: how many bytes went, and which of the two stopping reasons ended it, if either.
struct Flood {
    std::size_t sent = 0;
    bool closed = false;   // the peer closed the connection
    bool blocked = false;  // the peer stopped reading
};

// Sends `bytes` over and over until `most` bytes went, the peer closed the
// connection, or it took nothing for `idle`.
Flood flood(int fd, const std::string& bytes, std::size_t most,
            std::chrono::milliseconds idle = 3s) {
    Flood out;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    std::size_t at = 0;
    while (out.sent < most) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would
        // kill the test.
        const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent > 0) {
            out.sent += static_cast<std::size_t>(sent);
            // A send never goes past the end of bytes, so the offset wraps only to 0. For example,
            // with 10 bytes, offset 6 and 4 sent, it returns to 0.
            at = (at + static_cast<std::size_t>(sent)) % bytes.size();
            continue;
        }
        // Any other error, such as EPIPE or ECONNRESET, means the peer is gone. A 0 return, EAGAIN
        // or EINTR falls through to poll.
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            out.closed = true;
            break;
        }
        pollfd entry{fd, POLLOUT, 0};
        // Only a poll timeout counts as blocked. Readiness or a poll error loops back to try
        // another send.
        if (::poll(&entry, 1, static_cast<int>(idle.count())) == 0) {
            out.blocked = true;
            break;
        }
    }
    return out;
}

// As another user: 0 when the socket let us in and answered, 1 when it
// refused the connection, 2 when it closed it at once.
int connectAs(uid_t uid, gid_t gid, const std::string& path) {
    // Forks so that only the child gives up its identity. Supplementary groups and the group must
    // be dropped before the user id, because after setresuid the child could no longer change
    // them. Status 9 means the switch failed.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0) {
            ::_exit(9);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most size - 1 bytes are copied into the zero-initialised address, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(1);
        }
        const char call[] = "{\"id\":1,\"method\":\"Target.getTargets\",\"params\":{}}";
        (void)!::send(fd, call, sizeof call, MSG_NOSIGNAL);  // with its NUL
        char answer[64];
        timeval wait{60, 0};  // a loaded machine's browser may be slow to answer
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::_exit(::recv(fd, answer, sizeof answer, 0) > 0 ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal yields -1, which matches none of the documented results.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VeltraxBrowserTest : public ::testing::Test {
protected:
    // Every test gets its own folder and a fresh veltrax-browser started in that folder before the
    // body runs.
    void SetUp() override { ASSERT_TRUE(browser.start(false)) << "veltrax-browser did not start"; }

    test::TempFolder folder;
    test::TestBrowser browser{test::Link::Private, folder.path().string()};
};

TEST_F(VeltraxBrowserTest, ItsChromiumListensOnNoTcpPortAndItsSocketIsPrivate) {
    // Once it answers on the socket, its DevTools are up: a port would be open by then.
    test::DevToolsUser user;
    ASSERT_TRUE(eventually(
        [&] { return user.connect(platform::cdp::unixSocketFactory(browser.socketPath())); }));
    ASSERT_TRUE(eventually([&] { return !user.pages().empty(); }));
    // The tree includes veltrax-browser itself, so its own sockets are checked along with
    // Chromium's.
    const auto processes = tree(browser.pid());
    ASSERT_GT(processes.size(), 1U) << "no Chromium under veltrax-browser";
    const auto listening = listeningTcpInodes();
    for (const pid_t pid : processes) {
        for (const auto& inode : socketInodes(pid)) {
            // A socket open in any of these processes whose inode is in the listening table means
            // that process listens on TCP.
            EXPECT_FALSE(listening.contains(inode)) << "process " << pid << " listens on TCP";
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat(browser.socketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The runtime folder is the socket path up to its last slash.
    const std::string runtime = browser.socketPath().substr(0, browser.socketPath().rfind('/'));
    ASSERT_EQ(::stat(runtime.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
}

TEST_F(VeltraxBrowserTest, AnotherUserIsRefusedEvenWhereTheFolderLetsItIn) {
    // setresuid to another user needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user (the nobody account)";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no nobody account on this machine";
    }
    // 1 means connect itself failed: with the folders still private, the file system keeps nobody
    // out.
    EXPECT_EQ(connectAs(nobody->pw_uid, nobody->pw_gid, browser.socketPath()), 1);
    // Were the folder and socket opened to everyone, the browser still answers its user only.
    const std::string runtime = browser.socketPath().substr(0, browser.socketPath().rfind('/'));
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder.path().string() + "/run").c_str(), 0755);
    ::chmod(runtime.c_str(), 0755);
    ::chmod(browser.socketPath().c_str(), 0666);
    // Now connect succeeds, but the connection is closed without an answer, so the refusal comes
    // from the process on the socket rather than from file permissions.
    EXPECT_EQ(connectAs(nobody->pw_uid, nobody->pw_gid, browser.socketPath()), 2);
    // The owner is still answered after the permission changes.
    EXPECT_EQ(connectAs(::geteuid(), ::getegid(), browser.socketPath()), 0);
}

TEST_F(VeltraxBrowserTest, ADepartedClientLeavesNothingAttachedAndTheNextIsServed) {
    ::chmod((folder.path().string() + "/run").c_str(), 0700);
    std::string tab;
    {
        // The braces end first's life, and with it the connection, before next connects.
        test::DevToolsUser first(platform::cdp::unixSocketFactory(browser.socketPath()));
        ASSERT_TRUE(first.connected());
        first.call("Target.setDiscoverTargets", {{"discover", true}});
        tab = first.openTab("about:blank#kept");
        // attach returns a session id. Empty would mean the tab was not attached.
        ASSERT_FALSE(first.attach(tab).empty());
    }
    test::DevToolsUser next;
    ASSERT_TRUE(eventually(
        [&] { return next.connect(platform::cdp::unixSocketFactory(browser.socketPath())); }));
    // The tab opened by first must still exist and be reported as detached. A listing without the
    // field counts as attached, and returning false while the tab is absent keeps the wait going.
    EXPECT_TRUE(eventually([&] {
        for (const auto& page : next.pages()) {
            if (page.value("targetId", "") == tab) {
                return !page.value("attached", true);
            }
        }
        return false;
    })) << "the first client's session is still attached";
    // Discovery starts afresh for the next client: it hears of every target.
    next.call("Target.setDiscoverTargets", {{"discover", true}}, {}, 60s);
    bool announced = false;
    EXPECT_TRUE(eventually([&] {
        next.wait(20ms);
        for (const auto& event : next.takeEvents()) {
            // takeEvents empties the queue, so |= keeps a sighting from an earlier batch.
            announced |= event.message.value("method", "") == "Target.targetCreated" &&
                         event.message["params"]["targetInfo"].value("targetId", "") == tab;
        }
        return announced;
    }));
}

TEST_F(VeltraxBrowserTest, ASecondClientIsToldWhoHoldsTheBrowserAndServedOnceItGoes) {
    auto first = std::make_unique<test::DevToolsUser>();
    ASSERT_TRUE(eventually(
        [&] { return first->connect(platform::cdp::unixSocketFactory(browser.socketPath())); }));
    ASSERT_TRUE(eventually([&] { return !first->pages().empty(); }));

    // /proc/self/comm is this test process's name. Since first runs in this process, its name and
    // pid are what the refusal should report.
    std::ifstream comm("/proc/self/comm");
    std::string us;
    std::getline(comm, us);
    const int second = test::LinkRelay::connectTo(browser.socketPath());
    ASSERT_GE(second, 0);
    const std::string said = readToEnd(second);
    ::close(second);
    EXPECT_THAT(said, HasSubstr("held by another program: " + us + " (pid " +
                                std::to_string(::getpid()) + ")"));
    // Exactly one NUL means one whole message was sent before the close.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\0'), 1) << "one message, then closed";
    EXPECT_TRUE(eventually([&] { return !first->pages().empty(); }))
        << "the holder is still served";

    // Destroying first drops its connection, which releases the browser for next.
    first.reset();
    test::DevToolsUser next;
    ASSERT_TRUE(eventually(
        [&] { return next.connect(platform::cdp::unixSocketFactory(browser.socketPath())); }));
    EXPECT_TRUE(eventually([&] { return !next.pages().empty(); }));
}

// A client that goes (Veltrax killed) while the browser holds a new tab for
// it and a document stopped at its response leaves neither held: both run.
TEST_F(VeltraxBrowserTest, WhatTheBrowserHeldForADepartedClientRunsOn) {
    test::PageServer server;
    server.add("/held.html", "text/html",
               "<!doctype html><title>Held</title><script>fetch('/beacon' + location.search);"
               "</script>");
    server.add("/beacon", "text/plain", "ok");
    {
        test::DevToolsUser client;
        ASSERT_TRUE(eventually([&] {
            return client.connect(platform::cdp::unixSocketFactory(browser.socketPath()));
        }));
        // waitForDebuggerOnStart keeps each new target paused until runIfWaitingForDebugger is
        // called for it. flatten gives each attached target a sessionId on this one connection.
        client.call("Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, {},
                    60s);
        // This tab is never released, so its beacon with t=waiting can only arrive after the
        // client is gone.
        client.send("Target.createTarget", {{"url", server.url("/held.html?t=waiting")}});
        client.send("Target.createTarget", {{"url", "about:blank"}});
        std::string blank;
        // The blank tab's session is found by the URL in its attachedToTarget event.
        ASSERT_TRUE(eventually([&] {
            client.wait(20ms);
            for (const auto& event : client.takeEvents()) {
                const auto& message = event.message;
                if (message.value("method", "") == "Target.attachedToTarget" &&
                    message["params"]["targetInfo"].value("url", "") == "about:blank") {
                    blank = message["params"].value("sessionId", "");
                }
            }
            return !blank.empty();
        }));
        // Pausing held.html at the Response stage stops the navigated document before its script
        // can send the t=paused beacon.
        client.call(
            "Fetch.enable",
            {{"patterns",
              test::Json::array({{{"urlPattern", "*held.html*"}, {"requestStage", "Response"}}})}},
            blank, 60s);
        // The blank tab is released so it can navigate. Only its response is then held.
        client.call("Runtime.runIfWaitingForDebugger", test::Json::object(), blank, 60s);
        client.send("Page.navigate", {{"url", server.url("/held.html?t=paused")}}, blank);
        bool paused = false;
        ASSERT_TRUE(eventually([&] {
            client.wait(20ms);
            for (const auto& event : client.takeEvents()) {
                paused |= event.message.value("method", "") == "Fetch.requestPaused";
            }
            return paused;
        }));
    }
    // Both beacons must reach the server after the client left: one shows the waiting tab started,
    // the other that the held response went on.
    EXPECT_TRUE(eventually([&] {
        return server.hits("/beacon?t=waiting") > 0 && server.hits("/beacon?t=paused") > 0;
    })) << "the waiting tab ran: "
        << server.hits("/beacon?t=waiting")
        << ", the stopped document went on: " << server.hits("/beacon?t=paused");
}

// Records every link state it is told of, in order. Window changes are ignored.
class LinkNews final : public platform::BrowserEvents {
public:
    void windowsChanged() override {}
    void linkChanged(const platform::BrowserLink& link) override { links.push_back(link); }
    std::vector<platform::BrowserLink> links;
};

TEST_F(VeltraxBrowserTest, VeltraxSaysWhoHoldsTheBrowserAndConnectsOnceItGoes) {
    using State = platform::BrowserLink::State;
    auto holder = std::make_unique<test::DevToolsUser>();
    ASSERT_TRUE(eventually(
        [&] { return holder->connect(platform::cdp::unixSocketFactory(browser.socketPath())); }));
    LinkNews news;
    platform::cdp::CdpBrowser veltrax{platform::cdp::unixSocketFactory(browser.socketPath()),
                                      browser.socketPath(), nullptr,
                                      platform::cdp::CdpOptions{{}, {}, 30000, 10, 50}};
    veltrax.setEvents(&news);
    // drain runs Veltrax's pending work on this thread. While holder is connected, the last state
    // told should be Held. On failure, the message shows the last reason or that nothing was told.
    ASSERT_TRUE(eventually([&] {
        veltrax.drain();
        return !news.links.empty() && news.links.back().state == State::Held;
    })) << (news.links.empty() ? std::string("nothing told") : news.links.back().reason);
    // The holder is this test process, so the reason must carry its pid.
    EXPECT_THAT(news.links.back().reason, HasSubstr("(pid " + std::to_string(::getpid()) + ")"));
    // Told once, however often it tries again while the browser is held.
    for (int i = 0; i < 20; ++i) {
        veltrax.drain();
        std::this_thread::sleep_for(10ms);
    }
    // Twenty more drains must add no second Held notice.
    EXPECT_EQ(std::count_if(news.links.begin(), news.links.end(),
                            [](const auto& link) { return link.state == State::Held; }),
              1);

    holder.reset();
    // Once holder is gone, the next drains must end in Connected.
    EXPECT_TRUE(eventually([&] {
        veltrax.drain();
        return news.links.back().state == State::Connected;
    }));
}

// The browser veltrax-browser started, or -1. It makes its socket before it
// starts the browser: a busy machine may not have started it yet.
pid_t browserOf(pid_t launcher) {
    std::vector<pid_t> children;
    const bool one = eventually([&] {
        children = test::childrenOf(launcher);
        return children.size() == 1;
    });
    // -1 when the launcher never had exactly one child before the wait ran out.
    return one ? children.front() : -1;
}

// Chromium's own process under veltrax-browser, stopped for the test and
// always let go again.
class StoppedBrowser {
public:
    explicit StoppedBrowser(pid_t launcher) : m_pid(browserOf(launcher)) {
        if (m_pid > 0) {
            ::kill(m_pid, SIGSTOP);
        }
    }
    ~StoppedBrowser() { resume(); }
    StoppedBrowser(const StoppedBrowser&) = delete;
    StoppedBrowser& operator=(const StoppedBrowser&) = delete;
    bool stopped() const { return m_pid > 0; }
    // Clearing m_pid makes a second resume, including the destructor's, send nothing.
    void resume() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

TEST_F(VeltraxBrowserTest, AFloodIntoAStoppedBrowserIsHeldBackNotKept) {
    StoppedBrowser stopped(browser.pid());
    ASSERT_TRUE(stopped.stopped());
    const int client = test::LinkRelay::connectTo(browser.socketPath());
    ASSERT_GE(client, 0);
    // Calls the browser would answer at once, were it running.
    std::string calls;
    // Builds about 1 MiB of NUL-separated calls of roughly 4 KB each. The loop stops once the text
    // reaches 1 << 20 bytes.
    for (int id = 1; calls.size() < std::size_t{1} << 20; ++id) {
        calls += R"({"id":)" + std::to_string(id) +
                 R"(,"method":"Browser.getVersion","params":{"pad":")" + std::string(4000, 'x') +
                 "\"}}";
        calls.push_back('\0');
    }
    // Up to 256 MiB is offered. The send must stall, because veltrax-browser stops reading once
    // the stopped browser takes nothing. Its peak memory, with browser.pid() being veltrax-browser
    // itself, must stay under 64 MiB.
    const Flood sent = flood(client, calls, std::size_t{256} << 20);
    EXPECT_TRUE(sent.blocked) << "sent " << (sent.sent >> 20) << " MiB, closed: " << sent.closed;
    EXPECT_LT(peakMiB(browser.pid()), 64) << "veltrax-browser kept what the browser did not take";

    ::close(client);
    // The client is closed before Chromium runs again, so the next client must be served after a
    // flood that was never delivered.
    stopped.resume();
    test::DevToolsUser next;
    ASSERT_TRUE(eventually(
        [&] { return next.connect(platform::cdp::unixSocketFactory(browser.socketPath())); }));
    EXPECT_TRUE(eventually([&] { return !next.pages().empty(); }));
}

TEST_F(VeltraxBrowserTest, AMessageOfTwoHundredMegabytesEndsItsClientNotTheMemory) {
    const int client = test::LinkRelay::connectTo(browser.socketPath());
    ASSERT_GE(client, 0);
    // A 1 MiB block starting with the opening of an evaluate call and holding no NUL. Sent over
    // and over, it forms one message that never ends.
    const std::string start = R"({"id":1,"method":"Runtime.evaluate","params":{"expression":")";
    std::string body(std::size_t{1} << 20, 'a');
    body.replace(0, start.size(), start);
    // A 60-second idle limit keeps slow reading from counting as blocked. Only a close by
    // veltrax-browser before 200 MiB went passes.
    const Flood sent = flood(client, body, std::size_t{200} << 20, 60s);
    EXPECT_TRUE(sent.closed) << "sent " << (sent.sent >> 20) << " MiB";
    EXPECT_LT(sent.sent, std::size_t{200} << 20);
    ::close(client);
    EXPECT_LT(peakMiB(browser.pid()), 64) << "veltrax-browser kept the message";

    test::DevToolsUser next;
    ASSERT_TRUE(eventually(
        [&] { return next.connect(platform::cdp::unixSocketFactory(browser.socketPath())); }));
    EXPECT_TRUE(eventually([&] { return !next.pages().empty(); }));
}

TEST_F(VeltraxBrowserTest, EndsWhenItsBrowserEndsAndTakesItsSocketAlong) {
    const pid_t launcher = browser.pid();
    const pid_t child = browserOf(launcher);
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
    int status = 0;
    bool ended = false;
    EXPECT_TRUE(eventually([&] {
        // WNOHANG lets eventually poll without blocking. The launcher's exit status lands in
        // status.
        ended = ::waitpid(launcher, &status, WNOHANG) == launcher;
        return ended;
    }));
    struct stat info {};
    // stat failing means the socket file was removed.
    EXPECT_NE(::stat(browser.socketPath().c_str(), &info), 0);
}

// Runs veltrax-browser with arguments and an environment of the test's
// choosing; its stderr. One that offers a browser (it started one it should
// have refused) is stopped, and its status says so.
std::string runLauncher(const std::vector<std::string>& environment, int& status,
                        const std::vector<std::string>& arguments = {}) {
    // The socket path veltrax-browser would create under the given XDG_RUNTIME_DIR. Its appearance
    // means the launch got past every check.
    std::string offered = "/nonexistent";
    for (const auto& entry : environment) {
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
            offered = entry.substr(16) + "/veltrax/browser.sock";
        }
    }
    int out[2];
    // O_CLOEXEC keeps the read end out of the new program. dup2 onto stderr yields a descriptor
    // without that flag, so the write end survives exec as fd 2.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 2);
        // execve needs writable char pointers, so a copy is made that lives until exec.
        std::vector<std::string> copy = environment;
        std::vector<char*> env;
        env.reserve(copy.size() + 1);
        for (auto& entry : copy) {
            env.push_back(entry.data());
        }
        env.push_back(nullptr);
        std::vector<std::string> words = {"veltrax-browser"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        args.reserve(words.size() + 1);
        for (auto& word : words) {
            args.push_back(word.data());
        }
        args.push_back(nullptr);
        ::execve(VELTRAX_BROWSER_PROGRAM, args.data(), env.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char chunk[512];
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    pollfd entry{out[0], POLLIN, 0};
    while (::waitpid(child, &status, WNOHANG) != child) {
        struct stat info {};
        // On timeout, or if the socket appears, the child is stopped and status becomes -1, so
        // every WIFEXITED check fails.
        if (std::chrono::steady_clock::now() > deadline || ::stat(offered.c_str(), &info) == 0) {
            ::kill(child, SIGTERM);
            ::waitpid(child, &status, 0);
            status = -1;
            break;
        }
        if (::poll(&entry, 1, 100) > 0) {
            const ssize_t got = ::read(out[0], chunk, sizeof chunk);
            if (got > 0) {
                text.append(chunk, static_cast<std::size_t>(got));
            }
        }
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    return text;
}

// A user's environment in a fresh folder, with the system's browser on PATH.
std::vector<std::string> freshUser(const test::TempFolder& home,
                                   std::vector<std::string> more = {}) {
    ::mkdir(home.file("run").c_str(), 0700);
    // The standard entries go after any extra ones the caller gives. The runtime folder is created
    // with mode 0700 before the run.
    more.insert(more.end(),
                {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                 "VELTRAX_HOME=" + home.file("veltrax"), "XDG_RUNTIME_DIR=" + home.file("run"),
                 "XDG_CONFIG_HOME=" + home.file("config"), "XDG_CACHE_HOME=" + home.file("cache")});
    return more;
}

TEST(VeltraxBrowserLaunchTest, RefusesTheDebuggingSwitchesInEverySpellingAndPlace) {
    test::TempFolder home;
    const std::vector<std::string> ours = {"--headless", "--no-sandbox", "--disable-gpu"};
    for (const char* spelling : {"-remote-debugging-port=0", "--remote-debugging-port=0",
                                 "-Remote-Debugging-Address", "--remote-debugging-pipe"}) {
        auto arguments = ours;
        arguments.push_back(spelling);
        int status = 0;
        const auto said = runLauncher(freshUser(home), status, arguments);
        // Every spelling must end with status 2 and exactly one stderr line that quotes it.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
            << spelling << " was let through";
        EXPECT_THAT(said, HasSubstr(spelling)) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    int status = 0;
    // PATH holds only the system folders, so a switch hidden in CHROMIUM_FLAGS must be refused
    // just as on the command line.
    const auto said =
        runLauncher(freshUser(home, {"CHROMIUM_FLAGS=--disable-gpu -remote-debugging-port=9222"}),
                    status, ours);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "CHROMIUM_FLAGS was let through";
    EXPECT_THAT(said, HasSubstr("CHROMIUM_FLAGS"));
}

TEST(VeltraxBrowserLaunchTest, AsRootItRunsOnlyWhenTheSandboxIsTurnedOffExplicitly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a test for root";
    }
    test::TempFolder home;
    int status = 0;
    // As root, with no sandbox switch given, the launcher must stop with status 2 and one line
    // naming --no-sandbox.
    const auto said = runLauncher(freshUser(home), status, {"--headless", "--disable-gpu"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "started as root with no sandbox";
    EXPECT_THAT(said, HasSubstr("--no-sandbox"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(BrowserFinderTest, ChosenPathAliasOrTheFirstInstalledInItsOrder) {
    test::TempFolder bin;
    // Three executable scripts on a private PATH. Only the names matter to the search.
    for (const char* name : {"brave-browser", "google-chrome", "notabrowser"}) {
        std::ofstream(bin.file(name)) << "#!/bin/sh\n";
        ::chmod(bin.file(name).c_str(), 0755);
    }
    const std::string path = bin.path().string();
    auto env = [&](const std::map<std::string, std::string>& values) {
        return [values](const std::string& name) -> std::optional<std::string> {
            const auto it = values.find(name);
            return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    };
    // With no variable set, google-chrome wins over brave-browser, so the search follows a fixed
    // order rather than the alphabet.
    EXPECT_EQ(findBrowser(env({{"PATH", path}})).path, bin.file("google-chrome"));
    // VELTRAX_CHROME given as a full path is taken as it is, even for a program that is not a
    // browser.
    EXPECT_EQ(findBrowser(env({{"PATH", path}, {"VELTRAX_CHROME", bin.file("notabrowser")}})).path,
              bin.file("notabrowser"));
    // VELTRAX_CHROMIUM given as a bare name is looked up on PATH.
    EXPECT_EQ(findBrowser(env({{"PATH", path}, {"VELTRAX_CHROMIUM", "brave-browser"}})).path,
              bin.file("brave-browser"));
    // A chosen path that does not exist gives no path and an error quoting the setting.
    const auto wrong = findBrowser(env({{"PATH", path}, {"VELTRAX_CHROME", "/no/such/browser"}}));
    EXPECT_TRUE(wrong.path.empty());
    EXPECT_THAT(wrong.error, HasSubstr("VELTRAX_CHROME=/no/such/browser"));
    const auto none = findBrowser(env({{"PATH", "/no/such/folder"}}));
    EXPECT_TRUE(none.path.empty());
    // When nothing is found, the error suggests what to install.
    EXPECT_THAT(none.error, HasSubstr("apt install chromium"));
}

TEST(BrowserFinderTest, WithoutABrowserTheProgramSaysWhatToInstall) {
    test::TempFolder home;
    int status = 0;
    // As root, veltrax-browser wants the sandbox turned off explicitly before anything else.
    const auto said = runLauncher({"PATH=/no/such/folder", "HOME=" + home.path().string()}, status,
                                  {"--no-sandbox"});
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_THAT(said, HasSubstr("No Chromium-family browser was found"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
}

}  // namespace
}  // namespace veltrax::browser
