#include "tools/bridge/bridge_program.h"

#include <cstdio>
#include <exception>

#include "tools/bridge/bridge_relay.h"
#include "tools/bridge/host_manifest.h"

namespace veltrax::bridge {

void say(const std::string& line) {
    std::fprintf(stderr, "veltrax-bridge: %s\n", line.c_str());
    std::fflush(stderr);
}

int runBridge(const std::vector<std::string>& arguments, const char* help,
              const std::function<std::optional<int>(const std::vector<std::string>&)>& own,
              const std::function<int(const std::string& origin)>& relay) {
    if (!arguments.empty()) {
        if (arguments[0] == "--help" || arguments[0] == "-h") {
            std::fputs(help, stdout);
            return 0;
        }
        if (arguments[0] == "--version") {
            std::printf("veltrax-bridge %s\n", VELTRAX_VERSION);
            return 0;
        }
        // For an installation: the manifest naming a bridge at PATH.
        if (arguments[0] == "--host-manifest" && arguments.size() == 3 &&
            (arguments[1] == "chromium" || arguments[1] == "firefox")) {
            const auto kind =
                arguments[1] == "chromium" ? ManifestKind::Chromium : ManifestKind::Firefox;
            std::fputs(hostManifest(kind, arguments[2]).c_str(), stdout);
            return 0;
        }
        if (own) {
            if (const auto status = own(arguments)) {
                return *status;
            }
        }
    }
    const auto origin = callerOrigin(arguments);
    if (!origin) {
        say("not started by Veltrax's extension; refusing to run (see --help)");
        return 2;
    }
    try {
        return relay(*origin);
    } catch (const std::exception& error) {
        say(error.what());
        return 1;
    }
}

}  // namespace veltrax::bridge
