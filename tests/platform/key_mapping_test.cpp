#include "platform/x11/key_mapping.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace veltrax::platform::x11 {
namespace {

TEST(KeyMappingTest, ModifiersMapToTheirLeftAndRightCodes) {
    EXPECT_EQ(virtualKeyFor(XK_Shift_L), 0xA0U);
    EXPECT_EQ(virtualKeyFor(XK_Shift_R), 0xA1U);
    EXPECT_EQ(virtualKeyFor(XK_Control_L), 0xA2U);
    EXPECT_EQ(virtualKeyFor(XK_Control_R), 0xA3U);
    EXPECT_EQ(virtualKeyFor(XK_Tab), 0x09U);
    EXPECT_EQ(virtualKeyFor(XK_ISO_Left_Tab), 0x09U);  // Shift+Tab
    EXPECT_EQ(virtualKeyFor(XK_Escape), 0x1BU);
}

TEST(KeyMappingTest, LettersDigitsAndFunctionKeys) {
    EXPECT_EQ(virtualKeyFor(XK_a), 0x41U);
    EXPECT_EQ(virtualKeyFor(XK_Z), 0x5AU);
    EXPECT_EQ(virtualKeyFor(XK_0), 0x30U);
    EXPECT_EQ(virtualKeyFor(XK_F1), 0x70U);
    EXPECT_EQ(virtualKeyFor(XK_F12), 0x7BU);
    EXPECT_EQ(virtualKeyFor(XK_KP_5), 0x65U);
    EXPECT_EQ(virtualKeyFor(XK_VoidSymbol), 0U);
    EXPECT_EQ(virtualKeyFor(0), 0U);
}

TEST(KeyMappingTest, AltIsDownWhileAnyAltKeyIsHeld) {
    AltState alt;
    alt.seed(0);
    EXPECT_FALSE(alt.down());
    alt.press(XK_Alt_L);
    alt.press(XK_Alt_R);
    alt.release(XK_Alt_L);
    EXPECT_TRUE(alt.down());
    alt.press(XK_Tab);
    alt.release(XK_Alt_R);
    EXPECT_FALSE(alt.down());
    // A release whose press came before the program started does not go below zero.
    alt.release(XK_Alt_L);
    alt.press(XK_Meta_L);
    EXPECT_TRUE(alt.down());

    AltState seeded;
    seeded.seed(1);
    EXPECT_TRUE(seeded.down());
    seeded.release(XK_Alt_L);
    EXPECT_FALSE(seeded.down());
}

}  // namespace
}  // namespace veltrax::platform::x11
