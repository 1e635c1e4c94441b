#include "platform/script/script_source.h"

#include <chrono>
#include <memory>
#include <optional>

#include "platform/script/script_loader.h"
#include "platform/script/scripted_browser.h"

namespace veltrax::platform::script {

Result<std::unique_ptr<BrowserShell>> scriptedSource(const std::string& path) {
    // The session's clock starts at the program's first look at it (the
    // good-window snapshot of the start-up), not when the source was made, so
    // that a slow start-up never lets a later window into the snapshot.
    auto start = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    auto browser = std::make_unique<ScriptedBrowser>([start] {
        const auto now = std::chrono::steady_clock::now();
        if (!start->has_value()) {
            *start = now;
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - **start).count();
    });
    if (auto loaded = loadScriptFile(path, *browser); !loaded) {
        return loaded.failure();
    }
    browser->setJournalFile(path + ".journal");
    return std::unique_ptr<BrowserShell>(std::move(browser));
}

}  // namespace veltrax::platform::script
