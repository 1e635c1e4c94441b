#pragma once

// Whether a file of the user's is the user's alone. On a shared computer
// another account must neither read the log (the addresses of the user's
// pop-ups) nor change the whitelist, and a file at the root of a drive or in
// a folder under it (C:\Tools) typically lets every account do both.

#include <functional>
#include <optional>
#include <string>

namespace veltrax::platform::win32 {

// Who besides this user and the system's own accounts (SYSTEM, the
// administrators, the installer service) may get at a file.
struct FileSharing {
    bool othersMayRead = false;
    // Write or append to it, delete, rename or replace it, or change who may.
    bool othersMayChange = false;
};

// How the file at `path` is shared: by its own permissions and owner when it
// exists, by those a new file there would take from its folder when it does
// not, and by who may add, remove or rename files in that folder. Nothing
// when the permissions cannot be read.
using SharingProbe = std::function<std::optional<FileSharing>(const std::string& path)>;

SharingProbe securityProbe();

// Makes the folder (and no more) readable and writable by this user and the
// system's own accounts only, the files made in it too; true when it exists
// afterwards.
bool makePrivateFolder(const std::string& path);

}  // namespace veltrax::platform::win32
