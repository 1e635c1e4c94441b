#pragma once

// The sources veltrax.exe walks when VELTRAX_BROWSER names none: every
// browser that reaches Veltrax through its extension (each one's bridge on
// the user's private named pipe), then the shell's window collection over COM
// (the browser's automation). The choice itself is every platform's
// (platform/sources/window_source.h).

#include <functional>
#include <string>
#include <vector>

#include "platform/sources/window_source.h"

namespace veltrax::platform::win32 {

// Whatever a source has to tell the user as a whole log line ("Veltrax - ...").
using SourceReport = std::function<void(const std::string& line)>;

// The shell's collection tells `report` when it cannot be created or listed,
// and again when that changes.
std::vector<SourceMaker> defaultSources(SourceReport report);

// Those VELTRAX_BROWSER may name alone: "extension".
std::vector<NamedSource> namedSources();

}  // namespace veltrax::platform::win32
