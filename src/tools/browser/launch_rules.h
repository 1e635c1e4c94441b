#pragma once

// What veltrax-browser refuses to start the browser with: a DevTools port or
// pipe of the user's own (the browser is linked to Veltrax privately, and a
// port is open to every local account), and, as root, a browser without its
// sandbox unless the user turned it off knowingly.

#include <string>
#include <string_view>
#include <vector>

#include "tools/browser/browser_finder.h"

namespace veltrax::browser {

// Whether `word` is one of Chromium's remote-debugging switches in any
// spelling its command line takes on Linux ("--" or "-", a value after "=").
// Letter case is ignored too, to be safe.
bool isDebuggingSwitch(std::string_view word);

// Whether `word` is Chromium's --no-sandbox, as Chromium reads it.
bool isNoSandbox(std::string_view word);

// One sentence refusing the user's arguments; empty when they may go to the browser.
std::string refuseArguments(const std::vector<std::string>& arguments, bool root);

// One sentence refusing to start `browser` when what its launcher adds to the
// command line holds a debugging switch: the CHROMIUM_FLAGS and
// CHROMIUM_USER_FLAGS that launchers of Chromium read, and, for Debian's
// chromium launcher, the files of `settingsFolder` it sources (/etc/chromium.d).
std::string refuseLauncher(const std::string& browser, const Getenv& env,
                           const std::string& settingsFolder = "/etc/chromium.d");

}  // namespace veltrax::browser
