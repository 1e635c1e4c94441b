#include "platform/win32/win32_window_source.h"

#include <cstdio>

#include "platform/cdp/devtools_source.h"
#include "platform/script/script_source.h"
#include "platform/shellwindows/shell_windows_source.h"
#include "platform/source_choice.h"
#include "platform/win32/com_automation.h"

namespace veltrax::platform::win32 {

Result<std::unique_ptr<BrowserShell>> windowSource(const std::string& choice, SocketWatch* watch) {
    return windowSource(
        choice, watch, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}

Result<std::unique_ptr<BrowserShell>> windowSource(const std::string& choice, SocketWatch* watch,
                                                   SourceReport report) {
    const SourceChoice parsed = parseSourceChoice(choice);
    switch (parsed.kind) {
        case SourceKind::PlatformDefault:
            // COM is reached on the first walk, from the thread that walks.
            return std::unique_ptr<BrowserShell>(std::make_unique<shellwindows::ShellWindowsSource>(
                makeComAutomation(), std::move(report)));
        case SourceKind::DevTools:
            return cdp::devToolsSource(choice, watch);
        case SourceKind::Script:
            return script::scriptedSource(parsed.path);
        case SourceKind::Extension:  // not on Windows yet
        case SourceKind::Unknown:
            break;
    }
    return unknownSourceFailure(choice);
}

}  // namespace veltrax::platform::win32
