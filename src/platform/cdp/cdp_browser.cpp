#include "platform/cdp/cdp_browser.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

namespace veltrax::platform::cdp {
namespace {

Failure failure(std::string description) {
    return {-1, std::move(description), "DevTools"};
}

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct CdpBrowser::State {
    TransportFactory factory;
    std::string where;
    SocketWatch* watch = nullptr;
    CdpOptions options;
    BrowserEvents* events = nullptr;

    TargetTable table;
    std::unique_ptr<Transport> transport;
    bool tableOpened = false;
    std::int64_t openedAtMs = 0;
    std::int64_t nextAttemptMs = 0;
    std::int64_t retryMs = 0;
    std::string lastFailure = "not connected yet";
    bool haveLink = false;
    BrowserLink::State link = BrowserLink::State::NoBrowser;
    std::string toldReason;
    // What the link leaves out, to be said while connected, and the last said.
    std::vector<std::string> notes;
    std::string note;
    NativeSocket watched = kNoSocket;
    bool watchedWrite = false;
    bool pumping = false;

    State(TransportFactory f, std::string w, SocketWatch* sw, CdpOptions o)
        : factory(std::move(f)),
          where(std::move(w)),
          watch(sw),
          options(std::move(o)),
          table(options.table),
          retryMs(options.retryFirstMs) {}

    bool ready() const { return transport != nullptr && tableOpened && table.ready(); }

    std::int64_t now() const { return options.clockMs ? options.clockMs() : steadyMs(); }

    // Once per change of state; while connected, also once per thing the
    // link leaves out.
    void tell(BrowserLink::State state, const std::string& at, const std::string& reason) {
        if (haveLink && link == state &&
            (state != BrowserLink::State::Connected || toldReason == reason)) {
            return;
        }
        haveLink = true;
        link = state;
        toldReason = reason;
        if (events != nullptr) {
            events->linkChanged(BrowserLink{state, at, reason});
        }
    }

    void retryLater(std::int64_t nowMs) {
        nextAttemptMs = nowMs + retryMs;
        retryMs = std::min(retryMs * 2, options.retryMostMs);
    }

    void drop(const std::string& reason, std::int64_t nowMs,
              BrowserLink::State state = BrowserLink::State::NoBrowser) {
        const std::string at = transport != nullptr ? transport->where() : where;
        transport.reset();
        if (tableOpened) {
            table.connectionLost(nowMs);
            tableOpened = false;
        }
        lastFailure = reason;
        notes.clear();
        note.clear();
        retryLater(nowMs);
        tell(state, at, reason);
        updateWatch();
    }

    void updateWatch() {
        if (watch == nullptr) {
            return;
        }
        const NativeSocket socket = transport != nullptr ? transport->socket() : kNoSocket;
        // News read by a walk or a close waits for the event loop: asking to
        // hear when the socket takes more brings it back at once.
        const bool write = transport != nullptr && (transport->wantsWrite() || table.passWanted());
        if (socket == watched && write == watchedWrite) {
            return;
        }
        watched = socket;
        watchedWrite = write;
        watch->watch(socket, write, [this] { drainFromLoop(); });
    }

    // Hands the table's messages to the transport and writes them at once;
    // nothing is read here, so that a turn reads once, within its budget.
    bool flush(std::int64_t nowMs) {
        for (auto& message : table.takeOutgoing()) {
            if (auto sent = transport->send(message, nowMs); !sent) {
                drop(sent.failure().description, nowMs);
                return false;
            }
        }
        if (auto written = transport->flush(nowMs); !written) {
            drop(written.failure().description, nowMs);
            return false;
        }
        return true;
    }

    // One round of the transport; false when the connection was dropped.
    bool move(std::int64_t nowMs) {
        bool garbage = false;
        const std::uint64_t before = transport->received();
        auto moved = transport->pump(nowMs, [&](std::string&& message) {
            if (garbage) {
                return;
            }
            try {
                garbage = !table.receive(message, nowMs);
            } catch (const std::exception&) {
                garbage = true;
            }
        });
        if (tableOpened && transport->received() != before) {
            table.heard(nowMs);
        }
        for (const auto& skipped : transport->takeSkipped()) {
            if (!garbage && tableOpened) {
                garbage = !table.skipped(skipped.size, skipped.start, nowMs);
            }
        }
        if (!moved) {
            drop(moved.failure().description, nowMs,
                 moved.failure().number == kHeldByAnother ? BrowserLink::State::Held
                                                          : BrowserLink::State::NoBrowser);
            return false;
        }
        if (garbage) {
            drop("the browser sent something that is not a DevTools message", nowMs);
            return false;
        }
        return true;
    }

    void pump() {
        // A drain inside a drain (an event handler that yields) has nothing to add.
        if (pumping) {
            return;
        }
        pumping = true;
        const std::int64_t nowMs = now();
        step(nowMs);
        pumping = false;
        updateWatch();
    }

    void step(std::int64_t nowMs) {
        if (transport == nullptr) {
            if (nowMs < nextAttemptMs) {
                return;
            }
            auto opened = factory();
            if (!opened) {
                lastFailure = opened.failure().description;
                retryLater(nowMs);
                if (opened.failure().number == kNotLoopback) {
                    tell(BrowserLink::State::Refused, opened.failure().description, {});
                } else {
                    tell(BrowserLink::State::NoBrowser, where, lastFailure);
                }
                return;
            }
            transport = std::move(*opened);
            openedAtMs = nowMs;
        }
        if (!move(nowMs)) {
            return;
        }
        if (transport->open() && !tableOpened) {
            tableOpened = true;
            table.connectionOpened(nowMs);
        }
        if (tableOpened) {
            if (!table.poll(nowMs)) {
                drop("the browser stopped answering", nowMs);
                return;
            }
            if (!flush(nowMs)) {
                return;
            }
        }
        if (!table.ready() || !tableOpened) {
            // A browser that keeps talking is still announcing what it has.
            const std::int64_t since =
                tableOpened ? std::max(openedAtMs, table.lastHeardMs()) : openedAtMs;
            if (nowMs - since > options.openMs) {
                drop("the browser did not answer within " + std::to_string(options.openMs) + " ms",
                     nowMs);
            }
            return;
        }
        retryMs = options.retryFirstMs;
        for (auto& text : table.takeNotes()) {
            notes.push_back(std::move(text));
        }
        for (auto& text : notes) {
            note = std::move(text);
            tell(BrowserLink::State::Connected, transport->where(), note);
        }
        notes.clear();
        tell(BrowserLink::State::Connected, transport->where(), note);
    }

    void drainFromLoop() {
        pump();
        if (events != nullptr && !pumping && table.takeJoined()) {
            // Before any pass: the windows it showed are snapshotted first.
            events->browserJoined();
        }
        if (events != nullptr && !pumping && table.takePassWanted()) {
            events->windowsChanged();
            updateWatch();
        }
    }

    Result<void> usable() const {
        if (!ready()) {
            return failure("no browser: " + lastFailure);
        }
        return {};
    }

    void send(std::int64_t nowMs) {
        if (transport != nullptr && tableOpened && !pumping) {
            pumping = true;
            (void)flush(nowMs);
            pumping = false;
            updateWatch();
        }
    }
};

namespace {

using StatePtr = std::shared_ptr<CdpBrowser::State>;

class CdpDocument final : public BrowserDocument {
public:
    CdpDocument(StatePtr state, std::string targetId, DocumentKind kind)
        : m_state(std::move(state)), m_targetId(std::move(targetId)), m_kind(kind) {}

    Result<bool> isHtml() override {
        if (m_kind == DocumentKind::Unanswered) {
            return failure("the page did not say what it shows");
        }
        return m_kind == DocumentKind::Html;
    }
    Result<bool> hasOpener() override {
        if (auto usable = m_state->usable(); !usable) {
            return usable.failure();
        }
        return m_state->table.hasOpener(m_targetId);
    }

private:
    StatePtr m_state;
    std::string m_targetId;
    DocumentKind m_kind;
};

class CdpWindow final : public BrowserWindow {
public:
    CdpWindow(StatePtr state, std::string targetId, WindowHandle handle)
        : m_state(std::move(state)), m_targetId(std::move(targetId)), m_handle(handle) {}
    // A pass that saw the window held is over: had it closed the window,
    // the hold would be gone with it. Still held, the pass spared it, and
    // its document goes on. Only a pass lets a hold go, however late it
    // comes, so that a busy machine never lets a pop-up's script run.
    ~CdpWindow() override {
        if (m_heldSeen == 0) {
            return;
        }
        try {
            const auto nowMs = m_state->now();
            m_state->table.passOver(m_targetId, m_heldSeen, nowMs);
            m_state->send(nowMs);
        } catch (...) {  // NOLINT(bugprone-empty-catch): the next turn sends it
        }
    }
    CdpWindow(const CdpWindow&) = delete;
    CdpWindow& operator=(const CdpWindow&) = delete;

    Result<std::unique_ptr<BrowserDocument>> document() override {
        if (auto usable = m_state->usable(); !usable) {
            return usable.failure();
        }
        const auto nowMs = m_state->now();
        const DocumentKind kind = m_state->table.document(m_targetId, nowMs);
        if (kind == DocumentKind::Html) {
            if (const auto hold = m_state->table.heldForPass(m_targetId, nowMs); hold != 0) {
                m_heldSeen = hold;
            }
        }
        switch (kind) {
            case DocumentKind::Pending:
                // Not told yet: a later pass decides, never a guess now.
                return failure("the browser has not said yet what the page shows");
            case DocumentKind::None:
                return std::unique_ptr<BrowserDocument>();
            case DocumentKind::Html:
            case DocumentKind::NotHtml:
            case DocumentKind::Unanswered:
                break;
        }
        return std::unique_ptr<BrowserDocument>(
            std::make_unique<CdpDocument>(m_state, m_targetId, kind));
    }
    Result<std::string> locationUrl() override {
        if (auto usable = m_state->usable(); !usable) {
            return usable.failure();
        }
        return m_state->table.url(m_targetId);
    }
    Result<std::string> locationName() override {
        if (auto usable = m_state->usable(); !usable) {
            return usable.failure();
        }
        return m_state->table.title(m_targetId);
    }
    Result<WindowHandle> hwnd() override { return m_handle; }
    Result<std::string> statusText() override {
        // Pages have no status text any more; asking would cost a round trip.
        return failure("the browser has no status text to read");
    }
    Result<void> stop() override {
        if (auto usable = m_state->usable(); !usable) {
            return usable.failure();
        }
        const auto nowMs = m_state->now();
        m_state->table.stop(m_targetId, nowMs);
        m_state->send(nowMs);
        return {};
    }
    Result<void> quit() override {
        if (auto usable = m_state->usable(); !usable) {
            return usable.failure();
        }
        if (!m_state->table.isOpen(m_targetId)) {
            return failure("the window is gone");
        }
        // Sent, not waited for: the window is gone for every later walk.
        const auto nowMs = m_state->now();
        m_state->table.close(m_targetId, nowMs);
        m_state->send(nowMs);
        return {};
    }
    bool openedByUser() const override { return m_state->table.openedByUser(m_targetId); }

private:
    StatePtr m_state;
    std::string m_targetId;
    WindowHandle m_handle;
    std::uint64_t m_heldSeen = 0;  // the hold this walk's pass saw
};

class CdpCollection final : public BrowserWindows {
public:
    explicit CdpCollection(StatePtr state) : m_state(std::move(state)) {}

    Result<WindowList> walk() override {
        m_state->pump();
        if (auto usable = m_state->usable(); !usable) {
            return usable.failure();
        }
        WindowList windows;
        for (auto& [handle, targetId] : m_state->table.windows()) {
            windows.push_back(std::make_unique<CdpWindow>(m_state, std::move(targetId), handle));
        }
        // The user's own windows last, so that a snapshot of more windows
        // than it keeps still records every window a pass could close.
        std::stable_partition(windows.begin(), windows.end(),
                              [](const auto& window) { return !window->openedByUser(); });
        return windows;
    }

private:
    StatePtr m_state;
};

}  // namespace

CdpBrowser::CdpBrowser(TransportFactory factory, std::string where, SocketWatch* watch,
                       CdpOptions options)
    : m_state(std::make_shared<State>(std::move(factory), std::move(where), watch,
                                      std::move(options))) {}

CdpBrowser::~CdpBrowser() {
    if (m_state->watch != nullptr) {
        m_state->watch->watch(kNoSocket, false, nullptr);
    }
    m_state->events = nullptr;
    m_state->watch = nullptr;
}

Result<std::unique_ptr<BrowserWindows>> CdpBrowser::createCollection() {
    return std::unique_ptr<BrowserWindows>(std::make_unique<CdpCollection>(m_state));
}

void CdpBrowser::setEvents(BrowserEvents* events) {
    m_state->events = events;
}

void CdpBrowser::setPolicy(const PopupPolicy& policy) {
    const auto nowMs = m_state->now();
    m_state->table.setPolicy(policy, nowMs);
    // Responses the policy now spares go on at once, not at the next turn.
    m_state->send(nowMs);
}

void CdpBrowser::drain() {
    m_state->drainFromLoop();
}

bool CdpBrowser::ready() const {
    return m_state->ready();
}

}  // namespace veltrax::platform::cdp
