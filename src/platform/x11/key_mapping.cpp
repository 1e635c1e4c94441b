/*
 * Translates X keysyms into virtual-key codes: contiguous keysym runs map by offset arithmetic,
 * the other supported keys by a linear search of a fixed table, and unknown keys yield zero.
 */
#include "platform/x11/key_mapping.h"

#include <X11/keysym.h>

namespace veltrax::platform::x11 {
namespace {

// The keys outside the runs of letters, digits, function keys and keypad
// digits (virtualKeyFor), each with its virtual-key code.
struct Mapped {
    unsigned long keysym;
    std::uint32_t virtualKey;
};
// Some keysyms share a code (ISO_Level3_Shift with right Alt, ISO_Left_Tab with Tab, keypad Enter
// with Return), so mapping back is not unique.
constexpr Mapped kKeys[] = {
    {XK_Shift_L, 0xA0},
    {XK_Shift_R, 0xA1},
    {XK_Control_L, 0xA2},
    {XK_Control_R, 0xA3},
    {XK_Alt_L, 0xA4},
    {XK_Alt_R, 0xA5},
    {XK_ISO_Level3_Shift, 0xA5},
    {XK_Super_L, 0x5B},
    {XK_Super_R, 0x5C},
    {XK_Menu, 0x5D},
    {XK_BackSpace, 0x08},
    {XK_Tab, 0x09},
    {XK_ISO_Left_Tab, 0x09},
    {XK_Return, 0x0D},
    {XK_KP_Enter, 0x0D},
    {XK_Pause, 0x13},
    {XK_Caps_Lock, 0x14},
    {XK_Escape, 0x1B},
    {XK_space, 0x20},
    {XK_Prior, 0x21},
    {XK_Next, 0x22},
    {XK_End, 0x23},
    {XK_Home, 0x24},
    {XK_Left, 0x25},
    {XK_Up, 0x26},
    {XK_Right, 0x27},
    {XK_Down, 0x28},
    {XK_Print, 0x2C},
    {XK_Insert, 0x2D},
    {XK_Delete, 0x2E},
    {XK_KP_Multiply, 0x6A},
    {XK_KP_Add, 0x6B},
    {XK_KP_Subtract, 0x6D},
    {XK_KP_Decimal, 0x6E},
    {XK_KP_Divide, 0x6F},
    {XK_Num_Lock, 0x90},
    {XK_Scroll_Lock, 0x91},
    {XK_semicolon, 0xBA},
    {XK_equal, 0xBB},
    {XK_comma, 0xBC},
    {XK_minus, 0xBD},
    {XK_period, 0xBE},
    {XK_slash, 0xBF},
    {XK_grave, 0xC0},
    {XK_bracketleft, 0xDB},
    {XK_backslash, 0xDC},
    {XK_bracketright, 0xDD},
    {XK_apostrophe, 0xDE},
};

}  // namespace

std::uint32_t virtualKeyFor(unsigned long keysym) {
    // Lower- and upper-case letters give the same code; XK_c gives 0x41 + 2 = 0x43.
    if (keysym >= XK_a && keysym <= XK_z) {
        return static_cast<std::uint32_t>(0x41 + (keysym - XK_a));
    }
    if (keysym >= XK_A && keysym <= XK_Z) {
        return static_cast<std::uint32_t>(0x41 + (keysym - XK_A));
    }
    if (keysym >= XK_0 && keysym <= XK_9) {
        return static_cast<std::uint32_t>(0x30 + (keysym - XK_0));
    }
    // F1 gives 0x70, so F24 gives 0x70 + 23 = 0x87.
    if (keysym >= XK_F1 && keysym <= XK_F24) {
        return static_cast<std::uint32_t>(0x70 + (keysym - XK_F1));
    }
    // The table has no keypad digits; KP_5 gives 0x65.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
        return static_cast<std::uint32_t>(0x60 + (keysym - XK_KP_0));
    }
    for (const auto& key : kKeys) {
        if (key.keysym == keysym) {
            return key.virtualKey;
        }
    }
    // Zero means no mapping, which includes both Meta keys.
    return 0;
}

bool isAltKey(unsigned long keysym) {
    // Meta keys count as Alt here although virtualKeyFor returns zero for them.
    return keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L || keysym == XK_Meta_R;
}

}  // namespace veltrax::platform::x11
