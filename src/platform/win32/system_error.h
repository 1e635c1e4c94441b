#pragma once

#include "platform/failure.h"

namespace veltrax::platform::win32 {

// A system error number with the system's own description of it.
Failure systemFailure(unsigned long error);

// The system's description of an error number, without its line end.
std::string errorDescription(unsigned long error);

}  // namespace veltrax::platform::win32
