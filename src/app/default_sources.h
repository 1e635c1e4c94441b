#pragma once

#include <vector>

#include "platform/sources/window_source.h"

namespace veltrax::app {

// The sources the Linux program walks when VELTRAX_BROWSER names none: the
// browser veltrax-browser offers on its private socket.
std::vector<platform::SourceMaker> defaultSources();

}  // namespace veltrax::app
