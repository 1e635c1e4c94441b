#include "platform/win32/win32_window_source.h"

#include "platform/extension/extension_source.h"
#include "platform/shellwindows/shell_windows_source.h"
#include "platform/win32/com_automation.h"
#include "platform/win32/win32_pipe_links.h"

namespace veltrax::platform::win32 {
namespace {

std::unique_ptr<BrowserShell> extensionBrowsers(const WatchMaker& /*watch*/) {
    // Its pipe's completions reach the message loop through a watch of its own.
    return std::make_unique<extension::ExtensionSource>(pipeBridgeLinks(chosenBridgePipe()));
}

}  // namespace

std::vector<SourceMaker> defaultSources(SourceReport report) {
    return {
        extensionBrowsers,
        [report = std::move(report)](const WatchMaker& /*watch*/) -> std::unique_ptr<BrowserShell> {
            // COM is reached on the first walk, from the thread that walks.
            return std::make_unique<shellwindows::ShellWindowsSource>(makeComAutomation(), report);
        }};
}

std::vector<NamedSource> namedSources() {
    return {{"extension", extensionBrowsers}};
}

}  // namespace veltrax::platform::win32
