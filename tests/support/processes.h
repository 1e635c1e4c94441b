#pragma once

// The system's processes as /proc lists them: who started whom, and the CPU
// time each has used. One reading serves the tests (a program's children)
// and the benchmarks (a process tree's CPU time).

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace veltrax::test {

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

// The processes whose parent is `parent`.
inline std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& [pid, itsParent] : ProcessTable::read().parent) {
        if (itsParent == parent) {
            out.push_back(pid);
        }
    }
    return out;
}

}  // namespace veltrax::test
