#pragma once

// For tests and benchmarks over veltrax-browser's private link, which serves
// one client at a time: the relay is that client, and serves two of its own,
// the adapter under test and the test acting as the user. The user's calls
// carry ids from 1,000,000,000 up and their answers go back to the user only;
// events go to both.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace veltrax::test {

class LinkRelay {
public:
    // upstream: veltrax-browser's socket; folder: a private folder for our two sockets.
    LinkRelay(const std::string& upstream, const std::string& folder,
              const std::string& adapterName = "adapter.sock")
        : m_adapterPath(folder + "/" + adapterName), m_userPath(folder + "/user.sock") {
        ::mkdir(folder.c_str(), 0700);
        ::chmod(folder.c_str(), 0700);
        m_upstream = connectTo(upstream);
        m_adapterListener = listenAt(m_adapterPath);
        m_userListener = listenAt(m_userPath);
        ::pipe2(m_wake, O_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~LinkRelay() {
        m_stop = true;
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        for (int fd : {m_upstream, m_adapterListener, m_userListener, m_adapter, m_user, m_wake[0],
                       m_wake[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    LinkRelay(const LinkRelay&) = delete;
    LinkRelay& operator=(const LinkRelay&) = delete;

    bool connected() const { return m_upstream >= 0; }
    const std::string& adapterPath() const { return m_adapterPath; }
    const std::string& userPath() const { return m_userPath; }

    // A connection to the Unix socket at `path`; -1 when none is there.
    static int connectTo(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    static int listenAt(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        return fd;
    }
    static void sendAll(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) {
                return;
            }
            done += static_cast<std::size_t>(sent);
        }
    }
    // Writes what `fd` takes now of `out`: a client that reads nothing for a
    // while (the test between two looks, a stopped adapter) holds back
    // neither the browser nor the other client.
    static void sendSome(int fd, std::string& out) {
        while (fd >= 0 && !out.empty()) {
            const ssize_t sent = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) {
                return;
            }
            out.erase(0, static_cast<std::size_t>(sent));
        }
    }
    // Reads into `in`; false when the peer is gone.
    static bool readInto(int fd, std::string& in) {
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        in.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    static bool isUserAnswer(const std::string& message) {
        const auto at = message.find("\"id\":");
        if (at == std::string::npos || at > 2) {
            return false;
        }
        return std::atoll(message.c_str() + at + 5) >= 1'000'000'000;
    }
    void fromUpstream() {
        std::size_t start = 0;
        for (auto end = m_upIn.find('\0'); end != std::string::npos;
             end = m_upIn.find('\0', start)) {
            const std::string message = m_upIn.substr(start, end + 1 - start);
            start = end + 1;
            const bool answer = message.rfind("{\"id\":", 0) == 0;
            if ((!answer || isUserAnswer(message)) && m_user >= 0) {
                m_userOut += message;
            }
            if ((!answer || !isUserAnswer(message)) && m_adapter >= 0) {
                m_adapterOut += message;
            }
        }
        m_upIn.erase(0, start);
    }
    void run() {
        std::string adapterIn;
        std::string userIn;
        while (!m_stop) {
            const auto events = [](const std::string& out) {
                return static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT));
            };
            pollfd fds[6] = {{m_upstream, POLLIN, 0},        {m_adapterListener, POLLIN, 0},
                             {m_userListener, POLLIN, 0},    {m_adapter, events(m_adapterOut), 0},
                             {m_user, events(m_userOut), 0}, {m_wake[0], POLLIN, 0}};
            ::poll(fds, 6, 500);
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0 && !readInto(m_upstream, m_upIn)) {
                // The browser is gone: so is the link for both clients.
                for (int* fd : {&m_upstream, &m_adapter, &m_user}) {
                    if (*fd >= 0) {
                        ::close(*fd);
                        *fd = -1;
                    }
                }
            }
            fromUpstream();
            sendSome(m_adapter, m_adapterOut);
            sendSome(m_user, m_userOut);
            for (auto [listener, client] :
                 {std::pair{m_adapterListener, &m_adapter}, std::pair{m_userListener, &m_user}}) {
                pollfd ready{listener, POLLIN, 0};
                if (::poll(&ready, 1, 0) > 0) {
                    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (m_upstream < 0) {
                        ::close(fd);
                    } else {
                        if (*client >= 0) {
                            ::close(*client);
                        }
                        *client = fd;
                        (client == &m_adapter ? m_adapterOut : m_userOut).clear();
                    }
                }
            }
            for (auto [index, client, in] :
                 {std::tuple{3, &m_adapter, &adapterIn}, std::tuple{4, &m_user, &userIn}}) {
                if (*client < 0 || (fds[index].revents & (POLLIN | POLLHUP)) == 0 ||
                    fds[index].fd != *client) {
                    continue;
                }
                if (!readInto(*client, *in)) {
                    ::close(*client);
                    *client = -1;
                    in->clear();
                    (client == &m_adapter ? m_adapterOut : m_userOut).clear();
                    continue;
                }
                const auto last = in->rfind('\0');
                if (last != std::string::npos) {
                    sendAll(m_upstream, in->substr(0, last + 1));
                    in->erase(0, last + 1);
                }
            }
        }
    }

    std::string m_adapterPath;
    std::string m_userPath;
    int m_upstream = -1;
    int m_adapterListener = -1;
    int m_userListener = -1;
    int m_adapter = -1;
    int m_user = -1;
    int m_wake[2] = {-1, -1};
    std::string m_upIn;
    std::string m_adapterOut;
    std::string m_userOut;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace veltrax::test
