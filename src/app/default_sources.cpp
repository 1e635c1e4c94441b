#include "app/default_sources.h"

#include "platform/cdp/cdp_browser.h"
#include "platform/cdp/unix_socket_transport.h"
#include "platform/xdg/xdg_paths.h"

namespace veltrax::app {

std::vector<platform::SourceMaker> defaultSources() {
    return {[](const platform::WatchMaker& watch) -> std::unique_ptr<platform::BrowserShell> {
        const std::string socket = platform::xdg::browserSocketPath();
        return std::make_unique<platform::cdp::CdpBrowser>(platform::cdp::unixSocketFactory(socket),
                                                           socket, watch());
    }};
}

}  // namespace veltrax::app
