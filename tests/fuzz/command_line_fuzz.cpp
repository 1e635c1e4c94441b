// Feeds arbitrary text to the command-line parser as the program's arguments.
// Whatever it is, the log switches come out in range: a level from 0 to 5, and
// logging on exactly when "/LOG=1" appears in some letter case, at level 1 or
// more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/main_window.h"
#include "support/shell_world.h"

namespace {

std::string asciiUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

veltrax::test::ShellWorld& world() {
    static veltrax::test::ShellWorld shell;
    // Any argument of two characters or more logs itself: keep the log from growing.
    shell.logPath = "/dev/null";
    return shell;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& shell = world();
    shell.state.log = {};
    shell.runtime.arguments.assign(reinterpret_cast<const char*>(data), size);
    veltrax::parseCommand(shell.program);
    shell.runtime.boxes.clear();

    const auto& switches = shell.state.log;
    const bool asked = asciiUpper(shell.runtime.arguments).find("/LOG=1") != std::string::npos;
    if (switches.LogLevel < 0 || switches.LogLevel > 5 || switches.LogOn != asked ||
        (switches.LogOn && switches.LogLevel < 1)) {
        __builtin_trap();
    }
    return 0;
}
