#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/sqlite/sqlite_registry.h"

namespace veltrax::tools {

// Exit codes of veltrax-settings.
inline constexpr int kExitOk = 0;
inline constexpr int kExitMissing = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStore = 3;

// Runs veltrax-settings with its arguments (without the program name). Writes
// go through `front`, which may give some values a desktop meaning; listing
// reads `store` directly.
int runSettingsTool(const std::vector<std::string>& args, platform::sqlite::SqliteRegistry& store,
                    platform::Registry& front, std::ostream& out, std::ostream& err);

}  // namespace veltrax::tools
