#pragma once

// The Windows program: the core wired to the Win32 windows, the registry,
// the tray, the keyboard hook and a window source.

#include <functional>
#include <memory>
#include <string>

#include "diagnostics/activity_log.h"
#include "engine/shared_state.h"
#include "platform/desktop.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_runtime.h"
#include "platform/win32/win32_skin.h"
#include "platform/win32/win32_tray.h"
#include "platform/win32/win32_windows.h"
#include "settings/registry_store.h"
#include "settings/whitelist_file.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "shell/program_events.h"

namespace veltrax::platform::win32 {

// Where the program keeps its files.
struct Locations {
    std::string logFile;
    std::string whitelistFile;
};

// The log at "C:\Veltrax.Log", the whitelist beside the program
// (%VELTRAX_HOME% holds both when set).
Locations defaultLocations(Runtime& runtime);

// The screen's dots per inch.
int screenDpi();

class Win32App final : public WindowEvents {
public:
    Win32App(std::unique_ptr<BrowserShell> browser, KeyboardHookApi& keyboard,
             const Locations& locations, Win32Runtime& runtime);
    ~Win32App() override;
    Win32App(const Win32App&) = delete;
    Win32App& operator=(const Win32App&) = delete;

    // Runs the start-up, then shows the window unless the settings start it
    // in the tray. An exit during the start-up ends it early (unloaded()).
    void start();
    // Unloads the main window as Exit does, wherever it is called from.
    // Called again during the unload, it closes the boxes the unload may
    // wait on.
    void exit();
    // Runs the message loop until the unload ends it.
    int run();
    // The end-of-session line, once the loop has ended (or the session ends);
    // written once.
    void terminate();
    // Whether the unload has begun (or run).
    bool unloaded() const;
    // A later start asked this copy to come forward: once started, the window
    // comes back as the tray icon's click brings it.
    void bringForward();
    // Raised once the unload has stored everything.
    std::function<void()> onUnloaded;

    Program& program() { return *m_program; }
    ActivityLog& log() { return m_log; }
    Win32MainWindow& window() { return *m_window; }
    Win32AboutWindow& about() { return *m_about; }
    Win32Tray& tray() { return *m_tray; }

    // WindowEvents
    void panelClicked(int panel) override;
    void toolbarClicked() override;
    void tabClicked() override;
    void blockedDoubleClicked() override;
    void whitelistDoubleClicked() override;
    void mouseMove(int button, int shift, double x, double y) override;
    void menuOptions() override;
    void menuEnable() override;
    void menuDisable() override;
    void menuAbout() override;
    void menuExit() override;
    void resized() override;
    void unloading() override;
    void sessionEnding() override;
    void exitRequested() override;
    void aboutLoaded() override;
    void aboutClose() override;
    void aboutDonate() override;
    void aboutDonateHover() override;

private:
    bool filter(void* msg);

    Win32Runtime& m_runtime;
    SharedState m_state;
    Win32Files m_files;
    ActivityLog m_log;
    std::unique_ptr<BrowserShell> m_browser;
    Win32Registry m_registry;
    RegistryStore m_store;
    WhitelistFile m_whitelist;
    Win32Skin m_skin;
    std::unique_ptr<Win32MainWindow> m_window;
    std::unique_ptr<MainWindowControls> m_controls;
    std::unique_ptr<Win32Tray> m_tray;
    std::unique_ptr<Win32AboutWindow> m_about;
    std::unique_ptr<Program> m_program;
    MainWindowKeyboardHook m_keyHandler;
    bool m_running = false;
    bool m_terminated = false;
    std::unique_ptr<ProgramEvents> m_events;
};

}  // namespace veltrax::platform::win32
