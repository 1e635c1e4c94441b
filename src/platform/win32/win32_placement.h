#pragma once

// Where the main window stands on the desktop. The settings keep its edges
// in screen coordinates, the ones SetWindowPos takes. GetWindowPlacement
// answers in workspace coordinates instead (relative to the work area of
// the window's monitor), which differ wherever a taskbar stands on the top
// or left edge: a position read that way and written back moves the window
// by the taskbar's size on every run.

#include <vector>

namespace veltrax::platform::win32 {

struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const PixelRect&) const = default;
};

// A monitor's whole area and its work area (without taskbars), in screen
// coordinates.
struct MonitorArea {
    PixelRect monitor;
    PixelRect work;
};

// A rectangle in workspace coordinates of `area`'s monitor, in screen ones.
PixelRect screenFromWorkspace(const PixelRect& rect, const MonitorArea& area);
// And back.
PixelRect workspaceFromScreen(const PixelRect& rect, const MonitorArea& area);

// Where a window of this rectangle goes so that the user can reach it: left
// where it is while a grip of its title bar (the top `captionHeight` pixels)
// shows in some monitor's work area; otherwise moved into the work area of
// the monitor nearest to it, as far in as its size allows. A desktop
// without monitors leaves it where it is.
PixelRect reachablePlace(const PixelRect& window, int captionHeight,
                         const std::vector<MonitorArea>& monitors);

// The system's side. The window (an HWND) in its normal, not minimised,
// state, in screen coordinates, whatever its state now.
PixelRect normalScreenRect(void* window);
// Moves the window (in its normal state) where the user can reach it, when
// its place is off every monitor.
void keepReachable(void* window);

}  // namespace veltrax::platform::win32
