#include "diagnostics/activity_log.h"

#include <cstdio>
#include <utility>

namespace veltrax {
namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string twoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

}  // namespace

std::string errorRecord(const platform::Failure& failure, std::string_view context) {
    std::string record = "Error No: " + std::to_string(failure.number) + " - " +
                         failure.description + std::string(kCrLf) + "Source: " + failure.source +
                         std::string(kCrLf);
    record += context;
    return record;
}

ActivityLog::ActivityLog(LogSwitches& switches, platform::Runtime& runtime, platform::Files& files,
                         Locator locator)
    : m_switches(switches), m_runtime(runtime), m_files(files), m_locator(std::move(locator)) {}

std::string ActivityLog::formatDate(const platform::LocalTime& time) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", time.month, time.day, time.year);
    return buffer;
}

std::string ActivityLog::formatTime(const platform::LocalTime& time) {
    return twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":" + twoDigits(time.second);
}

void ActivityLog::WriteLog(std::string message, int level) {
    if (message.find("Error No: ") != std::string::npos) {
        message.insert(0, kCrLf);
    } else if (!m_switches.LogOn) {
        return;
    }
    if (level > m_switches.LogLevel) {
        return;
    }
    if (m_logFile.empty()) {
        m_logFile = m_locator();
    }
    const auto now = m_runtime.now();
    const std::string stamp = formatDate(now) + " - " + formatTime(now);
    append(stamp + ": " + message + std::string(kCrLf), now);
}

void ActivityLog::append(const std::string& entry, const platform::LocalTime& time) {
    platform::Result<void> written;
    if (!m_files.exists(m_logFile)) {
        written =
            m_files.append(m_logFile, "--Veltrax.EXE - Activity Log File --\r\n--BEGIN LOG--" +
                                          formatDate(time) + " - " + formatTime(time) + "\r\n");
    }
    if (written) {
        written = m_files.append(m_logFile, entry);
    }
    if (written) {
        m_failureShown = false;
        return;
    }
    if (!m_failureShown) {
        m_failureShown = true;
        platform::MessageBoxRequest box;
        box.text = errorRecord(written.failure(), "EXE Context: None");
        m_runtime.messageBox(box);
    }
}

void ActivityLog::ReportError(std::string_view label, const platform::Failure& failure) {
    platform::MessageBoxRequest box;
    box.text = errorRecord(failure, std::string("DLL Context: ") + std::string(label));
    m_runtime.messageBox(box);
    RecordError(label, failure);
}

void ActivityLog::RecordError(std::string_view label, const platform::Failure& failure) {
    WriteLog(errorRecord(failure, std::string("DLL Context: ") + std::string(label)) + "---" +
                 std::string(kCrLf),
             0);
}

}  // namespace veltrax
