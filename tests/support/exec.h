#pragma once

// Runs a program in place of a test's forked child: the child ends with 127
// when it cannot be run.

#include <unistd.h>

#include <string>
#include <vector>

namespace veltrax::test {

// The program's own name comes first in `arguments`; `search` looks it up on PATH.
[[noreturn]] inline void execProgram(const std::string& program, std::vector<std::string> arguments,
                                     bool search = false) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (search) {
        ::execvp(program.c_str(), argv.data());
    } else {
        ::execv(program.c_str(), argv.data());
    }
    ::_exit(127);
}

}  // namespace veltrax::test
