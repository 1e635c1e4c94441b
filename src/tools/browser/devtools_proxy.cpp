#include "tools/browser/devtools_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace veltrax::browser {
namespace {

using Json = nlohmann::json;

// Ids of the proxy's own calls; answers to them go to no client.
constexpr long long kOwnIds = 2'000'000'000;
// A client that lets this much pile up is not reading: it is dropped.
constexpr std::size_t kMaxPending = std::size_t{64} * 1024 * 1024;
// A message longer than this is not passed on.
constexpr std::size_t kMaxMessage = std::size_t{256} * 1024 * 1024;

void nonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

// Reads what is there; false at the end of the stream or on an error.
bool readSome(int fd, std::string& in) {
    char chunk[65536];
    for (int i = 0; i < 16; ++i) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            in.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        return false;
    }
    return true;
}

template <class Handle>
void messages(std::string& in, Handle handle) {
    std::size_t start = 0;
    for (auto end = in.find('\0'); end != std::string::npos; end = in.find('\0', start)) {
        handle(in.substr(start, end - start));
        start = end + 1;
    }
    in.erase(0, start);
    if (in.size() > kMaxMessage) {
        std::fprintf(stderr, "veltrax-browser: dropped a message over %zu bytes\n", kMaxMessage);
        in.clear();
    }
}

}  // namespace

DevToolsProxy::DevToolsProxy(int listener, int toBrowserFd, int fromBrowserFd, pid_t browser)
    : m_listener(listener),
      m_toBrowser(toBrowserFd),
      m_fromBrowser(fromBrowserFd),
      m_browser(browser) {
    nonBlocking(m_listener);
    nonBlocking(m_toBrowser);
    nonBlocking(m_fromBrowser);
}

void DevToolsProxy::toBrowser(const std::string& message) {
    m_browserOut += message;
    m_browserOut.push_back('\0');
}

bool DevToolsProxy::flush(int fd, std::string& out) {
    while (!out.empty()) {
        const ssize_t sent = fd == m_client ? ::send(fd, out.data(), out.size(), MSG_NOSIGNAL)
                                            : ::write(fd, out.data(), out.size());
        if (sent > 0) {
            out.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        } else {
            return false;
        }
    }
    return true;
}

void DevToolsProxy::fromClient(const std::string& message) {
    const Json call = Json::parse(message, nullptr, false);
    if (call.is_object()) {
        const auto method = call.find("method");
        const auto id = call.find("id");
        if (method != call.end() && method->is_string() && id != call.end() &&
            id->is_number_integer()) {
            const auto& name = method->get_ref<const std::string&>();
            if (name == "Target.attachToTarget") {
                m_attachCalls.insert(id->get<long long>());
            } else if (name == "Target.setDiscoverTargets") {
                m_discovering = true;
            }
        }
    }
    toBrowser(message);
}

void DevToolsProxy::fromBrowser(const std::string& message) {
    const Json event = Json::parse(message, nullptr, false);
    if (event.is_object()) {
        const auto id = event.find("id");
        if (id != event.end() && id->is_number_integer()) {
            const long long number = id->get<long long>();
            if (number >= kOwnIds) {
                return;
            }
            if (m_attachCalls.erase(number) != 0) {
                const auto result = event.find("result");
                if (result != event.end() && result->is_object() && result->contains("sessionId") &&
                    (*result)["sessionId"].is_string()) {
                    m_sessions.insert((*result)["sessionId"].get<std::string>());
                }
            }
        }
        const auto method = event.find("method");
        const auto params = event.find("params");
        if (method != event.end() && method->is_string() && params != event.end() &&
            params->is_object() && params->contains("sessionId") &&
            (*params)["sessionId"].is_string() && !event.contains("sessionId")) {
            const auto session = (*params)["sessionId"].get<std::string>();
            if (*method == "Target.attachedToTarget") {
                m_sessions.insert(session);
            } else if (*method == "Target.detachedFromTarget") {
                m_sessions.erase(session);
            }
        }
    }
    if (m_client >= 0) {
        m_clientOut += message;
        m_clientOut.push_back('\0');
    }
}

void DevToolsProxy::dropClient() {
    if (m_client < 0) {
        return;
    }
    ::close(m_client);
    m_client = -1;
    m_clientIn.clear();
    m_clientOut.clear();
    m_attachCalls.clear();
    // Nothing of the departed client stays in the browser.
    for (const auto& session : m_sessions) {
        toBrowser(Json({{"id", m_nextOwnId++},
                        {"method", "Target.detachFromTarget"},
                        {"params", {{"sessionId", session}}}})
                      .dump());
    }
    m_sessions.clear();
    if (m_discovering) {
        toBrowser(Json({{"id", m_nextOwnId++},
                        {"method", "Target.setDiscoverTargets"},
                        {"params", {{"discover", false}}}})
                      .dump());
        m_discovering = false;
    }
}

int DevToolsProxy::run(int stopFd) {
    bool stopping = false;
    bool ended = false;
    int status = 0;
    auto stopAsked = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[4] = {{m_fromBrowser, POLLIN, 0},
                         {stopFd, POLLIN, 0},
                         {m_client >= 0 ? m_client : m_listener,
                          static_cast<short>(POLLIN | (!m_clientOut.empty() ? POLLOUT : 0)), 0},
                         {m_browserOut.empty() ? -1 : m_toBrowser, POLLOUT, 0}};
        ::poll(fds, 4, 200);
        // Its helpers may hold the pipe open a while after the browser itself has gone.
        if (::waitpid(m_browser, &status, WNOHANG) == m_browser) {
            ended = true;
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[16];
            (void)!::read(stopFd, drain, sizeof drain);
            if (!stopping) {
                stopping = true;
                stopAsked = std::chrono::steady_clock::now();
                ::kill(m_browser, SIGTERM);
            }
        }
        if (stopping && std::chrono::steady_clock::now() - stopAsked > std::chrono::seconds(10)) {
            ::kill(m_browser, SIGKILL);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const bool open = readSome(m_fromBrowser, m_browserIn);
            messages(m_browserIn, [this](const std::string& message) { fromBrowser(message); });
            if (!open) {
                break;  // the browser has ended
            }
        }
        if (m_client < 0 && (fds[2].revents & POLLIN) != 0) {
            const int client =
                ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            ucred peer{};
            socklen_t length = sizeof peer;
            if (client >= 0 &&
                (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
                 peer.uid != ::geteuid())) {
                std::fprintf(stderr, "veltrax-browser: refused a connection from user %u\n",
                             static_cast<unsigned>(peer.uid));
                ::close(client);
            } else if (client >= 0) {
                m_client = client;
            }
        } else if (m_client >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const bool open = readSome(m_client, m_clientIn);
            messages(m_clientIn, [this](const std::string& message) { fromClient(message); });
            if (!open) {
                dropClient();
            }
        }
        if (m_client >= 0 && (!flush(m_client, m_clientOut) || m_clientOut.size() > kMaxPending)) {
            dropClient();
        }
        if (!flush(m_toBrowser, m_browserOut)) {
            break;
        }
    }
    dropClient();
    if (!ended) {
        if (!stopping) {
            // The pipe closed first; the browser ends right after.
            ::kill(m_browser, SIGTERM);
        }
        ::waitpid(m_browser, &status, 0);
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return stopping ? 0 : 128 + WTERMSIG(status);
}

}  // namespace veltrax::browser
