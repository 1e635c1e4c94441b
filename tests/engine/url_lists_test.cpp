/*
 * Tests the two list lookups. isInList matches text against each entry of a list box as a whole,
 * with case. CheckExclusions splits Text2 into semicolon-separated names and, when one occurs
 * anywhere in the address regardless of case, appends the address to the whitelist. Both run
 * against an EngineWorld whose runtime counts yields and whose controls can be made to fail. The
 * tests fix the matching rules, the number of yields per call, what happens when entries vanish
 * during a yield, and how failures surface.
 */
#include "engine/url_lists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine_world.h"

namespace veltrax {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class IsInListTest : public ::testing::Test {
protected:
    // Supplies the world's log and runtime, so each test only gives the list and the text.
    bool inList(platform::fake::FakeListBox& list, const std::string& text) {
        return isInList(world.log, world.runtime, list, text);
    }
    test::EngineWorld world;
};

// Empty text is present even in an empty list; other text must equal an entry exactly, including
// case and trailing blanks.
TEST_F(IsInListTest, EmptyTextIsAlwaysPresentOtherTextOnlyWhenEqualAsAWhole) {
    platform::fake::FakeListBox empty;
    EXPECT_TRUE(inList(empty, ""));
    EXPECT_FALSE(inList(empty, "a"));

    platform::fake::FakeListBox list({"http://a.test/x", "http://b.test/"});
    EXPECT_TRUE(inList(list, "http://a.test/x"));
    EXPECT_TRUE(inList(list, ""));
    EXPECT_FALSE(inList(list, "HTTP://A.TEST/X"));
    EXPECT_FALSE(inList(list, "http://a.test/"));
    EXPECT_FALSE(inList(list, "http://a.test/x "));
}

// A hit in the first range returns without yielding, and a miss yields once per range plus once
// for the place past the end. With 2 * kSearchRange + 2 entries the last entry is found in the
// third range after 2 yields, and a miss takes 4.
TEST_F(IsInListTest, EveryCallLogsAndYieldsAfterEachRangeWithoutAMatch) {
    world.logAt(5);
    platform::fake::FakeListBox list({"first", "second"});
    EXPECT_TRUE(inList(list, "first"));
    EXPECT_EQ(world.runtime.yields, 0);
    EXPECT_FALSE(inList(list, "zzz"));
    EXPECT_EQ(world.runtime.yields, 2);  // the two entries, then the place past the end
    for (int i = 0; i < kSearchRange * 2; ++i) {
        list.addItem("entry" + std::to_string(i));
    }
    world.runtime.yields = 0;
    EXPECT_TRUE(inList(list, "entry" + std::to_string(kSearchRange * 2 - 1)));
    EXPECT_EQ(world.runtime.yields, 2);
    world.runtime.yields = 0;
    EXPECT_FALSE(inList(list, "zzz"));
    EXPECT_EQ(world.runtime.yields, 4);
    const auto log = world.logText();
    EXPECT_THAT(log, HasSubstr(": Veltrax - isInList: started, parsing first\r\n"));
    EXPECT_THAT(log, HasSubstr(": Veltrax - isInList: started, parsing zzz\r\n"));
}

// The count of kSearchRange + 2 is taken before the first range's yield removes the last two
// entries, so their places are still visited and read as empty text.
TEST_F(IsInListTest, EntriesRemovedDuringAYieldReadAsEmpty) {
    platform::fake::FakeListBox list;
    for (int i = 0; i < kSearchRange + 2; ++i) {
        list.addItem("e" + std::to_string(i));
    }
    const auto removeLastTwo = [&] {
        list.removeItem(kSearchRange + 1);
        list.removeItem(kSearchRange);
    };
    world.runtime.onNextYield = removeLastTwo;
    // The count was taken before the removal: the last two places now read "".
    EXPECT_FALSE(inList(list, "e" + std::to_string(kSearchRange + 1)));
    list.addItem("x");
    list.addItem("y");
    world.runtime.onNextYield = removeLastTwo;
    EXPECT_TRUE(inList(list, ""));
}

// isInList does not catch a read failure; it reaches the caller as platform::Error.
TEST_F(IsInListTest, FailingListPassesTheFailureToTheCaller) {
    platform::fake::FakeListBox list({"a"});
    list.failReads.failWith(platform::fake::controlFailure());
    EXPECT_THROW(inList(list, "a"), platform::Error);
}

class CheckExclusionsTest : public ::testing::Test {
protected:
    bool check(const std::string& address) { return CheckExclusions(world.ctx, address); }
    test::EngineWorld world;
};

// Matching ignores case and the trailing CR LF; the whitelist gets the address as typed, while the
// log line shows it in lower case.
TEST_F(CheckExclusionsTest, NameInAnyCaseMatchesAndWhitelistsTheAddressAsIs) {
    world.logAt(4);
    world.Text2.setText("signin.example;pay.example\r\n");
    EXPECT_TRUE(check("https://PAY.Example/Checkout"));
    EXPECT_THAT(world.lstWhiteList.items(), ElementsAre("https://PAY.Example/Checkout"));
    EXPECT_THAT(world.logText(), HasSubstr(": Veltrax - Exclusion found in list, PopUp allowed: "
                                           "https://pay.example/checkout\r\n"));
}

// Case folding covers Latin-1 letters such as à and þ, but × and ÷ are kept as they are, so a÷b
// never matches a×b.
TEST_F(CheckExclusionsTest, LatinLettersMatchInEitherCaseOtherCharactersOnlyAsTheyAre) {
    world.Text2.setText("àla.test;ÞORN.test;a÷b");
    EXPECT_TRUE(check("http://ÀLA.TEST/"));
    EXPECT_TRUE(check("http://þorn.test/"));
    // × has no case: it is not taken for ÷, the letter after its place in Latin-1.
    EXPECT_FALSE(check("http://a×b.test/"));
    world.Text2.setText("a×b");
    EXPECT_TRUE(check("http://A×B.test/"));
}

// Pieces of two characters or fewer are skipped, so ab never matches; é, one character in two
// bytes, is skipped as well.
TEST_F(CheckExclusionsTest, PiecesOfTwoCharactersOrFewerAreIgnored) {
    world.Text2.setText("ab;xyz");
    EXPECT_FALSE(check("http://ab.test/"));
    EXPECT_TRUE(check("http://xyz.test/"));
    world.Text2.setText("é;");  // one character, two bytes
    EXPECT_FALSE(check("http://é.test/"));
}

// Lists with no piece longer than two characters, and an empty address, return false and add
// nothing to the whitelist.
TEST_F(CheckExclusionsTest, EmptyOrSeparatorOnlyListsAndEmptyAddressesExcludeNothing) {
    for (const char* list : {"", ";", ";;;;", "\r\n"}) {
        world.Text2.setText(list);
        EXPECT_FALSE(check("http://anything.test/")) << list;
    }
    world.Text2.setText("abc;def");
    EXPECT_FALSE(check(""));
    EXPECT_TRUE(world.lstWhiteList.items().empty());
}

// Pieces are not trimmed: " def" needs its leading blank, and abc\ndef stays one piece. CR LF
// pairs are removed, so ab\r\ncd becomes abcd.
TEST_F(CheckExclusionsTest, BlanksAndLoneLineFeedsStayPartOfTheirPiece) {
    world.Text2.setText("abc; def");
    EXPECT_FALSE(check("http://def.test/"));
    EXPECT_TRUE(check("http://x.test/? def"));

    world.Text2.setText("abc\ndef");
    EXPECT_FALSE(check("http://def.test/abc"));
    // Only CR LF pairs are removed; a lone CR stays too.
    world.Text2.setText("ab\r\ncd");
    EXPECT_TRUE(check("http://abcd.test/"));
}

// Each matching piece appends the address once more: ads.test twice and popup once give three
// entries.
TEST_F(CheckExclusionsTest, EveryMatchingNameAddsTheAddressAgain) {
    world.Text2.setText("ads.test;popup;ads.test");
    EXPECT_TRUE(check("http://ads.test/popup"));
    EXPECT_EQ(world.lstWhiteList.items().size(), 3U);
}

// zzz matches nothing, so all four pieces are visited: the two names and the empty piece at each
// end.
TEST_F(CheckExclusionsTest, EachPieceYieldsIncludingTheEmptyEnds) {
    world.Text2.setText("aaa;bbb");
    check("zzz");
    EXPECT_EQ(world.runtime.yields, 4);
}

// A throwing whitelist write is reported in a message box and the log, and the true found so far
// is still returned. An unreadable Text2 returns false, shows a second box and logs no exclusion.
TEST_F(CheckExclusionsTest, FailureIsReportedAndTheAnswerSoFarReturned) {
    world.Text2.setText("one.test;two.test");
    world.lstWhiteList.failWrites.failWith(platform::fake::controlFailure());
    EXPECT_TRUE(check("http://one.test/two.test"));
    ASSERT_EQ(world.runtime.boxes.size(), 1U);
    EXPECT_THAT(
        world.runtime.boxes[0].text,
        HasSubstr(
            "DLL Context: Veltrax.exe - Func: CheckExclusions(txtTask As String) As Boolean "));
    EXPECT_THAT(world.logText(), HasSubstr("As Boolean ---\r\n\r\n"));

    world.Text2.failReads.failWith(platform::fake::controlFailure());
    EXPECT_FALSE(check("http://one.test/"));
    EXPECT_EQ(world.runtime.boxes.size(), 2U);
    EXPECT_THAT(world.logText(), Not(HasSubstr("Exclusion found")));
}

}  // namespace
}  // namespace veltrax
