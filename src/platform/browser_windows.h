#pragma once

// The browser's collection of open windows, as the blocking engine sees it.
//
// A walk takes the windows open at that moment. Each BrowserWindow it hands out
// is that walk's own reference: a walk started while another one yields gets
// references of its own and never disturbs the other's.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace veltrax::platform {

using WindowHandle = std::uint32_t;

// The page a window shows at the moment it was read.
class BrowserDocument {
public:
    virtual ~BrowserDocument() = default;

    // True exactly for HTML pages.
    virtual Result<bool> isHtml() = 0;
    // True when another page opened this window.
    virtual Result<bool> hasOpener() = 0;
};

class BrowserWindow {
public:
    virtual ~BrowserWindow() = default;

    // The page shown now; a null pointer when the window shows no document.
    virtual Result<std::unique_ptr<BrowserDocument>> document() = 0;
    virtual Result<std::string> locationUrl() = 0;
    virtual Result<std::string> locationName() = 0;
    // Non-zero, unchanged for the window's life, never reused while the program runs.
    virtual Result<WindowHandle> hwnd() = 0;
    virtual Result<std::string> statusText() = 0;
    virtual Result<void> stop() = 0;
    // Closes the window; it then leaves the collection.
    virtual Result<void> quit() = 0;
    // True when the source knows, without asking the browser, that the user
    // opened this window and no page did. Such a window is never closed, so
    // a collection lists it after the others: a snapshot of more windows
    // than it keeps then still records every window a pass could close.
    virtual bool openedByUser() const { return false; }
};

using WindowList = std::vector<std::unique_ptr<BrowserWindow>>;

class BrowserWindows {
public:
    virtual ~BrowserWindows() = default;

    // Every open window once, in the collection's own order.
    virtual Result<WindowList> walk() = 0;
};

// The state of the link to a browser reached over a connection, for the user.
struct BrowserLink {
    // Held: the browser serves one program at a time, and another has it.
    enum class State { NoBrowser, Refused, Held, Connected };
    // A browser's DevTools, or the browsers that reach Veltrax through its extension.
    enum class Kind { DevTools, Extension };
    State state = State::NoBrowser;
    std::string where;  // the address or socket, as the user gave or Veltrax found it
    // Why there is no browser; for Held, which program has it; when
    // connected, what the link leaves out.
    std::string reason;
    Kind kind = Kind::DevTools;
    // Through the extension: each connected browser's name and version, and
    // those of them that keep their private windows from Veltrax.
    std::vector<std::string> browsers{};
    std::vector<std::string> withoutPrivateWindows{};
};

// What a pass would look at in a window, known before it is asked.
struct PopupFacts {
    bool html = false;    // its document is an HTML page
    bool opener = false;  // another page opened it
    std::string url;
    WindowHandle handle = 0;
};

// What decides whether a pass would close a window, as the program holds it
// now: handed to a window source that can keep a pop-up's document from
// showing before a pass gets to it, which it may do only where the program
// would close the window.
struct PopupPolicy {
    bool enabled = false;
    // For how long from now the hot key keeps new windows from being held (0: not in use).
    std::int64_t hotKeyQuietMs = 0;
    std::vector<std::string> whitelist;
    // The exclusion list's text as the user keeps it.
    std::string exclusions;
    // The good-window snapshot's handles, without the empty ones.
    std::vector<WindowHandle> goodWindows;
    // How long a pop-up may stay undecided: a new window still on its empty
    // first page, or whose document has not said what it is, is judged by
    // what it shows once this long has passed.
    std::int64_t undecidedMs = 1000;
    // The program's own rule, applied to these values: whether a pass would
    // close a window with these facts now. Null: nothing may be held.
    bool (*wouldClose)(const PopupPolicy& policy, const PopupFacts& facts) = nullptr;

    bool spares(const PopupFacts& facts) const {
        return wouldClose == nullptr || !wouldClose(*this, facts);
    }
};

// What the user asked for in the browser, through Veltrax's own button there:
// the same as the like action in Veltrax's window.
struct BrowserRequest {
    enum class Kind {
        AllowAddress,  // a closed pop-up's address onto the whitelist
        AllowSite,     // a closed pop-up's host name onto the exclusion list
        EnableBlocking,
        DisableBlocking,
    };
    Kind kind = Kind::AllowAddress;
    std::string text;  // the address, or the host name
};

// What a live window source tells the program.
class BrowserEvents {
public:
    virtual ~BrowserEvents() = default;
    // Something a pass should look at now: a pop-up's new address, a page's
    // kind. Raised from the event loop only, never inside a walk.
    virtual void windowsChanged() = 0;
    // The link to the browser changed; raised once per change.
    virtual void linkChanged(const BrowserLink& link) = 0;
    // A browser linked, or linked again, and told every window it shows:
    // those were open before Veltrax could see them, and the program takes
    // a good-window snapshot as at start-up. Until a policy lists a window
    // among the good ones, its source leaves it to no pass.
    virtual void browserJoined() {}
    // The user asked for something in the browser.
    virtual void userAsked(const BrowserRequest& /*request*/) {}
};

// Creates the collection; the engine does so once and keeps it.
class BrowserShell {
public:
    virtual ~BrowserShell() = default;

    virtual Result<std::unique_ptr<BrowserWindows>> createCollection() = 0;
    // Sources that only change when walked (a script, the shell's windows) raise nothing.
    virtual void setEvents(BrowserEvents* /*events*/) {}
    // The program's policy, whenever it changes. Sources that only show what
    // is open ignore it.
    virtual void setPolicy(const PopupPolicy& /*policy*/) {}
};

}  // namespace veltrax::platform
