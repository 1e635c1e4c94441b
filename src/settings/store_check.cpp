/*
 * Runs the damage check on the settings store and, when the store is damaged, writes one error
 * record. The message says whether the store was set aside, and only after a successful set-aside
 * is the first run marked as done.
 */
#include "settings/store_check.h"

namespace veltrax {

void CheckSettingsStore(ActivityLog& log, RegistryStore& registry) {
    const auto damaged = registry.setAsideIfDamaged();
    if (!damaged) {
        return;
    }
    std::string description =
        "The settings store was damaged (" + damaged->failure.description + ")";
    if (damaged->keptAs.empty()) {
        description += " and could not be set aside; settings changed now may not be kept.";
    } else {
        description +=
            ". It is kept as " + damaged->keptAs + " and Veltrax starts with fresh settings.";
    }
    log.ReportError(kCheckSettingsStoreLabel,
                    {damaged->failure.number, description, damaged->failure.source});
    if (!damaged->keptAs.empty()) {
        // Whoever had a store has run Veltrax before: no welcome message.
        registry.RegSetValueText(platform::reg::kCurrentUser, kVeltraxKey, values::kFirstRun, "2");
    }
}

}  // namespace veltrax
