#pragma once

// VELTRAX_BROWSER names where the browser's windows come from: nothing for
// the platform's own source, "cdp:ws://..." or "cdp:http://..." for a
// browser's DevTools, "extension" for the browsers that reach Veltrax through
// its extension alone, "script:PATH" for a session replayed from a file.
// Every platform reads it the same way; only the default differs.

#include <string>

#include "platform/failure.h"

namespace veltrax::platform {

enum class SourceKind { PlatformDefault, DevTools, Extension, Script, Unknown };

struct SourceChoice {
    SourceKind kind = SourceKind::Unknown;
    // The script's path; empty for the other kinds.
    std::string path;
};

inline SourceChoice parseSourceChoice(const std::string& choice) {
    if (choice.empty()) {
        return {SourceKind::PlatformDefault, {}};
    }
    if (choice.rfind("cdp:", 0) == 0) {
        return {SourceKind::DevTools, {}};
    }
    if (choice == "extension") {
        return {SourceKind::Extension, {}};
    }
    if (choice.rfind("script:", 0) == 0) {
        return {SourceKind::Script, choice.substr(7)};
    }
    return {SourceKind::Unknown, {}};
}

inline Failure unknownSourceFailure(const std::string& choice) {
    return {-1,
            "VELTRAX_BROWSER: unknown window source \"" + choice +
                "\" (cdp:..., script:PATH, extension)",
            "Veltrax"};
}

}  // namespace veltrax::platform
