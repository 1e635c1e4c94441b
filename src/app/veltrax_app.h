#pragma once

// The program: the core wired to the Qt windows, the settings store, the
// window source and the log.

#include <memory>
#include <string>

#include "diagnostics/activity_log.h"
#include "engine/shared_state.h"
#include "platform/desktop.h"
#include "platform/posix/posix_files.h"
#include "platform/qt/qt_runtime.h"
#include "platform/qt/qt_windows.h"
#include "platform/sqlite/sqlite_registry.h"
#include "platform/xdg/autostart_registry.h"
#include "settings/registry_store.h"
#include "settings/whitelist_file.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "shell/program_events.h"

namespace veltrax::app {

// Where the program keeps its files.
struct Locations {
    std::string logFile;
    std::string registryFile;
    std::string whitelistFile;
    std::string autostartFile;
};

Locations defaultLocations();

class VeltraxApp final : public platform::qt::WindowEvents {
public:
    VeltraxApp(std::unique_ptr<platform::BrowserShell> browser, platform::KeyboardHookApi& keyboard,
               const Locations& locations, platform::Runtime& runtime);
    ~VeltraxApp() override;

    // Runs the start-up, then shows the window unless the settings start it
    // in the tray. An exit during the start-up ends it early (unloaded()).
    void start();
    // Unloads the main window as Exit does, wherever it is called from; the
    // event loop then ends. Called again during the unload, it closes the
    // boxes the unload may wait on.
    void exit();
    // Runs the event loop until the unload ends it.
    int run();
    // The end-of-session line, once the event loop has ended.
    void terminate();
    // Brings the main window forward, as a second start of the program asks.
    void bringForward();

    Program& program() { return *m_program; }
    platform::qt::MainWindowWidget& window() { return *m_window; }
    platform::qt::QtAboutWindow& about() { return *m_about; }
    platform::qt::QtTray& tray() { return *m_tray; }
    // Whether the unload has begun (or run).
    bool unloaded() const;

    // WindowEvents
    void panelClicked(int panel) override;
    void toolbarClicked() override;
    void tabClicked() override;
    void blockedDoubleClicked() override;
    void whitelistDoubleClicked() override;
    void trayMessage(int message) override;
    void menuOptions() override;
    void menuEnable() override;
    void menuDisable() override;
    void menuAbout() override;
    void menuExit() override;
    void resized() override;
    void unloading() override;
    void aboutLoaded() override;
    void aboutClose() override;
    void aboutDonate() override;
    void aboutDonateHover() override;

private:
    SharedState m_state;
    platform::posix::PosixFiles m_files;
    ActivityLog m_log;
    std::unique_ptr<platform::BrowserShell> m_browser;
    platform::sqlite::SqliteRegistry m_sqlite;
    platform::xdg::AutostartRegistry m_registry;
    RegistryStore m_store;
    WhitelistFile m_whitelist;
    std::unique_ptr<platform::qt::MainWindowWidget> m_window;
    std::unique_ptr<MainWindowControls> m_controls;
    std::unique_ptr<platform::qt::QtTray> m_tray;
    std::unique_ptr<platform::qt::QtAboutWindow> m_about;
    std::unique_ptr<Program> m_program;
    MainWindowKeyboardHook m_keyHandler;
    std::unique_ptr<ProgramEvents> m_events;
    bool m_running = false;
};

}  // namespace veltrax::app
