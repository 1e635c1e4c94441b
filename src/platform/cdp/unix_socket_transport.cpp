/*
 * Opens and runs a DevTools connection over a local Unix stream socket in which every message ends
 * with a NUL byte. connectUnix checks the socket's folder and the serving process's user before
 * handing the socket to UnixSocketTransport. That class builds on StreamTransport: it counts as
 * open as soon as it is connected, splits incoming bytes at NULs, and passes over messages beyond
 * maxMessage. It also reads the first message to spot a refusal because another program holds the
 * browser. unixSocketFactory makes each connection attempt open a fresh socket.
 */
#include "platform/cdp/unix_socket_transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/cdp/stream_transport.h"

namespace veltrax::platform::cdp {
namespace {

// Failures default to kNoBrowserThere; the checks below that refuse for reasons other than an
// absent browser pass -1.
Failure failure(std::string description, long number = kNoBrowserThere) {
    return {number, std::move(description), "DevTools"};
}

// veltrax-browser's first and only message to a client it turns away, because
// another program holds the browser: {"heldBy":{"name":…,"pid":…},…}.
std::optional<Failure> heldBy(std::string_view message) {
    // Parsing without exceptions yields a discarded value for non-JSON, which is no object, so any
    // unreadable message gives nullopt.
    const auto told = nlohmann::json::parse(message, nullptr, false);
    if (!told.is_object() || !told.contains("heldBy") || !told["heldBy"].is_object()) {
        return std::nullopt;
    }
    const auto& holder = told["heldBy"];
    std::string name;
    if (holder.contains("name") && holder["name"].is_string()) {
        // The name is cut to 64 characters, and anything outside printable ASCII becomes '?', so a
        // tab or newline shows as '?'.
        for (const char c : holder["name"].get<std::string>()) {
            if (name.size() < 64) {
                name.push_back(c >= 0x20 && c <= 0x7e ? c : '?');
            }
        }
    }
    const long long pid = holder.contains("pid") && holder["pid"].is_number_integer()
                              ? holder["pid"].get<long long>()
                              : 0;
    // A pid outside 1..INT_MAX is left out.
    std::string who = pid > 0 && pid <= INT_MAX ? "pid " + std::to_string(pid) : std::string();
    // With name "x" and pid 42 this gives "x (pid 42)"; with only the pid, "pid 42"; with neither,
    // no suffix.
    who = name.empty() ? who : (who.empty() ? name : name + " (" + who + ")");
    return failure("the browser is held by another program" + (who.empty() ? "" : ": " + who),
                   kHeldByAnother);
}

class UnixSocketTransport final : public StreamTransport {
public:
    UnixSocketTransport(int socket, std::string path, TransportLimits limits)
        : StreamTransport(socket, true, std::move(path), limits) {}

    Result<void> pump(std::int64_t nowMs, const MessageSink& sink) override {
        auto pumped = StreamTransport::pump(nowMs, sink);
        // Only when the pump failed before any whole message was read.
        if (!pumped && !m_heard) {
            // Turned away before our first call went out: what it said is still unread.
            char told[4096];
            // MSG_DONTWAIT keeps this from blocking; a failed or empty read gives an empty view,
            // and only a message whose NUL lies within these 4096 bytes is checked.
            const ssize_t got = ::recv(socket(), told, sizeof told, MSG_DONTWAIT);
            const std::string_view text(told, got > 0 ? static_cast<std::size_t>(got) : 0);
            if (const auto end = text.find('\0'); end != std::string_view::npos) {
                if (auto held = heldBy(text.substr(0, end))) {
                    return *held;
                }
            }
        }
        return pumped;
    }

protected:
    Result<void> connected(std::int64_t /*nowMs*/) override {
        setOpen();
        return {};
    }
    Result<void> unframe(std::string& in, std::int64_t /*nowMs*/,
                         const MessageSink& sink) override {
        std::size_t start = 0;
        // The bytes up to the next NUL still belong to a message already being passed over.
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
            // Steps past the NUL that ended the passed-over message.
            ++start;
        }
        // The bytes before m_scanned were looked at last time and hold no NUL.
        for (auto end = in.find('\0', std::max(m_scanned, start)); end != std::string::npos;
             end = in.find('\0', start)) {
            std::string message = in.substr(start, end - start);
            start = end + 1;
            // Only the first message of the connection can be a refusal.
            if (!m_heard) {
                m_heard = true;
                if (auto held = heldBy(message)) {
                    return *held;
                }
            }
            sink(std::move(message));
        }
        in.erase(0, start);
        // What remains after the erase holds no NUL, so all of it counts as scanned.
        m_scanned = in.size();
        // An unfinished message already beyond maxMessage is passed over from here to its NUL
        // rather than kept.
        if (in.size() > limits().maxMessage) {
            m_passing = true;
            passOver(in);
            in.clear();
            m_scanned = 0;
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
    bool m_heard = false;
    std::size_t m_scanned = 0;
};

Result<std::unique_ptr<Transport>> connectUnix(const std::string& path, TransportLimits limits) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    struct stat info {};
    // lstat does not follow a symlinked folder, so such a folder fails the directory test below.
    if (::lstat(folder.c_str(), &info) != 0) {
        return failure("nothing is offered at " + path);
    }
    // The folder must be a directory owned by the effective user, with no group or other
    // permission bits.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return failure(folder + " is not this user's private folder; not connecting there", -1);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL as well.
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
    // SO_PEERCRED reports the connected process's credentials; it must run as the same effective
    // user.
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(s);
        return failure("the socket " + path + " is served by another user; not using it", -1);
    }
    return std::unique_ptr<Transport>(std::make_unique<UnixSocketTransport>(s, path, limits));
}

}  // namespace

TransportFactory unixSocketFactory(const std::string& path, TransportLimits limits) {
    // Path and limits are captured by value, so the factory outlives its arguments.
    return [path, limits] { return connectUnix(path, limits); };
}

}  // namespace veltrax::platform::cdp
