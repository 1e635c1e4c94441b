/*
 * Probes an X display by opening a connection, closing it at once, and reporting whether opening
 * worked.
 */
#include "platform/x11/display_check.h"

#include <X11/Xlib.h>

namespace veltrax::platform::x11 {

bool canOpenDisplay(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

}  // namespace veltrax::platform::x11
