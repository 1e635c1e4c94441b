// veltrax-settings.exe: reads and changes Veltrax's settings in the registry.
#include <windows.h>

#include <shellapi.h>

#include <iostream>

#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_registry.h"
#include "tools/settings_tool.h"
#include "tools/win32_value_lister.h"

int main() {
    using namespace veltrax::platform;
    // Our output is UTF-8; a console then shows it as such.
    SetConsoleOutputCP(CP_UTF8);
    // The arguments as the user typed them, in UTF-8 whatever the code page.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        args.push_back(win32::narrow(wide[i]));
    }
    LocalFree(static_cast<void*>(wide));
    win32::Win32Registry registry;
    veltrax::tools::Win32ValueLister lister(registry);
    return veltrax::tools::runSettingsTool(args, lister, registry, std::cout, std::cerr);
}
