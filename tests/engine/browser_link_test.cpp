/*
 * Tests browserLinkText, which turns a platform::BrowserLink status into a single line for the
 * user. The status holds a state, a target (address or socket path) and a reason, and for the
 * extension kind also the connected browsers. For NoBrowser the advice depends on the target: the
 * private socket suggests veltrax-browser, an http address suggests starting the browser with its
 * port at that address, and a ws address gets no starter advice. Each part after the first is
 * joined with a semicolon, and a non-empty reason is appended last.
 */
#include "engine/browser_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltrax {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using State = platform::BrowserLink::State;

// The advice fits where Veltrax looked: the private link has its starter,
// an address the user gave needs a browser started there.
TEST(BrowserLinkTextTest, NoBrowserAdviceFitsWhereVeltraxLooked) {
    // The braced list is state, target, reason. The reason follows "no browser:", and the advice
    // follows a semicolon.
    EXPECT_EQ(browserLinkText(
                  {State::NoBrowser, "/run/user/1000/veltrax/browser.sock", "nothing listens"}),
              "no browser: nothing listens; start one with veltrax-browser");
    EXPECT_THAT(browserLinkText({State::NoBrowser, "http://127.0.0.1:9222", "refused"}),
                EndsWith("; start the browser with its DevTools port at http://127.0.0.1:9222"));
    // A ws address with an empty reason must not suggest veltrax-browser.
    EXPECT_THAT(browserLinkText({State::NoBrowser, "ws://127.0.0.1:9222/devtools/browser/x", ""}),
                Not(HasSubstr("veltrax-browser")));
    // The Refused state names a target that is not loopback, here a private-network address.
    EXPECT_THAT(browserLinkText({State::Refused, "http://10.0.0.2:9222", ""}),
                HasSubstr("address refused: not loopback"));
    // Starting another veltrax-browser would not help when a program holds the browser.
    EXPECT_EQ(browserLinkText({State::Held, "/run/user/1000/veltrax/browser.sock",
                               "the browser is held by another program: node (pid 42)"}),
              "no browser: the browser is held by another program: node (pid 42); Veltrax "
              "connects once that program lets go");
}

TEST(BrowserLinkTextTest, TheExtensionNamesEachConnectedBrowser) {
    // Default link; with the extension kind and no browser, the text asks the user to add the
    // extension.
    platform::BrowserLink link;
    link.kind = platform::BrowserLink::Kind::Extension;
    EXPECT_THAT(browserLinkText(link), HasSubstr("add Veltrax's extension to your browser"));
    link.state = State::Connected;
    link.browsers = {"Chromium 156.0.8078.129", "Firefox 153.8.0"};
    // Connected browsers are listed in order, separated by a comma and a space.
    EXPECT_EQ(browserLinkText(link),
              "connected through the extension to Chromium 156.0.8078.129, Firefox 153.8.0");
    // A browser that keeps its private windows from Veltrax, and what a page spoilt.
    link.withoutPrivateWindows = {"Firefox 153.8.0"};
    link.reason = "a title longer than Veltrax reads was cut";
    // Order: the connected list, then the private-window note with its settings hint, then the
    // reason.
    EXPECT_EQ(browserLinkText(link),
              "connected through the extension to Chromium 156.0.8078.129, Firefox 153.8.0; not "
              "in the private windows of Firefox 153.8.0 (to watch those too, allow Veltrax in "
              "private windows in the browser's settings for extensions); a title longer than "
              "Veltrax reads was cut");
    link.withoutPrivateWindows.clear();
    // NoBrowser through the extension gives only the reason after its prefix, with no starter
    // advice.
    link.state = State::NoBrowser;
    link.browsers.clear();
    link.reason = "another Veltrax serves the browsers at /run/v/bridge.sock";
    EXPECT_EQ(browserLinkText(link),
              "no browser through the extension: another Veltrax serves the browsers at "
              "/run/v/bridge.sock");
}

// Connected, the link may still say what it leaves out.
TEST(BrowserLinkTextTest, ConnectedSaysWhatTheLinkLeavesOut) {
    // The target is named, and with no reason nothing follows it.
    EXPECT_EQ(browserLinkText({State::Connected, "ws://127.0.0.1:9222/devtools/browser/x", ""}),
              "connected to the browser at ws://127.0.0.1:9222/devtools/browser/x");
    // A reason, here a window-count limit, is appended even while connected.
    EXPECT_EQ(browserLinkText({State::Connected, "/run/veltrax/browser.sock",
                               "the browser has more than 20000 windows"}),
              "connected to the browser at /run/veltrax/browser.sock; the browser has more than "
              "20000 windows");
}

}  // namespace
}  // namespace veltrax
