/*
 * Runs RegistryStore's text read, write and delete against two registry back ends through one
 * parameterised fixture: an in-memory fake and a SQLite file in a temporary folder. Both must keep
 * the same rules. The fixture builds the chosen back end, an ActivityLog that writes to a file in
 * the folder with logging on at level 5, and a store wired to both. put writes raw typed values
 * the way another program would. The tests cover case-insensitive names, how DWORD and other value
 * types become text, long values, unreadable roots, delete result codes, log lines per level and a
 * key that cannot be created.
 */
#include "settings/registry_store.h"

#include <functional>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_runtime.h"
#include "platform/fake/memory_registry.h"
#include "platform/sqlite/sqlite_registry.h"
#include "support/temp_folder.h"

namespace veltrax {
namespace {

using namespace platform::reg;
using ::testing::HasSubstr;
using ::testing::Not;

// The same rules hold whichever store is below.
using Backend = std::function<std::unique_ptr<platform::Registry>(const test::TempFolder&)>;

class RegistryStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    // Members are built in declaration order, so folder exists before the parameter's factory uses
    // it here, and registry exists before store, declared later, takes *registry.
    RegistryStoreTest() : registry(GetParam()(folder)) {
        switches.LogOn = true;
        switches.LogLevel = 5;
    }
    // Reads the whole log file, which the log creates only when it writes a line.
    std::string logText() const { return test::readFile(folder.file("Veltrax.Log")); }

    // Puts a value as another program would.
    void put(const std::string& path, const std::string& name, std::uint32_t type,
             std::vector<std::uint8_t> data) {
        // Creates or opens the key for writing, asserting success at each step, and closes the
        // handle so no test leaves one open.
        platform::RegKey key = 0;
        ASSERT_EQ(registry->createKey(kCurrentUser, path, kKeyWrite, key), kSuccess);
        ASSERT_EQ(registry->setValue(key, name, type, data), kSuccess);
        registry->closeKey(key);
    }

    test::TempFolder folder;
    std::unique_ptr<platform::Registry> registry;
    LogSwitches switches;
    platform::fake::FakeRuntime runtime;
    ActivityLog log{switches, runtime, [this] { return folder.file("Veltrax.Log"); }};
    RegistryStore store{log, *registry};
};

// A key that does not exist reads as empty text and leaves no log line at all, even at level 5.
TEST_P(RegistryStoreTest, MissingKeyReadsEmptyWithoutALogLine) {
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "timer"), "");
    EXPECT_EQ(logText(), "");
}

// Once the key exists, a missing value still reads empty but logs the read line, with the root
// kCurrentUser printed as the signed number -2147483647.
TEST_P(RegistryStoreTest, MissingValueOfAnExistingKeyLogsTheReadLine) {
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "enabled", "1");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "timer"), "");
    EXPECT_THAT(logText(), HasSubstr(": Veltrax - RegGetValue$: reading registry key "
                                     "(-2147483647\\Software\\Veltrax\\timer)\r\n"));
}

// Writing creates every key on the path, so the parent 'Software' opens on its own; key and value
// names match regardless of case; and the logged path ends at the value name with no separator
// after it.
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

// At level 2 the write is logged but the read is not; raising the level to 3 makes reads log too.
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

// DWORD data is read as a little-endian unsigned number in decimal: {5,0,0,0} gives '005',
// {0x00,0x10,0,0} is 0x1000 and gives 4096, and four 0xFF bytes give 4294967295, not a negative
// value.
TEST_P(RegistryStoreTest, NumbersStoredByOtherProgramsReadAsPaddedDecimal) {
    put("Software\\Veltrax", "hotkey", kTypeDword, {5, 0, 0, 0});
    put("Software\\Veltrax", "timer", kTypeDword, {0x00, 0x10, 0, 0});
    put("Software\\Veltrax", "big", kTypeDword, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "hotkey"), "005");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "timer"), "4096");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "big"), "4294967295");
}

// Binary and string data come back as their bytes less the last one, so 'abc' reads 'ab', and
// empty data reads empty instead of failing.
TEST_P(RegistryStoreTest, OtherTypesReadAsTheirBytesWithoutTheLast) {
    put("Software\\Veltrax", "raw", kTypeBinary, {'a', 'b', 'c'});
    put("Software\\Veltrax", "empty", kTypeString, {});
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "raw"), "ab");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "empty"), "");
}

// Lengths just under, at and over 255, and 5000, each read back whole, so no value is cut at a
// fixed length.
TEST_P(RegistryStoreTest, LongValuesAreReadInFull) {
    for (const std::size_t length : {254U, 255U, 256U, 5000U}) {
        const std::string text(length, 'x');
        store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "exclude", text);
        EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "exclude"), text)
            << length;
    }
}

// Level 0 keeps the loop out of the log. Each listed root reads empty, kLocalMachine reads empty
// because nothing was written there, and kCurrentUser still reads 100, showing that the value does
// exist.
TEST_P(RegistryStoreTest, OnlyTheSevenPredefinedRootsAreRead) {
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "timer", "100");
    switches.LogLevel = 0;
    for (const std::uint32_t root : {0x80000007U, 1U, 0U, 0x7FFFFFFFU}) {
        EXPECT_EQ(store.RegGetValueText(root, "Software\\Veltrax", "timer"), "") << root;
    }
    EXPECT_EQ(store.RegGetValueText(kLocalMachine, "Software\\Veltrax", "timer"), "");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "timer"), "100");
}

// RegDelValue returns the system's code: kFileNotFound while the value is absent, then kSuccess
// when deleting by the lower-case 'veltrax' removes the value written under kRunValue, after which
// deleting by kRunValue finds nothing.
TEST_P(RegistryStoreTest, DeletingReturnsTheSystemsResultCode) {
    EXPECT_EQ(store.RegDelValue(kCurrentUser, kRunKey, kRunValue), kFileNotFound);
    store.RegSetValueText(kCurrentUser, kRunKey, kRunValue, "/opt/veltrax/veltrax");
    EXPECT_EQ(store.RegDelValue(kCurrentUser, kRunKey, "veltrax"), kSuccess);
    EXPECT_EQ(store.RegDelValue(kCurrentUser, kRunKey, kRunValue), kFileNotFound);
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, kRunKey, kRunValue), "");
}

// Writing 'LAST' after 'last' replaces the one value instead of adding a second, so the read sees
// 10.
TEST_P(RegistryStoreTest, RewritingKeepsOneValue) {
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "last", "7");
    store.RegSetValueText(kCurrentUser, "Software\\Veltrax", "LAST", "10");
    EXPECT_EQ(store.RegGetValueText(kCurrentUser, "Software\\Veltrax", "last"), "10");
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RegistryStoreTest,
    ::testing::Values(
        Backend([](const test::TempFolder&) -> std::unique_ptr<platform::Registry> {
            return std::make_unique<platform::fake::MemoryRegistry>();
        }),
        Backend([](const test::TempFolder& folder) -> std::unique_ptr<platform::Registry> {
            return std::make_unique<platform::sqlite::SqliteRegistry>(
                folder.file("cfg/registry.sqlite3"));
        })),
    [](const auto& param) {
        // Index 0 is the memory back end and index 1 the SQLite file, and these names label each
        // instantiated case in the test output.
        return param.index == 0 ? std::string("Memory") : std::string("Sqlite");
    });

// With key creation failing with kAccessDenied, the write leaves no key, value or write record and
// no open handle, and it logs nothing, so the set line appears only after a write has gone
// through.
TEST(RegistryStoreFailureTest, KeyThatCannotBeCreatedStoresNothingAndLogsNoWrite) {
    test::TempFolder folder;
    LogSwitches switches{true, 5};
    platform::fake::FakeRuntime runtime;
    ActivityLog log{switches, runtime, [&] { return folder.file("Veltrax.Log"); }};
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

// The executable name is appended to the folder; a folder without blanks gives an unquoted entry
// and one with a blank gives a quoted one.
TEST(LogonEntryTest, PathWithABlankIsQuoted) {
    EXPECT_EQ(logonEntryData("/opt/veltrax"), "/opt/veltrax/veltrax");
    EXPECT_EQ(logonEntryData("/home/me/My Apps"), "\"/home/me/My Apps/veltrax\"");
}

}  // namespace
}  // namespace veltrax
