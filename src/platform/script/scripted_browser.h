#pragma once

// A browser whose windows come from a script: each window opens and closes
// at given moments, answers with the given page, opener, address, title,
// handle and status, and fails the operations it is told to fail. Every Stop
// and Quit is recorded, and a quit window leaves the collection.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/browser_windows.h"

namespace veltrax::platform::script {

enum class WindowOperation { Document, Html, Opener, Url, Title, Hwnd, Status, Stop, Quit };

// Parses "document", "html", ... as the script names them.
std::optional<WindowOperation> windowOperationFromName(const std::string& name);

struct ScriptedWindow {
    WindowHandle hwnd = 0;
    std::string url;
    std::string title;
    bool html = true;
    bool opener = false;
    bool hasDocument = true;
    std::string status;
    std::int64_t openMs = 0;
    std::optional<std::int64_t> closeMs;
    std::set<WindowOperation> fail;
};

struct JournalEntry {
    enum class Kind { Stop, Quit } kind;
    WindowHandle hwnd;
    std::string url;

    bool operator==(const JournalEntry&) const = default;
};

class ScriptedBrowser final : public BrowserShell {
public:
    using Clock = std::function<std::int64_t()>;

    // Without a clock, time stands at nowMs, which a test moves.
    explicit ScriptedBrowser(Clock clock = nullptr);

    void add(ScriptedWindow window);
    // The scripted window with this handle, to change it while the browser runs.
    ScriptedWindow* find(WindowHandle hwnd);

    Result<std::unique_ptr<BrowserWindows>> createCollection() override;

    // Handles of the windows open now, in collection order.
    std::vector<WindowHandle> openHandles() const;

    const std::vector<JournalEntry>& journal() const { return m_journal; }
    // Each Stop and Quit also appends "stop HWND URL" or "quit HWND URL" here.
    void setJournalFile(std::string path) { m_journalFile = std::move(path); }

    std::int64_t nowMs = 0;
    bool failCreate = false;
    bool failWalk = false;
    int collectionsCreated = 0;
    // Runs at the start of every walk, to change the windows mid-session.
    std::function<void()> onWalk;

private:
    friend class ScriptedWindowRef;
    friend class ScriptedDocument;
    friend class ScriptedCollection;

    std::int64_t elapsed() const;
    bool isOpen(const ScriptedWindow& window) const;
    // The open window with this handle, or the failure of reaching it.
    Result<ScriptedWindow*> reach(WindowHandle hwnd, WindowOperation operation);
    void record(JournalEntry::Kind kind, const ScriptedWindow& window);

    Clock m_clock;
    std::vector<ScriptedWindow> m_windows;
    std::unordered_map<WindowHandle, std::size_t> m_index;
    std::set<WindowHandle> m_quit;
    std::vector<JournalEntry> m_journal;
    std::string m_journalFile;
};

}  // namespace veltrax::platform::script
