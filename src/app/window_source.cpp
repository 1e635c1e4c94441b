#include "app/window_source.h"

#include "platform/cdp/cdp_browser.h"
#include "platform/cdp/devtools_source.h"
#include "platform/cdp/unix_socket_transport.h"
#include "platform/combined/combined_browsers.h"
#include "platform/extension/extension_source.h"
#include "platform/extension/private_socket.h"
#include "platform/script/script_source.h"
#include "platform/source_choice.h"
#include "platform/xdg/xdg_paths.h"

namespace veltrax::app {
namespace {

using namespace platform;

class ReportingWindow final : public BrowserWindow {
public:
    ReportingWindow(std::unique_ptr<BrowserWindow> inner,
                    const ReportingBrowserShell::Report& report)
        : m_inner(std::move(inner)), m_report(report) {}
    Result<std::unique_ptr<BrowserDocument>> document() override { return m_inner->document(); }
    Result<std::string> locationUrl() override { return m_inner->locationUrl(); }
    Result<std::string> locationName() override { return m_inner->locationName(); }
    Result<WindowHandle> hwnd() override { return m_inner->hwnd(); }
    Result<std::string> statusText() override { return m_inner->statusText(); }
    Result<void> stop() override { return m_inner->stop(); }
    Result<void> quit() override {
        auto address = m_inner->locationUrl();
        auto result = m_inner->quit();
        if (result && m_report) {
            m_report(address ? *address : std::string());
        }
        return result;
    }

private:
    std::unique_ptr<BrowserWindow> m_inner;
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

Result<std::unique_ptr<BrowserShell>> windowSource(const std::string& choice,
                                                   const WatchMaker& watch) {
    const SourceChoice parsed = parseSourceChoice(choice);
    const auto extension = [&] {
        return std::make_unique<extension::ExtensionSource>(extension::bridgeSocketPath(), watch());
    };
    switch (parsed.kind) {
        case SourceKind::PlatformDefault: {
            // Every browser with the extension, and the one veltrax-browser
            // offers on its private socket.
            const std::string socket = xdg::browserSocketPath();
            std::vector<std::unique_ptr<BrowserShell>> sources;
            sources.push_back(extension());
            sources.push_back(
                std::make_unique<cdp::CdpBrowser>(cdp::unixSocketFactory(socket), socket, watch()));
            return std::unique_ptr<BrowserShell>(
                std::make_unique<combined::CombinedBrowsers>(std::move(sources)));
        }
        case SourceKind::Extension:
            return std::unique_ptr<BrowserShell>(extension());
        case SourceKind::DevTools:
            return cdp::devToolsSource(choice, watch());
        case SourceKind::Script:
            return script::scriptedSource(parsed.path);
        case SourceKind::Unknown:
            break;
    }
    return unknownSourceFailure(choice);
}

}  // namespace veltrax::app
