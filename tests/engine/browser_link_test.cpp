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
    EXPECT_EQ(browserLinkText(
                  {State::NoBrowser, "/run/user/1000/veltrax/browser.sock", "nothing listens"}),
              "no browser: nothing listens; start one with veltrax-browser");
    EXPECT_THAT(browserLinkText({State::NoBrowser, "http://127.0.0.1:9222", "refused"}),
                EndsWith("; start the browser with its DevTools port at http://127.0.0.1:9222"));
    EXPECT_THAT(browserLinkText({State::NoBrowser, "ws://127.0.0.1:9222/devtools/browser/x", ""}),
                Not(HasSubstr("veltrax-browser")));
    EXPECT_THAT(browserLinkText({State::Refused, "http://10.0.0.2:9222", ""}),
                HasSubstr("address refused: not loopback"));
}

TEST(BrowserLinkTextTest, TheExtensionNamesEachConnectedBrowser) {
    platform::BrowserLink link;
    link.kind = platform::BrowserLink::Kind::Extension;
    EXPECT_THAT(browserLinkText(link), HasSubstr("add Veltrax's extension to your browser"));
    link.state = State::Connected;
    link.browsers = {"Chromium 156.0.8078.129", "Firefox 153.8.0"};
    EXPECT_EQ(browserLinkText(link),
              "connected through the extension to Chromium 156.0.8078.129, Firefox 153.8.0");
    link.state = State::NoBrowser;
    link.browsers.clear();
    link.reason = "another Veltrax serves the browsers at /run/v/bridge.sock";
    EXPECT_EQ(browserLinkText(link),
              "no browser through the extension: another Veltrax serves the browsers at "
              "/run/v/bridge.sock");
}

TEST(BrowserLinkTextTest, ASourceOfSeveralLinksTellsTheConnectedOnesOrWhyNoneIs) {
    platform::BrowserLink extension;
    extension.kind = platform::BrowserLink::Kind::Extension;
    platform::BrowserLink devTools{State::NoBrowser, "/run/v/browser.sock", "nothing listens"};
    platform::BrowserLink both;
    both.parts = {extension, devTools};
    EXPECT_THAT(browserLinkText(both), HasSubstr("add Veltrax's extension"));
    EXPECT_THAT(browserLinkText(both), EndsWith("; no browser: nothing listens; start one with "
                                                "veltrax-browser"));

    both.parts[0].state = State::Connected;
    both.parts[0].browsers = {"Firefox 153.8.0"};
    EXPECT_EQ(browserLinkText(both), "connected through the extension to Firefox 153.8.0");
    both.parts[1].state = State::Connected;
    EXPECT_EQ(browserLinkText(both),
              "connected through the extension to Firefox 153.8.0; connected to the browser at "
              "/run/v/browser.sock");
}

}  // namespace
}  // namespace veltrax
