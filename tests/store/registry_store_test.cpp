#include "store/registry_store.h"

#include <gtest/gtest.h>

#include "platform/fake/memory_registry.h"
#include "support/registry_store_contract.h"

namespace veltrax {
namespace {

using namespace platform::reg;
using test::RegistryStoreTest;

INSTANTIATE_TEST_SUITE_P(Memory, RegistryStoreTest,
                         ::testing::Values(test::RegistryBackend(
                             [](const test::TempFolder&) -> std::unique_ptr<platform::Registry> {
                                 return std::make_unique<platform::fake::MemoryRegistry>();
                             })));

TEST(RegistryStoreFailureTest, KeyThatCannotBeCreatedStoresNothingAndLogsNoWrite) {
    test::TempFolder folder;
    LogSwitches switches{true, 5};
    platform::fake::FakeRuntime runtime;
    test::PlatformFiles files;
    ActivityLog log{switches, runtime, files, [&] { return folder.file("Veltrax.Log"); }};
    platform::fake::MemoryRegistry registry;
    registry.failCreateWith = kAccessDenied;
    RegistryStore store{log, registry};
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "enabled", "1");
    EXPECT_FALSE(registry.hasKey(kCurrentUser, "Software\\Veltrax"));
    EXPECT_FALSE(registry.text(kCurrentUser, "Software\\Veltrax", "enabled"));
    EXPECT_TRUE(registry.writes().empty());
    EXPECT_EQ(registry.openHandles(), 0);
    EXPECT_EQ(test::readFile(folder.file("Veltrax.Log")), "");
}

TEST(LogonEntryTest, PathWithABlankIsQuoted) {
#ifdef _WIN32
    EXPECT_EQ(logonEntryData("C:\\Tools"), "C:\\Tools\\veltrax.exe");
    EXPECT_EQ(logonEntryData("C:\\Program Files\\Veltrax"),
              "\"C:\\Program Files\\Veltrax\\veltrax.exe\"");
#else
    EXPECT_EQ(logonEntryData("/opt/veltrax"), "/opt/veltrax/veltrax");
    EXPECT_EQ(logonEntryData("/home/me/My Apps"), "\"/home/me/My Apps/veltrax\"");
#endif
}

}  // namespace
}  // namespace veltrax
