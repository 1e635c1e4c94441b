// veltrax-browser: the browser it starts answers its own user only.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/devtools_user.h"
#include "support/temp_folder.h"
#include "support/test_browser.h"
#include "tools/browser/browser_finder.h"

namespace veltrax::browser {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> out;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    while (dirent* entry = fds != nullptr ? readdir(fds) : nullptr) {
        char target[256] = {};
        const auto length =
            ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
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
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A") {
                out.insert(inode);
            }
        }
    }
    return out;
}

std::vector<pid_t> tree(pid_t root) {
    std::vector<pid_t> out = {root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (const pid_t child : test::childrenOf(out[i])) {
            out.push_back(child);
        }
    }
    return out;
}

// As another user: 0 when the socket let us in and answered, 1 when it
// refused the connection, 2 when it closed it at once.
int connectAs(uid_t uid, gid_t gid, const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0) {
            ::_exit(9);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(1);
        }
        const char call[] = "{\"id\":1,\"method\":\"Target.getTargets\",\"params\":{}}";
        (void)!::send(fd, call, sizeof call, MSG_NOSIGNAL);  // with its NUL
        char answer[64];
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::_exit(::recv(fd, answer, sizeof answer, 0) > 0 ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VeltraxBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(browser.start(false)) << "veltrax-browser did not start"; }

    test::TempFolder folder;
    test::TestBrowser browser{test::Link::Private, folder.path().string()};
};

TEST_F(VeltraxBrowserTest, ItsChromiumListensOnNoTcpPortAndItsSocketIsPrivate) {
    std::this_thread::sleep_for(1s);
    const auto processes = tree(browser.pid());
    ASSERT_GT(processes.size(), 1U) << "no Chromium under veltrax-browser";
    const auto listening = listeningTcpInodes();
    for (const pid_t pid : processes) {
        for (const auto& inode : socketInodes(pid)) {
            EXPECT_FALSE(listening.contains(inode)) << "process " << pid << " listens on TCP";
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat(browser.socketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    const std::string runtime = browser.socketPath().substr(0, browser.socketPath().rfind('/'));
    ASSERT_EQ(::stat(runtime.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
}

TEST_F(VeltraxBrowserTest, AnotherUserIsRefusedEvenWhereTheFolderLetsItIn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user (the nobody account)";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no nobody account on this machine";
    }
    EXPECT_EQ(connectAs(nobody->pw_uid, nobody->pw_gid, browser.socketPath()), 1);
    // Were the folder and socket opened to everyone, the browser still answers its user only.
    const std::string runtime = browser.socketPath().substr(0, browser.socketPath().rfind('/'));
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder.path().string() + "/run").c_str(), 0755);
    ::chmod(runtime.c_str(), 0755);
    ::chmod(browser.socketPath().c_str(), 0666);
    EXPECT_EQ(connectAs(nobody->pw_uid, nobody->pw_gid, browser.socketPath()), 2);
    EXPECT_EQ(connectAs(::geteuid(), ::getegid(), browser.socketPath()), 0);
}

TEST_F(VeltraxBrowserTest, ADepartedClientLeavesNothingAttachedAndTheNextIsServed) {
    ::chmod((folder.path().string() + "/run").c_str(), 0700);
    std::string tab;
    {
        test::DevToolsUser first(platform::cdp::unixSocketFactory(browser.socketPath()));
        ASSERT_TRUE(first.connected());
        first.call("Target.setDiscoverTargets", {{"discover", true}});
        tab = first.openTab("about:blank#kept");
        ASSERT_FALSE(first.attach(tab).empty());
    }
    test::DevToolsUser next;
    ASSERT_TRUE(next.connect(platform::cdp::unixSocketFactory(browser.socketPath())));
    bool attached = true;
    for (int i = 0; i < 50 && attached; ++i) {
        attached = false;
        for (const auto& page : next.pages()) {
            attached |= page.value("targetId", "") == tab && page.value("attached", true);
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(attached) << "the first client's session is still attached";
    // Discovery starts afresh for the next client: it hears of every target.
    next.call("Target.setDiscoverTargets", {{"discover", true}});
    next.wait(500ms);
    bool announced = false;
    for (const auto& event : next.takeEvents()) {
        announced |= event.message.value("method", "") == "Target.targetCreated" &&
                     event.message["params"]["targetInfo"].value("targetId", "") == tab;
    }
    EXPECT_TRUE(announced);
}

TEST_F(VeltraxBrowserTest, EndsWhenItsBrowserEndsAndTakesItsSocketAlong) {
    const pid_t launcher = browser.pid();
    for (const pid_t child : test::childrenOf(launcher)) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = ::waitpid(launcher, &status, WNOHANG) == launcher;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ended);
    struct stat info {};
    EXPECT_NE(::stat(browser.socketPath().c_str(), &info), 0);
}

// Runs veltrax-browser with an environment of the test's choosing; its stderr.
std::string runLauncher(const std::vector<std::string>& environment, int& status) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 2);
        std::vector<char*> env;
        std::vector<std::string> copy = environment;
        for (auto& entry : copy) {
            env.push_back(entry.data());
        }
        env.push_back(nullptr);
        char name[] = "veltrax-browser";
        char* args[] = {name, nullptr};
        ::execve(VELTRAX_BROWSER_PROGRAM, args, env.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char chunk[512];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    ::waitpid(child, &status, 0);
    return text;
}

TEST(BrowserFinderTest, ChosenPathAliasOrTheFirstInstalledInItsOrder) {
    test::TempFolder bin;
    for (const char* name : {"brave-browser", "google-chrome", "notabrowser"}) {
        std::ofstream(bin.file(name)) << "#!/bin/sh\n";
        ::chmod(bin.file(name).c_str(), 0755);
    }
    const std::string path = bin.path().string();
    auto env = [&](std::map<std::string, std::string> values) {
        return [values](const std::string& name) -> std::optional<std::string> {
            const auto it = values.find(name);
            return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    };
    EXPECT_EQ(findBrowser(env({{"PATH", path}})).path, bin.file("google-chrome"));
    EXPECT_EQ(findBrowser(env({{"PATH", path}, {"VELTRAX_CHROME", bin.file("notabrowser")}})).path,
              bin.file("notabrowser"));
    EXPECT_EQ(findBrowser(env({{"PATH", path}, {"VELTRAX_CHROMIUM", "brave-browser"}})).path,
              bin.file("brave-browser"));
    const auto wrong = findBrowser(env({{"PATH", path}, {"VELTRAX_CHROME", "/no/such/browser"}}));
    EXPECT_TRUE(wrong.path.empty());
    EXPECT_THAT(wrong.error, HasSubstr("VELTRAX_CHROME=/no/such/browser"));
    const auto none = findBrowser(env({{"PATH", "/no/such/folder"}}));
    EXPECT_TRUE(none.path.empty());
    EXPECT_THAT(none.error, HasSubstr("apt install chromium"));
}

TEST(BrowserFinderTest, WithoutABrowserTheProgramSaysWhatToInstall) {
    test::TempFolder home;
    int status = 0;
    const auto said = runLauncher({"PATH=/no/such/folder", "HOME=" + home.path().string()}, status);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_THAT(said, HasSubstr("No Chromium-family browser was found"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
}

}  // namespace
}  // namespace veltrax::browser
