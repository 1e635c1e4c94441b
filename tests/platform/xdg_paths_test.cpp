#include "platform/xdg/xdg_paths.h"

#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"

namespace veltrax::platform::xdg {
namespace {

Environment fakeEnvironment(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end() || it->second.empty()) {
            return std::nullopt;
        }
        return it->second;
    };
}

TEST(XdgPathsTest, VeltraxHomeHoldsEveryFile) {
    const auto env =
        fakeEnvironment({{"VELTRAX_HOME", "/srv/v"}, {"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}});
    EXPECT_EQ(logFilePath(env), "/srv/v/Veltrax.Log");
    EXPECT_EQ(configFolder(env), "/srv/v");
    EXPECT_EQ(dataFolder(env), "/srv/v");
    EXPECT_EQ(desktopConfigHome(env), "/h/.config");
}

TEST(XdgPathsTest, XdgFoldersThenHomeDefaults) {
    const auto set = fakeEnvironment({{"XDG_STATE_HOME", "/s"},
                                      {"XDG_CONFIG_HOME", "/c"},
                                      {"XDG_DATA_HOME", "/d"},
                                      {"HOME", "/h"}});
    EXPECT_EQ(logFilePath(set), "/s/veltrax/Veltrax.Log");
    EXPECT_EQ(configFolder(set), "/c/veltrax");
    EXPECT_EQ(dataFolder(set), "/d/veltrax");

    const auto unset =
        fakeEnvironment({{"XDG_STATE_HOME", "relative"}, {"VELTRAX_HOME", ""}, {"HOME", "/h"}});
    EXPECT_EQ(logFilePath(unset), "/h/.local/state/veltrax/Veltrax.Log");
    EXPECT_EQ(configFolder(unset), "/h/.config/veltrax");
    EXPECT_EQ(dataFolder(unset), "/h/.local/share/veltrax");
}

TEST(XdgPathsTest, SocketFolderIsTheRuntimeFolderElseOneInTheUsersOwnHome) {
    EXPECT_EQ(browserSocketPath(
                  fakeEnvironment({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/me"}})),
              "/run/user/1000/veltrax/browser.sock");
    // Without a runtime folder, none in a folder every account may write
    // (where another could make it first and keep it): one in the user's home.
    for (const auto& runtime : {std::string(), std::string("relative/run")}) {
        const auto env = fakeEnvironment({{"XDG_RUNTIME_DIR", runtime}, {"HOME", "/home/me"}});
        EXPECT_EQ(runtimeFolder(env), "/home/me/.local/state/veltrax/run");
        EXPECT_EQ(browserSocketPath(env), "/home/me/.local/state/veltrax/run/browser.sock");
    }
    EXPECT_EQ(runtimeFolder(fakeEnvironment({{"VELTRAX_HOME", "/srv/v"}, {"HOME", "/h"}})),
              "/srv/v/run");
}

TEST(XdgPathsTest, SocketPathLongerThanASocketMayHaveIsRefusedWithAReason) {
    const std::size_t limit = sizeof(sockaddr_un{}.sun_path) - 1;
    const std::string name = "/veltrax/browser.sock";
    const std::string fits(limit - name.size(), 'r');
    const auto socket = browserSocket(fakeEnvironment({{"XDG_RUNTIME_DIR", "/" + fits.substr(1)}}));
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->size(), limit);
    const auto longer =
        browserSocket(fakeEnvironment({{"XDG_RUNTIME_DIR", "/" + fits.substr(1) + "r"}}));
    ASSERT_FALSE(longer);
    EXPECT_THAT(longer.failure().description, ::testing::HasSubstr("too long"));
}

// Without a home the user's files would land in a folder every account can
// use: nothing is placed there, and the reason says what to set.
TEST(XdgPathsTest, NoHomeMeansNoFoldersNotSharedOnes) {
    const auto none = fakeEnvironment({});
    EXPECT_THROW(stateFolder(none), Error);
    EXPECT_THROW(configFolder(none), Error);
    EXPECT_THROW(desktopConfigHome(none), Error);
    EXPECT_THROW(runtimeFolder(none), Error);
    const auto checked = userFolders(none);
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.failure().description, ::testing::HasSubstr("HOME"));
    EXPECT_FALSE(browserSocket(none));

    // A relative HOME is no home either.
    EXPECT_FALSE(userFolders(fakeEnvironment({{"HOME", "home/me"}})));
    // Every folder set by its own variable needs no home.
    EXPECT_TRUE(userFolders(fakeEnvironment({{"VELTRAX_HOME", "/srv/v"},
                                             {"XDG_CONFIG_HOME", "/c"},
                                             {"XDG_RUNTIME_DIR", "/run/user/7"}})));
    EXPECT_TRUE(userFolders(fakeEnvironment({{"HOME", "/home/me"}})));
}

TEST(XdgPathsTest, ProcessHomeFallsBackOnTheUserDatabase) {
    // Run apart: the test changes its own environment.
    const pid_t child = ::fork();
    if (child == 0) {
        ::unsetenv("HOME");
        const auto home = processEnvironment()("HOME");
        ::_exit(home && home->front() == '/' ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace veltrax::platform::xdg
