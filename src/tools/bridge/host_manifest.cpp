/*
 * Builds the native-messaging host manifest as JSON text, and lists the per-user Linux folders
 * where each supported browser looks for it along with the file name to use there. The bridge's
 * installer combines the three to write one file per folder.
 */
#include "tools/bridge/host_manifest.h"

#include <nlohmann/json.hpp>

#include "platform/extension/protocol.h"

namespace veltrax::bridge {

std::string hostManifest(ManifestKind kind, const std::string& bridgePath) {
    using namespace platform::extension;
    // ordered_json keeps keys in insertion order, so the text lists name, description, path and
    // type first.
    nlohmann::ordered_json manifest = {
        {"name", kHostName},
        {"description", "Veltrax: tells Veltrax about this browser's windows"},
        {"path", bridgePath},
        {"type", "stdio"}};
    if (kind == ManifestKind::Chromium) {
        manifest["allowed_origins"] = {"chrome-extension://" + std::string(kChromiumExtensionId) +
                                       "/"};
    } else {
        manifest["allowed_extensions"] = {kFirefoxExtensionId};
    }
    return manifest.dump(2) + "\n";
}

std::vector<ManifestPlace> userManifestPlaces(const std::string& home,
                                              const std::string& configHome) {
    // An empty configHome falls back to $HOME/.config, and Firefox's folder always hangs off home
    // instead. For example, home "/home/u" gives "/home/u/.config/chromium/NativeMessagingHosts".
    const std::string config = configHome.empty() ? home + "/.config" : configHome;
    return {
        {"Chromium", ManifestKind::Chromium, config + "/chromium/NativeMessagingHosts"},
        {"Google Chrome", ManifestKind::Chromium, config + "/google-chrome/NativeMessagingHosts"},
        {"Microsoft Edge", ManifestKind::Chromium, config + "/microsoft-edge/NativeMessagingHosts"},
        {"Brave", ManifestKind::Chromium,
         config + "/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
        {"Firefox", ManifestKind::Firefox, home + "/.mozilla/native-messaging-hosts"},
    };
}

std::string manifestFileName() {
    return std::string(platform::extension::kHostName) + ".json";
}

}  // namespace veltrax::bridge
