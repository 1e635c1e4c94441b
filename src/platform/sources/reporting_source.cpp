#include "platform/sources/reporting_source.h"

#include "platform/sources/wrapped_window.h"

namespace veltrax::platform {
namespace {

class ReportingWindow final : public WrappedWindow {
public:
    ReportingWindow(std::unique_ptr<BrowserWindow> inner,
                    const ReportingBrowserShell::Report& report)
        : WrappedWindow(std::move(inner)), m_report(report) {}
    Result<void> quit() override {
        auto address = locationUrl();
        auto result = WrappedWindow::quit();
        if (result && m_report) {
            m_report(address ? *address : std::string());
        }
        return result;
    }

private:
    const ReportingBrowserShell::Report& m_report;
};

class ReportingCollection final : public BrowserWindows {
public:
    ReportingCollection(std::unique_ptr<BrowserWindows> inner,
                        const ReportingBrowserShell::Report& report)
        : m_inner(std::move(inner)), m_report(report) {}
    Result<WindowList> walk() override {
        auto windows = m_inner->walk();
        if (!windows) {
            return windows.failure();
        }
        WindowList wrapped;
        for (auto& window : *windows) {
            wrapped.push_back(std::make_unique<ReportingWindow>(std::move(window), m_report));
        }
        return wrapped;
    }

private:
    std::unique_ptr<BrowserWindows> m_inner;
    const ReportingBrowserShell::Report& m_report;
};

}  // namespace

ReportingBrowserShell::ReportingBrowserShell(std::unique_ptr<BrowserShell> inner, Report report)
    : m_inner(std::move(inner)), m_report(std::move(report)) {}

Result<std::unique_ptr<BrowserWindows>> ReportingBrowserShell::createCollection() {
    auto inner = m_inner->createCollection();
    if (!inner) {
        return inner.failure();
    }
    return std::unique_ptr<BrowserWindows>(
        std::make_unique<ReportingCollection>(std::move(*inner), m_report));
}

}  // namespace veltrax::platform
