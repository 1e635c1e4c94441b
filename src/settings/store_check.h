#pragma once

#include <string_view>

#include "diagnostics/activity_log.h"
#include "store/registry_store.h"

namespace veltrax {

inline constexpr std::string_view kCheckSettingsStoreLabel =
    "Veltrax.exe - Func: CheckSettingsStore()";

// Before any setting is read: a damaged store is kept aside and a fresh one
// started, and the user is told once, in a message box and an error record.
void CheckSettingsStore(ActivityLog& log, RegistryStore& registry);

}  // namespace veltrax
