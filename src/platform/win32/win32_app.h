#pragma once

// The Windows program: the host on the Win32 windows, with its settings in
// the registry and its files where Windows users expect them.

#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/desktop.h"
#include "platform/win32/win32_face.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_runtime.h"
#include "shell/program_host.h"

namespace veltrax::platform::win32 {

// Where the program keeps its files.
struct Locations {
    std::string logFile;
    std::string whitelistFile;
};

// The log at "C:\Veltrax.Log", the whitelist beside the program
// (%VELTRAX_HOME% holds both when set).
Locations defaultLocations(Runtime& runtime);

// The system's services, made before the host that uses them.
struct SystemServices {
    Win32Files files;
    Win32Registry registry;
};

class Win32App final : private SystemServices, public ProgramHost {
public:
    Win32App(std::unique_ptr<BrowserShell> browser, KeyboardHookApi& keyboard,
             const Locations& locations, Win32Runtime& runtime);
    ~Win32App() override;
    Win32App(const Win32App&) = delete;
    Win32App& operator=(const Win32App&) = delete;

    Win32MainWindow& window() { return win32Face().window; }
    Win32AboutWindow& about() { return win32Face().aboutWindow; }
    Win32Tray& tray() { return win32Face().trayIcon; }

private:
    Win32Face& win32Face() { return static_cast<Win32Face&>(face()); }
};

}  // namespace veltrax::platform::win32
