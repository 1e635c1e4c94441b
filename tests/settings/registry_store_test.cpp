#include "settings/registry_store.h"

#include <gtest/gtest.h>

#include "platform/fake/memory_registry.h"
#include "support/registry_store_contract.h"

namespace veltrax {
namespace {

using test::RegistryStoreTest;

INSTANTIATE_TEST_SUITE_P(Memory, RegistryStoreTest,
                         ::testing::Values(test::RegistryBackend(
                             [](const test::TempFolder&) -> std::unique_ptr<platform::Registry> {
                                 return std::make_unique<platform::fake::MemoryRegistry>();
                             })));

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
