#pragma once

// Where the browser's windows come from, chosen the same way on every
// platform. VELTRAX_BROWSER names one source: "cdp:ws://..." or
// "cdp:http://..." for a browser's DevTools, "script:PATH" for a session
// replayed from a file, or a name a platform gives one of its own sources.
// Unset, the platform's own sources are walked: each platform lists them,
// and when it lists several, their windows are walked together, in the order
// listed (see CombinedSource).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser_windows.h"
#include "platform/failure.h"
#include "platform/socket_watch.h"

namespace veltrax::platform {

// A watch of the event loop for each source that needs one; each lives as
// long as the program.
using WatchMaker = std::function<SocketWatch*()>;

// The watches a platform's event loop keeps for its sources, one made for
// each source that asks; they live as long as this.
template <class Watch>
class SocketWatches {
public:
    WatchMaker maker() {
        return [this] { return m_watches.emplace_back(std::make_unique<Watch>()).get(); };
    }

private:
    std::vector<std::unique_ptr<Watch>> m_watches;
};

// Makes one of a platform's own sources.
using SourceMaker = std::function<std::unique_ptr<BrowserShell>(const WatchMaker& watch)>;

// A platform's source that VELTRAX_BROWSER may name alone.
struct NamedSource {
    std::string name;
    SourceMaker make;
};

// The source for `choice`. An unknown choice fails with a text for the user
// that names the choices.
Result<std::unique_ptr<BrowserShell>> windowSource(const std::string& choice,
                                                   const WatchMaker& watch,
                                                   const std::vector<SourceMaker>& platformSources,
                                                   const std::vector<NamedSource>& named = {});

}  // namespace veltrax::platform
