/*
 * Produces what the program prints before any window exists. infoRequest picks help or version
 * from the arguments, and the other functions return the fixed texts for help, the version, a
 * missing desktop session and a second start.
 */
#include "shell/command_line.h"

#include "shell/version.h"

namespace veltrax {

InfoRequest infoRequest(const std::vector<std::string>& arguments) {
    // Help is searched across all arguments first, so it wins over --version wherever each stands;
    // {"--version", "-h"} gives Help.
    for (const auto& argument : arguments) {
        // Matching is exact and case-sensitive.
        if (argument == "--help" || argument == "-h") {
            return InfoRequest::Help;
        }
    }
    for (const auto& argument : arguments) {
        if (argument == "--version") {
            return InfoRequest::Version;
        }
    }
    return InfoRequest::None;
}

std::string helpText() {
    return "Usage: veltrax [/LOG=1] [/LOGLEVEL=1..5]\n"
           "Closes unwanted pop-up windows of the browser that veltrax-browser starts.\n"
           "\n"
           "  /LOG=1          write the activity log (error records are always written)\n"
           "  /LOGLEVEL=N     how much it holds, 1 (least) to 5 (every step)\n"
           "  --help          show this text and end\n"
           "  --version       show the version and end\n"
           "\n"
           "Switches may be typed in any letter case.\n"
           "\n"
           "Environment:\n"
           "  VELTRAX_HOME     one folder for the settings, whitelist, log and browser profile\n"
           "  VELTRAX_BROWSER  the window source: cdp:ws://..., cdp:http://..., script:PATH\n"
           "  QT_QPA_PLATFORM  offscreen runs it without a desktop session\n"
           "\n"
           "Only one copy runs per profile: starting another brings its window forward.\n";
}

std::string versionText(const std::string& programName) {
    return programName + " " + std::string(kVersion) + "\n";
}

// why goes inside the parentheses as given; an empty why leaves empty parentheses.
std::string noDesktopText(const std::string& why) {
    return "veltrax needs a desktop session (" + why +
           "); to run it without one, start it with QT_QPA_PLATFORM=offscreen, as "
           "\"bash scripts/run.sh\" does.\n";
}

std::string alreadyRunningText() {
    return "Veltrax is already running for this profile; its window was brought forward.\n";
}

}  // namespace veltrax
