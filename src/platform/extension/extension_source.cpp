#include "platform/extension/extension_source.h"

#include <map>

#include "platform/extension/message_frame.h"
#include "platform/extension/protocol.h"
#include "platform/steady_clock.h"

namespace veltrax::platform::extension {
namespace {

Failure failure(std::string description) {
    return {-1, std::move(description), "Extension"};
}

}  // namespace

struct ExtensionSource::State {
    struct Bridge {
        BridgeLinks::LinkId link = 0;
        FrameReader reader{kMaxFromBrowser};
        std::string out;
        std::int64_t openedAtMs = 0;
        bool spoke = false;
    };

    std::unique_ptr<BridgeLinks> links;
    ExtensionOptions options;
    BrowserEvents* events = nullptr;
    TabTable table;
    std::int64_t nextServeMs = 0;
    std::map<TabTable::BrowserId, Bridge> bridges;
    bool pumping = false;
    bool told = false;
    std::string toldText;
    // Whether a browser was ever connected while Veltrax served them.
    bool hadBrowsers = false;

    State(std::unique_ptr<BridgeLinks> l, ExtensionOptions o)
        : links(std::move(l)), options(std::move(o)), table(options.table) {
        table.setHold(options.hold);
        table.setStamps(options.stamps);
        table.onTabGone(options.tabGone);
    }

    ~State() { shutDown(); }

    // Serves no more: the bridges are let go and the socket removed. A walk
    // that still holds the state finds no browser.
    void shutDown() {
        for (auto& [id, bridge] : bridges) {
            links->close(bridge.link);
            table.disconnected(id, steadyMs());
        }
        bridges.clear();
        links->stop();
    }

    // The link as the user is told it, once per change.
    void tell(BrowserLink link) {
        link.kind = BrowserLink::Kind::Extension;
        link.where = links->where();
        std::string text = std::to_string(static_cast<int>(link.state)) + link.reason;
        for (const auto& name : link.browsers) {
            text += "\n" + name;
        }
        for (const auto& name : link.withoutPrivateWindows) {
            text += "\n-" + name;
        }
        if (told && text == toldText) {
            return;
        }
        told = true;
        toldText = text;
        if (events != nullptr) {
            events->linkChanged(link);
        }
    }

    void tellBrowsers() {
        BrowserLink link;
        link.browsers = table.browserNames();
        link.withoutPrivateWindows = table.withoutPrivateWindows();
        link.state =
            link.browsers.empty() ? BrowserLink::State::NoBrowser : BrowserLink::State::Connected;
        hadBrowsers = hadBrowsers || !link.browsers.empty();
        if (!link.browsers.empty()) {
            // While connected: what the link leaves out of what the browsers sent.
            link.reason = table.leftOut();
        } else if (hadBrowsers) {
            link.reason =
                "the browsers that were connected have gone; each comes back by itself "
                "while it runs with the extension";
        }
        tell(link);
    }

    void serve(std::int64_t nowMs) {
        if (links->serving() || nowMs < nextServeMs) {
            return;
        }
        auto served = links->serve();
        if (!served) {
            nextServeMs = nowMs + options.retryServeMs;
            BrowserLink link;
            link.reason = served.failure().description;
            tell(link);
            return;
        }
        tellBrowsers();
    }

    void accept(std::int64_t nowMs) {
        while (auto accepted = links->accept()) {
            if (!*accepted) {
                BrowserLink link;
                link.state = BrowserLink::State::Refused;
                link.reason = "refused a bridge: " + accepted->failure().description;
                tell(link);
                continue;
            }
            if (bridges.size() >= options.table.maxBrowsers) {
                links->close(**accepted);
                continue;
            }
            const auto id = table.connected(nowMs);
            Bridge& bridge = bridges[id];
            bridge.link = **accepted;
            bridge.openedAtMs = nowMs;
        }
    }

    void drop(TabTable::BrowserId id, std::int64_t nowMs) {
        const auto it = bridges.find(id);
        if (it == bridges.end()) {
            return;
        }
        links->close(it->second.link);
        bridges.erase(it);
        table.disconnected(id, nowMs);
    }

    // Reads what the bridge has; false when it must go.
    bool read(TabTable::BrowserId id, Bridge& bridge, std::int64_t nowMs) {
        std::string bytes;
        std::size_t total = 0;
        while (total < options.readPerDrain) {
            switch (links->read(bridge.link, bytes)) {
                case BridgeLinks::Got::End:
                    return false;
                case BridgeLinks::Got::Nothing:
                    return true;
                case BridgeLinks::Got::Data:
                    break;
            }
            total += bytes.size();
            bool bad = false;
            const auto status = bridge.reader.feed(bytes, [&](std::string&& m) {
                if (!bad) {
                    bridge.spoke = true;
                    if (options.heard) {
                        options.heard(m);
                    }
                    bad = !table.receive(id, m, nowMs);
                }
            });
            if (bad || status != FrameReader::Status::Ok) {
                return false;
            }
        }
        return true;
    }

    // Writes what it can; false when the bridge must go.
    bool write(Bridge& bridge) {
        return links->write(bridge.link, bridge.out) && bridge.out.size() <= options.maxBacklog;
    }

    // Hands the table's messages to their bridges and writes them at once.
    void flush(std::int64_t nowMs) {
        for (auto& [id, message] : table.takeOutgoing()) {
            if (auto it = bridges.find(id); it != bridges.end()) {
                it->second.out += frame(message);
            }
        }
        for (const auto id : table.takeReplaced()) {
            drop(id, nowMs);
        }
        std::vector<TabTable::BrowserId> gone;
        for (auto& [id, bridge] : bridges) {
            if (!write(bridge)) {
                gone.push_back(id);
            }
        }
        for (const auto id : gone) {
            drop(id, nowMs);
        }
    }

    void step(std::int64_t nowMs) {
        serve(nowMs);
        accept(nowMs);
        std::vector<TabTable::BrowserId> gone;
        for (auto& [id, bridge] : bridges) {
            if (!read(id, bridge, nowMs) ||
                (!bridge.spoke && nowMs - bridge.openedAtMs > options.helloMs)) {
                gone.push_back(id);
            }
        }
        for (const auto id : gone) {
            drop(id, nowMs);
        }
        flush(nowMs);
        if (table.takeBrowsersChanged()) {
            tellBrowsers();
        }
    }

    void pump() {
        // A drain inside a drain (a handler that yields) has nothing to add.
        if (pumping) {
            return;
        }
        pumping = true;
        step(steadyMs());
        pumping = false;
    }

    void drainFromLoop() {
        pump();
        if (events == nullptr || pumping) {
            return;
        }
        // A browser that linked: its windows go into a snapshot before any
        // pass decides them.
        if (table.takeJoined()) {
            events->browserJoined();
        }
        for (const auto& request : table.takeRequests()) {
            if (events == nullptr) {
                break;
            }
            events->userAsked(request);
        }
        if (events != nullptr && table.takePassWanted()) {
            events->windowsChanged();
        }
    }

    // Sends what the table has for the browsers now, outside any drain.
    void send() {
        if (!pumping) {
            pumping = true;
            flush(steadyMs());
            pumping = false;
        }
    }
};

namespace {

using StatePtr = std::shared_ptr<ExtensionSource::State>;

class ExtensionDocument final : public BrowserDocument {
public:
    ExtensionDocument(StatePtr state, WindowHandle handle, DocumentKind kind)
        : m_state(std::move(state)), m_handle(handle), m_kind(kind) {}

    Result<bool> isHtml() override {
        if (m_kind == DocumentKind::Unanswered) {
            return failure("the browser did not say what the page shows");
        }
        return m_kind == DocumentKind::Html;
    }
    Result<bool> hasOpener() override { return m_state->table.hasOpener(m_handle); }

private:
    StatePtr m_state;
    WindowHandle m_handle;
    DocumentKind m_kind;
};

class ExtensionWindow final : public BrowserWindow {
public:
    ExtensionWindow(StatePtr state, WindowHandle handle)
        : m_state(std::move(state)), m_handle(handle) {}

    Result<std::unique_ptr<BrowserDocument>> document() override {
        auto kind = m_state->table.document(m_handle, steadyMs());
        if (!kind) {
            return kind.failure();
        }
        if (*kind == DocumentKind::Pending) {
            return failure("the page has not said yet what it shows");
        }
        // Never closed on a guess.
        if (*kind == DocumentKind::Unknown) {
            return failure("the browser does not say what the page shows");
        }
        return std::unique_ptr<BrowserDocument>(
            std::make_unique<ExtensionDocument>(m_state, m_handle, *kind));
    }
    Result<std::string> locationUrl() override { return m_state->table.url(m_handle); }
    Result<std::string> locationName() override { return m_state->table.title(m_handle); }
    Result<WindowHandle> hwnd() override {
        // A window closed meanwhile (by a walk inside another) is no window
        // to compare, close or count again.
        if (!m_state->table.isOpen(m_handle)) {
            return failure("the window is gone");
        }
        return m_handle;
    }
    Result<std::string> statusText() override {
        return failure("the browser has no status text to read");
    }
    bool openedByUser() const override { return m_state->table.openedByUser(m_handle); }
    Result<void> stop() override {
        // The close stops it; there is nothing to stop before.
        if (!m_state->table.isOpen(m_handle)) {
            return failure("the window is gone");
        }
        return {};
    }
    Result<void> quit() override {
        if (!m_state->table.isOpen(m_handle)) {
            return failure("the window is gone");
        }
        // Sent, not waited for: the window is gone for every later walk.
        m_state->table.close(m_handle);
        m_state->send();
        return {};
    }

private:
    StatePtr m_state;
    WindowHandle m_handle;
};

class ExtensionCollection final : public BrowserWindows {
public:
    explicit ExtensionCollection(StatePtr state) : m_state(std::move(state)) {}

    Result<WindowList> walk() override {
        m_state->pump();
        WindowList windows;
        for (const auto handle : m_state->table.windows()) {
            windows.push_back(std::make_unique<ExtensionWindow>(m_state, handle));
        }
        return windows;
    }

private:
    StatePtr m_state;
};

}  // namespace

ExtensionSource::ExtensionSource(std::unique_ptr<BridgeLinks> links, ExtensionOptions options)
    : m_state(std::make_shared<State>(std::move(links), std::move(options))) {
    m_state->links->setReady([state = m_state.get()] { state->drainFromLoop(); });
}

ExtensionSource::~ExtensionSource() {
    m_state->links->setReady(nullptr);
    m_state->events = nullptr;
    m_state->shutDown();
}

Result<std::unique_ptr<BrowserWindows>> ExtensionSource::createCollection() {
    return std::unique_ptr<BrowserWindows>(std::make_unique<ExtensionCollection>(m_state));
}

void ExtensionSource::setEvents(BrowserEvents* events) {
    m_state->events = events;
    if (events != nullptr) {
        // Served from the start, not from the first pass: the browsers link up at once.
        m_state->pump();
    }
}

void ExtensionSource::setPolicy(const PopupPolicy& policy) {
    m_state->table.setPolicy(policy, steadyMs());
    m_state->send();
}

void ExtensionSource::drain() {
    m_state->drainFromLoop();
}

std::vector<std::string> ExtensionSource::browsers() const {
    return m_state->table.browserNames();
}

}  // namespace veltrax::platform::extension
