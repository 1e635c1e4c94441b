// Where the main window stands: workspace and screen coordinates, and a place
// off every monitor brought back where the user can reach it.
#include "platform/win32/win32_placement.h"

#include <gtest/gtest.h>

namespace veltrax::platform::win32 {
namespace {

// A 1920 x 1080 monitor with a 40-pixel taskbar on its top edge, and a
// second one to its right with the taskbar on the left.
const MonitorArea kTopBar = {{0, 0, 1920, 1080}, {0, 40, 1920, 1080}};
const MonitorArea kLeftBar = {{1920, 0, 3200, 1024}, {1980, 0, 3200, 1024}};

TEST(Win32PlacementTest, WorkspaceCoordinatesAreOffsetByTheTaskbar) {
    const PixelRect workspace = {100, 160, 660, 600};
    const PixelRect screen = screenFromWorkspace(workspace, kTopBar);
    EXPECT_EQ(screen, (PixelRect{100, 200, 660, 640}));
    EXPECT_EQ(workspaceFromScreen(screen, kTopBar), workspace);
    EXPECT_EQ(screenFromWorkspace({0, 0, 10, 10}, kLeftBar), (PixelRect{60, 0, 70, 10}));
    // Saved and restored in one system, a place survives any number of runs.
    PixelRect place = screen;
    for (int run = 0; run < 5; ++run) {
        place = screenFromWorkspace(workspaceFromScreen(place, kTopBar), kTopBar);
    }
    EXPECT_EQ(place, screen);
}

TEST(Win32PlacementTest, AReachableWindowStaysWhereItIs) {
    const std::vector<MonitorArea> desktop = {kTopBar, kLeftBar};
    for (const PixelRect window : {PixelRect{100, 200, 660, 640}, PixelRect{2500, 500, 3060, 940},
                                   // partly off screen, its title bar's grip showing
                                   PixelRect{-500, 40, 60, 480}, PixelRect{1880, 600, 2440, 1040},
                                   PixelRect{3168, 40, 3728, 480}}) {
        EXPECT_EQ(reachablePlace(window, 22, desktop), window);
    }
}

TEST(Win32PlacementTest, APlaceOffEveryMonitorComesBackOntoTheNearest) {
    const std::vector<MonitorArea> desktop = {kTopBar, kLeftBar};
    // Far right of the second monitor (unplugged since).
    EXPECT_EQ(reachablePlace({30000, 300, 30560, 740}, 22, desktop),
              (PixelRect{2640, 300, 3200, 740}));
    // Title bar under the top taskbar, or above the screen.
    EXPECT_EQ(reachablePlace({100, 10, 660, 450}, 22, desktop), (PixelRect{100, 40, 660, 480}));
    EXPECT_EQ(reachablePlace({100, -2000, 660, -1560}, 22, desktop),
              (PixelRect{100, 40, 660, 480}));
    // Under the taskbar of the second monitor: 31 pixels of grip are too few.
    EXPECT_EQ(reachablePlace({1420, 500, 1980 + 31, 940}, 22, {kLeftBar}),
              (PixelRect{1980, 500, 2571, 940}));
    // Larger than the work area: its top left corner inside.
    EXPECT_EQ(reachablePlace({-5000, -5000, -1000, -3000}, 22, desktop),
              (PixelRect{0, 40, 4000, 2040}));
    EXPECT_EQ(reachablePlace({-5000, 0, -4000, 100}, 22, {}), (PixelRect{-5000, 0, -4000, 100}));
}

}  // namespace
}  // namespace veltrax::platform::win32
