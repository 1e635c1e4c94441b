#include "platform/sqlite/sqlite_registry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/registry_store.h"
#include "support/other_user.h"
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

TEST_F(SqliteRegistryTest, StoreIsCreatedPrivateEvenInAFolderVeltraxDidNotMake) {
    std::filesystem::create_directories(folder.file("veltrax"));
    ::chmod(folder.file("veltrax").c_str(), 0755);
    const mode_t previous = ::umask(0);
    write(registry, "timer", "100");
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(folder.file("veltrax").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    // A store left open to others by an older copy is closed at its next use.
    ::chmod(path().c_str(), 0644);
    EXPECT_EQ(read(registry, "timer"), "100");
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST_F(SqliteRegistryTest, StoreThatIsALinkIsNeitherReadNorWritten) {
    std::filesystem::create_directories(folder.file("veltrax"));
    SqliteRegistry elsewhere(folder.file("elsewhere.sqlite3"));
    write(elsewhere, "timer", "100");
    const auto before = test::readFile(folder.file("elsewhere.sqlite3"));
    std::filesystem::create_symlink(folder.file("elsewhere.sqlite3"), path());
    EXPECT_EQ(readValue(registry, kCurrentUser, "Software\\Veltrax", "timer").outcome,
              ValueText::Outcome::Failed);
    RegKey key = 0;
    EXPECT_EQ(registry.createKey(kCurrentUser, "Software\\Veltrax", kKeyWrite, key), kCannotWrite);
    EXPECT_EQ(test::readFile(folder.file("elsewhere.sqlite3")), before);
    // Not damage either: the link is left where the user can see it.
    EXPECT_FALSE(registry.setAsideIfDamaged());
    EXPECT_TRUE(std::filesystem::is_symlink(path()));
}

TEST_F(SqliteRegistryTest, StoreOrFolderOfAnotherUserIsRefused) {
    VELTRAX_NEEDS_OTHER_USER(nobody);
    write(registry, "timer", "100");
    ASSERT_TRUE(test::giveTo(nobody, path()));
    EXPECT_EQ(readValue(registry, kCurrentUser, "Software\\Veltrax", "timer").outcome,
              ValueText::Outcome::Failed);
    RegKey key = 0;
    EXPECT_EQ(registry.createKey(kCurrentUser, "Software\\Veltrax", kKeyWrite, key), kCannotWrite);

    std::filesystem::remove(path());
    ASSERT_TRUE(test::giveTo(nobody, folder.file("veltrax")));
    EXPECT_EQ(registry.createKey(kCurrentUser, "Software\\Veltrax", kKeyWrite, key), kCannotWrite);
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(SqliteRegistryTest, AnotherProgramsChangeIsSeenAtTheNextRead) {
    write(registry, "timer", "100");
    SqliteRegistry other(path());
    write(other, "timer", "250");
    EXPECT_EQ(read(registry, "timer"), "250");
}

TEST_F(SqliteRegistryTest, AnotherProgramsLockMakesCallsFailQuicklyNotWait) {
    write(registry, "timer", "100");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    const auto value = readValue(registry, kCurrentUser, "Software\\Veltrax", "timer");
    EXPECT_EQ(value.outcome, ValueText::Outcome::Failed);
    RegKey key = 0;
    EXPECT_NE(registry.createKey(kCurrentUser, "Software\\Veltrax", kKeyWrite, key), kSuccess);
    // The store waits a few milliseconds at most; only a wait for the other
    // program's transaction to end could take this long, on any machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A busy store is not a damaged one.
    EXPECT_FALSE(registry.setAsideIfDamaged());
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    write(registry, "timer", "300");
    EXPECT_EQ(read(registry, "timer"), "300");
}

TEST_F(SqliteRegistryTest, DamagedStoresAreKeptAsideAndAFreshOneStarts) {
    const auto damage = [this](const std::string& how) {
        std::filesystem::remove_all(folder.file("veltrax"));
        std::filesystem::create_directories(folder.file("veltrax"));
        if (how == "text") {
            test::writeFile(path(), "this is not a database, just some text that is long enough");
        } else if (how == "folder") {
            std::filesystem::create_directory(path());
        } else if (how == "truncated") {
            write(registry, "timer", "100");
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
            sqlite3_exec(db,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 200) INSERT INTO registry_values SELECT -2147483647, "
                         "'Software\\Veltrax', 'v' || i, 1, zeroblob(300) FROM n",
                         nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ASSERT_GT(std::filesystem::file_size(path()), 40000U);
            std::filesystem::resize_file(path(), 8192);
        }
    };
    for (const std::string how : {"text", "folder", "truncated"}) {
        SCOPED_TRACE(how);
        damage(how);
        const auto before = std::filesystem::is_directory(path()) ? std::string("<folder>")
                                                                  : test::readFile(path());
        const auto damaged = registry.setAsideIfDamaged();
        ASSERT_TRUE(damaged);
        EXPECT_THAT(damaged->keptAs, ::testing::StartsWith(path() + ".damaged-"));
        EXPECT_FALSE(std::filesystem::exists(path()));
        EXPECT_EQ(std::filesystem::is_directory(damaged->keptAs) ? std::string("<folder>")
                                                                 : test::readFile(damaged->keptAs),
                  before);
        EXPECT_FALSE(damaged->failure.description.empty());
        write(registry, "timer", "250");
        EXPECT_EQ(read(registry, "timer"), "250");
        EXPECT_FALSE(registry.setAsideIfDamaged());
    }
}

TEST_F(SqliteRegistryTest, SoundOrMissingStoresAreLeftAlone) {
    EXPECT_FALSE(registry.setAsideIfDamaged());
    write(registry, "timer", "100");
    EXPECT_FALSE(registry.setAsideIfDamaged());
    EXPECT_EQ(read(registry, "timer"), "100");
}

TEST_F(SqliteRegistryTest, UnreadableStoreReadsAsAFailureNotAsMissing) {
    std::filesystem::create_directories(folder.file("veltrax"));
    test::writeFile(path(), "this is not a database, just some text that is long enough");
    EXPECT_FALSE(read(registry, "timer"));
    EXPECT_EQ(readValue(registry, kCurrentUser, "Software\\Veltrax", "timer").outcome,
              ValueText::Outcome::Failed);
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
