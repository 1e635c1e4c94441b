#pragma once

// The program, whatever it runs on: the host builds the controls, the
// Program, its events and their connections once, and runs the start-up, the
// exit and the end of the session. A platform gives it its services and a
// Face (its windows and its event loop), and nothing else.

#include <functional>
#include <memory>
#include <string>

#include "diagnostics/activity_log.h"
#include "engine/shared_state.h"
#include "hooks/keyboard_handler.h"
#include "platform/browser_windows.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "store/registry_store.h"
#include "settings/whitelist_file.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "shell/program_events.h"
#include "shell/window_events.h"

namespace veltrax {

// A platform's windows and event loop. The windows report what happens to
// them through the WindowEvents they were made with.
class Face {
public:
    virtual ~Face() = default;

    // The main window's controls, as the core names them.
    virtual MainWindowControls controls() = 0;
    virtual platform::Tray& tray() = 0;
    virtual platform::AboutWindow& about() = 0;
    // Shows the main window minimised on the task bar (no notification area
    // to show it in).
    virtual void showMinimized() = 0;
    // Brings an open About window in front of the main window just shown.
    virtual void raiseAbout() = 0;
    // Runs the event loop until leaveLoop(); its exit status.
    virtual int runLoop() = 0;
    // Leaves the event loop, also from a handler that runs a loop of its own
    // (a yield, a message box).
    virtual void leaveLoop() = 0;
};

// What a platform's services are and where the program keeps its files.
struct HostServices {
    platform::Runtime& runtime;
    platform::Files& files;
    platform::Registry& registry;
    platform::KeyboardHookApi& keyboard;
    std::string logFile;
    std::string whitelistFile;
};

class ProgramHost {
public:
    using FaceMaker = std::function<std::unique_ptr<Face>(WindowEvents& events)>;

    ProgramHost(const HostServices& services, std::unique_ptr<platform::BrowserShell> browser,
                const FaceMaker& makeFace);
    virtual ~ProgramHost();
    ProgramHost(const ProgramHost&) = delete;
    ProgramHost& operator=(const ProgramHost&) = delete;

    // Runs the start-up, then shows the window unless the settings start it
    // in the tray. An exit during the start-up ends it early (unloaded()).
    void start();
    // Runs the event loop until the unload ends it.
    int run();
    // Unloads the main window as Exit does, wherever it is called from; the
    // event loop then ends. Called again during the unload, it closes the
    // boxes the unload may wait on.
    void exit();
    // The end-of-session line, once the event loop has ended (or the session
    // did); written once.
    void terminate();
    // Start-up, event loop, exit and the end of the session: the program's
    // whole life. An exit asked before it began makes it a short one.
    int exec();
    // Whether the unload has begun (or run).
    bool unloaded() const;
    // Brings the main window forward, as a second start of the program asks.
    void bringForward();

    Program& program() { return *m_program; }
    ActivityLog& log() { return m_log; }
    WindowEvents& events() { return m_events; }
    // Raised once the unload has stored everything.
    std::function<void()> onUnloaded;

protected:
    Face& face() { return *m_face; }

private:
    void unloadDone();

    SharedState m_state;
    ActivityLog m_log;
    std::unique_ptr<platform::BrowserShell> m_browser;
    RegistryStore m_store;
    WhitelistFile m_whitelist;
    ProgramEvents m_events;
    std::unique_ptr<Face> m_face;
    std::unique_ptr<MainWindowControls> m_controls;
    std::unique_ptr<Program> m_program;
    MainWindowKeyboardHook m_keyHandler;
    bool m_running = false;
};

}  // namespace veltrax
