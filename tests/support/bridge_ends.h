#pragma once

// The two ends a bridge talks to, played by a test: a browser that starts
// veltrax-bridge and speaks to it over pipes as a browser does, and a bridge
// that connects to Veltrax's socket directly.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/extension/message_frame.h"
#include "platform/extension/private_socket.h"
#include "support/exec.h"

namespace veltrax::test {

using platform::extension::Json;

// Reads and writes frames on a pair of descriptors, waiting at most a while.
class FrameLink {
public:
    FrameLink() = default;
    FrameLink(int in, int out) : m_in(in), m_out(out) {}

    bool send(const Json& message) { return sendBytes(platform::extension::frame(message.dump())); }
    bool sendBytes(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            pollfd p{m_out, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                return false;
            }
            const ssize_t n = ::write(m_out, bytes.data() + at, bytes.size() - at);
            if (n <= 0) {
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The next message, or nothing when none came within the time or the other end closed.
    std::optional<Json> receive(std::chrono::milliseconds within = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (m_messages.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd p{m_in, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[65536];
            const ssize_t n = ::read(m_in, buffer, sizeof buffer);
            if (n <= 0) {
                closed = true;
                return std::nullopt;
            }
            (void)m_reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                                [&](std::string&& m) { m_messages.push_back(Json::parse(m)); });
        }
        Json first = m_messages.front();
        m_messages.erase(m_messages.begin());
        return first;
    }
    // The next message of a type, skipping others.
    std::optional<Json> receiveType(const std::string& type,
                                    std::chrono::milliseconds within = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (auto m = receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()))) {
            if ((*m)["t"] == type) {
                return m;
            }
        }
        return std::nullopt;
    }
    bool closed = false;

private:
    int m_in = -1;
    int m_out = -1;
    platform::extension::FrameReader m_reader{64 * 1024 * 1024};
    std::vector<Json> m_messages;
};

// A bridge connected straight to Veltrax's socket.
class DirectBridge {
public:
    explicit DirectBridge(const std::string& path) {
        if (auto s = platform::extension::connectPrivate(path)) {
            m_fd = *s;
            const int flags = ::fcntl(m_fd, F_GETFL);
            ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
            link = FrameLink(m_fd, m_fd);
        }
    }
    ~DirectBridge() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    DirectBridge(const DirectBridge&) = delete;
    DirectBridge& operator=(const DirectBridge&) = delete;

    bool connected() const { return m_fd >= 0; }
    // The bridge's own first words, then the extension's hello and its
    // word that it has told all its tabs (none yet).
    bool greet(const std::string& instance, const std::string& browser = "Chromium") {
        return link.send({{"t", "bridge"}, {"proto", 1}, {"origin", "test"}}) &&
               link.send({{"t", "hello"},
                          {"proto", 1},
                          {"browser", browser},
                          {"version", "1.0"},
                          {"instance", instance}}) &&
               link.send({{"t", "synced"}, {"ids", Json::array()}});
    }
    FrameLink link;

private:
    int m_fd = -1;
};

inline Json tab(std::int64_t id, const std::string& url, bool opener, const std::string& doc,
                const std::string& type = "text/html") {
    return {{"t", "tab"},       {"id", id},   {"url", url},  {"title", "Tab " + std::to_string(id)},
            {"opener", opener}, {"doc", doc}, {"type", type}};
}

// veltrax-bridge started as a browser starts it: with the extension's
// origin, its standard input and output on pipes, in a given runtime folder.
class BridgeProcess {
public:
    BridgeProcess(const std::string& program, const std::string& runtime,
                  std::vector<std::string> arguments) {
        int toBridge[2];
        int fromBridge[2];
        if (::pipe2(toBridge, O_CLOEXEC) != 0 || ::pipe2(fromBridge, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toBridge[0], 0);
            ::dup2(fromBridge[1], 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            arguments.insert(arguments.begin(), program);
            execProgram(program, arguments);
        }
        ::close(toBridge[0]);
        ::close(fromBridge[1]);
        m_in = fromBridge[0];
        m_out = toBridge[1];
        link = FrameLink(m_in, m_out);
    }
    ~BridgeProcess() {
        kill();
        if (m_in >= 0) {
            ::close(m_in);
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    // The browser closes the port: the bridge must end by itself.
    std::optional<int> closePort() {
        ::close(m_out);
        m_out = -1;
        return waitEnd();
    }
    std::optional<int> waitEnd(std::chrono::seconds within = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return std::nullopt;
    }
    // Ends it the way a crash does.
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    pid_t pid() const { return m_pid; }
    FrameLink link;

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

}  // namespace veltrax::test
