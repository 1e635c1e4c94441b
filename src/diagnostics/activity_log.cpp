#include "diagnostics/activity_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace veltrax {
namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string twoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

platform::Failure errnoFailure(int error) {
    return {error, std::strerror(error), "Veltrax"};
}

// A new log file starts in a folder only its owner may read.
void createParentFolder(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    std::error_code ec;
    if (folder.empty() || std::filesystem::exists(folder, ec)) {
        return;
    }
    if (std::filesystem::create_directories(folder, ec)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
}

// Writes all of data, then closes; reports the first failure.
int writeAndClose(std::FILE* file, const std::string& data) {
    int error = 0;
    if (std::fwrite(data.data(), 1, data.size(), file) != data.size()) {
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    return error;
}

}  // namespace

std::string errorRecord(const platform::Failure& failure, std::string_view context) {
    std::string record = "Error No: " + std::to_string(failure.number) + " - " +
                         failure.description + std::string(kCrLf) + "Source: " + failure.source +
                         std::string(kCrLf);
    record += context;
    return record;
}

ActivityLog::ActivityLog(LogSwitches& switches, platform::Runtime& runtime, Locator locator)
    : m_switches(switches), m_runtime(runtime), m_locator(std::move(locator)) {}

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
    int error = 0;
    std::error_code ec;
    if (!std::filesystem::exists(m_logFile, ec)) {
        createParentFolder(m_logFile);
        if (std::FILE* file = std::fopen(m_logFile.c_str(), "wb")) {
            error = writeAndClose(file, "--Veltrax.EXE - Activity Log File --\r\n--BEGIN LOG--" +
                                            formatDate(time) + " - " + formatTime(time) + "\r\n");
        } else {
            error = errno;
        }
    }
    if (error == 0) {
        if (std::FILE* file = std::fopen(m_logFile.c_str(), "ab")) {
            error = writeAndClose(file, entry);
        } else {
            error = errno;
        }
    }
    if (error == 0) {
        m_failureShown = false;
        return;
    }
    if (!m_failureShown) {
        m_failureShown = true;
        const auto failure = errnoFailure(error);
        platform::MessageBoxRequest box;
        box.text = errorRecord(failure, "EXE Context: None");
        m_runtime.messageBox(box);
    }
}

void ActivityLog::ReportError(std::string_view label, const platform::Failure& failure) {
    const std::string record =
        errorRecord(failure, std::string("DLL Context: ") + std::string(label));
    platform::MessageBoxRequest box;
    box.text = record;
    m_runtime.messageBox(box);
    WriteLog(record + "---" + std::string(kCrLf), 0);
}

}  // namespace veltrax
