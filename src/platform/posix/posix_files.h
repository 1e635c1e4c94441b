#pragma once

#include <sys/types.h>

#include <functional>

#include "platform/files.h"

namespace veltrax::platform::posix {

// The system calls a replacing write and a read make; tests swap them to
// inject faults.
struct Syscalls {
    std::function<ssize_t(int, const void*, size_t)> write;
    std::function<int(int)> fsync;
    std::function<int(const char*, const char*)> rename;
    std::function<ssize_t(int, void*, size_t)> read;

    static Syscalls real();
};

// Writes to a temporary file in the same folder, flushes and syncs it, renames
// it over the old file and syncs the folder.
class PosixFiles final : public Files {
public:
    explicit PosixFiles(Syscalls calls = Syscalls::real()) : m_calls(std::move(calls)) {}

    Result<void> readAll(const std::string& path, std::string& content) override;
    bool exists(const std::string& path) override;
    Result<void> append(const std::string& path, std::string_view bytes) override;
    std::unique_ptr<ReplacingWrite> replace(const std::string& path) override;

private:
    Syscalls m_calls;
};

// Replaces a whole file with `content` in one replacing write.
Result<void> replaceWhole(Files& files, const std::string& path, std::string_view content);

}  // namespace veltrax::platform::posix
