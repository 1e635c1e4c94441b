#pragma once

#include <optional>
#include <string>

#include "diagnostics/activity_log.h"

namespace veltrax {

inline constexpr std::string_view kAsciiCleanUpLabel =
    "Veltrax.exe - Func: AsciiCleanUp(dataIn As String)";

// The longest text that can be cleaned.
inline constexpr std::size_t kAsciiCleanUpLimit = 32766;

// Folds typed text to printable ASCII, judging each character by its
// Windows-1252 code. A longer text than kAsciiCleanUpLimit is reported and
// gives no result: the caller keeps what it had.
std::optional<std::string> AsciiCleanUp(ActivityLog& log, const std::string& dataIn);

}  // namespace veltrax
