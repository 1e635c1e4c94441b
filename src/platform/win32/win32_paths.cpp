#include "platform/win32/win32_paths.h"

#include <windows.h>

#include "platform/win32/text_encoding.h"

namespace veltrax::platform::win32 {

Environment processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const std::wstring wide = widen(name);
        const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
        if (size <= 1) {
            return std::nullopt;
        }
        std::wstring value(size, L'\0');
        value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
        return narrow(value);
    };
}

std::string logFilePath(const Environment& env) {
    if (auto home = env("VELTRAX_HOME")) {
        return *home + "\\Veltrax.Log";
    }
    return "C:\\Veltrax.Log";
}

std::string whitelistPath(const std::string& programFolder, const Environment& env) {
    if (auto home = env("VELTRAX_HOME")) {
        return *home + "\\Whitelst.txt";
    }
    return programFolder + "\\Whitelst.txt";
}

}  // namespace veltrax::platform::win32
