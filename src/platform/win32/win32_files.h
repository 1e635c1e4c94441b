#pragma once

#include <functional>
#include <string>

#include "platform/files.h"

namespace veltrax::platform::win32 {

// The system calls a replacing write makes; tests swap them to inject faults.
// Each answers false on failure, leaving the reason in GetLastError.
struct FileCalls {
    std::function<bool(void* file, const void* data, unsigned long size, unsigned long& written)>
        write;
    std::function<bool(void* file)> flush;
    std::function<bool(const std::wstring& from, const std::wstring& to)> replace;

    static FileCalls real();
};

// Files through the wide (UTF-16) calls, in binary: paths arrive as UTF-8 and
// contents are kept in the system code page. A replacing write goes to a
// temporary file beside the target, is flushed to the disk, and is moved over
// the target with MoveFileExW; a folder it creates is its owner's alone.
class Win32Files final : public Files {
public:
    explicit Win32Files(FileCalls calls = FileCalls::real()) : m_calls(std::move(calls)) {}

    Result<void> readAll(const std::string& path, std::string& content) override;
    bool exists(const std::string& path) override;
    Result<void> append(const std::string& path, std::string_view bytes) override;
    std::unique_ptr<ReplacingWrite> replace(const std::string& path) override;

private:
    FileCalls m_calls;
};

// Creates the folder and any missing parent; the folders it creates allow
// only the current user in. Answers the system error, 0 on success.
unsigned long createPrivateFolders(const std::wstring& folder);

}  // namespace veltrax::platform::win32
