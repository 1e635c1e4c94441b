#pragma once

#include <memory>
#include <string>

#include "platform/extension/bridge_links.h"
#include "platform/extension/extension_source.h"
#include "platform/socket_watch.h"

namespace veltrax::platform::extension {

// The bridges' links over a Unix socket at `path`, in a folder only the user
// can enter, each peer checked by `peerCheck` (the kernel's record of it when
// empty). `watch`: the event loop, or none.
std::unique_ptr<BridgeLinks> unixBridgeLinks(std::string path, SocketWatch* watch,
                                             std::function<Result<void>(int socket)> peerCheck);

}  // namespace veltrax::platform::extension
