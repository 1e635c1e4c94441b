/*
 * Tests the whitelist file. readWhitelistFields splits text into fields, whitelistLine quotes an
 * entry so that reading its line gives the entry back, and LoadWhiteList and SaveWhiteList move
 * entries between a WhitelistFile and a list box. A WhitelistFile keeps in its load field how its
 * load ended: a save goes ahead after a complete load or a missing file, and keeps the old file
 * when the load was not done, was interrupted or failed. On POSIX, PosixFiles built from altered
 * Syscalls inject full disks, failing syncs and renames, stalled writes and failing reads, and the
 * tests check that a failing save leaves the previous file and no temporary file.
 */
#include "settings/whitelist_file.h"

#include <sys/stat.h>

#include <cerrno>

#ifndef _WIN32
#include "platform/posix/posix_files.h"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_controls.h"
#include "platform/fake/fake_runtime.h"
#include "support/platform_files.h"
#include "support/temp_folder.h"

namespace veltrax {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A comma, CRLF, a lone LF or a lone CR each end a field. CRLF counts as one end, so
// '\r\n\r\na\r\n' gives two empty fields and 'a', and a final line end adds no empty field; empty
// text gives none.
TEST(ReadWhitelistFieldsTest, FieldsSplitAtCommasAndLineEnds) {
    EXPECT_THAT(readWhitelistFields("a\r\nb,c\r\n"), ElementsAre("a", "b", "c"));
    EXPECT_THAT(readWhitelistFields("a\nb\rc"), ElementsAre("a", "b", "c"));
    EXPECT_THAT(readWhitelistFields("\r\n\r\na\r\n"), ElementsAre("", "", "a"));
    EXPECT_THAT(readWhitelistFields(""), IsEmpty());
}

TEST(ReadWhitelistFieldsTest, LeadingBlanksSkippedAndQuotedFieldsKeepCommas) {
    // Leading blanks and tabs are skipped but trailing ones kept, so 'a b ' survives as it is.
    EXPECT_THAT(readWhitelistFields("  a b ,\t c\r\n"), ElementsAre("a b ", "c"));
    EXPECT_THAT(readWhitelistFields("\"http://x.test/?a=1,2\"\r\n"),
                ElementsAre("http://x.test/?a=1,2"));
    // A field that starts with a quote runs to the closing quote, commas included, and text after
    // that quote up to the next comma is dropped, so ' lead"tail' gives ' lead'.
    EXPECT_THAT(readWhitelistFields("\" lead\"tail,next"), ElementsAre(" lead", "next"));
    // An unclosed quote takes the rest of the text as one field, line end included.
    EXPECT_THAT(readWhitelistFields("\"unclosed, to the end\r\n"),
                ElementsAre("unclosed, to the end\r\n"));
    EXPECT_THAT(readWhitelistFields("a\"b\"c"), ElementsAre("a\"b\"c"));
}

// Plain entries and entries with an inner quote are written as they are, while an entry with a
// leading blank or a leading quote is quoted, with any quotes inside it doubled: '"q,"' becomes a
// quote, the doubled leading quote, q, the comma, the doubled trailing quote and a closing quote.
TEST(WhitelistLineTest, EntriesTheReaderWouldChangeAreQuoted) {
    EXPECT_EQ(whitelistLine("http://plain.test/"), "http://plain.test/");
    EXPECT_EQ(whitelistLine("a\"b"), "a\"b");
    EXPECT_EQ(whitelistLine(" a"), "\" a\"");
    EXPECT_EQ(whitelistLine("\"q,\""), "\"\"\"q,\"\"\"");
    for (const std::string entry :
         {"http://x.test/?a=1,2", " lead", "\tlead", "\"quoted", "two\r\nlines", "\"", "a,\"b\""}) {
        // Each listed entry has a comma, a leading blank or tab, a leading quote or a line break,
        // and each must read back as a single, unchanged field.
        EXPECT_THAT(readWhitelistFields(whitelistLine(entry) + "\r\n"), ElementsAre(entry));
    }
}

class WhitelistFileTest : public ::testing::Test {
protected:
    // A file whose load found it complete, so that saves may replace it.
    WhitelistFile fileWith(platform::Files& through) {
        // Marking the load Complete by hand lets save tests replace the file without running
        // LoadWhiteList first.
        WhitelistFile file{log, runtime, through, path(), lifecycle};
        file.load = WhitelistLoad::Complete;
        return file;
    }
    std::string path() const { return folder.file("Whitelst.txt"); }
    void load() {
        auto file = fileWith(files);
        LoadWhiteList(file, list);
    }
    // Loads as start-up does and keeps what the load found, for a later save.
    WhitelistFile loaded(platform::Files& through) {
        // Keeps whatever result LoadWhiteList records, so a later save sees a Failed or
        // Interrupted load just as start-up would.
        WhitelistFile file{log, runtime, through, path(), lifecycle};
        LoadWhiteList(file, list);
        return file;
    }
    void save(platform::Files& through) {
        auto file = fileWith(through);
        SaveWhiteList(file, list);
    }

    test::TempFolder folder;
    // Running unless a test changes it; a change made during a load reaches the file, which is how
    // the interrupted-load test turns Loading into Unloading mid-read.
    Lifecycle lifecycle = Lifecycle::Running;
    LogSwitches switches;
    platform::fake::FakeRuntime runtime;
    test::PlatformFiles files;
    // The log writes through the same files adapter as the whitelist, and its file sits in the
    // same folder, which counts in the leftover-file check.
    ActivityLog log{switches, runtime, files, [this] { return folder.file("Veltrax.Log"); }};
    platform::fake::FakeListBox list;
};

// Items already in the list, repeated lines and blank lines are skipped, the quoted field is
// unquoted, and the save writes each item in list order followed by CRLF.
TEST_F(WhitelistFileTest, LoadSkipsDuplicatesAndBlankLinesAndYieldsPerField) {
    list.addItem("http://start.test/");
    test::writeFile(path(),
                    "http://a.test/\r\n\r\nhttp://a.test/\r\nhttp://b.test/,http://c.test/\r\n"
                    "\"http://q.test/\"\r\nhttp://start.test/\r\n");
    load();
    EXPECT_THAT(list.items(), ElementsAre("http://start.test/", "http://a.test/", "http://b.test/",
                                          "http://c.test/", "http://q.test/"));
    EXPECT_EQ(runtime.boxes.size(), 0U);

    save(files);
    EXPECT_EQ(test::readFile(path()),
              "http://start.test/\r\nhttp://a.test/\r\nhttp://b.test/\r\nhttp://c.test/\r\nhttp://"
              "q.test/\r\n");
}

// With no file, the load leaves the list as it is, creates nothing and shows no box, and a later
// save creates the file.
TEST_F(WhitelistFileTest, MissingFileLoadsNothingQuietlyAndSaveCreatesIt) {
    list.addItem("http://start.test/");
    load();
    EXPECT_THAT(list.items(), ElementsAre("http://start.test/"));
    EXPECT_FALSE(std::filesystem::exists(path()));
    save(files);
    EXPECT_EQ(test::readFile(path()), "http://start.test/\r\n");
    EXPECT_TRUE(runtime.boxes.empty());
}

// An empty list truncates the file to zero bytes rather than deleting it.
TEST_F(WhitelistFileTest, EmptyListSavesAnEmptyFile) {
    test::writeFile(path(), "http://old.test/\r\n");
    save(files);
    EXPECT_TRUE(std::filesystem::exists(path()));
    EXPECT_EQ(std::filesystem::file_size(path()), 0U);
}

// The comma and leading-blank entries are quoted on save, so a fresh list box loaded from the file
// gets both back unchanged.
TEST_F(WhitelistFileTest, EntriesWithCommasOrLeadingBlanksSurviveARestart) {
    list.addItem("http://x.test/?ids=1,2");
    list.addItem("  http://blank.test/");
    save(files);
    platform::fake::FakeListBox next;
    auto file = fileWith(files);
    LoadWhiteList(file, next);
    EXPECT_THAT(next.items(), ElementsAre("http://x.test/?ids=1,2", "  http://blank.test/"));
}

#ifndef _WIN32
// The Windows file adapter has its own fault cases.
// Fails every write once `budget` bytes have gone through, like a full disk.
platform::posix::Syscalls diskFullAfter(std::size_t budget) {
    // left is shared, so every copy of the lambda draws on one budget. Each write is cut to the
    // bytes remaining and fails with ENOSPC once none remain: with 100, a 150-byte write passes
    // 100 bytes and the next write fails.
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
    // Fifty entries of about 21 bytes each make a file of over 1000 bytes, well past the 100-byte
    // budget, so the part-way case really stops in the middle of the data.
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
        // Each case starts from the same previous content and an empty box record, so its
        // expectations do not depend on the case before it.
        test::writeFile(path(), previous);
        runtime.boxes.clear();
        platform::posix::PosixFiles faulty(c.calls);
        save(faulty);
        // Whether the data write, the sync or the rename fails, the old content remains, with one
        // box giving the matching errno and the SaveWhiteList context.
        EXPECT_EQ(test::readFile(path()), previous);
        ASSERT_EQ(runtime.boxes.size(), 1U);
        EXPECT_THAT(runtime.boxes[0].text,
                    HasSubstr("Error No: " + std::to_string(c.number) + " - "));
        EXPECT_THAT(runtime.boxes[0].text,
                    HasSubstr("DLL Context: Veltrax.exe - Func: SaveWhiteList()"));
        // No temporary file is left beside it.
        int files_left = 0;
        // Counting the folder's entries finds any temporary file the failed save left behind.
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

// fsync is wrapped to tell a directory from a file by fstat, and rename is wrapped too, so the
// recorded steps show the data synced before the rename and the folder synced after it.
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
    platform::posix::PosixFiles counting(calls);
    save(counting);
    EXPECT_THAT(*steps, ElementsAre("sync file", "rename", "sync folder"));
    EXPECT_EQ(test::readFile(path()), "http://a.test/\r\n");
}

TEST_F(WhitelistFileTest, NewFileIsReadableByItsOwnerOnly) {
    // With umask 0, nothing is masked, so the 0600 seen is the mode the save asks for; the
    // previous mask is restored at once.
    const mode_t previous = umask(0);
    list.addItem("http://a.test/");
    save(files);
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
    platform::posix::PosixFiles stalling(calls);
    save(stalling);
    EXPECT_EQ(test::readFile(path()), previous);
    ASSERT_EQ(runtime.boxes.size(), 1U);
    EXPECT_THAT(runtime.boxes[0].text, HasSubstr("Error No: " + std::to_string(ENOSPC) + " - "));
}
#endif

TEST_F(WhitelistFileTest, UnwritableFolderIsReported) {
    // A plain file named 'blocker' used as a folder makes the path unusable; the load is set to
    // Missing so the save goes ahead and then fails.
    test::writeFile(folder.file("blocker"), "x");
    list.addItem("http://a.test/");
    WhitelistFile file{log, runtime, files, folder.file("blocker/Whitelst.txt"), lifecycle};
    file.load = WhitelistLoad::Missing;
    SaveWhiteList(file, list);
    ASSERT_EQ(runtime.boxes.size(), 1U);
#ifdef _WIN32
    EXPECT_THAT(runtime.boxes[0].text, HasSubstr("Error No: 3 - "));  // ERROR_PATH_NOT_FOUND
#else
    EXPECT_THAT(runtime.boxes[0].text, HasSubstr("Error No: 20 - Not a directory"));
#endif
}

TEST_F(WhitelistFileTest, FailingListEndsTheLoadKeepingWhatWasReadAndTheFile) {
    const std::string content = "a\r\nb\r\nc\r\n";
    test::writeFile(path(), content);
    // Once two items are in the list, the next yield makes the list reject writes, so the load
    // ends keeping 'a' and 'b' without showing a box.
    runtime.onYield = [&] {
        if (list.count() == 2) {
            list.failWrites.failWith(platform::fake::controlFailure());
        }
    };
    auto file = loaded(files);
    EXPECT_THAT(list.items(), ElementsAre("a", "b"));
    EXPECT_TRUE(runtime.boxes.empty());
    // The list holds part of the file: no later save may put that part in its place.
    runtime.onYield = nullptr;
    list.failWrites.heal();
    // With the list healed, this save must still leave the three-line file alone, because the load
    // recorded that it read only part of it.
    SaveWhiteList(file, list);
    EXPECT_EQ(test::readFile(path()), content);
}

TEST_F(WhitelistFileTest, EveryFieldGoesThroughTheMembershipTestEmptyOnesIncluded) {
    switches.LogOn = true;
    switches.LogLevel = 5;
    test::writeFile(path(), "http://a.test/\r\n\r\n,http://b.test/\r\n");
    load();
    EXPECT_THAT(list.items(), ElementsAre("http://a.test/", "http://b.test/"));
    const auto text = test::readFile(folder.file("Veltrax.Log"));
    std::size_t empty = 0;
    for (auto at = text.find(": Veltrax - isInList: started, parsing \r\n");
         at != std::string::npos;
         at = text.find(": Veltrax - isInList: started, parsing \r\n", at + 1)) {
        ++empty;
    }
    EXPECT_EQ(empty, 2U);
}

// Bytes above 0x7F pass through as they are: the two identical \xE9 lines collapse to one, the
// \xC3\xA9 line differs in bytes and stays separate, giving three items, and the save writes them
// back byte for byte.
TEST_F(WhitelistFileTest, EightBitBytesSurviveALoadAndASaveAndCompareAsThemselves) {
    const std::string latin1 = "http://caf\xE9.test/\r\n";
    test::writeFile(path(),
                    latin1 + latin1 + "http://\xFF\xFE\x01.test/\r\nhttp://caf\xC3\xA9.test/\r\n");
    auto file = loaded(files);
    EXPECT_EQ(list.count(), 3);
    SaveWhiteList(file, list);
    EXPECT_EQ(test::readFile(path()),
              latin1 + "http://\xFF\xFE\x01.test/\r\nhttp://caf\xC3\xA9.test/\r\n");
}

// A file that was never loaded, and one whose load saw the lifecycle turn to Unloading at a yield
// and so ended Interrupted, are both kept unchanged, with no box.
TEST_F(WhitelistFileTest, NoSaveReplacesAFileThatWasNotLoadedOrWhoseLoadWasInterrupted) {
    const std::string previous = "http://keep.test/\r\nhttp://also.test/\r\n";
    test::writeFile(path(), previous);
    list.addItem("http://only.test/");
    WhitelistFile notLoaded{log, runtime, files, path(), lifecycle};
    SaveWhiteList(notLoaded, list);
    EXPECT_EQ(test::readFile(path()), previous);

    lifecycle = Lifecycle::Loading;
    runtime.onYield = [&] { lifecycle = Lifecycle::Unloading; };
    auto interrupted = loaded(files);
    EXPECT_EQ(interrupted.load, WhitelistLoad::Interrupted);
    SaveWhiteList(interrupted, list);
    EXPECT_EQ(test::readFile(path()), previous);
    EXPECT_TRUE(runtime.boxes.empty());
}

#ifndef _WIN32
// Error numbers, a read that fails part-way and symbolic links as a POSIX system has them.
TEST_F(WhitelistFileTest, FileThatExistsButCannotBeReadIsKeptAndItsSaveIsReported) {
    // A directory at the file's path makes the read fail with error 21, so the load is Failed; the
    // save keeps the directory and reports the start-up error in its box and its log record.
    std::filesystem::create_directory(path());
    auto file = loaded(files);
    EXPECT_EQ(file.load, WhitelistLoad::Failed);
    list.addItem("http://new.test/");
    SaveWhiteList(file, list);
    EXPECT_TRUE(std::filesystem::is_directory(path()));
    ASSERT_EQ(runtime.boxes.size(), 1U);
    EXPECT_THAT(runtime.boxes[0].text,
                HasSubstr("Error No: 21 - Whitelst.txt was not read completely at start (Is a "
                          "directory); it is kept as it was, not replaced"));
    EXPECT_THAT(test::readFile(folder.file("Veltrax.Log")),
                HasSubstr("DLL Context: Veltrax.exe - Func: SaveWhiteList()---"));
}

// The first read returns 40 bytes: two 16-byte lines, then 8 bytes into the third. Later reads
// fail with EIO, so the two whole lines are kept and the cut one dropped, and the save reports
// error 5 and leaves the file.
TEST_F(WhitelistFileTest, ReadThatFailsPartWayKeepsTheEntriesReadBeforeItAndKeepsTheFile) {
    const std::string content = "http://a.test/\r\nhttp://b.test/\r\nhttp://cut.test/\r\n";
    test::writeFile(path(), content);
    auto calls = platform::posix::Syscalls::real();
    int reads = 0;
    calls.read = [&reads](int fd, void* data, size_t size) -> ssize_t {
        if (reads++ == 0) {
            return ::read(fd, data, std::min<size_t>(size, 40));  // into "http://cut"
        }
        errno = EIO;
        return -1;
    };
    platform::posix::PosixFiles failing(calls);
    auto file = loaded(failing);
    EXPECT_THAT(list.items(), ElementsAre("http://a.test/", "http://b.test/"));
    EXPECT_EQ(file.load, WhitelistLoad::Failed);
    SaveWhiteList(file, list);
    EXPECT_EQ(test::readFile(path()), content);
    ASSERT_EQ(runtime.boxes.size(), 1U);
    EXPECT_THAT(runtime.boxes[0].text, HasSubstr("Error No: 5 - Whitelst.txt was not read"));
}

// The save writes through the link into its target and keeps the link; the target holds the old
// entry and the new one, because the load read the old one first.
TEST_F(WhitelistFileTest, SymbolicLinkIsWrittenThroughToItsTarget) {
    std::filesystem::create_directory(folder.file("kept"));
    const std::string target = folder.file("kept/list.txt");
    test::writeFile(target, "http://old.test/\r\n");
    std::filesystem::create_symlink("kept/list.txt", path());
    auto file = loaded(files);
    list.addItem("http://new.test/");
    SaveWhiteList(file, list);
    EXPECT_TRUE(std::filesystem::is_symlink(path()));
    EXPECT_EQ(test::readFile(target), "http://old.test/\r\nhttp://new.test/\r\n");
}

#endif

}  // namespace
}  // namespace veltrax
