/*
 * File access on POSIX. Reads and appends go straight through file descriptors. A replacing write
 * goes to a temporary file beside the target, which is renamed over the target at commit. Syscalls
 * bundles write, fsync, rename and read as callables so that tests can make them fail, and
 * Syscalls::real binds them to the system calls. PosixReplacingWrite settles the target file and
 * its mode when it is built, and its destructor removes the temporary unless commit has renamed
 * it. replaceWhole runs the three steps and turns a thrown Error into a returned failure.
 */
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/posix/private_files.h"

namespace veltrax::platform::posix {
namespace {

Failure systemFailure(int error) {
    return {error, std::strerror(error), "Veltrax"};
}

[[noreturn]] void fail(int error) {
    throw Error(systemFailure(error));
}

// The constructor's helpers can only throw, so a failed result becomes an Error here.
void failWith(const Result<void>& result) {
    if (!result) {
        throw Error(result.failure());
    }
}

// Where a replacing write puts the file: where the path says, or at the
// target of a link the user made there (a whitelist kept elsewhere and linked
// in stays where it is) when that target is the user's own, in a folder no
// other account may change.
std::string replacedFile(const std::string& path) {
    failWith(makePrivateFolder(std::filesystem::path(path).parent_path().string()));
    struct stat info {};
    // lstat examines the link itself. A missing path, or a path that is not a link, is written
    // where it is.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;
    }
    // Only a link the user owns is followed.
    if (info.st_uid != ::geteuid()) {
        throw Error(EPERM, path + " is a link of another user; not following it", "Veltrax");
    }
    std::error_code ec;
    // weakly_canonical resolves the whole chain of links even when the final target does not exist
    // yet.
    const auto target = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        fail(ec.value());
    }
    // The target's folder is checked, not created.
    failWith(checkTrustedFolder(target.parent_path().string()));
    return target.string();
}

// The permissions a replaced data file keeps: reading and writing only. A new
// file is the user's alone.
mode_t dataFileMode(const std::string& path) {
    struct stat old {};
    // A file that does not exist yet gets 0600.
    if (::lstat(path.c_str(), &old) != 0) {
        return 0600;
    }
    if (!S_ISREG(old.st_mode)) {
        throw Error(EINVAL, path + " is not a plain file; not replacing it", "Veltrax");
    }
    if (old.st_uid != ::geteuid()) {
        throw Error(EPERM, path + " belongs to another user; not replacing it", "Veltrax");
    }
    // Only the read and write bits are kept: 0755 becomes 0644.
    return old.st_mode & 0666;
}

class PosixReplacingWrite final : public ReplacingWrite {
public:
    PosixReplacingWrite(const Syscalls& calls, const std::string& path)
        : m_calls(calls), m_path(replacedFile(path)) {
        // The mode is settled before the temporary exists, so a refusal leaves no temporary
        // behind.
        const mode_t mode = dataFileMode(m_path);
        m_temporary = m_path + ".XXXXXX";
        // mkostemp fills in the XXXXXX of m_temporary in place, so the destructor unlinks the real
        // name. The temporary sits in the target's own folder, so the rename stays within one file
        // system.
        m_fd = mkostemp(m_temporary.data(), O_CLOEXEC);
        if (m_fd < 0) {
            fail(errno);
        }
        fchmod(m_fd, mode);
    }

    ~PosixReplacingWrite() override {
        // commit sets m_fd to -1 before closing, so a descriptor is never closed twice.
        if (m_fd >= 0) {
            close(m_fd);
        }
        // After a failed or missing commit, the temporary is removed and the old file stays as it
        // was.
        if (!m_committed) {
            unlink(m_temporary.c_str());
        }
    }

    PosixReplacingWrite(const PosixReplacingWrite&) = delete;
    PosixReplacingWrite& operator=(const PosixReplacingWrite&) = delete;

    void write(std::string_view bytes) override {
        while (!bytes.empty()) {
            // Short writes loop until every byte is written and EINTR is retried. A write of zero
            // counts as ENOSPC, so the loop cannot spin.
            const ssize_t written = m_calls.write(m_fd, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(errno);
            }
            if (written == 0) {
                fail(ENOSPC);
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    void commit() override {
        // The data reaches the disk before the rename, so the path never names a file whose
        // contents are not yet written.
        if (m_calls.fsync(m_fd) != 0) {
            fail(errno);
        }
        // m_fd is cleared before close, so the destructor does not close the descriptor again even
        // when close fails.
        const int fd = std::exchange(m_fd, -1);
        if (close(fd) != 0) {
            fail(errno);
        }
        if (m_calls.rename(m_temporary.c_str(), m_path.c_str()) != 0) {
            fail(errno);
        }
        // Set only after the rename succeeds, so the destructor never unlinks the file that now
        // holds the path.
        m_committed = true;
        // The rename itself must reach the disk too.
        const auto folder = std::filesystem::path(m_path).parent_path();
        // A bare file name has an empty parent, which means the current folder.
        const int dir =
            open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            m_calls.fsync(dir);
            close(dir);
        }
    }

private:
    const Syscalls& m_calls;
    std::string m_path;
    std::string m_temporary;
    int m_fd = -1;
    bool m_committed = false;
};

}  // namespace

Syscalls Syscalls::real() {
    return {[](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
            [](int fd) { return ::fsync(fd); },
            [](const char* from, const char* to) { return ::rename(from, to); },
            [](int fd, void* data, size_t size) { return ::read(fd, data, size); }};
}

Result<void> PosixFiles::readAll(const std::string& path, std::string& content) {
    // Cleared first, so after a failure content holds only what was read.
    content.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return systemFailure(errno);
    }
    char buffer[65536];
    for (;;) {
        // The read goes through m_calls so tests can make it fail. EINTR is retried.
        const ssize_t got = m_calls.read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            close(fd);
            return systemFailure(error);
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return {};
}

bool PosixFiles::exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

Result<void> PosixFiles::append(const std::string& path, std::string_view bytes) {
    if (auto folder = makePrivateFolder(std::filesystem::path(path).parent_path().string());
        !folder) {
        return folder;
    }
    // With O_APPEND, each write lands at the end of the file.
    auto opened = openPrivateFile(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!opened) {
        return opened.failure();
    }
    const int fd = *opened;
    int error = 0;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // A close error is reported only when no write error came first.
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        return systemFailure(error);
    }
    return {};
}

std::unique_ptr<ReplacingWrite> PosixFiles::replace(const std::string& path) {
    return std::make_unique<PosixReplacingWrite>(m_calls, path);
}

// If write or commit throws, the writer is destroyed on the way out, which removes the temporary.
Result<void> replaceWhole(Files& files, const std::string& path, std::string_view content) {
    try {
        auto writer = files.replace(path);
        writer->write(content);
        writer->commit();
        return {};
    } catch (const Error& error) {
        return error.failure();
    }
}

}  // namespace veltrax::platform::posix
