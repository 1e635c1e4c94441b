#pragma once

// A window source's news, acted on as the program does: an extra pass
// whenever the browser has news, a snapshot when a browser joins; every link
// state kept for the test.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_context.h"
#include "engine/extra_pass.h"
#include "engine/good_windows.h"
#include "engine/popup_policy.h"
#include "platform/browser_windows.h"

namespace veltrax::test {

class ExtraPasses final : public platform::BrowserEvents {
public:
    explicit ExtraPasses(EngineContext& ctx) : m_ctx(ctx) {}
    void windowsChanged() override { requestExtraPass(m_ctx); }
    void linkChanged(const platform::BrowserLink& link) override { links.push_back(link); }
    void browserJoined() override {
        ++joins;
        BuildGoodhWnds(m_ctx);
        publishPopupPolicy(m_ctx);
        if (joined) {
            joined();
        }
    }
    // Whether the link went after it had been up.
    bool droppedOnceUp() const {
        bool up = false;
        for (const auto& link : links) {
            up = up || link.state == platform::BrowserLink::State::Connected;
            if (up && link.state == platform::BrowserLink::State::NoBrowser) {
                return true;
            }
        }
        return false;
    }
    // Whether the link, up, said something containing `text`.
    bool said(const std::string& text) const {
        return std::any_of(links.begin(), links.end(), [&](const platform::BrowserLink& link) {
            return link.state == platform::BrowserLink::State::Connected &&
                   link.reason.find(text) != std::string::npos;
        });
    }
    std::vector<platform::BrowserLink> links;
    int joins = 0;
    // Called after each snapshot a join took.
    std::function<void()> joined;

private:
    EngineContext& m_ctx;
};

}  // namespace veltrax::test
