#pragma once

// Unix sockets in the user's private runtime folder, for Veltrax and its
// bridges: a folder only its owner can enter, and the account at the other
// end checked from the kernel's own record of it (SO_PEERCRED).

#include <string>

#include "platform/failure.h"

namespace veltrax::platform::extension {

// Failure numbers a caller tells apart.
inline constexpr long kNobodyThere = 1;    // nothing listens (yet): try again later
inline constexpr long kAlreadyServed = 2;  // another process serves the socket

// Where Veltrax serves its browsers' bridges: in the user's private runtime folder.
std::string bridgeSocketPath();

// Connects (without waiting) to the socket at `path` when its folder is
// private and the process serving it runs as this user. The descriptor is
// non-blocking and closed on exec.
Result<int> connectPrivate(const std::string& path);

// Listens at `path` (non-blocking, closed on exec) in a folder made, or
// checked, for this user alone, replacing a socket file that nobody serves
// any more; fails with kAlreadyServed when someone does.
Result<int> listenPrivate(const std::string& path);

}  // namespace veltrax::platform::extension
