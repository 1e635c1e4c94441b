#include "platform/sqlite/sqlite_registry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "settings/registry_store.h"
#include "support/registry_store_contract.h"
#include "support/temp_folder.h"

namespace veltrax::platform::sqlite {
namespace {

using namespace reg;
using test::RegistryStoreTest;

INSTANTIATE_TEST_SUITE_P(Sqlite, RegistryStoreTest,
                         ::testing::Values(test::RegistryBackend(
                             [](const test::TempFolder& folder) -> std::unique_ptr<Registry> {
                                 return std::make_unique<SqliteRegistry>(
                                     folder.file("cfg/registry.sqlite3"));
                             })));

std::optional<std::string> read(SqliteRegistry& registry, const std::string& name) {
    bool opened = false;
    return readValueText(registry, kCurrentUser, "Software\\Veltrax", name, opened);
}

void write(SqliteRegistry& registry, const std::string& name, const std::string& text) {
    RegKey key = 0;
    ASSERT_EQ(registry.createKey(kCurrentUser, "Software\\Veltrax", kKeyWrite, key), kSuccess);
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    ASSERT_EQ(registry.setValue(key, name, kTypeString, data), kSuccess);
    registry.closeKey(key);
}

class SqliteRegistryTest : public ::testing::Test {
protected:
    std::string path() const { return folder.file("veltrax/registry.sqlite3"); }
    test::TempFolder folder;
    SqliteRegistry registry{path()};
};

TEST_F(SqliteRegistryTest, ReadingNeverCreatesTheStore) {
    EXPECT_FALSE(read(registry, "timer"));
    EXPECT_FALSE(std::filesystem::exists(path()));
    write(registry, "timer", "100");
    struct stat info {};
    ASSERT_EQ(stat(folder.file("veltrax").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
}

TEST_F(SqliteRegistryTest, AnotherProgramsChangeIsSeenAtTheNextRead) {
    write(registry, "timer", "100");
    SqliteRegistry other(path());
    write(other, "timer", "250");
    EXPECT_EQ(read(registry, "timer"), "250");
}

TEST_F(SqliteRegistryTest, WriteWaitsForAnotherProgramsTransaction) {
    write(registry, "timer", "100");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([db] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    });
    write(registry, "timer", "300");
    release.join();
    sqlite3_close(db);
    EXPECT_EQ(read(registry, "timer"), "300");
}

TEST_F(SqliteRegistryTest, UnreadableStoreReadsAsMissing) {
    std::filesystem::create_directories(folder.file("veltrax"));
    test::writeFile(path(), "this is not a database, just some text that is long enough");
    EXPECT_FALSE(read(registry, "timer"));
    RegKey key = 0;
    EXPECT_EQ(registry.createKey(kCurrentUser, "Software\\Veltrax", kKeyWrite, key), kCannotWrite);
}

TEST_F(SqliteRegistryTest, ListsValuesOfAKey) {
    write(registry, "timer", "100");
    write(registry, "enabled", "1");
    RegKey key = 0;
    ASSERT_EQ(registry.openKey(kCurrentUser, "software\\veltrax", kKeyRead, key), kSuccess);
    std::vector<StoredValue> values;
    EXPECT_EQ(registry.listValues(key, values), kSuccess);
    registry.closeKey(key);
    ASSERT_EQ(values.size(), 2U);
    EXPECT_EQ(values[0].name, "enabled");
    EXPECT_EQ(values[1].name, "timer");
}

}  // namespace
}  // namespace veltrax::platform::sqlite
