#include "platform/sources/combined_source.h"

#include "platform/sources/wrapped_window.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace veltrax::platform {

// What the source and its collections share: a collection may outlive the
// source that made it.
struct CombinedSource::Shared {
    std::vector<std::unique_ptr<BrowserShell>> parts;
    // Each part's collection, made at the first walk that reaches it.
    std::vector<std::unique_ptr<BrowserWindows>> collections;
    // (part, the part's handle) -> the combination's handle.
    std::map<std::pair<std::size_t, WindowHandle>, WindowHandle> handles;
    // And back.
    std::map<WindowHandle, std::pair<std::size_t, WindowHandle>> origins;
    WindowHandle lastHandle = 0;

    WindowHandle handleFor(std::size_t part, WindowHandle inner) {
        auto [at, added] = handles.try_emplace({part, inner}, 0);
        if (added) {
            at->second = ++lastHandle;
            origins[at->second] = {part, inner};
        }
        return at->second;
    }
};

namespace {

class CombinedWindow final : public WrappedWindow {
public:
    CombinedWindow(std::unique_ptr<BrowserWindow> inner, std::size_t part,
                   std::shared_ptr<CombinedSource::Shared> shared)
        : WrappedWindow(std::move(inner)), m_part(part), m_shared(std::move(shared)) {}

    Result<WindowHandle> hwnd() override {
        auto inner = WrappedWindow::hwnd();
        if (!inner) {
            return inner.failure();
        }
        return m_shared->handleFor(m_part, *inner);
    }

private:
    std::size_t m_part;
    std::shared_ptr<CombinedSource::Shared> m_shared;
};

class CombinedWindows final : public BrowserWindows {
public:
    explicit CombinedWindows(std::shared_ptr<CombinedSource::Shared> shared)
        : m_shared(std::move(shared)) {}

    Result<WindowList> walk() override {
        WindowList all;
        std::optional<Failure> firstFailure;
        bool answered = false;
        for (std::size_t part = 0; part < m_shared->parts.size(); ++part) {
            auto windows = walkPart(part);
            if (!windows) {
                if (!firstFailure) {
                    firstFailure = windows.failure();
                }
                continue;
            }
            answered = true;
            for (auto& window : *windows) {
                all.push_back(std::make_unique<CombinedWindow>(std::move(window), part, m_shared));
            }
        }
        if (!answered && firstFailure) {
            return *firstFailure;
        }
        // The user's own windows of every part after the others, so that a
        // snapshot records every window a pass could close first.
        std::stable_partition(all.begin(), all.end(),
                              [](const auto& window) { return !window->openedByUser(); });
        return all;
    }

private:
    Result<WindowList> walkPart(std::size_t part) {
        auto& collection = m_shared->collections[part];
        if (!collection) {
            auto created = m_shared->parts[part]->createCollection();
            if (!created) {
                return created.failure();
            }
            if (!*created) {
                return Failure{-1, "The window source has no collection", "Veltrax"};
            }
            collection = std::move(*created);
        }
        return collection->walk();
    }

    std::shared_ptr<CombinedSource::Shared> m_shared;
};

}  // namespace

CombinedSource::CombinedSource(std::vector<std::unique_ptr<BrowserShell>> parts)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->parts = std::move(parts);
    m_shared->collections.resize(m_shared->parts.size());
}

CombinedSource::~CombinedSource() = default;

Result<std::unique_ptr<BrowserWindows>> CombinedSource::createCollection() {
    return std::unique_ptr<BrowserWindows>(std::make_unique<CombinedWindows>(m_shared));
}

void CombinedSource::setEvents(BrowserEvents* events) {
    for (auto& part : m_shared->parts) {
        part->setEvents(events);
    }
}

void CombinedSource::setPolicy(const PopupPolicy& policy) {
    for (std::size_t part = 0; part < m_shared->parts.size(); ++part) {
        PopupPolicy theirs = policy;
        theirs.goodWindows.clear();
        for (const auto handle : policy.goodWindows) {
            if (auto at = m_shared->origins.find(handle);
                at != m_shared->origins.end() && at->second.first == part) {
                theirs.goodWindows.push_back(at->second.second);
            }
        }
        m_shared->parts[part]->setPolicy(theirs);
    }
}

}  // namespace veltrax::platform
