#pragma once

// What the benchmarks report of their samples.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace veltrax::bench {

inline double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The sample at quantile q (0 to 1) of the sorted samples; -1 when there are none.
inline double percentile(std::vector<double> samples, double q) {
    if (samples.empty()) {
        return -1;
    }
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
}

}  // namespace veltrax::bench
