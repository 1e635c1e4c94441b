#include "platform/sources/window_source.h"

#include "platform/cdp/devtools_source.h"
#include "platform/script/script_source.h"
#include "platform/sources/combined_source.h"

namespace veltrax::platform {
namespace {

Failure unknownSource(const std::string& choice, const std::vector<NamedSource>& named) {
    std::string choices = "cdp:..., script:PATH";
    for (const auto& source : named) {
        choices += ", " + source.name;
    }
    return {-1, "VELTRAX_BROWSER: unknown window source \"" + choice + "\" (" + choices + ")",
            "Veltrax"};
}

std::unique_ptr<BrowserShell> platformDefault(const std::vector<SourceMaker>& makers,
                                              const WatchMaker& watch) {
    if (makers.size() == 1) {
        return makers.front()(watch);
    }
    std::vector<std::unique_ptr<BrowserShell>> parts;
    parts.reserve(makers.size());
    for (const auto& make : makers) {
        parts.push_back(make(watch));
    }
    return std::make_unique<CombinedSource>(std::move(parts));
}

}  // namespace

Result<std::unique_ptr<BrowserShell>> windowSource(const std::string& choice,
                                                   const WatchMaker& watch,
                                                   const std::vector<SourceMaker>& platformSources,
                                                   const std::vector<NamedSource>& named) {
    if (choice.empty()) {
        return platformDefault(platformSources, watch);
    }
    if (choice.rfind("cdp:", 0) == 0) {
        return cdp::devToolsSource(choice, watch());
    }
    if (choice.rfind("script:", 0) == 0) {
        return script::scriptedSource(choice.substr(7));
    }
    for (const auto& source : named) {
        if (choice == source.name) {
            return source.make(watch);
        }
    }
    return unknownSource(choice, named);
}

}  // namespace veltrax::platform
