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
    const auto folder = std::filesystem::path(m_lockFile).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec) &&
        std::filesystem::create_directories(folder, ec)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    const int fd = open(m_lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return InstanceClaim::Unavailable;
    }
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
    if (running != 0) {
        kill(running, m_signal);
    }
    return InstanceClaim::AlreadyRunning;
}

}  // namespace veltrax::platform::posix
