#pragma once

#include <vector>

#include "platform/sources/window_source.h"

namespace veltrax::app {

// The sources the Linux program walks when VELTRAX_BROWSER names none: every
// browser that reaches Veltrax through its extension, and the browser
// veltrax-browser offers on its private socket.
std::vector<platform::SourceMaker> defaultSources();

// Those VELTRAX_BROWSER may name alone: "extension".
std::vector<platform::NamedSource> namedSources();

}  // namespace veltrax::app
