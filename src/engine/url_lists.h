#pragma once

#include <string>
#include <string_view>

#include "diagnostics/activity_log.h"
#include "engine/engine_context.h"
#include "platform/controls.h"
#include "platform/runtime.h"

namespace veltrax {

inline constexpr std::string_view kCheckExclusionsLabel =
    "Veltrax.exe - Func: CheckExclusions(txtTask As String) As Boolean ";

// How many entries a search reads between two yields.
inline constexpr int kSearchRange = 1024;

// True when text equals an entry exactly (case and blanks count), and for an
// empty text in any list. Yields after each range of entries that holds no
// match. A failing list call throws to the caller.
bool isInList(ActivityLog& log, platform::Runtime& runtime, const platform::ListBox& list,
              std::string_view text);

// True when a name of the exclusion list (Text2) occurs in the address; each
// matching name appends the address to lstWhiteList. Reports its own failures.
bool CheckExclusions(EngineContext& ctx, const std::string& txtTask);

}  // namespace veltrax
