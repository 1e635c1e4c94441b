/*
 * Keeps the main window where the user can reach it, and converts rectangles between screen and
 * workspace coordinates. reachablePlace only computes: it tests whether a strip of the title bar
 * overlaps enough of some work area, and otherwise shifts the window into the nearest monitor's
 * work area. normalScreenRect and keepReachable are the Win32 side. They read the window's normal
 * rectangle in screen coordinates, whether the window is shown or minimised, pass it to
 * reachablePlace, and write any new place back: through SetWindowPos when the window is shown, or
 * through SetWindowPlacement in workspace coordinates when it is minimised.
 */
#include "platform/win32/win32_placement.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace veltrax::platform::win32 {
namespace {

// How much of the title bar must show for the user to take hold of it.
constexpr int kGripWidth = 32;
constexpr int kGripHeight = 8;

PixelRect fromRect(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

RECT toRect(const PixelRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

PixelRect offset(const PixelRect& r, int dx, int dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Squared distance between two rectangles; 0 when they touch or overlap.
long long distance(const PixelRect& a, const PixelRect& b) {
    // The gap along each axis, zero where the ranges overlap. A window from x 2000 to 2500 and a
    // work area from 0 to 1920 give dx 80; with dy 0 the result is 6400.
    const long long dx = std::max({0, b.left - a.right, a.left - b.right});
    const long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
    return dx * dx + dy * dy;
}

// clampInto(1800, 400, 0, 1920) gives 1520, the last left edge that keeps 400 pixels inside. A
// window 2000 wide gives min(1800, -80) = -80, then max(0, -80) = 0.
int clampInto(int start, int length, int low, int high) {
    // A window wider than the area keeps its left (top) edge in it.
    return std::max(low, std::min(start, high - length));
}

// EnumDisplayMonitors calls this for each monitor, with the vector passed in LPARAM. A monitor
// whose info cannot be read is skipped, and TRUE keeps the enumeration going.
BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM found) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info) != 0) {
        reinterpret_cast<std::vector<MonitorArea>*>(found)->push_back(  // NOLINT
            {fromRect(info.rcMonitor), fromRect(info.rcWork)});
    }
    return TRUE;
}

std::vector<MonitorArea> monitors() {
    // May come back empty; reachablePlace then leaves the window where it is.
    std::vector<MonitorArea> all;
    EnumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&all));
    return all;
}

// The monitor whose workspace a window's placement is given in.
MonitorArea monitorOf(HWND window) {
    // Zeroed, so a failed GetMonitorInfoW gives equal empty rectangles and the conversions shift
    // by nothing.
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return {fromRect(info.rcMonitor), fromRect(info.rcWork)};
}

}  // namespace

PixelRect screenFromWorkspace(const PixelRect& rect, const MonitorArea& area) {
    // A 40-pixel taskbar along the top of a monitor at 0,0 makes work.top 40, so a workspace top
    // of 0 becomes a screen top of 40.
    return offset(rect, area.work.left - area.monitor.left, area.work.top - area.monitor.top);
}

PixelRect workspaceFromScreen(const PixelRect& rect, const MonitorArea& area) {
    return offset(rect, area.monitor.left - area.work.left, area.monitor.top - area.work.top);
}

PixelRect reachablePlace(const PixelRect& window, int captionHeight,
                         const std::vector<MonitorArea>& monitors) {
    if (monitors.empty()) {
        return window;
    }
    // The grip is at least one pixel high, even for a caption height of zero or less.
    const PixelRect grip = {window.left, window.top, window.right,
                            window.top + std::max(1, captionHeight)};
    for (const auto& area : monitors) {
        // The overlap of the grip with this work area. It is negative when they are apart, which
        // fails the test below.
        const int width =
            std::min(grip.right, area.work.right) - std::max(grip.left, area.work.left);
        const int height =
            std::min(grip.bottom, area.work.bottom) - std::max(grip.top, area.work.top);
        // A grip smaller than the minimum needs only its whole size in view: a window 20 pixels
        // wide needs 20, not kGripWidth.
        if (width >= std::min(kGripWidth, grip.width()) &&
            height >= std::min(kGripHeight, grip.height())) {
            return window;
        }
    }
    // Only a strictly smaller distance replaces the choice, so a tie keeps the earlier monitor.
    const MonitorArea* nearest = &monitors.front();
    long long best = std::numeric_limits<long long>::max();
    for (const auto& area : monitors) {
        const long long d = distance(window, area.work);
        if (d < best) {
            best = d;
            nearest = &area;
        }
    }
    const PixelRect& work = nearest->work;
    // Only the position changes; the width and height stay as they were.
    const int left = clampInto(window.left, window.width(), work.left, work.right);
    const int top = clampInto(window.top, window.height(), work.top, work.bottom);
    return offset(window, left - window.left, top - window.top);
}

PixelRect normalScreenRect(void* window) {
    const auto hwnd = static_cast<HWND>(window);
    // Not minimised: the window's current rectangle is its normal one, already in screen
    // coordinates.
    if (IsIconic(hwnd) == 0) {
        RECT rect{};
        GetWindowRect(hwnd, &rect);
        return fromRect(rect);
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(hwnd, &placement);
    const PixelRect normal = fromRect(placement.rcNormalPosition);
    // A tool window's placement is in screen coordinates already.
    if ((GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) {
        return normal;
    }
    return screenFromWorkspace(normal, monitorOf(hwnd));
}

void keepReachable(void* window) {
    const auto hwnd = static_cast<HWND>(window);
    const PixelRect now = normalScreenRect(window);
    const PixelRect place = reachablePlace(now, GetSystemMetrics(SM_CYCAPTION), monitors());
    // A window that is already reachable is not touched.
    if (place == now) {
        return;
    }
    if (IsIconic(hwnd) == 0) {
        SetWindowPos(hwnd, nullptr, place.left, place.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(hwnd, &placement);
    const bool tool = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    // Converted back to workspace coordinates unless it is a tool window, the reverse of
    // normalScreenRect.
    placement.rcNormalPosition = toRect(tool ? place : workspaceFromScreen(place, monitorOf(hwnd)));
    // No WPF_ options read from the old placement are passed back with the new position.
    placement.flags = 0;
    // Only the place changes: a hidden window stays hidden, a minimised one minimised.
    placement.showCmd = IsWindowVisible(hwnd) != 0 ? SW_SHOWMINNOACTIVE : SW_HIDE;
    SetWindowPlacement(hwnd, &placement);
}

}  // namespace veltrax::platform::win32
