#include "platform/xdg/xdg_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace veltrax::platform::xdg {
namespace {

std::string home(const Environment& env) {
    if (auto value = env("HOME")) {
        return *value;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/tmp";
}

// XDG folders must be absolute; a relative value is ignored.
std::string baseFolder(const Environment& env, const std::string& variable,
                       const std::string& fallback) {
    if (auto value = env(variable); value && value->front() == '/') {
        return *value;
    }
    return home(env) + "/" + fallback;
}

std::string veltraxFolder(const Environment& env, const std::string& variable,
                          const std::string& fallback) {
    if (auto own = env("VELTRAX_HOME")) {
        return *own;
    }
    return baseFolder(env, variable, fallback) + "/veltrax";
}

}  // namespace

Environment processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr || *value == '\0') {
            return std::nullopt;
        }
        return std::string(value);
    };
}

std::string stateFolder(const Environment& env) {
    return veltraxFolder(env, "XDG_STATE_HOME", ".local/state");
}

std::string configFolder(const Environment& env) {
    return veltraxFolder(env, "XDG_CONFIG_HOME", ".config");
}

std::string dataFolder(const Environment& env) {
    return veltraxFolder(env, "XDG_DATA_HOME", ".local/share");
}

std::string desktopConfigHome(const Environment& env) {
    return baseFolder(env, "XDG_CONFIG_HOME", ".config");
}

std::string logFilePath(const Environment& env) {
    return stateFolder(env) + "/Veltrax.Log";
}

std::string runtimeFolder(const Environment& env) {
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && runtime->front() == '/') {
        return *runtime + "/veltrax";
    }
    return "/tmp/veltrax-" + std::to_string(::getuid());
}

std::string browserSocketPath(const Environment& env) {
    return runtimeFolder(env) + "/browser.sock";
}

Result<std::string> browserSocket(const Environment& env) {
    return browserSocketPath(env);
}

Result<void> userFolders(const Environment&) {
    return {};
}

}  // namespace veltrax::platform::xdg
