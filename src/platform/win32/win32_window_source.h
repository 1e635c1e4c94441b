#pragma once

// The window source VELTRAX_BROWSER names on Windows: unset, the shell's
// window collection over COM (the browser's automation); "cdp:ws://..." or
// "cdp:http://...", a Chromium-based browser started with a DevTools port on
// this machine; "script:PATH", a session replayed from a file.

#include <functional>
#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/failure.h"
#include "platform/socket_watch.h"

namespace veltrax::platform::win32 {

// Whatever a source has to tell the user as a whole log line ("Veltrax - ...").
using SourceReport = std::function<void(const std::string& line)>;

// A browser source's socket is watched by `watch`, which must outlive it. The
// shell's collection tells when it cannot be created or listed, and again
// when that changes, on stderr.
platform::Result<std::unique_ptr<platform::BrowserShell>> windowSource(
    const std::string& choice, platform::SocketWatch* watch);

// The same, with the shell collection's news handed to `report` instead (the
// program writes them to its log, at level 1).
platform::Result<std::unique_ptr<platform::BrowserShell>> windowSource(const std::string& choice,
                                                                       platform::SocketWatch* watch,
                                                                       SourceReport report);

}  // namespace veltrax::platform::win32
