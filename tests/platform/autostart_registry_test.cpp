#include "platform/xdg/autostart_registry.h"
#include "platform/xdg/menu_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/activity_log.h"
#include "platform/fake/fake_runtime.h"
#include "platform/fake/memory_registry.h"
#include "platform/posix/posix_files.h"
#include "store/registry_store.h"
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

TEST_F(AutostartRegistryTest, AutostartEntryIsTheMenuEntryWithTheProgramsPath) {
    const auto entry = desktopEntry("/home/me/My Apps/veltrax");
    std::string expected = kMenuEntry;
    const auto exec = expected.find("\nExec=veltrax\n");
    ASSERT_NE(exec, std::string::npos);
    expected.replace(exec, 14, "\nExec=\"/home/me/My Apps/veltrax\"\n");
    EXPECT_EQ(entry, expected + "X-GNOME-Autostart-enabled=true\n");
    EXPECT_THAT(entry, HasSubstr("\nIcon=veltrax\n"));
}

TEST_F(AutostartRegistryTest, OtherValuesLeaveTheDesktopAlone) {
    store.RegSetValueText(reg::kCurrentUser, kRunKey, "Other", "/usr/bin/other");
    store.RegSetValueText(reg::kCurrentUser, kVeltraxKey, kRunValue, "/usr/bin/veltrax");
    store.RegSetValueText(reg::kLocalMachine, kRunKey, kRunValue, "/usr/bin/veltrax");
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));
    EXPECT_EQ(memory.openHandles(), 0);
}

TEST_F(AutostartRegistryTest, LogonEntryWithAControlCharacterIsRefusedWhole) {
    store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData("/opt/v"));
    const auto before = test::readFile(desktopFile());
    for (const std::string& place :
         {std::string("/opt/a\nHidden=true"), std::string("/opt/a\rExec=evil"),
          std::string("/opt/\x01x"), std::string("/opt/a\0b", 8)}) {
        EXPECT_NE(
            store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData(place)),
            reg::kSuccess);
        EXPECT_EQ(test::readFile(desktopFile()), before);
        EXPECT_EQ(store.RegGetValueText(reg::kCurrentUser, kRunKey, kRunValue), "/opt/v/veltrax");
    }
}

TEST_F(AutostartRegistryTest, EntryIsWrittenWholeWithoutFollowingAPlantedTemporaryLink) {
    std::filesystem::create_directories(folder.file("autostart"));
    test::writeFile(folder.file("precious"), "keep me");
    std::filesystem::create_symlink(folder.file("precious"), desktopFile() + ".tmp");
    store.RegSetValueText(reg::kCurrentUser, kRunKey, kRunValue, logonEntryData("/opt/v"));
    EXPECT_EQ(test::readFile(folder.file("precious")), "keep me");
    EXPECT_THAT(test::readFile(desktopFile()), HasSubstr("\nExec=/opt/v/veltrax\n"));
    // Nothing but the entry and the planted link is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(folder.file("autostart"))) {
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace veltrax::platform::xdg
