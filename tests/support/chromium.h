#pragma once

// A headless Chromium started by a test and ended by its process id.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace veltrax::test {

// How a test starts a headless Chromium on a profile of its own: no sandbox
// (tests may run as root), nothing from the network, pop-ups allowed, and
// its DevTools on 127.0.0.1 for the test alone to act as the user.
inline std::vector<std::string> headlessChromiumArguments(const std::string& profile) {
    return {"chromium",
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-popup-blocking",
            "--remote-debugging-port=0",
            "--remote-debugging-address=127.0.0.1",
            "--user-data-dir=" + profile};
}

class HeadlessChromium {
public:
    // profile: the --user-data-dir; home: where its XDG folders go.
    HeadlessChromium(std::string profile, std::string home)
        : m_profile(std::move(profile)), m_home(std::move(home)) {}
    ~HeadlessChromium() { stop(); }
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Starts it and waits until its DevTools port is written; false when it did not come up.
    bool start() {
        std::filesystem::remove(m_profile + "/DevToolsActivePort");
        m_pid = fork();
        if (m_pid == 0) {
            setenv("XDG_CONFIG_HOME", (m_home + "/config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (m_home + "/cache").c_str(), 1);
            std::vector<std::string> arguments = headlessChromiumArguments(m_profile);
            arguments.insert(
                arguments.end(),
                {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                 "--disable-backgrounding-occluded-windows", "about:blank"});
            std::vector<const char*> args;
            for (const auto& argument : arguments) {
                args.push_back(argument.c_str());
            }
            args.push_back(nullptr);
            // Chromium talks a lot on stderr; tests do not need it.
            freopen("/dev/null", "w", stderr);
            freopen("/dev/null", "w", stdout);
            execvp("chromium", const_cast<char* const*>(args.data()));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(m_profile + "/DevToolsActivePort");
            std::string port;
            std::string path;
            if (std::getline(in, port) && std::getline(in, path) && !path.empty()) {
                return true;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Ends the browser this object started, and only that one.
    void stop() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // Ends it at once, as a crash would.
    void kill() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    pid_t pid() const { return m_pid; }
    const std::string& profile() const { return m_profile; }

private:
    std::string m_profile;
    std::string m_home;
    pid_t m_pid = -1;
};

}  // namespace veltrax::test
