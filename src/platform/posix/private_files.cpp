#include "platform/posix/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace veltrax::platform::posix {
namespace {

Failure systemFailure(int error) {
    return {error, std::strerror(error), "Veltrax"};
}

Failure refusal(int error, const std::string& path, const std::string& why) {
    return {error, path + " " + why, "Veltrax"};
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool isOwnersOrRoots(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

// The path, absolute and without "." or ".." steps, as the system would walk it.
std::string absolute(const std::string& path) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(path, ec);
    std::string text = ec ? path : full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// "/a/b/c" as "/", "/a", "/a/b", "/a/b/c".
std::vector<std::string> steps(const std::string& path) {
    std::vector<std::string> out{"/"};
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        out.push_back(path.substr(0, at));
    }
    if (path.size() > 1 && path.back() != '/') {
        out.push_back(path);
    }
    return out;
}

std::string realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// One folder on the way to the user's own: another account may neither own
// it nor write it, unless the sticky bit keeps it from others' entries. A
// folder writable by the user's own group counts as the user's.
Result<void> checkStep(const std::string& step, const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return refusal(ENOTDIR, step, "is not a folder");
    }
    if (!isOwnersOrRoots(info.st_uid)) {
        return refusal(EPERM, step, "belongs to another user; not keeping files below it");
    }
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    const bool othersWrite = (info.st_mode & S_IWOTH) != 0;
    const bool groupWrite = (info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid();
    if ((othersWrite || groupWrite) && !sticky) {
        return refusal(EPERM, step,
                       "may be changed by other users (mode " + modeText(info.st_mode) +
                           "); not keeping files below it");
    }
    return {};
}

// Every existing folder of an absolute path, from the root down; a link on
// the way must be root's or the user's, and its target is checked the same way.
Result<void> checkSteps(const std::string& path, int depth = 0) {
    for (const auto& step : steps(path)) {
        struct stat info {};
        if (::lstat(step.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return {};  // the rest is made by the user
            }
            return systemFailure(errno);
        }
        if (S_ISLNK(info.st_mode)) {
            if (!isOwnersOrRoots(info.st_uid)) {
                return refusal(EPERM, step, "is a link of another user; not following it");
            }
            const std::string target = realPath(step);
            if (target.empty()) {
                return {};  // leads nowhere yet; making the folder will say why
            }
            if (depth == 0) {
                if (auto checked = checkSteps(target, depth + 1); !checked) {
                    return checked;
                }
            }
            if (::stat(step.c_str(), &info) != 0) {
                return systemFailure(errno);
            }
        }
        if (auto checked = checkStep(step, info); !checked) {
            return checked;
        }
    }
    return {};
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The user's own folder itself: theirs, and closed to everyone else.
Result<void> claimFolder(const std::string& folder, FolderLink link) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return systemFailure(errno);
    }
    if (S_ISLNK(info.st_mode)) {
        if (link == FolderLink::Refuse) {
            return refusal(ELOOP, folder, "is a symbolic link; not following it");
        }
        if (info.st_uid != ::geteuid()) {
            return refusal(EPERM, folder, "is a link of another user; not following it");
        }
        const std::string target = realPath(folder);
        if (target.empty()) {
            return systemFailure(errno);
        }
        if (auto checked = checkSteps(parentOf(target)); !checked) {
            return checked;
        }
        if (::stat(target.c_str(), &info) != 0) {
            return systemFailure(errno);
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        return systemFailure(ENOTDIR);
    }
    if (info.st_uid != ::geteuid()) {
        return refusal(EPERM, folder, "belongs to another user; not using it");
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 0700) != 0) {
        const int error = errno;
        return refusal(
            error, folder,
            "is open to other users and cannot be closed: " + std::string(std::strerror(error)));
    }
    return {};
}

// An opened file the user keeps: a plain file of theirs, closed to others,
// and blocking again unless asked otherwise.
Result<void> claimFile(int fd, const std::string& path, int flags) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return systemFailure(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return refusal(EINVAL, path, "is not a plain file; not using it");
    }
    if (info.st_uid != ::geteuid()) {
        return refusal(EPERM, path, "belongs to another user; not using it");
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0) {
        return systemFailure(errno);
    }
    const int now = ::fcntl(fd, F_GETFL);
    if ((flags & O_NONBLOCK) == 0 && (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0)) {
        return systemFailure(errno);
    }
    return {};
}

}  // namespace

Result<void> checkTrustedFolder(const std::string& folder) {
    const std::string full = absolute(folder);
    if (auto checked = checkSteps(full); !checked) {
        return checked;
    }
    struct stat info {};
    if (::stat(full.c_str(), &info) != 0) {
        return systemFailure(errno);
    }
    return {};
}

Result<void> makePrivateFolder(const std::string& folder, FolderLink link) {
    if (folder.empty()) {
        return {};
    }
    const std::string full = absolute(folder);
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            return systemFailure(errno);
        }
        // The folders above it first: made here, they are the user's alone.
        if (auto checked = checkSteps(parentOf(full)); !checked) {
            return checked;
        }
        for (const auto& step : steps(full)) {
            if (::mkdir(step.c_str(), 0700) == 0) {
                // The creation mask may have taken more than others' access.
                ::chmod(step.c_str(), 0700);
            } else if (errno != EEXIST) {
                return systemFailure(errno);
            }
        }
    }
    // Whatever was there already, or came meanwhile, is checked now.
    if (auto checked = checkSteps(parentOf(full)); !checked) {
        return checked;
    }
    return claimFolder(full, link);
}

Result<int> openPrivateFile(const std::string& path, int flags) {
    // Not blocking: a pipe planted in the file's place must not hold the caller.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP) {
            return refusal(ELOOP, path, "is a symbolic link; not following it");
        }
        return systemFailure(errno);
    }
    if (auto mine = claimFile(fd, path, flags); !mine) {
        ::close(fd);
        return mine.failure();
    }
    return fd;
}

}  // namespace veltrax::platform::posix
