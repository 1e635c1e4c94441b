#pragma once

// What the program says on its command line before any window exists.

#include <string>
#include <vector>

namespace veltrax {

enum class InfoRequest { None, Help, Version };

// --help (or -h) and --version, asked for anywhere among the arguments; every
// other argument keeps its meaning (the log switches).
InfoRequest infoRequest(const std::vector<std::string>& arguments);

std::string helpText();
// "veltrax 2.0.0"
std::string versionText(const std::string& programName);
// One sentence for a start without a desktop session.
std::string noDesktopText(const std::string& why);
// Said by a second start while a copy already runs.
std::string alreadyRunningText();

}  // namespace veltrax
