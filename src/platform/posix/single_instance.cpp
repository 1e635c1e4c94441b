#include "platform/posix/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>

#include "platform/posix/peer_check.h"
#include "platform/posix/private_files.h"

namespace veltrax::platform::posix {
namespace {

// The holder writes its number right after it takes the lock; a copy that
// comes in between waits for it this long at most.
constexpr int kPidReadAttempts = 20;
constexpr auto kPidReadPause = std::chrono::milliseconds(5);

pid_t holder(int fd) {
    char buffer[32] = {};
    const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
    if (got <= 0) {
        return 0;
    }
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end == text.data() || (end != text.end() && *end != '\n') ||
        pid <= 1) {
        return 0;
    }
    return pid;
}

}  // namespace

PosixSingleInstance::PosixSingleInstance(std::string lockFile, int activateSignal)
    : m_lockFile(std::move(lockFile)), m_signal(activateSignal) {}

PosixSingleInstance::~PosixSingleInstance() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

InstanceClaim PosixSingleInstance::claim() {
    // A lock another account could reach, or one that is not the user's own,
    // proves nothing: the program runs without it.
    if (!makePrivateFolder(std::filesystem::path(m_lockFile).parent_path().string())) {
        return InstanceClaim::Unavailable;
    }
    const auto opened = openPrivateFile(m_lockFile, O_RDWR | O_CREAT);
    if (!opened) {
        return InstanceClaim::Unavailable;
    }
    const int fd = *opened;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd, 0) == 0) {
            (void)!pwrite(fd, pid.data(), pid.size(), 0);
        }
        m_fd = fd;
        return InstanceClaim::First;
    }
    if (errno != EWOULDBLOCK) {
        close(fd);
        return InstanceClaim::Unavailable;
    }
    pid_t running = 0;
    for (int i = 0; i < kPidReadAttempts && running == 0; ++i) {
        running = holder(fd);
        if (running == 0) {
            std::this_thread::sleep_for(kPidReadPause);
        }
    }
    close(fd);
    // The number may be stale, or written by someone else: only a copy of
    // this program of this user is asked.
    signalCopyOfThisProgram(running, m_signal);
    return InstanceClaim::AlreadyRunning;
}

}  // namespace veltrax::platform::posix
