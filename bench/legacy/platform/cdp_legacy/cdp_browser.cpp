/*
 * Presents each top-level page target of a DevTools-speaking browser as a window, over one State
 * that every collection, window and document shares by shared_ptr. A walk reconnects through the
 * locator if needed, lists targets, gives each target id a lasting handle and builds windows
 * stamped with the connection's generation. A window refuses work once that generation moves on or
 * the connection drops. Target facts such as url, title and opener come from browser-level calls,
 * while page-level calls go through a per-target session and a guard that stops re-asking a page
 * that timed out until its target info changes.
 */
#include "platform/cdp_legacy/cdp_browser.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace veltrax::platform::cdp_legacy {
namespace {

// Every failure from this file carries code -1 and the source "DevTools".
Failure failure(std::string description) {
    return {-1, std::move(description), "DevTools"};
}

// What identifies a target's page at the moment: when it changes, a page that
// hung may answer again.
std::string infoKey(const Json& info) {
    // Example: url u, title t and attached true give "u\nt\na"; a navigation, a new title or a
    // detach changes the key.
    return info.value("url", std::string()) + '\n' + info.value("title", std::string()) + '\n' +
           (info.value("attached", false) ? "a" : "d");
}

bool isWindowTarget(const Json& info) {
    // Only targets of type "page" with no "subtype" field count as windows; every other target is
    // left out of walks.
    return info.value("type", std::string()) == "page" && !info.contains("subtype");
}

}  // namespace

// Shared by the browser and everything it hands out; the shared_ptr keeps it alive as long as any
// window or document still refers to it.
struct CdpBrowser::State {
    EndpointLocator locator;
    CdpTimeouts timeouts;
    CdpClient client;
    // Bumped at each new connection; windows of an older one fail.
    std::uint64_t generation = 0;
    // Target id to handle; never cleared, even on reconnect, so a target id seen again keeps its
    // number.
    std::map<std::string, WindowHandle> handles;
    WindowHandle nextHandle = 1;
    std::map<std::string, std::string> sessions;      // targetId -> sessionId
    std::map<std::string, std::string> unresponsive;  // targetId -> info when it hung

    // Returns at once while the client is connected; otherwise it asks the locator anew and drops
    // sessions and hang marks, because both belong to the old connection. The generation is bumped
    // before connecting, so old windows turn stale even if this connect fails.
    Result<void> ensureConnected() {
        if (client.connected()) {
            return {};
        }
        auto endpoint = locator();
        if (!endpoint) {
            return endpoint.failure();
        }
        sessions.clear();
        unresponsive.clear();
        ++generation;
        return client.connect(*endpoint, timeouts.browser);
    }

    WindowHandle handleFor(const std::string& targetId) {
        // try_emplace inserts only for an unseen id, so handles start at 1 and grow by one per new
        // target: ids A and B, then C on a later walk, get 1, 2 and 3, and A stays 1 on every
        // walk.
        auto [it, inserted] = handles.try_emplace(targetId, nextHandle);
        if (inserted) {
            ++nextHandle;
        }
        return it->second;
    }

    Result<Json> browserCall(const std::string& method, const Json& params) {
        // An empty session id sends the command to the browser itself rather than to a page, with
        // the longer browser timeout.
        return client.call(method, params, "", timeouts.browser);
    }

    Result<Json> targetInfo(const std::string& targetId) {
        auto answer = browserCall("Target.getTargetInfo", {{"targetId", targetId}});
        if (!answer) {
            return answer.failure();
        }
        // Only the targetInfo object is returned; an answer without one is a failure.
        auto info = answer->find("targetInfo");
        if (info == answer->end() || !info->is_object()) {
            return failure("Target.getTargetInfo: no targetInfo");
        }
        return *info;
    }

    Result<std::string> session(const std::string& targetId) {
        if (auto it = sessions.find(targetId); it != sessions.end()) {
            return it->second;
        }
        // Attaches once per target and caches the session id; flatten lets page commands travel on
        // this same socket, tagged with that session id.
        auto answer =
            browserCall("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
        if (!answer) {
            return answer.failure();
        }
        const std::string sessionId = answer->value("sessionId", std::string());
        if (sessionId.empty()) {
            return failure("Target.attachToTarget: no sessionId");
        }
        sessions[targetId] = sessionId;
        return sessionId;
    }

    // A call the page itself must answer. A page that did not answer is not
    // asked again until its target's info changes.
    Result<Json> pageCall(const std::string& targetId, const std::string& method,
                          const Json& params) {
        if (auto hung = unresponsive.find(targetId); hung != unresponsive.end()) {
            // The page is asked again only if something about its target has changed; if the info
            // cannot be read, that failure is passed on.
            auto info = targetInfo(targetId);
            if (!info) {
                return info.failure();
            }
            if (infoKey(*info) == hung->second) {
                return failure("the page does not answer");
            }
            unresponsive.erase(hung);
        }
        auto sessionId = session(targetId);
        if (!sessionId) {
            return sessionId.failure();
        }
        auto answer = client.call(method, params, *sessionId, timeouts.page);
        // A failed call on a live connection counts as the page hanging if the target still
        // answers for its info; if even that fails, the cached session is dropped so the next call
        // attaches afresh. After a lost connection nothing is recorded, since the next connect
        // clears both maps.
        if (!answer && client.connected()) {
            if (auto info = targetInfo(targetId)) {
                unresponsive[targetId] = infoKey(*info);
            } else {
                sessions.erase(targetId);
            }
        }
        return answer;
    }

    Result<Json> evaluate(const std::string& targetId, const std::string& expression) {
        // returnByValue asks for the value itself in the answer rather than a reference to a
        // remote object.
        auto answer = pageCall(targetId, "Runtime.evaluate",
                               {{"expression", expression}, {"returnByValue", true}});
        if (!answer) {
            return answer.failure();
        }
        // A script exception becomes a failure naming the expression.
        if (answer->contains("exceptionDetails")) {
            return failure(expression + " failed in the page");
        }
        auto result = answer->find("result");
        if (result == answer->end() || !result->is_object()) {
            return failure("Runtime.evaluate: no result");
        }
        // A result without a value field gives a null Json, which callers treat as not a string.
        return result->value("value", Json());
    }
};

namespace {

using StatePtr = std::shared_ptr<CdpBrowser::State>;

class CdpWindow;

// Keeps only the target id, so each call asks the browser afresh about the page shown there.
class CdpDocument final : public BrowserDocument {
public:
    CdpDocument(StatePtr state, std::string targetId)
        : m_state(std::move(state)), m_targetId(std::move(targetId)) {}

    Result<bool> isHtml() override {
        auto type = m_state->evaluate(m_targetId, "document.contentType");
        if (!type) {
            return type.failure();
        }
        if (!type->is_string()) {
            // A content type that is not a string counts as not HTML rather than as a failure.
            return false;
        }
        const auto text = type->get<std::string>();
        return text == "text/html" || text == "application/xhtml+xml";
    }

    Result<bool> hasOpener() override {
        auto info = m_state->targetInfo(m_targetId);
        if (!info) {
            return info.failure();
        }
        // Either field in the target info counts as having an opener.
        return info->contains("openerId") || info->contains("openerFrameId");
    }

private:
    StatePtr m_state;
    std::string m_targetId;
};

// One target as seen by one walk; the generation it was made under decides whether it may still
// act.
class CdpWindow final : public BrowserWindow {
public:
    CdpWindow(StatePtr state, std::uint64_t generation, std::string targetId, WindowHandle handle)
        : m_state(std::move(state)),
          m_generation(generation),
          m_targetId(std::move(targetId)),
          m_handle(handle) {}

    Result<std::unique_ptr<BrowserDocument>> document() override {
        if (auto stale = check(); !stale) {
            return stale.failure();
        }
        // The browser's answer about the target, not the page, decides whether a document exists,
        // so a hung page still yields one.
        auto info = m_state->targetInfo(m_targetId);
        if (!info) {
            // Gone or crashed: the window shows no page.
            if (m_state->client.connected()) {
                return std::unique_ptr<BrowserDocument>();
            }
            return info.failure();
        }
        return std::unique_ptr<BrowserDocument>(std::make_unique<CdpDocument>(m_state, m_targetId));
    }
    // url and title come from the browser's target info, so they work even while the page itself
    // does not answer.
    Result<std::string> locationUrl() override { return field("url"); }
    Result<std::string> locationName() override { return field("title"); }
    Result<WindowHandle> hwnd() override {
        if (auto stale = check(); !stale) {
            return stale.failure();
        }
        // The handle from handleFor, stable for this target across walks.
        return m_handle;
    }
    Result<std::string> statusText() override {
        if (auto stale = check(); !stale) {
            return stale.failure();
        }
        // Goes through pageCall, so a hung page fails fast here after its first timeout; a status
        // that is not a string reads as empty.
        auto status = m_state->evaluate(m_targetId, "window.status");
        if (!status) {
            return status.failure();
        }
        return status->is_string() ? status->get<std::string>() : std::string();
    }
    Result<void> stop() override {
        if (auto stale = check(); !stale) {
            return stale.failure();
        }
        // Sent to the page's session, so it is subject to the hang guard in pageCall.
        auto answer = m_state->pageCall(m_targetId, "Page.stopLoading", Json::object());
        if (!answer) {
            return answer.failure();
        }
        return {};
    }
    Result<void> quit() override {
        if (auto stale = check(); !stale) {
            return stale.failure();
        }
        // Closing is a browser call and needs no page session.
        auto answer = m_state->browserCall("Target.closeTarget", {{"targetId", m_targetId}});
        if (!answer) {
            return answer.failure();
        }
        // Otherwise the closed target's session and hang mark would stay until the next walk
        // prunes them.
        m_state->sessions.erase(m_targetId);
        m_state->unresponsive.erase(m_targetId);
        return {};
    }

private:
    // A window of an earlier connection cannot be reached any more.
    Result<void> check() const {
        // Both tests are needed: after a reconnect the client is connected again, yet its
        // generation differs from this window's.
        if (m_generation != m_state->generation || !m_state->client.connected()) {
            return failure("the browser connection was lost");
        }
        return {};
    }

    Result<std::string> field(const char* name) {
        if (auto stale = check(); !stale) {
            return stale.failure();
        }
        auto info = m_state->targetInfo(m_targetId);
        if (!info) {
            return info.failure();
        }
        auto value = info->find(name);
        // A missing or non-string field is a failure, not an empty string.
        if (value == info->end() || !value->is_string()) {
            return failure(std::string("target has no ") + name);
        }
        return value->get<std::string>();
    }

    StatePtr m_state;
    std::uint64_t m_generation;
    std::string m_targetId;
    WindowHandle m_handle;
};

// Each walk lists the windows open now; the windows it returns are tied to the generation current
// at that walk.
class CdpCollection final : public BrowserWindows {
public:
    explicit CdpCollection(StatePtr state) : m_state(std::move(state)) {}

    Result<WindowList> walk() override {
        // In this file, a walk is the only place a lost connection is re-established.
        if (auto connected = m_state->ensureConnected(); !connected) {
            return connected.failure();
        }
        auto answer = m_state->browserCall("Target.getTargets", Json::object());
        if (!answer) {
            return answer.failure();
        }
        auto infos = answer->find("targetInfos");
        if (infos == answer->end() || !infos->is_array()) {
            return failure("Target.getTargets: no targetInfos");
        }
        struct Entry {
            WindowHandle handle;
            std::string targetId;
        };
        std::vector<Entry> entries;
        std::set<std::string> live;
        for (const auto& info : *infos) {
            // Skips entries that are not objects, are not window targets, or lack a string
            // targetId.
            if (!info.is_object() || !isWindowTarget(info) || !info.contains("targetId") ||
                !info["targetId"].is_string()) {
                continue;
            }
            const auto targetId = info["targetId"].get<std::string>();
            live.insert(targetId);
            entries.push_back({m_state->handleFor(targetId), targetId});
        }
        // Windows in the order they were first seen.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.handle < b.handle; });
        // Targets missing from this listing lose their cached session and hang mark; their handles
        // are kept.
        std::erase_if(m_state->sessions,
                      [&](const auto& item) { return !live.contains(item.first); });
        std::erase_if(m_state->unresponsive,
                      [&](const auto& item) { return !live.contains(item.first); });
        WindowList windows;
        for (auto& entry : entries) {
            windows.push_back(std::make_unique<CdpWindow>(m_state, m_state->generation,
                                                          entry.targetId, entry.handle));
        }
        return windows;
    }

private:
    StatePtr m_state;
};

// Splits at the last colon, so "[::1]:9222" gives host "[::1]" and port "9222"; an empty host
// (":9222") or an empty port ("localhost:") is refused.
bool splitHostPort(const std::string& authority, std::string& host, std::string& port) {
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == authority.size()) {
        return false;
    }
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    return true;
}

}  // namespace

// An unknown form still yields a locator, which fails only when a connection is attempted.
EndpointLocator locatorFromAddress(const std::string& choice) {
    constexpr std::string_view kWs = "cdp:ws://";
    constexpr std::string_view kHttp = "cdp:http://";
    if (choice.rfind(kWs, 0) == 0) {
        const std::string url = choice.substr(4);
        return [url] { return parseWebSocketUrl(url); };
    }
    if (choice.rfind(kHttp, 0) == 0) {
        std::string authority = choice.substr(kHttp.size());
        if (const auto slash = authority.find('/'); slash != std::string::npos) {
            authority.resize(slash);
        }
        return [authority]() -> Result<WebSocketEndpoint> {
            std::string host;
            std::string port;
            if (!splitHostPort(authority, host, port)) {
                return failure("no port in http://" + authority);
            }
            // The WebSocket address is discovered anew at every connection, with a fixed 2000 ms
            // limit.
            auto url = discoverWebSocketUrl(host, port, Milliseconds(2000));
            if (!url) {
                return url.failure();
            }
            return parseWebSocketUrl(*url);
        };
    }
    return [choice]() -> Result<WebSocketEndpoint> {
        return failure("not a DevTools address: " + choice);
    };
}

EndpointLocator locatorFromProfile(const std::string& profileFolder) {
    // The file is read at each connection, so a browser restarted on a new port is found again.
    return [profileFolder]() -> Result<WebSocketEndpoint> {
        const std::string file = profileFolder + "/DevToolsActivePort";
        std::ifstream in(file);
        std::string port;
        std::string path;
        // The first line is taken as the port and the second as the path; a missing file or an
        // empty line means no browser.
        if (!std::getline(in, port) || !std::getline(in, path) || port.empty() || path.empty()) {
            return failure("no browser is running with the profile " + profileFolder +
                           " (start it with veltrax-browser)");
        }
        // The host is always the IPv4 loopback address.
        return WebSocketEndpoint{"127.0.0.1", port, path};
    };
}

CdpBrowser::CdpBrowser(EndpointLocator locator, CdpTimeouts timeouts)
    : m_state(std::make_shared<State>()) {
    m_state->locator = std::move(locator);
    m_state->timeouts = timeouts;
}

CdpBrowser::~CdpBrowser() = default;

Result<std::unique_ptr<BrowserWindows>> CdpBrowser::createCollection() {
    // Every collection shares this browser's State, so handles and sessions agree between walks
    // from different collections.
    return std::unique_ptr<BrowserWindows>(std::make_unique<CdpCollection>(m_state));
}

}  // namespace veltrax::platform::cdp_legacy
