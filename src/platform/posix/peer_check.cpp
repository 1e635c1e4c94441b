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

// Linux 6.5's handle to the very process that connected, where the C
// library's headers do not name it yet (its number differs on two systems).
#if !defined(SO_PEERPIDFD) && !defined(__sparc__) && !defined(__hppa__)
#define SO_PEERPIDFD 77
#endif

// A handle to the process at the other end of `socket`: the one that
// connected where the kernel can tell, else the one that has its number now.
// -1 with errno set when there is none.
int peerHandle(int socket, pid_t pid) {
#ifdef SO_PEERPIDFD
    int handle = -1;
    socklen_t length = sizeof handle;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &handle, &length) == 0) {
        return handle;
    }
    if (errno != ENOPROTOOPT && errno != EINVAL) {
        return -1;
    }
#endif
    return openProcessHandle(pid);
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

struct ProcessUsers {
    long real = -1;
    long effective = -1;
};

// The users a process runs as; -1 each when they cannot be read.
ProcessUsers usersOf(pid_t pid) {
    ProcessUsers users;
    if (pid <= 0) {
        return users;
    }
    std::ifstream status(procPath(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Uid:")) {
            std::istringstream ids(line.substr(4));
            ids >> users.real >> users.effective;
            return ids ? users : ProcessUsers{};
        }
    }
    return users;
}

bool runsAs(const ProcessUsers& users, uid_t user) {
    return users.real == static_cast<long>(user) && users.effective == static_cast<long>(user);
}

}  // namespace

bool isThisUsersProcess(pid_t pid) {
    return runsAs(usersOf(pid), ::geteuid());
}

bool isCopyOfThisProgram(pid_t pid) {
    if (!isThisUsersProcess(pid)) {
        return false;
    }
    const std::string own = programName("/proc/self/exe");
    return !own.empty() && programName(procPath(pid, "exe")) == own;
}

Result<pid_t> peerOfThisUser(int socket) {
    return peerOfUser(socket, ::geteuid());
}

Result<pid_t> peerOfUser(int socket, uid_t user) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        const int error = errno;
        return Failure{error, "cannot tell who is at the other end of the socket", "Veltrax"};
    }
    if (peer.uid != user) {
        return Failure{
            EPERM,
            "the other end of the socket runs as another user (" + std::to_string(peer.uid) + ")",
            "Veltrax"};
    }
    // The kernel's record holds the effective user alone, and a set-user-ID
    // program of this user's that another account started has this user
    // there. Its real user is read from the process, through a handle that
    // keeps the number from passing to another process meanwhile.
    const int handle = peer.pid > 0 ? peerHandle(socket, peer.pid) : -1;
    if (handle < 0 && (peer.pid <= 0 || errno != ENOSYS)) {
        const int error = peer.pid > 0 ? errno : ESRCH;
        return Failure{error, "cannot tell who runs the process at the other end of the socket",
                       "Veltrax"};
    }
    const ProcessUsers users = usersOf(peer.pid);
    const bool stillThere = handle < 0 || signalThroughHandle(handle, 0) == 0;
    if (handle >= 0) {
        ::close(handle);
    }
    if (!stillThere || users.real < 0) {
        return Failure{ESRCH, "cannot tell who runs the process at the other end of the socket",
                       "Veltrax"};
    }
    if (!runsAs(users, user)) {
        return Failure{EPERM,
                       "the other end of the socket was started by another user (real user " +
                           std::to_string(users.real) + ", effective user " +
                           std::to_string(users.effective) + ")",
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
