#pragma once

#include <string>

namespace veltrax::platform::x11 {

// Whether an X display can be reached at this name (the value of DISPLAY).
bool canOpenDisplay(const std::string& name);

}  // namespace veltrax::platform::x11
