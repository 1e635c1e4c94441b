#pragma once

#include <string>

#include "diagnostics/activity_log.h"
#include "platform/browser_windows.h"

namespace veltrax {

// What the user is told when the link to the browser changes.
std::string browserLinkText(const platform::BrowserLink& link);

// Writes it to the activity log at level 1.
void logBrowserLink(ActivityLog& log, const platform::BrowserLink& link);

}  // namespace veltrax
