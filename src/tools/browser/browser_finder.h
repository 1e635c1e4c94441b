#pragma once

// Which Chromium-family browser veltrax-browser starts.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltrax::browser {

// The names looked for on PATH, in this order: Chromium first (what Debian
// ships and what Veltrax is tested with), then Google Chrome, Microsoft Edge
// and Brave.
inline const std::vector<std::string> kBrowserNames = {"chromium",       "chromium-browser",
                                                       "google-chrome",  "google-chrome-stable",
                                                       "microsoft-edge", "brave-browser"};

struct FoundBrowser {
    std::string path;   // empty when none was found
    std::string error;  // one sentence for the user when none was found
};

using Getenv = std::function<std::optional<std::string>(const std::string&)>;

// VELTRAX_CHROME (or its older name VELTRAX_CHROMIUM) when set, else the
// first of kBrowserNames on PATH.
FoundBrowser findBrowser(const Getenv& env);

}  // namespace veltrax::browser
