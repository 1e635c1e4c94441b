#pragma once

#include <vector>

#include "platform/socket_watch.h"
#include "platform/sources/window_source.h"

namespace veltrax::app {

// The sources the Linux program walks when VELTRAX_BROWSER names none: the
// browser veltrax-browser offers on its private socket, watched by `watch`.
std::vector<platform::SourceMaker> defaultSources(platform::SocketWatch* watch);

}  // namespace veltrax::app
