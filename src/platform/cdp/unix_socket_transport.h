#pragma once

// DevTools over veltrax-browser's private socket: a Unix-domain socket in the
// user's own runtime folder, messages separated by a NUL byte as Chromium's
// --remote-debugging-pipe has them. POSIX only.

#include <string>

#include "platform/cdp/transport.h"

namespace veltrax::platform::cdp {

// Connects to the socket at `path` on every attempt. The folder must belong
// to this user and be closed to others, and the peer must run as this user.
// When veltrax-browser serves another program, the connection fails with
// kHeldByAnother and says which program that is.
TransportFactory unixSocketFactory(const std::string& path, TransportLimits limits = {});

}  // namespace veltrax::platform::cdp
