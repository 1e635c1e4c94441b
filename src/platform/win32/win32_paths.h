#pragma once

// Where Veltrax keeps its files on Windows: the log at "C:\Veltrax.Log", the
// whitelist beside the program; %VELTRAX_HOME% holds both when set (tests).
// Each moves to the user's own %LOCALAPPDATA%\Veltrax (a folder only this
// user may get at) where its usual place
//  - does not let this user write (a program under "Program Files", a
//    locked-down drive), so that nothing the user sets is lost at exit; or
//  - is shared with other accounts: the log where another account may read
//    or change it, the whitelist where one may change or replace it (the
//    root of a drive and folders under it usually let every account do so).

#include <functional>
#include <optional>
#include <string>

#include "platform/win32/win32_file_sharing.h"

namespace veltrax::platform::win32 {

// Reads an environment variable as UTF-8; unset and empty both read as nothing.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

Environment processEnvironment();

// Whether this user may write the file at `path`: append to it when it
// exists, create it when it does not (the probe leaves nothing behind).
using CanWrite = std::function<bool(const std::string& path)>;

CanWrite fileSystemProbe();

std::string logFilePath(const Environment& env = processEnvironment(),
                        const CanWrite& canWrite = fileSystemProbe(),
                        const SharingProbe& sharing = securityProbe());
// When the list moves to the user's folder, the folder is made, and a list
// beside the program that the user's folder does not have yet is copied there.
std::string whitelistPath(const std::string& programFolder,
                          const Environment& env = processEnvironment(),
                          const CanWrite& canWrite = fileSystemProbe(),
                          const SharingProbe& sharing = securityProbe());

}  // namespace veltrax::platform::win32
