#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace veltrax {

// The log switches the command line sets.
struct LogSwitches {
    bool LogOn = false;
    std::int16_t LogLevel = 0;
};

// Appends dated entries to the activity log. The file is opened and closed
// inside each call; nothing is held between calls.
class ActivityLog {
public:
    // Where the log file lives; asked once, at the first entry that is written.
    using Locator = std::function<std::string()>;

    ActivityLog(LogSwitches& switches, platform::Runtime& runtime, platform::Files& files,
                Locator locator);

    void WriteLog(std::string message, int level);

    // Shows the failure's record, then writes it at level 0.
    void ReportError(std::string_view label, const platform::Failure& failure);
    // Writes the failure's record at level 0 (always) without a box: for a
    // failure the program has mended by itself.
    void RecordError(std::string_view label, const platform::Failure& failure);

    const std::string& LogFile() const { return m_logFile; }

    // "MM-DD-YYYY" and "HH:MM:SS", the same whatever the locale.
    static std::string formatDate(const platform::LocalTime& time);
    static std::string formatTime(const platform::LocalTime& time);

private:
    void append(const std::string& entry, const platform::LocalTime& time);

    LogSwitches& m_switches;
    platform::Runtime& m_runtime;
    platform::Files& m_files;
    Locator m_locator;
    std::string m_logFile;
    // Set while writes keep failing, so that one broken folder shows one box,
    // not one per entry; a successful write clears it.
    bool m_failureShown = false;
};

// Writes a message with the "Error No: " record layout for a failure.
std::string errorRecord(const platform::Failure& failure, std::string_view context);

}  // namespace veltrax
