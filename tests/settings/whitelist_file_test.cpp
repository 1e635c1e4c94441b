#include "settings/whitelist_file.h"

#include <sys/stat.h>

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_controls.h"
#include "platform/fake/fake_runtime.h"
#include "platform/posix/posix_files.h"
#include "support/temp_folder.h"

namespace veltrax {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ReadWhitelistFieldsTest, FieldsSplitAtCommasAndLineEnds) {
    EXPECT_THAT(readWhitelistFields("a\r\nb,c\r\n"), ElementsAre("a", "b", "c"));
    EXPECT_THAT(readWhitelistFields("a\nb\rc"), ElementsAre("a", "b", "c"));
    EXPECT_THAT(readWhitelistFields("\r\n\r\na\r\n"), ElementsAre("", "", "a"));
    EXPECT_THAT(readWhitelistFields(""), IsEmpty());
}

TEST(ReadWhitelistFieldsTest, LeadingBlanksSkippedAndQuotedFieldsKeepCommas) {
    EXPECT_THAT(readWhitelistFields("  a b ,\t c\r\n"), ElementsAre("a b ", "c"));
    EXPECT_THAT(readWhitelistFields("\"http://x.test/?a=1,2\"\r\n"),
                ElementsAre("http://x.test/?a=1,2"));
    EXPECT_THAT(readWhitelistFields("\" lead\"tail,next"), ElementsAre(" lead", "next"));
    EXPECT_THAT(readWhitelistFields("\"unclosed, to the end\r\n"),
                ElementsAre("unclosed, to the end\r\n"));
    EXPECT_THAT(readWhitelistFields("a\"b\"c"), ElementsAre("a\"b\"c"));
}

TEST(WhitelistLineTest, EntriesTheReaderWouldChangeAreQuoted) {
    EXPECT_EQ(whitelistLine("http://plain.test/"), "http://plain.test/");
    EXPECT_EQ(whitelistLine("a\"b"), "a\"b");
    EXPECT_EQ(whitelistLine(" a"), "\" a\"");
    EXPECT_EQ(whitelistLine("\"q,\""), "\"\"\"q,\"\"\"");
    for (const std::string entry :
         {"http://x.test/?a=1,2", " lead", "\tlead", "\"quoted", "two\r\nlines", "\"", "a,\"b\""}) {
        EXPECT_THAT(readWhitelistFields(whitelistLine(entry) + "\r\n"), ElementsAre(entry));
    }
}

class WhitelistFileTest : public ::testing::Test {
protected:
    WhitelistFile fileWith(platform::Files& files) { return {log, runtime, files, path()}; }
    std::string path() const { return folder.file("Whitelst.txt"); }
    void load() {
        auto file = fileWith(posix);
        LoadWhiteList(file, list);
    }
    void save(platform::Files& files) {
        auto file = fileWith(files);
        SaveWhiteList(file, list);
    }

    test::TempFolder folder;
    LogSwitches switches;
    platform::fake::FakeRuntime runtime;
    ActivityLog log{switches, runtime, [this] { return folder.file("Veltrax.Log"); }};
    platform::posix::PosixFiles posix;
    platform::fake::FakeListBox list;
};

TEST_F(WhitelistFileTest, LoadSkipsDuplicatesAndBlankLinesAndYieldsPerField) {
    list.addItem("http://start.test/");
    test::writeFile(path(),
                    "http://a.test/\r\n\r\nhttp://a.test/\r\nhttp://b.test/,http://c.test/\r\n"
                    "\"http://q.test/\"\r\nhttp://start.test/\r\n");
    load();
    EXPECT_THAT(list.items(), ElementsAre("http://start.test/", "http://a.test/", "http://b.test/",
                                          "http://c.test/", "http://q.test/"));
    EXPECT_EQ(runtime.boxes.size(), 0U);

    save(posix);
    EXPECT_EQ(test::readFile(path()),
              "http://start.test/\r\nhttp://a.test/\r\nhttp://b.test/\r\nhttp://c.test/\r\nhttp://"
              "q.test/\r\n");
}

TEST_F(WhitelistFileTest, MissingFileLoadsNothingQuietlyAndSaveCreatesIt) {
    list.addItem("http://start.test/");
    load();
    EXPECT_THAT(list.items(), ElementsAre("http://start.test/"));
    EXPECT_FALSE(std::filesystem::exists(path()));
    save(posix);
    EXPECT_EQ(test::readFile(path()), "http://start.test/\r\n");
    EXPECT_TRUE(runtime.boxes.empty());
}

TEST_F(WhitelistFileTest, EmptyListSavesAnEmptyFile) {
    test::writeFile(path(), "http://old.test/\r\n");
    save(posix);
    EXPECT_TRUE(std::filesystem::exists(path()));
    EXPECT_EQ(std::filesystem::file_size(path()), 0U);
}

TEST_F(WhitelistFileTest, EntriesWithCommasOrLeadingBlanksSurviveARestart) {
    list.addItem("http://x.test/?ids=1,2");
    list.addItem("  http://blank.test/");
    save(posix);
    platform::fake::FakeListBox next;
    auto file = fileWith(posix);
    LoadWhiteList(file, next);
    EXPECT_THAT(next.items(), ElementsAre("http://x.test/?ids=1,2", "  http://blank.test/"));
}

// Fails every write once `budget` bytes have gone through, like a full disk.
platform::posix::Syscalls diskFullAfter(std::size_t budget) {
    auto calls = platform::posix::Syscalls::real();
    auto left = std::make_shared<std::size_t>(budget);
    auto realWrite = calls.write;
    calls.write = [left, realWrite](int fd, const void* data, size_t size) -> ssize_t {
        if (*left == 0) {
            errno = ENOSPC;
            return -1;
        }
        const auto n = std::min(size, *left);
        *left -= n;
        return realWrite(fd, data, n);
    };
    return calls;
}

TEST_F(WhitelistFileTest, SaveThatFailsPartWayLeavesThePreviousFileIntact) {
    const std::string previous = "http://keep.test/\r\nhttp://also.test/\r\n";
    for (int i = 0; i < 50; ++i) {
        list.addItem("http://entry" + std::to_string(i) + ".test/");
    }
    struct Case {
        const char* name;
        platform::posix::Syscalls calls;
        long number;
    };
    auto failingSync = platform::posix::Syscalls::real();
    failingSync.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    auto failingRename = platform::posix::Syscalls::real();
    failingRename.rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    const Case cases[] = {{"disk full at once", diskFullAfter(0), ENOSPC},
                          {"disk full part-way", diskFullAfter(100), ENOSPC},
                          {"sync fails", failingSync, EIO},
                          {"rename fails", failingRename, EXDEV}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(path(), previous);
        runtime.boxes.clear();
        platform::posix::PosixFiles files(c.calls);
        save(files);
        EXPECT_EQ(test::readFile(path()), previous);
        ASSERT_EQ(runtime.boxes.size(), 1U);
        EXPECT_THAT(runtime.boxes[0].text,
                    HasSubstr("Error No: " + std::to_string(c.number) + " - "));
        EXPECT_THAT(runtime.boxes[0].text,
                    HasSubstr("DLL Context: Veltrax.exe - Func: SaveWhiteList()"));
        // No temporary file is left beside it.
        int files_left = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(folder.path())) {
            ++files_left;
        }
        EXPECT_EQ(files_left, 2) << "Whitelst.txt and Veltrax.Log only";
    }
    EXPECT_THAT(test::readFile(folder.file("Veltrax.Log")),
                HasSubstr("DLL Context: Veltrax.exe - Func: SaveWhiteList()---\r\n\r\n"));
    EXPECT_EQ(list.count(), 50);
}

TEST_F(WhitelistFileTest, SaveSyncsTheFileRenamesItThenSyncsTheFolder) {
    auto steps = std::make_shared<std::vector<std::string>>();
    auto calls = platform::posix::Syscalls::real();
    calls.fsync = [steps, real = calls.fsync](int fd) {
        struct stat info {};
        fstat(fd, &info);
        steps->push_back(S_ISDIR(info.st_mode) ? "sync folder" : "sync file");
        return real(fd);
    };
    calls.rename = [steps, real = calls.rename](const char* from, const char* to) {
        steps->push_back("rename");
        return real(from, to);
    };
    list.addItem("http://a.test/");
    platform::posix::PosixFiles files(calls);
    save(files);
    EXPECT_THAT(*steps, ElementsAre("sync file", "rename", "sync folder"));
    EXPECT_EQ(test::readFile(path()), "http://a.test/\r\n");
}

TEST_F(WhitelistFileTest, NewFileIsReadableByItsOwnerOnly) {
    const mode_t previous = umask(0);
    list.addItem("http://a.test/");
    save(posix);
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST_F(WhitelistFileTest, WriteThatMakesNoProgressIsAFailureThatKeepsTheOldFile) {
    const std::string previous = "http://keep.test/\r\n";
    test::writeFile(path(), previous);
    // The disk accepts nothing for a long while, without saying why.
    auto stalls = std::make_shared<int>(1000);
    auto calls = platform::posix::Syscalls::real();
    calls.write = [stalls, real = calls.write](int fd, const void* data, size_t size) -> ssize_t {
        if (*stalls > 0) {
            --*stalls;
            return 0;
        }
        return real(fd, data, size);
    };
    list.addItem("http://new.test/");
    platform::posix::PosixFiles files(calls);
    save(files);
    EXPECT_EQ(test::readFile(path()), previous);
    ASSERT_EQ(runtime.boxes.size(), 1U);
    EXPECT_THAT(runtime.boxes[0].text, HasSubstr("Error No: " + std::to_string(ENOSPC) + " - "));
}

TEST_F(WhitelistFileTest, UnwritableFolderIsReported) {
    test::writeFile(folder.file("blocker"), "x");
    list.addItem("http://a.test/");
    WhitelistFile file{log, runtime, posix, folder.file("blocker/Whitelst.txt")};
    SaveWhiteList(file, list);
    ASSERT_EQ(runtime.boxes.size(), 1U);
    EXPECT_THAT(runtime.boxes[0].text, HasSubstr("Error No: 20 - Not a directory"));
}

TEST_F(WhitelistFileTest, FailingListEndsTheLoadKeepingWhatWasRead) {
    test::writeFile(path(), "a\r\nb\r\nc\r\n");
    runtime.onYield = [&] {
        if (list.count() == 2) {
            list.failWrites.failWith(platform::fake::controlFailure());
        }
    };
    load();
    EXPECT_THAT(list.items(), ElementsAre("a", "b"));
    EXPECT_TRUE(runtime.boxes.empty());
}

}  // namespace
}  // namespace veltrax
