#pragma once

// Milliseconds on the steady clock, for adapters that time what they wait for.

#include <chrono>
#include <cstdint>

namespace veltrax::platform {

inline std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace veltrax::platform
