#pragma once

// The native-messaging host manifests that tell each browser where the
// bridge is, and where a user's own browsers look for them.

#include <string>
#include <vector>

namespace veltrax::bridge {

enum class ManifestKind { Chromium, Firefox };

// The manifest's text for a bridge at `bridgePath` (absolute).
std::string hostManifest(ManifestKind kind, const std::string& bridgePath);

struct ManifestPlace {
    std::string browser;  // for the user: "Chromium", "Firefox", ...
    ManifestKind kind;
    std::string folder;
};

// Where each browser reads a user's own manifests on a Linux desktop, from
// $HOME and $XDG_CONFIG_HOME (default $HOME/.config).
std::vector<ManifestPlace> userManifestPlaces(const std::string& home,
                                              const std::string& configHome);

// The manifest's file name in each of those folders.
std::string manifestFileName();

}  // namespace veltrax::bridge
