#pragma once

#include <string_view>

#include "shell/program.h"

namespace veltrax {

inline constexpr std::string_view kCheckDefaultsLabel = "Veltrax.exe - Func: CheckDefaults()";

// The stored exclusion list written when there is none.
inline constexpr const char* kDefaultExclusions = "accounts.google.com;paypal.com";

// Loads every setting into the main window, writing a default for each
// missing one. A failure is reported and ends the load.
void CheckDefaults(Program& program);

}  // namespace veltrax
