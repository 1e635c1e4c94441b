/*
 * Drives runSettingsTool with argument vectors and checks its exit status and what it writes to
 * its out and err streams. The fixture builds one SQLite-backed store file in a temporary folder,
 * an AutostartRegistry over that store that keeps a desktop autostart file, and a
 * SqliteValueLister over the same store, and passes them to every run. Because the store persists
 * across runs within a test, a value set by one call is seen by the next. The tests separate
 * success, a missing value, bad usage and an unreadable store by their distinct exit codes.
 */
#include "tools/settings_tool.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/xdg/autostart_registry.h"
#include "support/temp_folder.h"
#include "tools/sqlite_value_lister.h"

namespace veltrax::tools {
namespace {

using ::testing::HasSubstr;

class SettingsToolTest : public ::testing::Test {
protected:
    // Both streams are emptied first, so each check sees only this call's output.
    int run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return runSettingsTool(args, lister, front, out, err);
    }

    test::TempFolder folder;
    // Members are built in declaration order: the folder exists before its paths are used, and the
    // store exists before front and lister are built from it. Destruction runs in reverse, so the
    // folder outlives the store.
    platform::sqlite::SqliteRegistry store{folder.file("registry.sqlite3")};
    platform::xdg::AutostartRegistry front{store, folder.file("autostart/veltrax.desktop")};
    SqliteValueLister lister{store};
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(SettingsToolTest, SetGetListAndDelete) {
    // Without --dword the value is stored as a string (REG_SZ in the listing). With --dword it
    // becomes a number.
    EXPECT_EQ(run({"set", "timer", "250"}), kExitOk);
    EXPECT_EQ(run({"set", "hotkey", "5", "--dword"}), kExitOk);
    EXPECT_EQ(run({"get", "timer"}), kExitOk);
    EXPECT_EQ(out.str(), "250\n");
    EXPECT_EQ(run({"get", "HOTKEY"}), kExitOk);
    // Lookup ignores case, since "HOTKEY" finds "hotkey". get prints the number 5 as three digits,
    // while list prints it plain.
    EXPECT_EQ(out.str(), "005\n");
    EXPECT_EQ(run({"list"}), kExitOk);
    // Each line holds name, type and value separated by tabs. The order is by name, not by
    // insertion, since "timer" was set first.
    EXPECT_EQ(out.str(), "hotkey\tREG_DWORD\t5\ntimer\tREG_SZ\t250\n");
    EXPECT_EQ(run({"delete", "timer"}), kExitOk);
    // The error names the default key, Software\Veltrax, that is used when no --key is given.
    EXPECT_EQ(run({"get", "timer"}), kExitMissing);
    EXPECT_THAT(err.str(), HasSubstr("no value timer under Software\\Veltrax"));
    // Deleting a value that is already gone counts as missing, not as success.
    EXPECT_EQ(run({"delete", "timer"}), kExitMissing);
}

TEST_F(SettingsToolTest, OtherKeysAndTheLogonEntry) {
    // --key comes before the command. A value named Veltrax under the Run key goes through front,
    // which creates the autostart desktop file.
    EXPECT_EQ(run({"--key", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "set", "Veltrax",
                   "/opt/v/veltrax"}),
              kExitOk);
    EXPECT_TRUE(std::filesystem::exists(folder.file("autostart/veltrax.desktop")));
    EXPECT_EQ(
        run({"--key", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "delete", "Veltrax"}),
        kExitOk);
    EXPECT_FALSE(std::filesystem::exists(folder.file("autostart/veltrax.desktop")));
    // Listing a key that holds nothing reports it as missing.
    EXPECT_EQ(run({"--key", "Software\\Nothing", "list"}), kExitMissing);
}

TEST_F(SettingsToolTest, BadInputIsRefusedWithAMessage) {
    // Every case is a usage error that also prints the usage line. The cases are: no command, an
    // unknown command, a missing name, a missing value, an extra word, --key without its key, an
    // unknown option, and --dword on get.
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"frobnicate"},
                                                                  {"get"},
                                                                  {"set", "a"},
                                                                  {"get", "a", "b"},
                                                                  {"--key"},
                                                                  {"--color", "list"},
                                                                  {"get", "a", "--dword"}}) {
        EXPECT_EQ(run(args), kExitUsage);
        EXPECT_THAT(err.str(), HasSubstr("usage: veltrax-settings"));
    }
    // A dword must fit in 32 unsigned bits: -1 is refused, and 4294967296 is one past the largest
    // allowed value, 4294967295.
    EXPECT_EQ(run({"set", "hotkey", "-1", "--dword"}), kExitUsage);
    EXPECT_THAT(err.str(), HasSubstr("--dword needs a whole number"));
    EXPECT_EQ(run({"set", "hotkey", "4294967296", "--dword"}), kExitUsage);
    // "--" ends option parsing, so the word after the name is stored as the value even though it
    // starts with dashes.
    EXPECT_EQ(run({"set", "--", "exclude", "--not-an-option"}), kExitOk);
    EXPECT_EQ(run({"get", "exclude"}), kExitOk);
    EXPECT_EQ(out.str(), "--not-an-option\n");
}

TEST_F(SettingsToolTest, BrokenStoreIsAStoreFailureNotAMissingValue) {
    // A store file that is not a database gives kExitStore, not kExitMissing. The message names
    // the file's path.
    test::writeFile(folder.file("registry.sqlite3"), "this is not a database, only some text here");
    EXPECT_EQ(run({"get", "timer"}), kExitStore);
    EXPECT_THAT(err.str(), HasSubstr("cannot read"));
    EXPECT_THAT(err.str(), HasSubstr(folder.file("registry.sqlite3")));
    EXPECT_EQ(run({"list"}), kExitStore);
    std::filesystem::remove(folder.file("registry.sqlite3"));
    // A directory where the store file should be is also a store failure.
    std::filesystem::create_directory(folder.file("registry.sqlite3"));
    EXPECT_EQ(run({"get", "timer"}), kExitStore);
}

TEST_F(SettingsToolTest, HelpAndVersionPrintAndSucceed) {
    EXPECT_EQ(run({"--help"}), kExitOk);
    EXPECT_THAT(out.str(), HasSubstr("usage: veltrax-settings"));
    EXPECT_THAT(out.str(), HasSubstr("exit status"));
    // --help after a command still prints help and succeeds instead of running the command.
    EXPECT_EQ(run({"get", "timer", "--help"}), kExitOk);
    EXPECT_EQ(run({"--version"}), kExitOk);
    EXPECT_EQ(out.str(), "veltrax-settings 2.0.0\n");
    // Only the --version run's err is checked here, since run clears err on each call.
    EXPECT_TRUE(err.str().empty());
}

}  // namespace
}  // namespace veltrax::tools
