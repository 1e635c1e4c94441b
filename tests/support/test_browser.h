#pragma once

// A headless Chromium for tests and benchmarks, reached either over a
// DevTools WebSocket (Chromium started by the test with a port) or over
// veltrax-browser's private link (veltrax-browser started by the test, with a
// relay so that the test can act as the user beside the adapter).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cdp/unix_socket_transport.h"
#include "platform/cdp/websocket_transport.h"
#include "support/chromium.h"
#include "support/link_relay.h"
#include "support/processes.h"

#ifndef VELTRAX_BROWSER_PROGRAM
#define VELTRAX_BROWSER_PROGRAM "veltrax-browser"
#endif

namespace veltrax::test {

enum class Link { WebSocket, Private };

inline const char* linkName(Link link) {
    return link == Link::WebSocket ? "WebSocket" : "PrivateLink";
}

class TestBrowser {
public:
    TestBrowser(Link link, std::string home) : m_link(link), m_home(std::move(home)) {}
    ~TestBrowser() { stop(); }
    TestBrowser(const TestBrowser&) = delete;
    TestBrowser& operator=(const TestBrowser&) = delete;

    // relay: whether the test gets its own side of the private link (the relay
    // is then veltrax-browser's one client).
    bool start(bool relay = true) {
        if (m_link == Link::WebSocket) {
            m_chromium = std::make_unique<HeadlessChromium>(m_home + "/profile", m_home);
            return m_chromium->start();
        }
        const std::string runtime = m_home + "/run";
        ::mkdir(runtime.c_str(), 0700);
        m_pid = ::fork();
        if (m_pid == 0) {
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("VELTRAX_HOME", (m_home + "/veltrax").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (m_home + "/config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (m_home + "/cache").c_str(), 1);
            unsetenv("VELTRAX_CHROME");
            unsetenv("VELTRAX_CHROMIUM");
            freopen("/dev/null", "w", stderr);
            freopen("/dev/null", "w", stdout);
            std::vector<const char*> args = {"veltrax-browser",
                                             "--headless",
                                             "--disable-gpu",
                                             "--disable-background-networking",
                                             "--disable-component-update",
                                             "--disable-sync",
                                             "--disable-popup-blocking",
                                             "--disable-background-timer-throttling",
                                             "--disable-renderer-backgrounding",
                                             "--disable-backgrounding-occluded-windows"};
            // Tests run as root in containers and CI, where Chromium's sandbox
            // cannot work; veltrax-browser then wants that said explicitly.
            if (::geteuid() == 0) {
                args.push_back("--no-sandbox");
            }
            args.push_back("about:blank");
            args.push_back(nullptr);
            execv(VELTRAX_BROWSER_PROGRAM, const_cast<char* const*>(args.data()));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        struct stat info {};
        while (::stat(socketPath().c_str(), &info) != 0) {
            if (std::chrono::steady_clock::now() > deadline ||
                ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!relay) {
            return true;
        }
        m_relay = std::make_unique<LinkRelay>(socketPath(), m_home + "/relay");
        return m_relay->connected();
    }

    // Ends the browser the way a crash does.
    void kill() {
        if (m_chromium) {
            m_chromium->kill();
            return;
        }
        for (const pid_t child : childrenOf(m_pid)) {
            ::kill(child, SIGKILL);
        }
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        m_relay.reset();
    }

    void stop() {
        m_relay.reset();
        if (m_chromium) {
            m_chromium->stop();
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            for (int i = 0; i < 200; ++i) {
                const pid_t reaped = ::waitpid(m_pid, nullptr, WNOHANG);
                if (reaped == m_pid || reaped < 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            m_pid = -1;
        }
    }

    // Veltrax's link, found afresh at every attempt as the program finds it.
    platform::cdp::TransportFactory adapterLink() const {
        if (m_link == Link::WebSocket) {
            return platform::cdp::webSocketFactoryFromProfile(m_home + "/profile");
        }
        return platform::cdp::unixSocketFactory(m_home + "/relay/adapter.sock");
    }
    platform::cdp::TransportFactory userLink() const {
        if (m_link == Link::WebSocket) {
            return adapterLink();
        }
        return platform::cdp::unixSocketFactory(m_home + "/relay/user.sock");
    }
    // The process whose tree is the browser (veltrax-browser and its Chromium on the private link).
    pid_t pid() const { return m_chromium ? m_chromium->pid() : m_pid; }
    std::string socketPath() const { return m_home + "/run/veltrax/browser.sock"; }

private:
    Link m_link;
    std::string m_home;
    std::unique_ptr<HeadlessChromium> m_chromium;
    std::unique_ptr<LinkRelay> m_relay;
    pid_t m_pid = -1;
};

}  // namespace veltrax::test
