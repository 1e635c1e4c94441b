/*
 * Checks the parser that turns one line of text into a Press, Confirm or Revoke action with its
 * number and, for a press, an address, and checks that the watch script shares its binding name
 * and address limit.
 */
#include "platform/cdp/user_action.h"

#include <gtest/gtest.h>

namespace veltrax::platform::cdp {
namespace {

// Only the address comes from the page: it is taken as the browser writes a
// link's, within a size, and anything else makes the whole report nothing.
TEST(UserActionTest, AReportIsReadOnlyInTheWatchsOwnForm) {
    const auto press = readUserAction("press 12 https://news.test/story?id=4#comments");
    ASSERT_TRUE(press);
    EXPECT_EQ(press->kind, UserAction::Kind::Press);
    EXPECT_EQ(press->number, 12U);
    // The fragment after # is dropped from the address.
    EXPECT_EQ(press->url, "https://news.test/story?id=4");
    const auto confirm = readUserAction("confirm 999999999999999");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->kind, UserAction::Kind::Confirm);
    // Fifteen nines are accepted; the list below refuses 1000000000000000, one more, as well as 0
    // and a leading zero.
    EXPECT_EQ(confirm->number, 999999999999999U);
    ASSERT_TRUE(readUserAction("revoke 1"));
    EXPECT_EQ(readUserAction("revoke 1")->kind, UserAction::Kind::Revoke);
    // An address with the blob: scheme is accepted too.
    EXPECT_TRUE(readUserAction("press 1 blob:https://news.test/5f0c"));

    for (const char* bad : {"",
                            "press",
                            "press 1",
                            "press 1 ",
                            "confirm",
                            "confirm ",
                            "confirm 0",
                            "confirm 01",
                            "confirm 1000000000000000",
                            "confirm -1",
                            "confirm 1 2",
                            "confirm x",
                            "Confirm 1",
                            "pressed 1 http://a.test/",
                            "press x http://a.test/",
                            "press 1 http://a.test/ b",
                            "press 1 http://a.test/\t",
                            "press 1 /relative",
                            "press 1 1http://a.test/",
                            "press 1 ht~tp://a.test/",
                            "press 1 :http"}) {
        // Each of these makes the whole report nothing, from a missing field or a wrong case to a
        // space, tab or extra word after the address.
        EXPECT_FALSE(readUserAction(bad)) << bad;
    }
    EXPECT_FALSE(readUserAction(std::string("press 1 http://a.test/\x7f")));
    // The length 24 keeps the NUL and the x after the address, so an embedded NUL is checked
    // rather than a string cut short at it.
    EXPECT_FALSE(readUserAction(std::string("press 1 http://a.test/\0x", 24)));

    const std::string head = "press 1 http://a.test/";
    // The prefix "press 1 " is 8 characters, so head holds 14 characters of address and the
    // padding brings the address to exactly kMaxUserActionUrl; one more character is refused.
    const std::string longest = head + std::string(kMaxUserActionUrl - (head.size() - 8), 'a');
    ASSERT_EQ(longest.size() - 8, kMaxUserActionUrl);
    EXPECT_TRUE(readUserAction(longest));
    EXPECT_FALSE(readUserAction(longest + "a"));
}

// The watch is the program's own text: it reports through the binding the
// table listens to, and keeps to the same limit.
TEST(UserActionTest, TheWatchReportsThroughItsBindingWithinTheLimit) {
    const std::string script = userActionScript();
    // Matched as substrings, so the script must spell these declarations exactly this way.
    EXPECT_NE(script.find("const binding = '" + std::string(kUserActionBinding) + "'"),
              std::string::npos);
    EXPECT_NE(script.find("const most = " + std::to_string(kMaxUserActionUrl) + ";"),
              std::string::npos);
    EXPECT_NE(script.find("event.isTrusted"), std::string::npos);
    EXPECT_NE(script.find("}, true);"), std::string::npos);  // the capture phase
}

}  // namespace
}  // namespace veltrax::platform::cdp
