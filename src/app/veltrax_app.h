#pragma once

// The Linux program: the host on the Qt windows, with its settings in SQLite
// and its files where the desktop keeps them.

#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/desktop.h"
#include "platform/posix/posix_files.h"
#include "platform/qt/qt_face.h"
#include "platform/runtime.h"
#include "platform/sqlite/sqlite_registry.h"
#include "platform/xdg/autostart_registry.h"
#include "shell/program_host.h"

namespace veltrax::app {

// Where the program keeps its files.
struct Locations {
    std::string logFile;
    std::string registryFile;
    std::string whitelistFile;
    std::string autostartFile;
};

Locations defaultLocations();

// The desktop's services, made before the host that uses them.
struct DesktopServices {
    explicit DesktopServices(const Locations& locations)
        : sqlite(locations.registryFile), registry(sqlite, locations.autostartFile) {}

    platform::posix::PosixFiles files;
    platform::sqlite::SqliteRegistry sqlite;
    platform::xdg::AutostartRegistry registry;
};

class VeltraxApp final : private DesktopServices, public ProgramHost {
public:
    VeltraxApp(std::unique_ptr<platform::BrowserShell> browser, platform::KeyboardHookApi& keyboard,
               const Locations& locations, platform::Runtime& runtime);

    platform::qt::MainWindowWidget& window() { return qtFace().window; }
    platform::qt::QtAboutWindow& about() { return qtFace().aboutWindow; }
    platform::qt::QtTray& tray() { return qtFace().trayIcon; }

private:
    platform::qt::QtFace& qtFace() { return static_cast<platform::qt::QtFace&>(face()); }
};

}  // namespace veltrax::app
