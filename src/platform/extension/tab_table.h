#pragma once

// The browsers that reach Veltrax through its extension, as Veltrax knows
// them: every tab of every connected browser with its address, title, opener
// and how far its document has come, kept up to date from what each bridge
// relays. It does no I/O: it takes the messages that arrive, hands out the
// messages to send, and answers a pass's questions from what it holds.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/browser_windows.h"
#include "platform/extension/message_frame.h"

namespace veltrax::platform::extension {

struct TabLimits {
    std::size_t maxBrowsers = 16;
    // More tabs than this is not a browser a person uses.
    std::size_t maxTabs = 20000;
    std::size_t maxTitle = std::size_t{64} * 1024;
    std::size_t maxName = 128;
    int maxDepth = 16;
    // A policy whose lists take more than this goes without them, and the
    // browsers hold nothing back (they take at most 1 MiB in one message).
    std::size_t maxPolicy = std::size_t{900} * 1024;
    // How long a browser that went away keeps its tabs' handles, in case it
    // comes back (its bridge restarted).
    std::int64_t forgetBrowserMs = std::int64_t{10} * 60 * 1000;
};

// What a window's document is, as a pass sees it.
enum class DocumentKind {
    Pending,  // not known yet: leave the window for a later pass
    Html,
    NotHtml,
    Unanswered,  // the browser did not say (no response headers, or a failed load)
};

class TabTable {
public:
    using BrowserId = std::uint64_t;

    explicit TabTable(TabLimits limits = {});

    // A bridge connected; its browser shows nothing until it says hello.
    BrowserId connected(std::int64_t nowMs);
    // The bridge is gone: its tabs leave the walks; their handles are kept
    // for a while in case the same browser comes back.
    void disconnected(BrowserId browser, std::int64_t nowMs);
    // One message relayed by a browser's bridge. False when the browser goes
    // beyond what our extension sends: it must be dropped.
    bool receive(BrowserId browser, std::string_view message, std::int64_t nowMs);

    // The program's policy. With hold off (the close-only strategy), the
    // browsers are told to hold nothing back.
    void setPolicy(const PopupPolicy& policy, std::int64_t nowMs);
    void setHold(bool hold) { m_hold = hold; }

    // Messages to send, per browser, oldest first.
    std::vector<std::pair<BrowserId, std::string>> takeOutgoing();
    // Connections to drop (another connection took their browser over).
    std::vector<BrowserId> takeReplaced();
    // Whether a pass should run now; taking it clears it.
    bool takePassWanted() { return std::exchange(m_passWanted, false); }
    bool passWanted() const { return m_passWanted; }
    // Whether the set of browsers that said hello changed; taking it clears it.
    bool takeBrowsersChanged() { return std::exchange(m_browsersChanged, false); }
    // "Chromium 156.0.8078.129", one per browser that has told all its tabs,
    // in the order they came.
    std::vector<std::string> browserNames() const;

    // The open windows of every browser, in the order they were first seen.
    std::vector<WindowHandle> windows() const;
    bool isOpen(WindowHandle handle) const;
    Result<std::string> url(WindowHandle handle) const;
    Result<std::string> title(WindowHandle handle) const;
    Result<bool> hasOpener(WindowHandle handle) const;
    Result<DocumentKind> document(WindowHandle handle) const;
    // Asks the browser to close the tab; it is gone for every later walk.
    void close(WindowHandle handle);

    std::size_t browserCount() const { return m_browsers.size(); }
    // Told the address of every tab a browser reports gone (for measurements).
    void onTabGone(std::function<void(const std::string& url)> listener) {
        m_tabGone = std::move(listener);
    }

private:
    enum class Doc { Pending, Response, Committed, Held, Failed };
    struct Tab {
        WindowHandle handle = 0;
        std::uint64_t order = 0;
        std::string url;
        std::string title;
        bool opener = false;
        Doc doc = Doc::Pending;
        std::string type;
        bool closing = false;
        // A held document was asked to load again; until the browser says
        // more, the window is left alone.
        bool releasing = false;
    };
    struct Browser {
        bool bridged = false;
        bool greeted = false;
        bool synced = false;
        std::string name;
        std::string instance;
        std::map<std::int64_t, Tab> tabs;
        std::uint64_t sentLists = 0;  // the policy's lists this browser has
        bool replaced = false;
    };
    struct Instance {
        std::map<std::int64_t, WindowHandle> handles;
        std::optional<std::int64_t> goneAtMs;
    };

    bool message(BrowserId id, Browser& browser, const Json& parsed, std::int64_t nowMs);
    bool hello(BrowserId id, Browser& browser, const Json& parsed, std::int64_t nowMs);
    bool tab(BrowserId id, Browser& browser, const Json& parsed);
    void gone(Browser& browser, std::int64_t tabId);
    void synced(Browser& browser, const Json& ids);
    void sendPolicy(BrowserId id, Browser& browser, std::int64_t nowMs);
    // Releases a held tab that the policy now spares.
    void releaseIfSpared(BrowserId id, std::int64_t tabId, Tab& tab);
    WindowHandle handleFor(const std::string& instance, std::int64_t tabId);
    std::optional<std::pair<BrowserId, std::int64_t>> find(WindowHandle handle) const;
    const Tab* liveTab(WindowHandle handle) const;
    void queue(BrowserId id, const Json& message);
    void prune(std::int64_t nowMs);

    TabLimits m_limits;
    std::map<BrowserId, Browser> m_browsers;
    std::map<std::string, Instance> m_instances;
    std::map<WindowHandle, std::pair<BrowserId, std::int64_t>> m_windows;
    std::vector<std::pair<BrowserId, std::string>> m_outgoing;
    std::vector<BrowserId> m_replaced;
    std::optional<PopupPolicy> m_policy;
    std::int64_t m_quietUntilMs = 0;
    bool m_policyFits = true;
    std::uint64_t m_lists = 0;  // counts changes of the policy's lists
    bool m_hold = true;
    BrowserId m_nextBrowser = 1;
    WindowHandle m_nextHandle = 1;
    std::uint64_t m_nextOrder = 1;
    bool m_passWanted = false;
    bool m_browsersChanged = false;
    std::function<void(const std::string&)> m_tabGone;
};

}  // namespace veltrax::platform::extension
