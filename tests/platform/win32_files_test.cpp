#include "platform/win32/win32_files.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_paths.h"
#include "platform/win32/win32_user.h"

#include <windows.h>

#include <sddl.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/activity_log.h"
#include "platform/fake/fake_controls.h"
#include "platform/fake/fake_runtime.h"
#include "settings/whitelist_file.h"
#include "support/platform_files.h"
#include "support/private_folder.h"
#include "support/temp_folder.h"

namespace veltrax::platform::win32 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Win32FilesTest : public ::testing::Test {
protected:
    std::string path() const { return folder.file("Whitelst.txt"); }
    void save(Files& through, const std::string& target) {
        WhitelistFile file{log, runtime, through, target, lifecycle};
        file.load = WhitelistLoad::Complete;
        SaveWhiteList(file, list);
    }
    // Everything in the folder but the log.
    std::vector<std::string> folderContent(const std::filesystem::path& where) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(where)) {
            if (entry.path().filename() != "Veltrax.Log") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    test::TempFolder folder;
    Lifecycle lifecycle = Lifecycle::Running;
    LogSwitches switches;
    fake::FakeRuntime runtime;
    Win32Files files;
    ActivityLog log{switches, runtime, files, [this] { return folder.file("Veltrax.Log"); }};
    fake::FakeListBox list;
};

TEST_F(Win32FilesTest, SaveReplacesAnExistingFileAndLeavesNothingBeside) {
    test::writeFile(path(), "http://old.test/\r\nhttp://older.test/\r\n");
    list.addItem("http://new.test/");
    save(files, path());
    save(files, path());  // the second save replaces a file too
    EXPECT_EQ(test::readFile(path()), "http://new.test/\r\n");
    EXPECT_THAT(folderContent(folder.path()), ElementsAre("Whitelst.txt"));
    EXPECT_TRUE(runtime.boxes.empty());
}

TEST_F(Win32FilesTest, LineEndsAndControlBytesAreKeptByteForByte) {
    // Text mode would turn CR LF into LF and end the file at 0x1A.
    const std::string content = "a\r\nb\x1A\r\n\x1A\rc\n";
    auto writer = files.replace(path());
    writer->write(content);
    writer->commit();
    EXPECT_EQ(test::readFile(path()), content);
    EXPECT_EQ(test::readText(path()), content);
    ASSERT_TRUE(files.append(path(), "\x1A\r\n"));
    EXPECT_EQ(test::readFile(path()), content + "\x1A\r\n");
}

TEST_F(Win32FilesTest, ContentIsInTheSystemCodePage) {
    auto writer = files.replace(path());
    // A character cut between two writes is still converted whole.
    writer->write("http://j\xC3");
    writer->write("\xBCrgen.test/\r\nhttp://\xE6\xBC\xA2.test/\r\n");
    writer->commit();
    // Code page 1252: ü is one byte; 漢 is not in it.
    EXPECT_EQ(test::readFile(path()), "http://j\xFCrgen.test/\r\nhttp://?.test/\r\n");
    EXPECT_EQ(test::readText(path()), "http://jürgen.test/\r\nhttp://?.test/\r\n");
}

TEST_F(Win32FilesTest, NonAsciiFolderNamesAreKept) {
    // UTF-8 in the program, UTF-16 for the system: the folder is really "Jürgen".
    const std::string home = folder.file("Jürgen");
    const std::string whitelist = home + "\\Whitelst.txt";
    list.addItem("http://a.test/");
    save(files, whitelist);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / L"J\u00fcrgen" / L"Whitelst.txt"));
    EXPECT_TRUE(test::isOnlyTheUsers(home));
    EXPECT_EQ(test::readText(whitelist), "http://a.test/\r\n");

    ActivityLog homeLog(switches, runtime, files, [&] { return home + "\\logs\\Veltrax.Log"; });
    homeLog.ReportError("X", {1, "d", "s"});
    EXPECT_THAT(test::readText(home + "\\logs\\Veltrax.Log"), HasSubstr("DLL Context: X---\r\n"));
    EXPECT_TRUE(runtime.boxes.size() == 1U);  // the report's own box only
}

TEST_F(Win32FilesTest, FailedSaveLeavesThePreviousFileIntact) {
    const std::string previous = "http://keep.test/\r\nhttp://also.test/\r\n";
    for (int i = 0; i < 50; ++i) {
        list.addItem("http://entry" + std::to_string(i) + ".test/");
    }
    // The disk fills after a first part of the file.
    auto diskFull = FileCalls::real();
    auto budget = std::make_shared<unsigned long>(100);
    diskFull.write = [budget](void* file, const void* data, unsigned long size,
                              unsigned long& written) {
        if (*budget == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        const unsigned long n = std::min(size, *budget);
        *budget -= n;
        return FileCalls::real().write(file, data, n, written);
    };
    auto flushFails = FileCalls::real();
    flushFails.flush = [](void*) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    };
    auto moveFails = FileCalls::real();
    moveFails.replace = [](const std::wstring&, const std::wstring&) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    };
    struct Case {
        const char* name;
        FileCalls calls;
        long number;
    };
    const Case cases[] = {{"disk full part-way", diskFull, ERROR_DISK_FULL},
                          {"flush fails", flushFails, ERROR_WRITE_FAULT},
                          {"replace fails", moveFails, ERROR_SHARING_VIOLATION}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(path(), previous);
        runtime.boxes.clear();
        Win32Files faulty(c.calls);
        save(faulty, path());
        EXPECT_EQ(test::readFile(path()), previous);
        ASSERT_EQ(runtime.boxes.size(), 1U);
        EXPECT_THAT(runtime.boxes[0].text,
                    HasSubstr("Error No: " + std::to_string(c.number) + " - "));
        EXPECT_THAT(runtime.boxes[0].text,
                    HasSubstr("DLL Context: Veltrax.exe - Func: SaveWhiteList()"));
        EXPECT_THAT(folderContent(folder.path()), ElementsAre("Whitelst.txt"));
    }
}

TEST_F(Win32FilesTest, MissingFileReadsAsTheSystemsFailure) {
    std::string content;
    const auto missing = files.readAll(folder.file("none.txt"), content);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure().number, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing.failure().description.empty());
    EXPECT_FALSE(files.exists(folder.file("none.txt")));
}

}  // namespace
}  // namespace veltrax::platform::win32

namespace veltrax::platform::win32 {
namespace {

// An environment with only %LOCALAPPDATA% set.
Environment localAppData(const std::string& folder) {
    return [folder](const std::string& name) -> std::optional<std::string> {
        if (name == "LOCALAPPDATA") {
            return folder;
        }
        return std::nullopt;
    };
}

// A probe that answers the same for every file.
SharingProbe sharedAs(std::optional<FileSharing> answer) {
    return [answer](const std::string&) { return answer; };
}
const SharingProbe kPrivate = sharedAs(FileSharing{});

TEST(Win32PathsTest, LogAtTheDriveRootAndWhitelistBesideTheProgram) {
    const Environment none = [](const std::string&) { return std::nullopt; };
    const CanWrite anywhere = [](const std::string&) { return true; };
    EXPECT_EQ(logFilePath(none, anywhere, kPrivate), "C:\\Veltrax.Log");
    EXPECT_EQ(whitelistPath("C:\\Tools", none, anywhere, kPrivate), "C:\\Tools\\Whitelst.txt");
    const Environment home = [](const std::string& name) -> std::optional<std::string> {
        if (name == "VELTRAX_HOME") {
            return "D:\\Jürgen";
        }
        return std::nullopt;
    };
    EXPECT_EQ(logFilePath(home), "D:\\Jürgen\\Veltrax.Log");
    EXPECT_EQ(whitelistPath("C:\\Tools", home), "D:\\Jürgen\\Whitelst.txt");

    SetEnvironmentVariableW(L"VELTRAX_HOME", L"C:\\J\u00fcrgen");
    EXPECT_EQ(logFilePath(), "C:\\Jürgen\\Veltrax.Log");
    SetEnvironmentVariableW(L"VELTRAX_HOME", nullptr);
    EXPECT_EQ(logFilePath(none, anywhere, kPrivate), "C:\\Veltrax.Log");
}

// Where another account may read the log or change the whitelist, each goes
// to the user's own folder; the whitelist beside the program comes along.
TEST(Win32PathsTest, PlacesSharedWithOtherAccountsMoveFilesToTheUsersOwnFolder) {
    test::TempFolder local;
    test::TempFolder program;
    const std::string localPath = test::utf8Path(local.path());
    const std::string programPath = test::utf8Path(program.path());
    const Environment env = localAppData(localPath);
    const CanWrite anywhere = [](const std::string&) { return true; };
    const std::string ownLog = localPath + "\\Veltrax\\Veltrax.Log";
    const std::string ownList = localPath + "\\Veltrax\\Whitelst.txt";
    test::writeFile(program.file("Whitelst.txt"), "http://kept.test/\r\n");

    // Others may read: the log moves, the whitelist may stay.
    const auto readable = sharedAs(FileSharing{true, false});
    EXPECT_EQ(logFilePath(env, anywhere, readable), ownLog);
    EXPECT_EQ(whitelistPath(programPath, env, anywhere, readable), program.file("Whitelst.txt"));
    EXPECT_FALSE(std::filesystem::exists(test::fsPath(ownList)));

    // Others may change: both move, the list with its entries.
    const auto changeable = sharedAs(FileSharing{false, true});
    EXPECT_EQ(logFilePath(env, anywhere, changeable), ownLog);
    EXPECT_EQ(whitelistPath(programPath, env, anywhere, changeable), ownList);
    EXPECT_EQ(test::readFile(ownList), "http://kept.test/\r\n");

    // Permissions that cannot be read protect nothing.
    EXPECT_EQ(logFilePath(env, anywhere, sharedAs(std::nullopt)), ownLog);
    EXPECT_EQ(whitelistPath(programPath, env, anywhere, sharedAs(std::nullopt)), ownList);

    // The user's alone: the usual places.
    EXPECT_EQ(logFilePath(env, anywhere, kPrivate), "C:\\Veltrax.Log");
    EXPECT_EQ(whitelistPath(programPath, env, anywhere, kPrivate), program.file("Whitelst.txt"));
}

// Gives the file or folder exactly these permissions (SDDL, "%me" for this user).
void setPermissions(const std::string& path, std::wstring sddl) {
    const auto at = sddl.find(L"%me");
    if (at != std::wstring::npos) {
        sddl.replace(at, 3, currentUserSid());
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr),
              0);
    EXPECT_NE(SetFileSecurityW(widen(path).c_str(), DACL_SECURITY_INFORMATION, descriptor), 0);
    LocalFree(descriptor);
}

// The system's permissions, as far as Wine keeps them (it maps them to the
// file's mode: this user's, and everyone's).
TEST(Win32FileSharingTest, TheProbeReadsWhoMayGetAtAFile) {
    test::TempFolder folder;
    const SharingProbe probe = securityProbe();
    const std::string own = folder.file("own");
    ASSERT_TRUE(makePrivateFolder(own));
    ASSERT_TRUE(makePrivateFolder(own)) << "made already: fine";
    const auto fresh = probe(own + "\\Veltrax.Log");
    ASSERT_TRUE(fresh.has_value());
    EXPECT_FALSE(fresh->othersMayRead);
    EXPECT_FALSE(fresh->othersMayChange);

    const std::string file = own + "\\Whitelst.txt";
    test::writeFile(file, "http://kept.test/\r\n");
    setPermissions(file, L"D:P(A;;FA;;;%me)(A;;FA;;;SY)");
    auto found = probe(file);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->othersMayRead);
    EXPECT_FALSE(found->othersMayChange);

    setPermissions(file, L"D:P(A;;FA;;;%me)(A;;FR;;;WD)");
    found = probe(file);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->othersMayRead);
    EXPECT_FALSE(found->othersMayChange);

    setPermissions(file, L"D:P(A;;FA;;;%me)(A;;FA;;;WD)");
    found = probe(file);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->othersMayChange);

    // A folder everyone may read hands that on to a file made in it.
    const std::string open = folder.file("open");
    ASSERT_TRUE(makePrivateFolder(open));
    setPermissions(open, L"D:P(A;OICI;FA;;;%me)(A;OICI;FR;;;WD)");
    found = probe(open + "\\Veltrax.Log");
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->othersMayRead);

    EXPECT_FALSE(probe(folder.file("no such folder\\Veltrax.Log")).has_value());
}

// A folder this user may not write sends the file to the user's own folder;
// the whitelist beside the program comes along, and the user's copy wins.
TEST(Win32PathsTest, FoldersTheUserCannotWriteMoveFilesToTheUsersOwnFolder) {
    test::TempFolder local;
    test::TempFolder program;
    const std::string localPath = test::utf8Path(local.path());
    const std::string programPath = test::utf8Path(program.path());
    const Environment env = localAppData(localPath);
    const CanWrite nowhere = [](const std::string&) { return false; };
    test::writeFile(program.file("Whitelst.txt"), "http://kept.test/\r\n");

    EXPECT_EQ(logFilePath(env, nowhere), localPath + "\\Veltrax\\Veltrax.Log");
    const std::string moved = whitelistPath(programPath, env, nowhere);
    EXPECT_EQ(moved, localPath + "\\Veltrax\\Whitelst.txt");
    EXPECT_EQ(test::readFile(moved), "http://kept.test/\r\n");

    test::writeFile(moved, "http://mine.test/\r\n");
    whitelistPath(programPath, env, nowhere);
    EXPECT_EQ(test::readFile(moved), "http://mine.test/\r\n");

    // Without a folder of the user's, the usual places stay.
    const Environment none = [](const std::string&) { return std::nullopt; };
    EXPECT_EQ(logFilePath(none, nowhere), "C:\\Veltrax.Log");
    EXPECT_EQ(whitelistPath(programPath, none, nowhere), program.file("Whitelst.txt"));

    // The real probe: a writable folder is written, and the probe leaves nothing.
    EXPECT_TRUE(fileSystemProbe()(program.file("Whitelst.new")));
    EXPECT_FALSE(std::filesystem::exists(test::fsPath(program.file("Whitelst.new"))));
    EXPECT_FALSE(fileSystemProbe()(program.file("no such folder\\Whitelst.new")));
}

}  // namespace
}  // namespace veltrax::platform::win32
