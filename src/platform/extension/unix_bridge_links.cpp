/*
 * Serves the extension's bridges over a Unix socket: serve() opens a listening socket at the path
 * and adds it to an epoll set, accept() takes each waiting connection, checks its peer and gives
 * it a LinkId, and read(), write() and close() act on the socket behind that id. The epoll set
 * holds the listener and every link, so the event loop watches one descriptor for all of them
 * through setReady(). stop() closes every link, the listener and the epoll set, and removes the
 * socket file.
 */
#include "platform/extension/unix_bridge_links.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/extension/private_socket.h"
#include "platform/posix/peer_check.h"

namespace veltrax::platform::extension {
namespace {

class UnixBridgeLinks final : public BridgeLinks {
public:
    UnixBridgeLinks(std::string path, SocketWatch* watch,
                    std::function<Result<void>(int socket)> peerCheck)
        : m_path(std::move(path)),
          m_watch(watch),
          m_peerCheck(std::move(peerCheck)),
          m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        // With no peer check given, a connection is kept only when posix::peerOfThisUser succeeds
        // for it; its failure becomes accept()'s failure.
        if (!m_peerCheck) {
            m_peerCheck = [](int socket) -> Result<void> {
                if (auto peer = posix::peerOfThisUser(socket); !peer) {
                    return peer.failure();
                }
                return {};
            };
        }
    }
    // The loop's watch is cleared before stop() closes the epoll descriptor it was watching.
    ~UnixBridgeLinks() override {
        setReady(nullptr);
        stop();
    }
    UnixBridgeLinks(const UnixBridgeLinks&) = delete;
    UnixBridgeLinks& operator=(const UnixBridgeLinks&) = delete;

    std::string where() const override { return m_path; }

    Result<void> serve() override {
        // A second serve() while listening does nothing and succeeds.
        if (m_listener >= 0) {
            return {};
        }
        // epoll_create1 failed in the constructor: without the set, neither the listener nor any
        // link could be watched.
        if (m_epoll < 0) {
            return Failure{-1, "cannot watch the bridges' socket", "Extension"};
        }
        auto served = listenPrivate(m_path);
        if (!served) {
            return served.failure();
        }
        m_listener = *served;
        watchFd(m_listener, EPOLLIN, true);
        return {};
    }
    bool serving() const override { return m_listener >= 0; }

    std::optional<Result<LinkId>> accept() override {
        if (m_listener < 0) {
            return std::nullopt;
        }
        // Once per round of accepts, the set's ready events are collected with a zero timeout and
        // dropped; m_settled stays set until accept4 finds nothing waiting.
        if (!m_settled) {
            // Level-triggered: what is not read now is reported again.
            epoll_event ready[64];
            (void)::epoll_wait(m_epoll, ready, 64, 0);
            m_settled = true;
        }
        // The link is made nonblocking here, which is what lets read() report Nothing and write()
        // stop at EAGAIN instead of waiting.
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Any failure, including EAGAIN when no connection waits, reads as no connection and
        // resets m_settled.
        if (fd < 0) {
            m_settled = false;
            return std::nullopt;
        }
        // A peer that fails the check is closed at once and spends no id.
        if (auto peer = m_peerCheck(fd); !peer) {
            ::close(fd);
            return Result<LinkId>(peer.failure());
        }
        // Ids start at 1 and only grow, so a closed link's id is not handed out again.
        const LinkId id = ++m_lastId;
        m_links[id] = {fd, false};
        watchFd(fd, EPOLLIN, true);
        return Result<LinkId>(id);
    }

    // Reads at most 64 KiB, replacing what `into` held: End for an unknown link, an orderly
    // shutdown or a hard error; Nothing when the socket would block or was interrupted.
    Got read(LinkId link, std::string& into) override {
        const auto it = m_links.find(link);
        if (it == m_links.end()) {
            return Got::End;
        }
        char buffer[65536];
        const ssize_t got = ::recv(it->second.fd, buffer, sizeof buffer, 0);
        if (got == 0) {
            return Got::End;
        }
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Got::Nothing
                                                                             : Got::End;
        }
        into.assign(buffer, static_cast<std::size_t>(got));
        return Got::Data;
    }

    // Sends what the socket takes and erases it from pending; what remains waits there for the
    // next call. False only for an unknown link or a send error other than would-block or
    // interrupt. MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
    bool write(LinkId link, std::string& pending) override {
        const auto it = m_links.find(link);
        if (it == m_links.end()) {
            return false;
        }
        Link& open = it->second;
        while (!pending.empty()) {
            const ssize_t sent = ::send(open.fd, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    break;
                }
                return false;
            }
            pending.erase(0, static_cast<std::size_t>(sent));
        }
        // Write interest is changed only when it flips: with 100 KiB pending and 64 KiB taken, the
        // link starts watching EPOLLOUT, and the call that empties pending drops it back to
        // EPOLLIN.
        const bool wantWrite = !pending.empty();
        if (wantWrite != open.watchingWrite) {
            open.watchingWrite = wantWrite;
            watchFd(open.fd, EPOLLIN | (wantWrite ? EPOLLOUT : 0U), false);
        }
        return true;
    }

    // Closing an unknown id does nothing.
    void close(LinkId link) override {
        const auto it = m_links.find(link);
        if (it != m_links.end()) {
            ::close(it->second.fd);  // leaves the epoll set with it
            m_links.erase(it);
        }
    }

    // Each descriptor is reset or cleared once closed, so the second stop() the destructor makes
    // closes nothing twice.
    void stop() override {
        for (auto& [id, link] : m_links) {
            ::close(link.fd);
        }
        m_links.clear();
        if (m_listener >= 0) {
            ::close(m_listener);
            // Ours to remove: nobody else serves here while we do.
            ::unlink(m_path.c_str());
            m_listener = -1;
        }
        if (m_epoll >= 0) {
            ::close(m_epoll);
            m_epoll = -1;
        }
    }

    // Without an event loop nothing is watched; an empty callback or a missing epoll set ends the
    // watch by handing over kNoSocket.
    void setReady(std::function<void()> ready) override {
        if (m_watch == nullptr) {
            return;
        }
        if (!ready || m_epoll < 0) {
            m_watch->watch(kNoSocket, false, nullptr);
            return;
        }
        // One watched socket for all of them: the epoll set is ready when any is.
        m_watch->watch(m_epoll, false, std::move(ready));
    }

private:
    struct Link {
        int fd = -1;
        bool watchingWrite = false;
    };

    // add registers a descriptor the first time; otherwise its events are replaced. epoll_ctl's
    // result is ignored.
    void watchFd(int fd, std::uint32_t what, bool add) {
        epoll_event event{};
        event.events = what;
        event.data.fd = fd;
        (void)::epoll_ctl(m_epoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    }

    std::string m_path;
    SocketWatch* m_watch;
    std::function<Result<void>(int socket)> m_peerCheck;
    int m_epoll = -1;
    int m_listener = -1;
    // Set once accept() has collected the ready events, cleared when accept4 fails.
    bool m_settled = false;
    LinkId m_lastId = 0;
    std::map<LinkId, Link> m_links;
};

}  // namespace

std::unique_ptr<BridgeLinks> unixBridgeLinks(std::string path, SocketWatch* watch,
                                             std::function<Result<void>(int socket)> peerCheck) {
    return std::make_unique<UnixBridgeLinks>(std::move(path), watch, std::move(peerCheck));
}

// A copy of the options, not a move: the links take its peer check and the
// source the rest, in either order.
ExtensionSource::ExtensionSource(
    std::string socketPath, SocketWatch* watch,
    ExtensionOptions options)  // NOLINT(performance-unnecessary-value-param)
    : ExtensionSource(unixBridgeLinks(std::move(socketPath), watch, options.peerCheck),
                      ExtensionOptions(options)) {}

}  // namespace veltrax::platform::extension
