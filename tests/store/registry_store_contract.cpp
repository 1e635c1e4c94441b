#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/registry_store_contract.h"

namespace veltrax::test {

using namespace platform::reg;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_P(RegistryStoreTest, MissingKeyReadsEmptyWithoutALogLine) {
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "timer"), "");
    EXPECT_EQ(logText(), "");
}

TEST_P(RegistryStoreTest, MissingValueOfAnExistingKeyLogsTheReadLine) {
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "enabled", "1");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "timer"), "");
    EXPECT_THAT(logText(), HasSubstr(": Veltrax - RegGetValue$: reading registry key "
                                     "(-2147483647\\Software\\Veltrax\\timer)\r\n"));
}

TEST_P(RegistryStoreTest, WritingCreatesTheKeyPathAndLogsTheSetLine) {
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "enabled", "1");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "enabled"), "1");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "SOFTWARE\\veltrax", "ENABLED"), "1");
    platform::RegKey key = 0;
    ASSERT_EQ(registry->openKey(kCurrentUser, "Software", kKeyRead, key), kSuccess);
    registry->closeKey(key);
    EXPECT_THAT(logText(), HasSubstr(": Veltrax - RegSetValue$: settinng registry key "
                                     "(-2147483647\\Software\\Veltrax\\enabled)\r\n"));
    EXPECT_THAT(logText(),
                Not(HasSubstr("settinng registry key (-2147483647\\Software\\Veltrax\\enabled\\")));
}

TEST_P(RegistryStoreTest, WritesLogAtLevelTwoAndReadsAtLevelThree) {
    switches.LogLevel = 2;
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "enabled", "1");
    store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "enabled");
    EXPECT_THAT(logText(), HasSubstr("RegSetValue$: settinng registry key"));
    EXPECT_THAT(logText(), Not(HasSubstr("RegGetValue$")));
    switches.LogLevel = 3;
    store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "enabled");
    EXPECT_THAT(logText(), HasSubstr("RegGetValue$: reading registry key"));
}

TEST_P(RegistryStoreTest, NumbersStoredByOtherProgramsReadAsPaddedDecimal) {
    put("Software\\Veltrax", "hotkey", kTypeDword, {5, 0, 0, 0});
    put("Software\\Veltrax", "timer", kTypeDword, {0x00, 0x10, 0, 0});
    put("Software\\Veltrax", "big", kTypeDword, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "hotkey"), "005");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "timer"), "4096");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "big"), "4294967295");
}

TEST_P(RegistryStoreTest, OtherTypesReadAsTheirBytesWithoutTheLast) {
    put("Software\\Veltrax", "raw", kTypeBinary, {'a', 'b', 'c'});
    put("Software\\Veltrax", "empty", kTypeString, {});
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "raw"), "ab");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "empty"), "");
}

TEST_P(RegistryStoreTest, LongValuesAreReadInFull) {
    for (const std::size_t length : {254U, 255U, 256U, 5000U}) {
        const std::string text(length, 'x');
        store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "exclude", text);
        EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "exclude"), text)
            << length;
    }
}

TEST_P(RegistryStoreTest, OnlyTheSevenPredefinedRootsAreRead) {
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "timer", "100");
    switches.LogLevel = 0;
    for (const std::uint32_t root : {0x80000007U, 1U, 0U, 0x7FFFFFFFU}) {
        EXPECT_EQ(store.RegGetValueText(root, "Software\\Veltrax", "timer"), "") << root;
    }
    EXPECT_EQ(store.RegGetValueText(kLocalMachine, "Software\\Veltrax", "timer"), "");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "timer"), "100");
}

TEST_P(RegistryStoreTest, DeletingReturnsTheSystemsResultCode) {
    EXPECT_EQ(store.RegDelValue(kCurrentUser, kRunKey, kRunValue), kFileNotFound);
    store.RegSetValueText(kCurrentUser, kRunKey, kRunValue, "/opt/veltrax/veltrax");
    EXPECT_EQ(store.RegDelValue(kCurrentUser, kRunKey, "veltrax"), kSuccess);
    EXPECT_EQ(store.RegDelValue(kCurrentUser, kRunKey, kRunValue), kFileNotFound);
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, kRunKey, kRunValue), "");
}

TEST_P(RegistryStoreTest, RewritingKeepsOneValue) {
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "last", "7");
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "LAST", "10");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "last"), "10");
}

}  // namespace veltrax::test
