#include "platform/xdg/xdg_paths.h"

#include <map>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace veltrax::platform::xdg
