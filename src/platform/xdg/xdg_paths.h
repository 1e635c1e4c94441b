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

// The process's own environment; an unset HOME reads as the home folder the
// user database names, as the shell would have set it.
Environment processEnvironment();

// The folders below need the user's home unless their own variables are set.
// Without one (HOME unset or not a full path, and no home in the user
// database) they throw platform::Error: the user's files never go to a
// folder other accounts share, such as /tmp. userFolders says beforehand.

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
// "run" in the state folder, inside the user's own home, where no other
// account can make it first or hold it.
std::string runtimeFolder(const Environment& env = processEnvironment());
// The socket on which veltrax-browser offers its browser to Veltrax.
std::string browserSocketPath(const Environment& env = processEnvironment());
// The same, or why there is none: no home, or a path longer than a socket's
// address may be.
Result<std::string> browserSocket(const Environment& env = processEnvironment());

// Whether every folder above can be placed; the failure says what to set.
Result<void> userFolders(const Environment& env = processEnvironment());

}  // namespace veltrax::platform::xdg
