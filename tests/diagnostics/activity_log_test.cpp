/*
 * Tests ActivityLog, which appends timestamped CRLF lines to a log file whose path comes from a
 * callback, and which shows a message box for each error record. Ordinary WriteLog lines need
 * LogOn and a level not above LogLevel. ReportError and messages that contain the "Error No:"
 * marker are written even with LogOn off. The fixture ties the log to a fake runtime, whose clock
 * and recorded boxes the tests inspect, and to a temporary folder. A header is written only to a
 * new file, a missing folder is created private, and write failures show one box per unbroken run
 * of failures.
 */
#include "diagnostics/activity_log.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_runtime.h"
#include "support/platform_files.h"
#include "support/private_folder.h"
#include "support/temp_folder.h"

namespace veltrax {
namespace {

using test::readFile;

// Expected first two lines of a new file: a title line, then a BEGIN LOG line stamped with the
// fake clock's default time, each ending in CRLF.
constexpr const char* kHeader =
    "--Veltrax.EXE - Activity Log File --\r\n--BEGIN LOG--12-06-2004 - 09:05:04\r\n";

class ActivityLogTest : public ::testing::Test {
protected:
    // Handed to ActivityLog as a callback rather than as a fixed string.
    std::string path() const { return folder.file("Veltrax.Log"); }

    test::TempFolder folder;
    LogSwitches switches;
    platform::fake::FakeRuntime runtime;
    test::PlatformFiles files;
    // Declared last because members are initialized in declaration order, so every member this
    // initializer refers to already exists.
    ActivityLog log{switches, runtime, files, [this] { return path(); }};
};

TEST_F(ActivityLogTest, OrdinaryLinesNeedLogOnAndALevelNotAboveTheSwitch) {
    // LogOn is off by default, so even a low level writes nothing and no file appears.
    log.WriteLog("Veltrax - Form_Load: Veltrax form loading...", 2);
    EXPECT_FALSE(std::filesystem::exists(path()));

    switches.LogOn = true;
    switches.LogLevel = 3;
    log.WriteLog("Veltrax - Form_Unload: unloading form...", 3);
    // Level 5 is above LogLevel 3, so only the level-3 line follows the header.
    log.WriteLog("Veltrax - Timer1_Timer: timer hit", 5);

    EXPECT_EQ(readFile(path()),
              std::string(kHeader) +
                  "12-06-2004 - 09:05:04: Veltrax - Form_Unload: unloading form...\r\n");
}

TEST_F(ActivityLogTest, ErrorRecordIsWrittenWithoutSwitchesInItsExactLayout) {
    // No switch is set, yet the record is both shown and written.
    log.ReportError("Veltrax.exe - Func: CheckDefaults()",
                    {380, "Invalid property value", "Veltrax"});

    ASSERT_EQ(runtime.boxes.size(), 1U);
    // The box text is three CRLF-joined lines: number and description, source, and the caller's
    // context under the DLL Context label.
    EXPECT_EQ(runtime.boxes[0].text,
              "Error No: 380 - Invalid property value\r\nSource: Veltrax\r\n"
              "DLL Context: Veltrax.exe - Func: CheckDefaults()");
    EXPECT_EQ(runtime.boxes[0].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(runtime.boxes[0].icon, platform::MessageIcon::None);
    EXPECT_EQ(runtime.boxes[0].caption, "");
    // The file record starts with an empty timestamped line, repeats the box text, adds three
    // dashes after the context, and ends with a blank line.
    EXPECT_EQ(readFile(path()), std::string(kHeader) +
                                    "12-06-2004 - 09:05:04: \r\n"
                                    "Error No: 380 - Invalid property value\r\n"
                                    "Source: Veltrax\r\n"
                                    "DLL Context: Veltrax.exe - Func: CheckDefaults()---\r\n"
                                    "\r\n");
}

TEST_F(ActivityLogTest, ReportErrorShowsItsBoxBeforeItWritesTheRecord) {
    std::string logWhileTheBoxIsOpen = "<no box>";
    // The hook runs while the fake box is open, so what it reads is the file's state before the
    // record is written.
    runtime.whileBoxOpen = [&](const platform::MessageBoxRequest&) {
        logWhileTheBoxIsOpen = readFile(path());
    };
    log.ReportError("Veltrax.exe - Func: SaveWhiteList()", {61, "Disk full", "Veltrax"});
    // Nothing had been written while the box was open.
    EXPECT_EQ(logWhileTheBoxIsOpen, "");
    EXPECT_NE(readFile(path()).find("DLL Context: Veltrax.exe - Func: SaveWhiteList()---"),
              std::string::npos);
}

TEST_F(ActivityLogTest, NegativeErrorNumbersKeepTheirSign) {
    // The number is printed signed, so this negative value does not turn into its unsigned
    // counterpart.
    log.ReportError("X", {-2147467259, "Unspecified error", "Browser"});
    EXPECT_NE(readFile(path()).find("Error No: -2147467259 - Unspecified error\r\n"),
              std::string::npos);
}

TEST_F(ActivityLogTest, MessageThatLooksLikeAnErrorIsWrittenWithLoggingOffOnANewLine) {
    switches.LogLevel = 3;
    // Both messages carry the error marker, so LogOn being off does not stop them, but the level
    // still does: only the level-3 call is written, on its own line after an empty timestamped
    // one.
    log.WriteLog("saw Error No: 5 here", 3);
    log.WriteLog("saw Error No: 6 here", 4);
    EXPECT_EQ(readFile(path()),
              std::string(kHeader) + "12-06-2004 - 09:05:04: \r\nsaw Error No: 5 here\r\n");
}

TEST_F(ActivityLogTest, HeaderIsWrittenOnceAndALaterRunAppends) {
    switches.LogOn = true;
    switches.LogLevel = 5;
    log.WriteLog("one", 1);
    // Moving the fake clock shows that each line takes the time at which it is written.
    runtime.clock = {2026, 1, 2, 13, 4, 5};
    // A second instance on the same path stands for a later run: the file exists, so no second
    // header is written and the line is appended.
    ActivityLog secondRun(switches, runtime, files, [this] { return path(); });
    secondRun.WriteLog("two", 5);

    EXPECT_EQ(readFile(path()), std::string(kHeader) +
                                    "12-06-2004 - 09:05:04: one\r\n"
                                    "01-02-2026 - 13:04:05: two\r\n");
    // LogFile reports the path the callback returned.
    EXPECT_EQ(secondRun.LogFile(), path());
}

TEST_F(ActivityLogTest, MissingFolderIsCreatedPrivate) {
    const std::string nested = folder.file("state/veltrax/Veltrax.Log");
    ActivityLog nestedLog(switches, runtime, files, [&] { return nested; });
    nestedLog.ReportError("X", {1, "d", "s"});

    // The intermediate folder that had to be created must be accessible only to the user.
    EXPECT_TRUE(test::isOnlyTheUsers(folder.file("state/veltrax")));
    EXPECT_TRUE(std::filesystem::exists(nested));
}

TEST_F(ActivityLogTest, UnwritableFileShowsOneBoxPerRunOfFailuresAndRetriesEveryCall) {
    // A regular file where the folder should be: creation fails even for root.
    test::writeFile(folder.file("blocker"), "x");
    std::string target = folder.file("blocker/Veltrax.Log");
    // The target's parent is a regular file, so creating the folder and writing both fail.
    ActivityLog broken(switches, runtime, files, [&] { return target; });
    switches.LogOn = true;
    switches.LogLevel = 5;

    // Two failed writes and a failed record form one run of failures, so three failing calls add
    // only one failure box.
    broken.WriteLog("first", 5);
    broken.WriteLog("second", 5);
    broken.ReportError("Veltrax.exe - Func: SaveWhiteList()",
                       {75, "Path/File access error", "Veltrax"});

    // The record's own box, and one failure box for the whole run of failures.
    ASSERT_EQ(runtime.boxes.size(), 2U);
#ifdef _WIN32
    // ERROR_PATH_NOT_FOUND, in the system's own words.
    EXPECT_EQ(runtime.boxes[0].text.rfind("Error No: 3 - ", 0), 0U) << runtime.boxes[0].text;
    // The failure box reports the system error with EXE Context None, unlike the record box's DLL
    // Context.
    EXPECT_TRUE(runtime.boxes[0].text.ends_with("\r\nSource: Veltrax\r\nEXE Context: None"));
#else
    // On POSIX the failure is reported as errno with its standard message.
    EXPECT_EQ(runtime.boxes[0].text,
              "Error No: 20 - Not a directory\r\nSource: Veltrax\r\nEXE Context: None");
#endif
    // The second box is ReportError's own box, which is shown even though its record cannot be
    // written.
    EXPECT_NE(runtime.boxes[1].text.find("DLL Context: "), std::string::npos);

    // Once the folder can be written again, entries land and a new failure is shown again.
    std::filesystem::remove(folder.file("blocker"));
    // With the blocker gone, this call succeeds, so each call tries the write again instead of
    // remembering the failure; the success ends the run.
    broken.WriteLog("third", 5);
    EXPECT_NE(readFile(target).find(": third\r\n"), std::string::npos);
    std::filesystem::remove_all(folder.file("blocker"));
    // Restoring the blocker starts a new run of failures, so the next failed write adds a third
    // box.
    test::writeFile(folder.file("blocker"), "x");
    broken.WriteLog("fourth", 5);
    EXPECT_EQ(runtime.boxes.size(), 3U);
}

TEST(ActivityLogFormat, DateAndTimeArePaddedTheSameWhateverTheLocale) {
    // Fields are year, month, day, hour, minute and second. Output is month-day-year, with the
    // year padded to four digits and every other field to two.
    const platform::LocalTime t{987, 3, 4, 0, 0, 9};
    EXPECT_EQ(ActivityLog::formatDate(t), "03-04-0987");
    EXPECT_EQ(ActivityLog::formatTime(t), "00:00:09");
}

}  // namespace
}  // namespace veltrax
