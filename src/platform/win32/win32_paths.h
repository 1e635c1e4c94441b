#pragma once

// Where Veltrax keeps its files on Windows: the log at "C:\Veltrax.Log", the
// whitelist beside the program; %VELTRAX_HOME% holds both when set (tests).

#include <functional>
#include <optional>
#include <string>

namespace veltrax::platform::win32 {

// Reads an environment variable as UTF-8; unset and empty both read as nothing.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

Environment processEnvironment();

std::string logFilePath(const Environment& env = processEnvironment());
std::string whitelistPath(const std::string& programFolder,
                          const Environment& env = processEnvironment());

}  // namespace veltrax::platform::win32
