#pragma once

// Where Veltrax keeps its files on a Linux desktop: $VELTRAX_HOME for all of
// them when set, else the user's XDG folders.

#include <functional>
#include <optional>
#include <string>

#include "platform/failure.h"

namespace veltrax::platform::xdg {

// Reads an environment variable; unset and empty both read as nothing.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

Environment processEnvironment();

// $XDG_STATE_HOME/veltrax, default ~/.local/state/veltrax: the activity log.
std::string stateFolder(const Environment& env = processEnvironment());
// $XDG_CONFIG_HOME/veltrax, default ~/.config/veltrax: settings and whitelist.
std::string configFolder(const Environment& env = processEnvironment());
// $XDG_DATA_HOME/veltrax, default ~/.local/share/veltrax: the browser profile.
std::string dataFolder(const Environment& env = processEnvironment());
// $XDG_CONFIG_HOME, default ~/.config: the desktop's own settings (autostart).
std::string desktopConfigHome(const Environment& env = processEnvironment());

std::string logFilePath(const Environment& env = processEnvironment());

// $XDG_RUNTIME_DIR/veltrax, the user's private runtime folder; without one,
// /tmp/veltrax-UID, which veltrax-browser creates for its user alone and
// refuses to use when anyone else owns or can enter it.
std::string runtimeFolder(const Environment& env = processEnvironment());
// The socket on which veltrax-browser offers its browser to Veltrax.
std::string browserSocketPath(const Environment& env = processEnvironment());
Result<std::string> browserSocket(const Environment& env = processEnvironment());
Result<void> userFolders(const Environment& env = processEnvironment());

}  // namespace veltrax::platform::xdg
