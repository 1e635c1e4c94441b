#include "platform/cdp/unix_socket_transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cdp/stream_transport.h"

namespace veltrax::platform::cdp {
namespace {

Failure failure(std::string description, long number = kNoBrowserThere) {
    return {number, std::move(description), "DevTools"};
}

class UnixSocketTransport final : public StreamTransport {
public:
    UnixSocketTransport(int socket, std::string path, TransportLimits limits)
        : StreamTransport(socket, true, std::move(path), limits) {}

protected:
    Result<void> connected(std::int64_t /*nowMs*/) override {
        setOpen();
        return {};
    }
    Result<void> unframe(std::string& in, std::int64_t /*nowMs*/,
                         const MessageSink& sink) override {
        std::size_t start = 0;
        if (m_passing) {
            // The rest of a message too large to hold, up to its end.
            start = std::min(in.find('\0'), in.size());
            passOver(std::string_view(in).substr(0, start));
            if (start == in.size()) {
                in.clear();
                return {};
            }
            m_passing = false;
            passedOver();
            ++start;
        }
        for (auto end = in.find('\0', start); end != std::string::npos;
             end = in.find('\0', start)) {
            sink(in.substr(start, end - start));
            start = end + 1;
        }
        in.erase(0, start);
        if (in.size() > limits().maxMessage) {
            m_passing = true;
            passOver(in);
            in.clear();
        }
        return {};
    }
    std::string frame(std::string_view message) override {
        std::string out(message);
        out.push_back('\0');
        return out;
    }

private:
    bool m_passing = false;
};

Result<std::unique_ptr<Transport>> connectUnix(const std::string& path, TransportLimits limits) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return failure("nothing is offered at " + path);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return failure(folder + " is not this user's private folder; not connecting there", -1);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return failure("the socket path is too long: " + path, -1);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return failure(std::string("cannot make a socket: ") + std::strerror(errno), -1);
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(s);
        return failure("nothing answers at " + path + " (" + std::strerror(error) + ")");
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(s);
        return failure("the socket " + path + " is served by another user; not using it", -1);
    }
    return std::unique_ptr<Transport>(std::make_unique<UnixSocketTransport>(s, path, limits));
}

}  // namespace

TransportFactory unixSocketFactory(const std::string& path, TransportLimits limits) {
    return [path, limits] { return connectUnix(path, limits); };
}

}  // namespace veltrax::platform::cdp
