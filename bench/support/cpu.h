#pragma once

// CPU time of processes, as the benchmarks weigh what sits idle.

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace veltrax::bench {

// The calling thread's CPU time, in ms.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Every process's parent and CPU time (user and system, in clock ticks).
struct ProcessTable {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> ticks;

    static ProcessTable read() {
        ProcessTable table;
        DIR* proc = opendir("/proc");
        while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) {
                continue;
            }
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')');
            if (close == std::string::npos || close + 2 > text.size()) {
                continue;
            }
            std::istringstream rest(text.substr(close + 2));
            std::vector<std::string> fields;
            for (std::string field; rest >> field;) {
                fields.push_back(field);
            }
            if (fields.size() > 13) {
                table.parent[pid] = static_cast<pid_t>(std::stol(fields[1]));
                table.ticks[pid] = std::stol(fields[11]) + std::stol(fields[12]);
            }
        }
        if (proc != nullptr) {
            closedir(proc);
        }
        return table;
    }

    // The CPU time of `root` and all its descendants but those under `except`.
    long tree(pid_t root, const std::set<pid_t>& except = {}) const {
        long sum = 0;
        for (const auto& [pid, t] : ticks) {
            for (pid_t p = pid; p > 1; p = parent.count(p) != 0 ? parent.at(p) : 0) {
                if (except.count(p) != 0) {
                    break;
                }
                if (p == root) {
                    sum += t;
                    break;
                }
            }
        }
        return sum;
    }
};

// Clock ticks as a share of one core over `ms`, in per cent.
inline double corePercent(long ticks, double ms) {
    return 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
           (ms / 1000.0);
}

}  // namespace veltrax::bench
