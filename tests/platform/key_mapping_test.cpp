/*
 * Checks the X11 input helpers. virtualKeyFor turns a keysym into a key code, with 0 for anything
 * unmapped. AltState counts how many Alt-type keys are held, starting from a seeded count.
 * HeldKeys keeps the keys from press to release and derives each key's repeat time.
 * repeatIntervalMs keeps the keyboard's repeat interval only inside a plausible range.
 */
#include "platform/x11/key_mapping.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace veltrax::platform::x11 {
namespace {

TEST(KeyMappingTest, ModifiersMapToTheirLeftAndRightCodes) {
    // Each left/right pair gets two codes one apart: Shift is 0xA0 and 0xA1, Control is 0xA2 and
    // 0xA3.
    EXPECT_EQ(virtualKeyFor(XK_Shift_L), 0xA0U);
    EXPECT_EQ(virtualKeyFor(XK_Shift_R), 0xA1U);
    EXPECT_EQ(virtualKeyFor(XK_Control_L), 0xA2U);
    EXPECT_EQ(virtualKeyFor(XK_Control_R), 0xA3U);
    EXPECT_EQ(virtualKeyFor(XK_Tab), 0x09U);
    EXPECT_EQ(virtualKeyFor(XK_ISO_Left_Tab), 0x09U);  // Shift+Tab
    EXPECT_EQ(virtualKeyFor(XK_Escape), 0x1BU);
}

TEST(KeyMappingTest, LettersDigitsAndFunctionKeys) {
    // A lower-case keysym lands in the same range as upper case: 'a' gives 0x41, and 'Z' gives
    // 0x5A, 25 codes on.
    EXPECT_EQ(virtualKeyFor(XK_a), 0x41U);
    EXPECT_EQ(virtualKeyFor(XK_Z), 0x5AU);
    EXPECT_EQ(virtualKeyFor(XK_0), 0x30U);
    // F1 to F12 fill twelve codes in a row, 0x70 through 0x7B.
    EXPECT_EQ(virtualKeyFor(XK_F1), 0x70U);
    EXPECT_EQ(virtualKeyFor(XK_F12), 0x7BU);
    EXPECT_EQ(virtualKeyFor(XK_KP_5), 0x65U);
    // An unknown keysym and keysym 0 both come out as 0, the value for "no key".
    EXPECT_EQ(virtualKeyFor(XK_VoidSymbol), 0U);
    EXPECT_EQ(virtualKeyFor(0), 0U);
}

TEST(KeyMappingTest, AltIsDownWhileAnyAltKeyIsHeld) {
    AltState alt;
    // seed sets the count of Alt keys already held when watching begins. Here it is zero.
    alt.seed(0);
    EXPECT_FALSE(alt.down());
    // Two Alt presses bring the count to 2. One release leaves 1, so Alt is still down.
    alt.press(XK_Alt_L);
    alt.press(XK_Alt_R);
    alt.release(XK_Alt_L);
    EXPECT_TRUE(alt.down());
    // A key that is not Alt leaves the count alone.
    alt.press(XK_Tab);
    alt.release(XK_Alt_R);
    EXPECT_FALSE(alt.down());
    // A release whose press came before the program started does not go below zero.
    alt.release(XK_Alt_L);
    // Meta_L counts as an Alt key.
    alt.press(XK_Meta_L);
    EXPECT_TRUE(alt.down());

    AltState seeded;
    // A seeded count of 1 is undone by a single release, even though no press was seen.
    seeded.seed(1);
    EXPECT_TRUE(seeded.down());
    seeded.release(XK_Alt_L);
    EXPECT_FALSE(seeded.down());
}

TEST(HeldKeysTest, KeysStayHeldFromPressToReleaseInTheOrderPressed) {
    HeldKeys held;
    held.press(62, 1000, 0);
    held.press(50, 1100, 100);
    held.press(62, 1200, 200);  // the same key again: still one, with its first press
    ASSERT_EQ(held.keys().size(), 2U);
    EXPECT_EQ(held.keys()[0].keycode, 62);
    EXPECT_EQ(held.keys()[1].keycode, 50);
    // The repeat time is the key's first press at 1000 plus the given 1500, which is 2500. The
    // second press of 62 at 1200 did not move it.
    EXPECT_EQ(HeldKeys::repeatTime(held.keys()[0], 1500), 2500U);

    held.release(62);
    EXPECT_FALSE(held.holds(62));
    EXPECT_TRUE(held.holds(50));
    held.release(99);  // a key whose press came before the observer started
    // keepIf drops every key the predicate rejects. Here that is 50, the last key held.
    held.keepIf([](int keycode) { return keycode != 50; });
    EXPECT_TRUE(held.empty());
}

TEST(HeldKeysTest, RepeatIntervalIsTheKeyboardsWhenPlausible) {
    // 5 and 1000 are the inclusive bounds. 4 and 1001 fall just outside them, and a missing value
    // or 0 also gives the fallback.
    EXPECT_EQ(repeatIntervalMs(40U), 40);
    EXPECT_EQ(repeatIntervalMs(5U), 5);
    EXPECT_EQ(repeatIntervalMs(1000U), 1000);
    EXPECT_EQ(repeatIntervalMs(std::nullopt), kFallbackRepeatMs);
    EXPECT_EQ(repeatIntervalMs(0U), kFallbackRepeatMs);
    EXPECT_EQ(repeatIntervalMs(4U), kFallbackRepeatMs);
    EXPECT_EQ(repeatIntervalMs(1001U), kFallbackRepeatMs);
}

}  // namespace
}  // namespace veltrax::platform::x11
