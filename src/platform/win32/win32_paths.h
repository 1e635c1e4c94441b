#pragma once

// Where Veltrax keeps its files on Windows: the log at "C:\Veltrax.Log", the
// whitelist beside the program; %VELTRAX_HOME% holds both when set (tests).
// Where the drive's root or the program's folder does not let this user
// write (a program installed under "Program Files", a locked-down drive),
// both move to the user's own %LOCALAPPDATA%\Veltrax, so that nothing the
// user sets is lost at exit.

#include <functional>
#include <optional>
#include <string>

namespace veltrax::platform::win32 {

// Reads an environment variable as UTF-8; unset and empty both read as nothing.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

Environment processEnvironment();

// Whether this user may write the file at `path`: append to it when it
// exists, create it when it does not (the probe leaves nothing behind).
using CanWrite = std::function<bool(const std::string& path)>;

CanWrite fileSystemProbe();

std::string logFilePath(const Environment& env = processEnvironment(),
                        const CanWrite& canWrite = fileSystemProbe());
// When the list moves to the user's folder, the folder is made, and a list
// beside the program that the user's folder does not have yet is copied there.
std::string whitelistPath(const std::string& programFolder,
                          const Environment& env = processEnvironment(),
                          const CanWrite& canWrite = fileSystemProbe());

}  // namespace veltrax::platform::win32
