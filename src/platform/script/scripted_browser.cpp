/*
 * Keeps a browser in memory that is driven by ScriptedWindow records. createCollection hands out a
 * ScriptedCollection, whose walk lists a ScriptedWindowRef for each window open at that moment,
 * and a ref's document() yields a ScriptedDocument. Refs and documents hold only a handle and a
 * reference to the browser, so the browser must outlive them. Every call they make goes back
 * through reach, which looks the window up again, checks that it is open at the clock's current
 * time and not quit, and applies the window's injected failures. Stop and Quit are journalled in
 * memory and, when a file is set, appended to it; Quit also drops the window from later walks.
 */
#include "platform/script/scripted_browser.h"

#include <fstream>
#include <map>

namespace veltrax::platform::script {
namespace {

// A window that is missing, closed or quit gets this failure. It is distinct from injectedFailure,
// which marks an operation the script told the window to fail.
Failure goneFailure() {
    return {-2147417848, "The object invoked has disconnected", "Browser"};
}
Failure injectedFailure() {
    return {-2147467259, "Unspecified error", "Browser"};
}

}  // namespace

// Names match exactly, letter case included, and anything else gives nullopt, which the loader
// reports as an unknown operation.
std::optional<WindowOperation> windowOperationFromName(const std::string& name) {
    static const std::map<std::string, WindowOperation> kNames = {
        {"document", WindowOperation::Document}, {"html", WindowOperation::Html},
        {"opener", WindowOperation::Opener},     {"url", WindowOperation::Url},
        {"title", WindowOperation::Title},       {"hwnd", WindowOperation::Hwnd},
        {"status", WindowOperation::Status},     {"stop", WindowOperation::Stop},
        {"quit", WindowOperation::Quit}};
    auto it = kNames.find(name);
    if (it == kNames.end()) {
        return std::nullopt;
    }
    return it->second;
}

class ScriptedDocument final : public BrowserDocument {
public:
    ScriptedDocument(ScriptedBrowser& browser, WindowHandle hwnd)
        : m_browser(browser), m_hwnd(hwnd) {}

    // Each answer is read from the window at call time, so a change made through find, or the
    // window closing, shows on the next call.
    Result<bool> isHtml() override {
        auto window = m_browser.reach(m_hwnd, WindowOperation::Html);
        if (!window) {
            return window.failure();
        }
        return (*window)->html;
    }
    Result<bool> hasOpener() override {
        auto window = m_browser.reach(m_hwnd, WindowOperation::Opener);
        if (!window) {
            return window.failure();
        }
        return (*window)->opener;
    }

private:
    ScriptedBrowser& m_browser;
    WindowHandle m_hwnd;
};

class ScriptedWindowRef final : public BrowserWindow {
public:
    ScriptedWindowRef(ScriptedBrowser& browser, WindowHandle hwnd)
        : m_browser(browser), m_hwnd(hwnd) {}

    Result<std::unique_ptr<BrowserDocument>> document() override {
        auto window = m_browser.reach(m_hwnd, WindowOperation::Document);
        if (!window) {
            return window.failure();
        }
        // hasDocument false gives success with a null document, not a failure. The script has no
        // field for it, so only code using find can turn it off.
        if (!(*window)->hasDocument) {
            return std::unique_ptr<BrowserDocument>();
        }
        return std::unique_ptr<BrowserDocument>(
            std::make_unique<ScriptedDocument>(m_browser, m_hwnd));
    }
    Result<std::string> locationUrl() override {
        return text(WindowOperation::Url, &ScriptedWindow::url);
    }
    Result<std::string> locationName() override {
        return text(WindowOperation::Title, &ScriptedWindow::title);
    }
    Result<std::string> statusText() override {
        return text(WindowOperation::Status, &ScriptedWindow::status);
    }
    Result<WindowHandle> hwnd() override {
        auto window = m_browser.reach(m_hwnd, WindowOperation::Hwnd);
        if (!window) {
            return window.failure();
        }
        return (*window)->hwnd;
    }
    Result<void> stop() override {
        auto window = m_browser.reach(m_hwnd, WindowOperation::Stop);
        if (!window) {
            return window.failure();
        }
        // The journal copies the url as it stands at the time of the call. Stop leaves the window
        // open.
        m_browser.record(JournalEntry::Kind::Stop, **window);
        return {};
    }
    Result<void> quit() override {
        auto window = m_browser.reach(m_hwnd, WindowOperation::Quit);
        if (!window) {
            return window.failure();
        }
        m_browser.record(JournalEntry::Kind::Quit, **window);
        // After this, isOpen is false for the handle whatever its times, so later calls through
        // any ref or document get goneFailure.
        m_browser.m_quit.insert(m_hwnd);
        return {};
    }

private:
    // The pointer to member lets url, title and status share one reach-then-read path, each with
    // its own operation for failure injection.
    Result<std::string> text(WindowOperation operation, std::string ScriptedWindow::*field) {
        auto window = m_browser.reach(m_hwnd, operation);
        if (!window) {
            return window.failure();
        }
        return (*window)->*field;
    }

    ScriptedBrowser& m_browser;
    WindowHandle m_hwnd;
};

class ScriptedCollection final : public BrowserWindows {
public:
    explicit ScriptedCollection(ScriptedBrowser& browser) : m_browser(browser) {}

    Result<WindowList> walk() override {
        // onWalk runs before failWalk is checked, so a hook can set or clear the failure for this
        // very walk.
        if (m_browser.onWalk) {
            m_browser.onWalk();
        }
        if (m_browser.failWalk) {
            return injectedFailure();
        }
        WindowList windows;
        // The list is a snapshot: a window that closes after the walk stays in it, but its calls
        // fail with goneFailure.
        for (const auto handle : m_browser.openHandles()) {
            windows.push_back(std::make_unique<ScriptedWindowRef>(m_browser, handle));
        }
        return windows;
    }

private:
    ScriptedBrowser& m_browser;
};

ScriptedBrowser::ScriptedBrowser(Clock clock) : m_clock(std::move(clock)) {}

void ScriptedBrowser::add(ScriptedWindow window) {
    // The loader keeps handles unique. If a handle is added twice, find and reach see the later
    // window, while openHandles still lists both.
    m_index[window.hwnd] = m_windows.size();
    m_windows.push_back(std::move(window));
}

ScriptedWindow* ScriptedBrowser::find(WindowHandle hwnd) {
    auto it = m_index.find(hwnd);
    // The index stores positions rather than pointers, so it survives vector growth. A pointer
    // returned here may be invalidated by a later add.
    return it == m_index.end() ? nullptr : &m_windows[it->second];
}

Result<std::unique_ptr<BrowserWindows>> ScriptedBrowser::createCollection() {
    // A refused creation leaves collectionsCreated unchanged, so the count covers only collections
    // actually made.
    if (failCreate) {
        return Failure{429, "ActiveX component can't create object", "Browser"};
    }
    ++collectionsCreated;
    return std::unique_ptr<BrowserWindows>(std::make_unique<ScriptedCollection>(*this));
}

std::vector<WindowHandle> ScriptedBrowser::openHandles() const {
    std::vector<WindowHandle> handles;
    for (const auto& window : m_windows) {
        // The order is add order, which is the script's order, not handle order.
        if (isOpen(window)) {
            handles.push_back(window.hwnd);
        }
    }
    return handles;
}

std::int64_t ScriptedBrowser::elapsed() const {
    // With a clock set, nowMs is ignored entirely.
    return m_clock ? m_clock() : nowMs;
}

bool ScriptedBrowser::isOpen(const ScriptedWindow& window) const {
    const auto now = elapsed();
    // The interval is half-open: with open_ms 100 and close_ms 250, a window is open at 100 and
    // 249 but not at 250.
    return !m_quit.contains(window.hwnd) && window.openMs <= now &&
           (!window.closeMs || now < *window.closeMs);
}

Result<ScriptedWindow*> ScriptedBrowser::reach(WindowHandle hwnd, WindowOperation operation) {
    ScriptedWindow* window = find(hwnd);
    // Whether the window is gone is checked before its fail set, so an injected failure never
    // hides a closed window.
    if (window == nullptr || !isOpen(*window)) {
        return goneFailure();
    }
    if (window->fail.contains(operation)) {
        return injectedFailure();
    }
    return window;
}

void ScriptedBrowser::record(JournalEntry::Kind kind, const ScriptedWindow& window) {
    // The in-memory entry is kept even when no file is set.
    m_journal.push_back({kind, window.hwnd, window.url});
    if (!m_journalFile.empty()) {
        // The file is opened, appended to and closed on each call. A file that cannot be opened
        // leaves only the in-memory entry.
        std::ofstream out(m_journalFile, std::ios::app | std::ios::binary);
        out << (kind == JournalEntry::Kind::Stop ? "stop " : "quit ") << window.hwnd << ' '
            << window.url << '\n';
    }
}

}  // namespace veltrax::platform::script
