#pragma once

// CPU time of processes, as the benchmarks weigh what sits idle.

#include <time.h>
#include <unistd.h>

#include "support/processes.h"

namespace veltrax::bench {

// The calling thread's CPU time, in ms.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

using test::ProcessTable;

// Clock ticks as a share of one core over `ms`, in per cent.
inline double corePercent(long ticks, double ms) {
    return 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
           (ms / 1000.0);
}

}  // namespace veltrax::bench
