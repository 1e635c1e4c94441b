#include "platform/xdg/xdg_paths.h"

#include <pwd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace veltrax::platform::xdg {
namespace {

std::string home(const Environment& env) {
    if (auto value = env("HOME"); value && value->front() == '/') {
        return *value;
    }
    throw Error(ENOENT,
                "there is no home folder: HOME is not set to a full path and the user database "
                "names none. Veltrax keeps its settings, log and autostart entry in no folder "
                "that other users share; set HOME to a folder of your own.",
                "Veltrax");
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
        if (value != nullptr && *value != '\0') {
            return std::string(value);
        }
        if (name == "HOME") {
            if (const passwd* entry = getpwuid(geteuid());
                entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
                return std::string(entry->pw_dir);
            }
        }
        return std::nullopt;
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
    // Not /tmp: any account may make a folder there first and keep it.
    return stateFolder(env) + "/run";
}

std::string browserSocketPath(const Environment& env) {
    return runtimeFolder(env) + "/browser.sock";
}

Result<std::string> browserSocket(const Environment& env) {
    std::string path;
    try {
        path = browserSocketPath(env);
    } catch (const Error& error) {
        return error.failure();
    }
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return Failure{ENAMETOOLONG,
                       "the browser's socket would be " + path +
                           ", too long for a socket (at most " +
                           std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) +
                           " bytes); set XDG_RUNTIME_DIR to a shorter folder of your own.",
                       "Veltrax"};
    }
    return path;
}

Result<void> userFolders(const Environment& env) {
    try {
        stateFolder(env);
        configFolder(env);
        dataFolder(env);
        desktopConfigHome(env);
        runtimeFolder(env);
    } catch (const Error& error) {
        return error.failure();
    }
    return {};
}

}  // namespace veltrax::platform::xdg
