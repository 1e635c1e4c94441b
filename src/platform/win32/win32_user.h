#pragma once

#include <string>

namespace veltrax::platform::win32 {

// The security identifier of the user this process runs as, in its text form
// ("S-1-5-21-..."); empty when it cannot be read.
std::wstring currentUserSid();

}  // namespace veltrax::platform::win32
