#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The pieces of the exclusion list's text, in order: the text without its
// CR LF pairs, split at every ";" with one more ";" put at each end.
std::vector<std::string> exclusionPieces(const std::string& exclusions);
// Whether a piece is a name (more than 2 characters) that occurs in the
// address, both lower-cased.
bool exclusionMatches(const std::string& piece, const std::string& address);
// Whether any name of the exclusion list's text occurs in the address.
bool excluded(const std::string& exclusions, const std::string& address);

// True when a name of the exclusion list (Text2) occurs in the address; each
// matching name appends the address to lstWhiteList. Reports its own failures.
bool CheckExclusions(EngineContext& ctx, const std::string& txtTask);

}  // namespace veltrax
