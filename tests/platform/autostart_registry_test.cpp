#include "platform/xdg/autostart_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/activity_log.h"
#include "platform/fake/fake_runtime.h"
#include "platform/fake/memory_registry.h"
#include "platform/posix/posix_files.h"
#include "settings/registry_store.h"
#include "support/temp_folder.h"

namespace veltrax::platform::xdg {
namespace {

using ::testing::HasSubstr;

TEST(DesktopExecTest, QuotesAndEscapesByTheDesktopEntryRules) {
    EXPECT_EQ(desktopExec("/usr/bin/veltrax"), "/usr/bin/veltrax");
    EXPECT_EQ(desktopExec("/home/me/My Apps/veltrax"), "\"/home/me/My Apps/veltrax\"");
    EXPECT_EQ(desktopExec("/opt/a$b/veltrax"), "\"/opt/a\\\\$b/veltrax\"");
    EXPECT_EQ(desktopExec("/opt/50%/veltrax"), "/opt/50%%/veltrax");
    EXPECT_EQ(commandPath("\"/home/me/My Apps/veltrax\""), "/home/me/My Apps/veltrax");
    EXPECT_EQ(commandPath("/usr/bin/veltrax"), "/usr/bin/veltrax");
}

class AutostartRegistryTest : public ::testing::Test {
protected:
    std::string desktopFile() const { return folder.file("autostart/veltrax.desktop"); }

    test::TempFolder folder;
    fake::MemoryRegistry memory;
    AutostartRegistry registry{memory, desktopFile()};
    LogSwitches switches;
    fake::FakeRuntime runtime;
    platform::posix::PosixFiles files;
    ActivityLog log{switches, runtime, files, [this] { return folder.file("Veltrax.Log"); }};
    RegistryStore store{log, registry};
};

TEST_F(AutostartRegistryTest, WritingTheLogonEntryInstallsAnAutostartEntry) {
    store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue,
                          logonEntryData("/home/me/My Apps"));
    const auto entry = test::readFile(desktopFile());
    EXPECT_THAT(entry, HasSubstr("[Desktop Entry]\n"));
    EXPECT_THAT(entry, HasSubstr("\nExec=\"/home/me/My Apps/veltrax\"\n"));
    EXPECT_EQ(store.RegGetValueText(reg::kCurrentUser, kRunKey, kRunValue),
              "\"/home/me/My Apps/veltrax\"");

    store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData("/opt/v"));
    EXPECT_THAT(test::readFile(desktopFile()), HasSubstr("\nExec=/opt/v/veltrax\n"));

    EXPECT_EQ(store.RegDelValue(reg::kCurrentUser,
                                "software\\microsoft\\windows\\currentversion\\run", "VELTRAX"),
              reg::kSuccess);
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));
}

TEST_F(AutostartRegistryTest, OtherValuesLeaveTheDesktopAlone) {
    store.RegSetValueText(reg::kCurrentUser, kRunKey, "Other", "/usr/bin/other");
    store.RegSetValueText(reg::kCurrentUser, kVeltraxKey, kRunValue, "/usr/bin/veltrax");
    store.RegSetValueText(reg::kLocalMachine, kRunKey, kRunValue, "/usr/bin/veltrax");
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));
    EXPECT_EQ(memory.openHandles(), 0);
}

}  // namespace
}  // namespace veltrax::platform::xdg
