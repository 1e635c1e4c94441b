// veltrax-settings: reads and changes Veltrax's settings from the command line.
#include <iostream>

#include "platform/sqlite/sqlite_registry.h"
#include "platform/xdg/autostart_registry.h"
#include "platform/xdg/xdg_paths.h"
#include "tools/settings_tool.h"
#include "tools/sqlite_value_lister.h"

int main(int argc, char** argv) {
    using namespace veltrax::platform;
    if (const auto folders = xdg::userFolders(); !folders) {
        std::cerr << "veltrax-settings: " << folders.failure().description << "\n";
        return 3;
    }
    sqlite::SqliteRegistry store(xdg::configFolder() + "/registry.sqlite3");
    xdg::AutostartRegistry front(store, xdg::desktopConfigHome() + "/autostart/veltrax.desktop");
    veltrax::tools::SqliteValueLister lister(store);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return veltrax::tools::runSettingsTool(args, lister, front, std::cout, std::cerr);
}
