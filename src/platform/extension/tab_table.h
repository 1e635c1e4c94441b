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
    // A page makes its address and title as long as it likes: longer ones
    // are cut here (on whole characters), and the link says so once.
    std::size_t maxUrl = std::size_t{2} * 1024 * 1024;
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
    Html,     // a page: HTML, XHTML or SVG, the documents that run script
    NotHtml,
    Unanswered,  // its load failed: the browser shows its own error page
    Unknown,     // the browser cannot say (a viewer, a page the extension may not read)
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
    // For the benchmark: the policy asks the browsers to stamp what they
    // send, and each close carries the wall clock's time it was queued.
    void setStamps(bool stamps) { m_stamps = stamps; }

    // Messages to send, per browser, oldest first.
    std::vector<std::pair<BrowserId, std::string>> takeOutgoing();
    // Connections to drop (another connection took their browser over).
    std::vector<BrowserId> takeReplaced();
    // Whether a browser has told all the windows it shows since it linked;
    // taking it clears it. Those windows were open before Veltrax could
    // see them: no pass decides them until a policy lists them as good.
    bool takeJoined() { return std::exchange(m_joined, false); }
    // What users asked for through Veltrax's button in their browsers, oldest first.
    std::vector<BrowserRequest> takeRequests() { return std::exchange(m_requests, {}); }
    // Whether a pass should run now; taking it clears it.
    bool takePassWanted() { return std::exchange(m_passWanted, false); }
    bool passWanted() const { return m_passWanted; }
    // Whether the set of browsers that said hello changed; taking it clears it.
    bool takeBrowsersChanged() { return std::exchange(m_browsersChanged, false); }
    // "Chromium 156.0.8078.129", one per browser that has told all its tabs,
    // in the order they came.
    std::vector<std::string> browserNames() const;
    // Of those, the ones that do not let Veltrax see their private windows.
    std::vector<std::string> withoutPrivateWindows() const;
    // What the table left out of what the browsers sent, once per kind
    // ("an address of more than 2 MiB was cut"), for the link state; empty
    // when nothing was.
    std::string leftOut() const;

    // The open windows of every browser that has told all its tabs: those a
    // page opened, newest first, then the user's own in the order they were
    // first seen, so that a snapshot of more windows than it keeps records
    // every window a pass could close.
    std::vector<WindowHandle> windows() const;
    bool isOpen(WindowHandle handle) const;
    Result<std::string> url(WindowHandle handle) const;
    Result<std::string> title(WindowHandle handle) const;
    Result<bool> hasOpener(WindowHandle handle) const;
    // Known to be the user's own: no page opened it.
    bool openedByUser(WindowHandle handle) const;
    // What the window shows at nowMs. A pop-up still on its empty first page,
    // or on its way to one not known yet, is judged by what it shows once it
    // has waited the policy's undecided time: nothing a page does keeps a
    // pop-up undecided longer.
    Result<DocumentKind> document(WindowHandle handle, std::int64_t nowMs) const;
    // Asks the browser to close the tab; it is gone for every later walk.
    void close(WindowHandle handle);

    std::size_t browserCount() const { return m_browsers.size(); }
    // Told the address of every tab a browser reports gone (for measurements).
    void onTabGone(std::function<void(const std::string& url)> listener) {
        m_tabGone = std::move(listener);
    }

private:
    enum class Doc { Pending, Blank, Response, Committed, Held, Failed, Download };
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
        // Since when it has not been decidable (pending or blank), and the
        // type of the document it showed before, if any.
        std::int64_t undecidedSinceMs = 0;
        std::optional<std::string> shownType;
        // Open when its browser linked, and not yet in a policy's snapshot.
        bool joined = false;
    };
    struct Browser {
        bool bridged = false;
        bool greeted = false;
        bool synced = false;
        bool privateWindows = true;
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
    void tab(BrowserId id, Browser& browser, const Json& parsed, std::int64_t nowMs);
    void gone(Browser& browser, std::int64_t tabId);
    void synced(Browser& browser, const Json& ids);
    void closeFailed(Browser& browser, std::int64_t tabId);
    void asked(const Json& parsed);
    // Notes, once per kind, that something a browser sent was left out.
    void leaveOut(const std::string& what);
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
    bool m_stamps = false;
    BrowserId m_nextBrowser = 1;
    WindowHandle m_nextHandle = 1;
    std::uint64_t m_nextOrder = 1;
    bool m_passWanted = false;
    bool m_browsersChanged = false;
    bool m_joined = false;
    std::vector<BrowserRequest> m_requests;
    std::set<std::string> m_leftOut;
    std::function<void(const std::string&)> m_tabGone;
};

}  // namespace veltrax::platform::extension
