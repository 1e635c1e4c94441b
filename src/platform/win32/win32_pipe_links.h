#pragma once

#include <memory>
#include <string>

#include "platform/extension/bridge_links.h"
#include "platform/win32/win32_private_pipe.h"

namespace veltrax::platform::win32 {

// The bridges' links on Windows: instances of the private named pipe `name`
// served with overlapped I/O, whose completions the message loop hears of
// through a Win32EventWatch; the other end of each is checked by `check`
// (the account of the process that connected, unless a test says otherwise).
// Create it on the thread whose loop runs the program.
std::unique_ptr<extension::BridgeLinks> pipeBridgeLinks(std::wstring name,
                                                        PipePeerCheck check = {});

}  // namespace veltrax::platform::win32
