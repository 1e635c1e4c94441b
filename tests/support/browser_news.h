#pragma once

// What a window source tells the program, kept for a test to look at.

#include <vector>

#include "platform/browser_windows.h"

namespace veltrax::test {

class BrowserNews final : public platform::BrowserEvents {
public:
    void windowsChanged() override { ++changes; }
    void linkChanged(const platform::BrowserLink& link) override { links.push_back(link); }
    void browserJoined() override { ++joined; }
    void userAsked(const platform::BrowserRequest& request) override {
        requests.push_back(request);
    }

    int changes = 0;
    int joined = 0;
    std::vector<platform::BrowserLink> links;
    std::vector<platform::BrowserRequest> requests;
};

}  // namespace veltrax::test
