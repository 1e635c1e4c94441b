/*
 * Looks for a runnable Chromium-family browser. VELTRAX_CHROME and then VELTRAX_CHROMIUM override
 * the search; the first one set to a non-empty value decides alone, so a bad value yields an error
 * message rather than a fallback. Otherwise each name in kBrowserNames is looked up on PATH in
 * order, and the result carries either a path or a message for the user.
 */
#include "tools/browser/browser_finder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace veltrax::browser {
namespace {

// True for a regular file, with stat following links, that access allows this process to execute.
bool runnable(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program `name` in the first folder of `search` that has it; "" when none does.
std::string onPath(const std::string& name, const std::string& search) {
    std::size_t start = 0;
    // Using "<=" keeps the last segment. For "/usr/bin:/bin" it yields "/usr/bin" (end 8), then
    // "/bin" (start 9, end 13), and then start 14 stops the loop. Empty segments are skipped.
    while (start <= search.size()) {
        const auto end = std::min(search.find(':', start), search.size());
        std::string candidate = search.substr(start, end - start);
        if (!candidate.empty()) {
            candidate.append("/").append(name);
            if (runnable(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

FoundBrowser findBrowser(const Getenv& env) {
    // An unset PATH falls back to "/usr/bin:/bin".
    const std::string search = env("PATH").value_or("/usr/bin:/bin");
    for (const char* variable : {"VELTRAX_CHROME", "VELTRAX_CHROMIUM"}) {
        const auto chosen = env(variable);
        if (!chosen || chosen->empty()) {
            continue;
        }
        // A value without a slash is a name looked up on PATH; a value with one is checked as
        // given.
        const std::string path = chosen->find('/') == std::string::npos
                                     ? onPath(*chosen, search)
                                     : (runnable(*chosen) ? *chosen : std::string());
        if (!path.empty()) {
            return {path, {}};
        }
        return {{},
                std::string(variable) + "=" + *chosen +
                    " names no program that can be run; set it to the path of a "
                    "Chromium-family browser."};
    }
    for (const auto& name : kBrowserNames) {
        if (auto path = onPath(name, search); !path.empty()) {
            return {path, {}};
        }
    }
    return {{},
            "No Chromium-family browser was found (chromium, chromium-browser, google-chrome, "
            "google-chrome-stable, microsoft-edge or brave-browser): install one, on Debian with "
            "\"sudo apt install chromium\", or set VELTRAX_CHROME to the path of yours."};
}

}  // namespace veltrax::browser
