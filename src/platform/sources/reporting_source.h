#pragma once

// A window source that tells of every window it closes (the Linux program
// prints each on its standard output).

#include <functional>
#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/failure.h"

namespace veltrax::platform {

class ReportingBrowserShell final : public BrowserShell {
public:
    using Report = std::function<void(const std::string& address)>;
    ReportingBrowserShell(std::unique_ptr<BrowserShell> inner, Report report);
    Result<std::unique_ptr<BrowserWindows>> createCollection() override;
    void setEvents(BrowserEvents* events) override { m_inner->setEvents(events); }
    void setPolicy(const PopupPolicy& policy) override { m_inner->setPolicy(policy); }

private:
    std::unique_ptr<BrowserShell> m_inner;
    Report m_report;
};

}  // namespace veltrax::platform
