#include "platform/script/script_source.h"

#include <chrono>

#include "platform/script/script_loader.h"
#include "platform/script/scripted_browser.h"

namespace veltrax::platform::script {

Result<std::unique_ptr<BrowserShell>> scriptedSource(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    auto browser = std::make_unique<ScriptedBrowser>([start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    });
    if (auto loaded = loadScriptFile(path, *browser); !loaded) {
        return loaded.failure();
    }
    browser->setJournalFile(path + ".journal");
    return std::unique_ptr<BrowserShell>(std::move(browser));
}

}  // namespace veltrax::platform::script
