#pragma once

// Offers a browser's DevTools pipe (fds 3 and 4 of Chromium, messages ended
// by NUL) on a Unix-domain socket: to one client at a time, of one user only.
// Another client of that user is told which program holds the browser and is
// closed. What a client leaves behind in the browser (sessions, discovery,
// auto-attach) is undone when it goes, and answers to its calls never reach
// the next client: every call travels under an id of the proxy's own.
//
// Every buffer is bounded. A side is not read while the other side does not
// take what it is sent, so a stopped browser holds back its client and a
// client that does not read holds back the browser; a client that sends a
// message too long, or something that is not a DevTools call, is dropped.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tools/browser/nul_framer.h"

namespace veltrax::browser {

struct ProxyLimits {
    // The longest call a client may send: Veltrax's own are tiny, and no
    // browser answer it needs is near this. Longer browser messages are
    // passed on without being held whole.
    std::size_t maxMessage = std::size_t{4} * 1024 * 1024;
    // What may wait to be written to one side before the other is no longer read.
    std::size_t maxQueued = std::size_t{4} * 1024 * 1024;
    // Bytes read from one side in one turn, so that neither side starves the other.
    std::size_t readBudget = std::size_t{1} * 1024 * 1024;
    // Calls of one client that the browser has not answered yet.
    std::size_t maxPendingCalls = 65536;
    // How long a target the browser holds for the client (a new target
    // waiting to run, a document stopped at its response) may wait for the
    // client to let it go before the proxy does: a stopped client must not
    // freeze the pages that opened them. A client that talks is not
    // stopped: the time counts from its last call if that came later (a
    // busy client keeps deciding for as long as it talks; Veltrax says
    // something at least every 500 ms while it holds anything).
    std::int64_t releaseHeldMs = 1500;
    // Held targets recorded at most; beyond, the oldest is let go at once.
    std::size_t maxHeld = 4096;
};

class DevToolsProxy {
public:
    using Json = nlohmann::json;
    // What the proxy takes the time to be; the steady clock unless a test says otherwise.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // listener: a listening Unix socket; toBrowser / fromBrowser: the pipe's
    // ends; user: the one user served. The proxy does not own these.
    DevToolsProxy(int listener, int toBrowser, int fromBrowser, uid_t user, ProxyLimits limits = {},
                  Clock clock = {});
    ~DevToolsProxy();
    DevToolsProxy(const DevToolsProxy&) = delete;
    DevToolsProxy& operator=(const DevToolsProxy&) = delete;

    // Serves until the browser ends; returns its exit status for ours.
    // stopFd: readable when SIGTERM or SIGINT arrived; then the browser is
    // asked to end, and made to after 10 seconds.
    int run(int stopFd, pid_t browser);

    struct Turn {
        bool browserOpen = true;  // false once the browser's pipe has closed
        bool stopAsked = false;   // stopFd was readable
        int ready = 0;            // sides that had something to do: 0 when it only waited
        int waitMs = 0;           // the longest it would wait for them
    };
    // One turn of the loop: waits up to timeoutMs for any side (less when a
    // held target falls due sooner: it is let go on time), then moves what
    // it can.
    Turn turn(int timeoutMs, int stopFd = -1);

    bool serving() const { return m_client >= 0; }
    // Targets the browser holds for the client now.
    std::size_t held() const { return m_held.size(); }
    // Bytes held for both sides, however the peers behave.
    std::size_t heldBytes() const;

private:
    // Bytes waiting to be written to one side.
    class Outbox {
    public:
        void push(std::string_view bytes);
        void pushMessage(std::string_view message);
        std::size_t pending() const { return m_bytes.size() - m_sent; }
        std::size_t held() const { return m_bytes.size(); }
        // Writes what `fd` takes now; false when it cannot take any more, ever.
        bool writeTo(int fd, bool socket);
        void clear();

    private:
        std::string m_bytes;
        std::size_t m_sent = 0;
    };

    struct Peer {
        pid_t pid = 0;
        std::string name;
    };

    void acceptClients();
    void refuse(int fd, const Peer& peer);
    void readClient();
    void readBrowser(Turn& turn);
    void clientBytes(std::string_view bytes);
    void browserBytes(std::string_view bytes);
    bool fromClient(std::string_view message);
    void fromBrowser(std::string_view message);
    void passOn(std::string_view head);
    void dropClient(const std::string& why);
    void ownCall(const std::string& method, const std::string& params,
                 const std::string& session = {});
    // What the browser holds for the client: a target waiting to run, or a
    // document's response (requestId) waiting to go on.
    struct Held {
        std::string session;
        std::string requestId;  // empty: the target itself waits
        std::string targetId;
        std::chrono::steady_clock::time_point since;
    };
    void hold(Held held);
    void heldLetGo(const Json& call);
    void letGo(const Held& held);
    void releaseOverdue();
    int msUntilRelease(int most) const;
    // When a held target's time is up.
    std::chrono::steady_clock::time_point releaseAt(const Held& held) const;
    long long nextOwnId();
    bool clientHungUp() const;

    int m_listener;
    int m_toBrowser;
    int m_fromBrowser;
    uid_t m_user;
    ProxyLimits m_limits;
    Clock m_clock;

    int m_client = -1;
    Peer m_holder;
    pid_t m_lastRefused = -1;
    NulFramer m_clientIn;
    Outbox m_clientOut;
    NulFramer m_browserIn;
    Outbox m_browserOut;
    // A browser message too long to hold is being passed on as it arrives.
    bool m_passing = false;
    bool m_passToClient = false;

    // The client's calls by the proxy's id, with the client's own id.
    std::unordered_map<long long, std::string> m_calls;
    std::set<long long> m_attachCalls;
    std::set<std::string> m_sessions;
    // Held targets in the order they were held; a handful at any time.
    std::vector<Held> m_held;
    bool m_discovering = false;
    bool m_autoAttaching = false;
    // When the client last sent a call.
    std::chrono::steady_clock::time_point m_clientSpoke{};
    long long m_lastId = 0;
};

}  // namespace veltrax::browser
