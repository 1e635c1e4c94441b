#include "platform/combined/combined_browsers.h"

#include <optional>

#include "platform/steady_clock.h"

namespace veltrax::platform::combined {

struct CombinedBrowsers::State {
    // Tells the program of one source's news, as the combined source's.
    class Forward final : public BrowserEvents {
    public:
        Forward(State& state, std::size_t index) : m_state(state), m_index(index) {}
        void windowsChanged() override {
            if (m_state.events != nullptr) {
                m_state.events->windowsChanged();
            }
        }
        void linkChanged(const BrowserLink& link) override {
            m_state.links[m_index] = link;
            if (m_state.events == nullptr) {
                return;
            }
            BrowserLink combined;
            for (const auto& part : m_state.links) {
                if (part) {
                    combined.parts.push_back(*part);
                    if (part->state == BrowserLink::State::Connected) {
                        combined.state = BrowserLink::State::Connected;
                    }
                }
            }
            m_state.events->linkChanged(combined);
        }

    private:
        State& m_state;
        std::size_t m_index;
    };

    struct Known {
        WindowHandle handle;
        std::int64_t seenMs;
    };

    std::vector<std::unique_ptr<BrowserShell>> sources;
    Clock clock;
    std::vector<std::unique_ptr<Forward>> forwards;
    std::vector<std::optional<BrowserLink>> links;
    std::vector<std::unique_ptr<BrowserWindows>> collections;
    BrowserEvents* events = nullptr;
    // (source, its handle) -> ours, and back.
    std::map<std::pair<std::size_t, WindowHandle>, Known> handles;
    std::map<WindowHandle, std::pair<std::size_t, WindowHandle>> origins;
    WindowHandle nextHandle = 1;
    std::int64_t nextPruneMs = 0;

    State(std::vector<std::unique_ptr<BrowserShell>> s, Clock c)
        : sources(std::move(s)), clock(c ? std::move(c) : Clock(steadyMs)) {
        links.resize(sources.size());
        collections.resize(sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            forwards.push_back(std::make_unique<Forward>(*this, i));
        }
    }

    Result<WindowHandle> ours(std::size_t source, WindowHandle theirs, std::int64_t nowMs) {
        auto [it, added] = handles.try_emplace({source, theirs}, Known{0, nowMs});
        if (added) {
            if (nextHandle == 0) {
                handles.erase(it);
                return Failure{-1, "no window handles left", "Veltrax"};
            }
            it->second.handle = nextHandle++;
            origins[it->second.handle] = {source, theirs};
        }
        it->second.seenMs = nowMs;
        return it->second.handle;
    }

    void prune(std::int64_t nowMs) {
        if (nowMs < nextPruneMs) {
            return;
        }
        nextPruneMs = nowMs + kForgetMs / 10;
        for (auto it = handles.begin(); it != handles.end();) {
            if (nowMs - it->second.seenMs > kForgetMs) {
                origins.erase(it->second.handle);
                it = handles.erase(it);
            } else {
                ++it;
            }
        }
    }
};

namespace {

using StatePtr = std::shared_ptr<CombinedBrowsers::State>;

class CombinedWindow final : public BrowserWindow {
public:
    CombinedWindow(std::unique_ptr<BrowserWindow> inner, Result<WindowHandle> handle)
        : m_inner(std::move(inner)), m_handle(std::move(handle)) {}
    Result<std::unique_ptr<BrowserDocument>> document() override { return m_inner->document(); }
    Result<std::string> locationUrl() override { return m_inner->locationUrl(); }
    Result<std::string> locationName() override { return m_inner->locationName(); }
    Result<WindowHandle> hwnd() override { return m_handle; }
    Result<std::string> statusText() override { return m_inner->statusText(); }
    Result<void> stop() override { return m_inner->stop(); }
    Result<void> quit() override { return m_inner->quit(); }

private:
    std::unique_ptr<BrowserWindow> m_inner;
    Result<WindowHandle> m_handle;
};

class CombinedCollection final : public BrowserWindows {
public:
    explicit CombinedCollection(StatePtr state) : m_state(std::move(state)) {}

    Result<WindowList> walk() override {
        auto& state = *m_state;
        const std::int64_t nowMs = state.clock();
        WindowList windows;
        std::optional<Failure> failed;
        bool anyWalked = false;
        for (std::size_t i = 0; i < state.sources.size(); ++i) {
            // A source whose collection cannot be made now is asked again next time.
            if (!state.collections[i]) {
                auto created = state.sources[i]->createCollection();
                if (!created || !*created) {
                    continue;
                }
                state.collections[i] = std::move(*created);
            }
            auto walked = state.collections[i]->walk();
            if (!walked) {
                failed = failed ? failed : walked.failure();
                continue;
            }
            anyWalked = true;
            for (auto& window : *walked) {
                auto theirs = window->hwnd();
                Result<WindowHandle> handle =
                    theirs ? state.ours(i, *theirs, nowMs) : Result<WindowHandle>(theirs.failure());
                windows.push_back(
                    std::make_unique<CombinedWindow>(std::move(window), std::move(handle)));
            }
        }
        state.prune(nowMs);
        if (!anyWalked && failed) {
            return *failed;
        }
        return windows;
    }

private:
    StatePtr m_state;
};

}  // namespace

CombinedBrowsers::CombinedBrowsers(std::vector<std::unique_ptr<BrowserShell>> sources, Clock clock)
    : m_state(std::make_shared<State>(std::move(sources), std::move(clock))) {}

CombinedBrowsers::~CombinedBrowsers() {
    for (auto& source : m_state->sources) {
        source->setEvents(nullptr);
    }
}

Result<std::unique_ptr<BrowserWindows>> CombinedBrowsers::createCollection() {
    return std::unique_ptr<BrowserWindows>(std::make_unique<CombinedCollection>(m_state));
}

void CombinedBrowsers::setEvents(BrowserEvents* events) {
    m_state->events = events;
    for (std::size_t i = 0; i < m_state->sources.size(); ++i) {
        m_state->sources[i]->setEvents(events != nullptr ? m_state->forwards[i].get() : nullptr);
    }
}

void CombinedBrowsers::setPolicy(const PopupPolicy& policy) {
    for (std::size_t i = 0; i < m_state->sources.size(); ++i) {
        PopupPolicy theirs = policy;
        theirs.goodWindows.clear();
        for (const auto handle : policy.goodWindows) {
            if (auto it = m_state->origins.find(handle);
                it != m_state->origins.end() && it->second.first == i) {
                theirs.goodWindows.push_back(it->second.second);
            }
        }
        m_state->sources[i]->setPolicy(theirs);
    }
}

}  // namespace veltrax::platform::combined
