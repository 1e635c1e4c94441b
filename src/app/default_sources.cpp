#include "app/default_sources.h"

#include "platform/cdp/cdp_browser.h"
#include "platform/cdp/unix_socket_transport.h"
#include "platform/extension/extension_source.h"
#include "platform/extension/private_socket.h"
#include "platform/xdg/xdg_paths.h"

namespace veltrax::app {

namespace {

std::unique_ptr<platform::BrowserShell> extensionBrowsers(const platform::WatchMaker& watch) {
    return std::make_unique<platform::extension::ExtensionSource>(
        platform::extension::bridgeSocketPath(), watch());
}

}  // namespace

std::vector<platform::SourceMaker> defaultSources() {
    return {extensionBrowsers,
            [](const platform::WatchMaker& watch) -> std::unique_ptr<platform::BrowserShell> {
                const std::string socket = platform::xdg::browserSocketPath();
                return std::make_unique<platform::cdp::CdpBrowser>(
                    platform::cdp::unixSocketFactory(socket), socket, watch());
            }};
}

std::vector<platform::NamedSource> namedSources() {
    return {{"extension", extensionBrowsers}};
}

}  // namespace veltrax::app
