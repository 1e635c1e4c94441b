#include "platform/win32/win32_paths.h"

#include <windows.h>

#include "platform/win32/text_encoding.h"

namespace veltrax::platform::win32 {
namespace {

constexpr const char* kUserFolderName = "Veltrax";

// %LOCALAPPDATA%\Veltrax, made (for this user alone) when missing; nothing
// when there is no such folder or it cannot be made.
std::optional<std::string> userFolder(const Environment& env) {
    const auto local = env("LOCALAPPDATA");
    if (!local) {
        return std::nullopt;
    }
    const std::string folder = *local + "\\" + kUserFolderName;
    if (!makePrivateFolder(folder)) {
        return std::nullopt;
    }
    return folder;
}

// Permissions that cannot be read (a drive without them) protect nothing.
bool othersMayRead(const SharingProbe& sharing, const std::string& path) {
    const auto found = sharing(path);
    return !found || found->othersMayRead;
}
bool othersMayChange(const SharingProbe& sharing, const std::string& path) {
    const auto found = sharing(path);
    return !found || found->othersMayChange;
}

}  // namespace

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

CanWrite fileSystemProbe() {
    return [](const std::string& path) {
        const std::wstring wide = widen(path);
        HANDLE file =
            CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
            // Created and gone again on close: the probe leaves no file behind.
            file = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        }
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        CloseHandle(file);
        return true;
    };
}

std::string logFilePath(const Environment& env, const CanWrite& canWrite,
                        const SharingProbe& sharing) {
    if (auto home = env("VELTRAX_HOME")) {
        return *home + "\\Veltrax.Log";
    }
    std::string standard = "C:\\Veltrax.Log";
    // The log holds the addresses of the user's pop-ups: nobody else reads it.
    if (canWrite(standard) && !othersMayRead(sharing, standard) &&
        !othersMayChange(sharing, standard)) {
        return standard;
    }
    if (auto folder = userFolder(env)) {
        return *folder + "\\Veltrax.Log";
    }
    return standard;
}

std::string whitelistPath(const std::string& programFolder, const Environment& env,
                          const CanWrite& canWrite, const SharingProbe& sharing) {
    if (auto home = env("VELTRAX_HOME")) {
        return *home + "\\Whitelst.txt";
    }
    std::string beside = programFolder + "\\Whitelst.txt";
    // The list is saved through a new file in its folder, renamed over the
    // old one: the folder itself must take a new file. Nobody else may
    // change it (what it spares is never closed); reading it is harmless.
    if (canWrite(programFolder + "\\Whitelst.new") && !othersMayChange(sharing, beside)) {
        return beside;
    }
    auto folder = userFolder(env);
    if (!folder) {
        return beside;
    }
    std::string moved = *folder + "\\Whitelst.txt";
    // A list shipped or kept beside the program comes along once; the
    // user's own copy is never overwritten.
    CopyFileW(widen(beside).c_str(), widen(moved).c_str(), TRUE);
    return moved;
}

}  // namespace veltrax::platform::win32
