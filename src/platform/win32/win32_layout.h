#pragma once

// Where each control of the two windows stands: positions and sizes only,
// keyed by the control's name in the inventory (shell/inventory.h), which
// holds everything else about it. Pixels of a 96 dots-per-inch screen inside
// the window's client area; the views scale them to the screen's density.

#include <array>
#include <string_view>

namespace veltrax::platform::win32::layout {

struct Placement {
    std::string_view name;
    int x;
    int y;
    int width;
    int height;
};

struct Size {
    int width;
    int height;
};

inline constexpr Size kMainClient = {560, 414};

// Controls that share a place show one at a time (lstBlockedUrls and Text2,
// behind the tabs), or one lies under the other (Label6 under SkinLabel4).
inline constexpr std::array<Placement, 18> kMain = {{
    {"Frame1", 8, 4, 544, 152},
    {"Check1", 22, 26, 190, 20},
    {"Check2", 22, 50, 190, 20},
    {"Check3", 22, 74, 190, 20},
    {"Check4", 22, 98, 190, 20},
    {"Check5", 22, 122, 190, 20},
    {"SkinLabel5", 262, 30, 72, 18},
    // A drop-down list's height includes its open list.
    {"Combo1", 340, 26, 198, 160},
    {"SkinLabel1", 262, 66, 72, 18},
    {"Text1", 340, 62, 92, 22},
    {"Toolbar1", 438, 60, 28, 26},
    // The tab strip's body holds the blocked list and the exclusion box.
    {"TabStrip1", 8, 164, 300, 222},
    {"lstBlockedUrls", 12, 190, 292, 192},
    {"Text2", 12, 190, 292, 192},
    {"SkinLabel4", 318, 168, 234, 18},
    {"Label6", 318, 168, 234, 18},
    {"lstWhiteList", 318, 188, 234, 198},
    {"StatusBar1", 0, 392, 560, 22},
}};

// Right edges of the status bar's first three panels; the fourth runs to the end.
inline constexpr std::array<int, 3> kStatusPanelEnds = {170, 340, 494};

inline constexpr Size kAboutClient = {600, 334};

inline constexpr std::array<Placement, 5> kAbout = {{
    {"Frame1", 8, 6, 584, 320},
    {"SkinLabel1", 20, 20, 560, 26},
    {"Text1", 20, 52, 560, 212},
    // The donation picture (110 by 23) with a border around it.
    {"Command2", 20, 278, 118, 31},
    {"Command1", 492, 281, 88, 26},
}};

inline constexpr Size kDonationPicture = {110, 23};

// Window positions are kept in twips (1/1440 inch), the screen works in
// pixels: both ways round to the nearest, so that a position read and
// written back lands on the same pixel.
constexpr int twipsFromPixels(int pixels, int dpi) {
    const long long scaled = static_cast<long long>(pixels) * 1440;
    const long long half = dpi / 2;
    return static_cast<int>(scaled >= 0 ? (scaled + half) / dpi : -((-scaled + half) / dpi));
}

constexpr int pixelsFromTwips(int twips, int dpi) {
    const long long scaled = static_cast<long long>(twips) * dpi;
    return static_cast<int>(scaled >= 0 ? (scaled + 720) / 1440 : -((-scaled + 720) / 1440));
}

template <std::size_t N>
constexpr const Placement* find(const std::array<Placement, N>& table, std::string_view name) {
    for (const auto& placement : table) {
        if (placement.name == name) {
            return &placement;
        }
    }
    return nullptr;
}

}  // namespace veltrax::platform::win32::layout
