#include "app/veltrax_app.h"

#include "platform/xdg/xdg_paths.h"
#include "settings/whitelist_file.h"

namespace veltrax::app {

Locations defaultLocations() {
    const std::string config = platform::xdg::configFolder();
    return {platform::xdg::logFilePath(), config + "/registry.sqlite3",
            config + "/" + kWhitelistFileName,
            platform::xdg::desktopConfigHome() + "/autostart/veltrax.desktop"};
}

VeltraxApp::VeltraxApp(std::unique_ptr<platform::BrowserShell> browser,
                       platform::KeyboardHookApi& keyboard, const Locations& locations,
                       platform::Runtime& runtime)
    : DesktopServices(locations),
      ProgramHost({runtime, files, registry, keyboard, locations.logFile, locations.whitelistFile},
                  std::move(browser), [](WindowEvents& events) {
                      return std::make_unique<platform::qt::QtFace>(events);
                  }) {}

}  // namespace veltrax::app
