#pragma once

// Offers a browser's DevTools pipe (fds 3 and 4 of Chromium, messages ended
// by NUL) on a Unix-domain socket: one client at a time, of this user only.
// What a client leaves behind in the browser (sessions, discovery) is undone
// when it goes, and the next client is served.

#include <sys/types.h>

#include <set>
#include <string>

namespace veltrax::browser {

class DevToolsProxy {
public:
    // listener: a listening Unix socket; toBrowser / fromBrowser: the pipe's
    // ends; browser: Chromium's process, stopped when the proxy is told to stop.
    DevToolsProxy(int listener, int toBrowser, int fromBrowser, pid_t browser);

    // Serves until the browser ends; returns its exit status for ours.
    // stopFd: readable when SIGTERM or SIGINT arrived.
    int run(int stopFd);

private:
    void fromClient(const std::string& message);
    void fromBrowser(const std::string& message);
    void dropClient();
    void toBrowser(const std::string& message);
    bool flush(int fd, std::string& out);

    int m_listener;
    int m_toBrowser;
    int m_fromBrowser;
    pid_t m_browser;
    int m_client = -1;
    std::string m_clientIn;
    std::string m_clientOut;
    std::string m_browserIn;
    std::string m_browserOut;
    std::set<std::string> m_sessions;
    std::set<long long> m_attachCalls;
    bool m_discovering = false;
    long long m_nextOwnId = 2'000'000'000;
};

}  // namespace veltrax::browser
