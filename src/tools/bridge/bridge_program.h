#pragma once

// What every system's veltrax-bridge program does with its command line and
// says on standard error, around its own relay.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltrax::bridge {

// One line to standard error, which the browser keeps in its own log.
void say(const std::string& line);

// --help (`help`), --version and --host-manifest chromium|firefox PATH; then
// the program's own options (`own`: nothing when the arguments are none of
// them); then `relay` for our extension's origin, or a refusal of any other
// caller. Returns the program's exit status.
int runBridge(const std::vector<std::string>& arguments, const char* help,
              const std::function<std::optional<int>(const std::vector<std::string>&)>& own,
              const std::function<int(const std::string& origin)>& relay);

}  // namespace veltrax::bridge
