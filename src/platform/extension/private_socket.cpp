#include "platform/extension/private_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/extension/protocol.h"
#include "platform/posix/peer_check.h"
#include "platform/posix/private_files.h"
#include "platform/xdg/xdg_paths.h"

namespace veltrax::platform::extension {
namespace {

Failure failure(std::string description, long number = -1) {
    return {number, std::move(description), "Veltrax"};
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

Result<sockaddr_un> address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return failure("the socket path is too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Whether the folder is this user's and only theirs; the reason otherwise.
std::string unsafeFolder(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return folder + " cannot be read: " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return folder + " is not this user's private folder";
    }
    return {};
}

}  // namespace

std::string bridgeSocketPath() {
    return xdg::runtimeFolder() + "/" + std::string(kSocketName);
}

Result<int> connectPrivate(const std::string& path) {
    const std::string folder = folderOf(path);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return failure("nothing is offered at " + path, kNobodyThere);
    }
    if (auto why = unsafeFolder(folder); !why.empty()) {
        return failure(why + "; not connecting there");
    }
    auto where = address(path);
    if (!where) {
        return where.failure();
    }
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return failure(std::string("cannot make a socket: ") + std::strerror(errno));
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&*where), sizeof *where) != 0) {
        const int error = errno;
        ::close(s);
        return failure("nothing answers at " + path + " (" + std::strerror(error) + ")",
                       kNobodyThere);
    }
    if (auto peer = posix::peerOfThisUser(s); !peer) {
        ::close(s);
        return failure(path + ": " + peer.failure().description + "; not using it");
    }
    return s;
}

Result<int> listenPrivate(const std::string& path) {
    if (auto folder = posix::makePrivateFolder(folderOf(path), posix::FolderLink::Refuse);
        !folder) {
        return failure(folder.failure().description + "; not serving the browsers there");
    }
    auto where = address(path);
    if (!where) {
        return where.failure();
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            return failure(path + " is there and is not a socket; not replacing it");
        }
        if (auto other = connectPrivate(path)) {
            ::close(*other);
            return failure("another Veltrax serves the browsers at " + path, kAlreadyServed);
        }
        // Left by a Veltrax that ended without removing it.
        ::unlink(path.c_str());
    }
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return failure(std::string("cannot make a socket: ") + std::strerror(errno));
    }
    if (::bind(s, reinterpret_cast<const sockaddr*>(&*where), sizeof *where) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(s, 16) != 0) {
        const int error = errno;
        ::close(s);
        return failure("cannot serve the browsers at " + path + ": " + std::strerror(error));
    }
    return s;
}

}  // namespace veltrax::platform::extension
