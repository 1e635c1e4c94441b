#pragma once

// What the user asks for in the browser, through Veltrax's button there, done
// as the like action in Veltrax's own window does it, with the same effects.

#include "platform/browser_windows.h"
#include "shell/program.h"

namespace veltrax {

// A closed pop-up's address onto the whitelist, as a blocked entry answered
// Yes; its host onto the exclusion list, as if typed into the box; blocking
// on or off, as from the tray menu. Only what Veltrax closed may be allowed.
void browserAsked(Program& program, const platform::BrowserRequest& request);

}  // namespace veltrax
