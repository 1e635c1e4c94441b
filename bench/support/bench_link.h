#pragma once

// Starts the benchmark's browser and names the two links to it: Veltrax's
// and the user's.

#include <memory>
#include <optional>
#include <string>

#include "platform/cdp/websocket_transport.h"
#include "support/chromium.h"
#include "support/temp_folder.h"

namespace veltrax::bench {

struct BrowserLinks {
    std::shared_ptr<void> keep;  // the browser and whatever serves its links
    pid_t browserPid = -1;
    platform::cdp::TransportFactory veltrax;
    platform::cdp::TransportFactory user;
};

inline std::optional<BrowserLinks> startBrowser(const std::string& link, test::TempFolder& folder) {
    if (link == "ws") {
        auto chromium = std::make_shared<test::HeadlessChromium>(folder.file("profile"),
                                                                 folder.path().string());
        if (!chromium->start()) {
            return std::nullopt;
        }
        BrowserLinks links;
        links.browserPid = chromium->pid();
        links.veltrax = platform::cdp::webSocketFactoryFromProfile(chromium->profile());
        links.user = links.veltrax;
        links.keep = chromium;
        return links;
    }
    return std::nullopt;
}

}  // namespace veltrax::bench
