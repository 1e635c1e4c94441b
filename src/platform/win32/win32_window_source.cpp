#include "platform/win32/win32_window_source.h"

#include "platform/shellwindows/shell_windows_source.h"
#include "platform/win32/com_automation.h"

namespace veltrax::platform::win32 {

std::vector<SourceMaker> defaultSources(SourceReport report) {
    return {
        [report = std::move(report)](const WatchMaker& /*watch*/) -> std::unique_ptr<BrowserShell> {
            // COM is reached on the first walk, from the thread that walks.
            return std::make_unique<shellwindows::ShellWindowsSource>(makeComAutomation(), report);
        }};
}

}  // namespace veltrax::platform::win32
