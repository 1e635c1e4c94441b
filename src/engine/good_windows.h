#pragma once

#include <string_view>

#include "engine/engine_context.h"

namespace veltrax {

// Records the handle of every open browser window in GoodhWnds, from slot 0
// upwards; slots past the last window keep what they held.
void BuildGoodhWnds(EngineContext& ctx);

// Answers every address with false.
inline bool isAllowed(std::string_view /*chkURL*/) {
    return false;
}

}  // namespace veltrax
