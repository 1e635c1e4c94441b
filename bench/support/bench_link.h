#pragma once

// Starts the benchmark's browser and names the two links to it: Veltrax's
// and the user's.

#include <memory>
#include <optional>
#include <string>

#include "support/temp_folder.h"
#include "support/test_browser.h"

namespace veltrax::bench {

struct BrowserLinks {
    std::shared_ptr<test::TestBrowser> keep;
    pid_t browserPid = -1;
    platform::cdp::TransportFactory veltrax;
    platform::cdp::TransportFactory user;
};

inline std::optional<BrowserLinks> startBrowser(const std::string& link, test::TempFolder& folder) {
    auto browser = std::make_shared<test::TestBrowser>(
        link == "pipe" ? test::Link::Private : test::Link::WebSocket, folder.path().string());
    if (!browser->start()) {
        return std::nullopt;
    }
    return BrowserLinks{browser, browser->pid(), browser->adapterLink(), browser->userLink()};
}

}  // namespace veltrax::bench
