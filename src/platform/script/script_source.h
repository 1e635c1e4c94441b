#pragma once

#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/failure.h"

namespace veltrax::platform::script {

// The session in the file at `path`, replayed from now on; every Stop and
// Quit is journalled beside it, in PATH.journal. Fails with the loader's
// text when the file cannot be read or is not a session.
Result<std::unique_ptr<BrowserShell>> scriptedSource(const std::string& path);

}  // namespace veltrax::platform::script
