#include "platform/posix/peer_check.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

namespace veltrax::platform::posix {
namespace {

// Process handles (Linux 5.3 on), through the system calls themselves: the C
// library's own wrappers are newer than some systems Veltrax runs on.
int openProcessHandle(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int signalThroughHandle(int handle, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0));
}

std::string procPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The file name of the program a process runs; empty when it cannot be told.
std::string programName(const std::string& exeLink) {
    std::string target(4096, '\0');
    const ssize_t got = ::readlink(exeLink.c_str(), target.data(), target.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) {
        return {};
    }
    target.resize(static_cast<std::size_t>(got));
    // A program file replaced since it started (an update) still names itself.
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) {
        target.resize(target.size() - kDeleted.size());
    }
    return target.substr(target.rfind('/') + 1);
}

}  // namespace

bool isThisUsersProcess(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    std::ifstream status(procPath(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Uid:")) {
            std::istringstream ids(line.substr(4));
            long real = -1;
            long effective = -1;
            ids >> real >> effective;
            const auto self = static_cast<long>(::geteuid());
            return ids && real == self && effective == self;
        }
    }
    return false;
}

bool isCopyOfThisProgram(pid_t pid) {
    if (!isThisUsersProcess(pid)) {
        return false;
    }
    const std::string own = programName("/proc/self/exe");
    return !own.empty() && programName(procPath(pid, "exe")) == own;
}

Result<pid_t> peerOfThisUser(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        const int error = errno;
        return Failure{error, "cannot tell who is at the other end of the socket", "Veltrax"};
    }
    if (peer.uid != ::geteuid()) {
        return Failure{
            EPERM,
            "the other end of the socket runs as another user (" + std::to_string(peer.uid) + ")",
            "Veltrax"};
    }
    return peer.pid;
}

bool signalCopyOfThisProgram(pid_t pid, int signal) {
    if (pid <= 1) {
        return false;
    }
    // A handle first: what is checked is what is signalled.
    const int handle = openProcessHandle(pid);
    if (handle < 0) {
        // A kernel without process handles: the check and the signal as close as can be.
        return errno == ENOSYS && isCopyOfThisProgram(pid) && ::kill(pid, signal) == 0;
    }
    const bool sent = isCopyOfThisProgram(pid) && signalThroughHandle(handle, signal) == 0;
    ::close(handle);
    return sent;
}

}  // namespace veltrax::platform::posix
