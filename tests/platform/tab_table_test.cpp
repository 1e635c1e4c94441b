// The browsers' tabs as Veltrax keeps them from what the bridges relay, with no browser.
#include "platform/extension/tab_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/popup_policy.h"

namespace veltrax::platform::extension {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

Json tabMessage(std::int64_t id, const std::string& url, bool opener, const std::string& doc,
                const std::string& type = "text/html") {
    return {{"t", "tab"},       {"id", id},   {"url", url},  {"title", "T" + std::to_string(id)},
            {"opener", opener}, {"doc", doc}, {"type", type}};
}

PopupPolicy policy(bool enabled = true) {
    PopupPolicy p;
    p.enabled = enabled;
    p.wouldClose = &wouldClosePopup;
    return p;
}

class TabTableTest : public ::testing::Test {
protected:
    // A browser that has bridged and said hello.
    TabTable::BrowserId greeted(const std::string& instance, const std::string& name = "Chromium",
                                bool privateWindows = true) {
        const auto id = table.connected(now);
        EXPECT_TRUE(say(id, {{"t", "bridge"}, {"proto", 1}, {"origin", "x"}}));
        EXPECT_TRUE(say(id, {{"t", "hello"},
                             {"proto", 1},
                             {"browser", name},
                             {"version", "1.0"},
                             {"instance", instance},
                             {"private", privateWindows}}));
        return id;
    }
    // One that has also told all its tabs: none yet.
    TabTable::BrowserId browser(const std::string& instance, const std::string& name = "Chromium") {
        const auto id = greeted(instance, name);
        EXPECT_TRUE(say(id, {{"t", "synced"}, {"ids", Json::array()}}));
        return id;
    }
    bool say(TabTable::BrowserId id, const Json& message) {
        return table.receive(id, message.dump(), now);
    }
    // The messages sent to a browser, parsed.
    std::vector<Json> sent(TabTable::BrowserId to) {
        std::vector<Json> out;
        for (auto& [id, text] : table.takeOutgoing()) {
            if (id == to) {
                out.push_back(Json::parse(text));
            }
        }
        return out;
    }
    WindowHandle handleOf(const std::string& url) {
        for (const auto handle : table.windows()) {
            if (auto u = table.url(handle); u && *u == url) {
                return handle;
            }
        }
        return 0;
    }

    TabTable table{TabLimits{.maxTabs = 5}};
    std::int64_t now = 1000;
};

TEST_F(TabTableTest, ABrowserIsHeardOnlyAfterItsBridgeAndItsHello) {
    const auto id = table.connected(now);
    EXPECT_FALSE(say(id, {{"t", "hello"}, {"proto", 1}}));

    const auto other = table.connected(now);
    EXPECT_TRUE(say(other, {{"t", "bridge"}, {"proto", 1}, {"origin", "x"}}));
    EXPECT_FALSE(say(other, tabMessage(1, "http://a.test/", false, "committed")));

    const auto one = greeted("one");
    EXPECT_FALSE(say(
        one,
        {{"t", "hello"}, {"proto", 1}, {"browser", "B"}, {"version", ""}, {"instance", "two"}}));
    // Connected once it has told all its tabs; walked from then on.
    EXPECT_TRUE(say(one, tabMessage(1, "http://a.test/", false, "committed")));
    EXPECT_THAT(table.browserNames(), IsEmpty());
    EXPECT_THAT(table.windows(), IsEmpty());
    EXPECT_TRUE(say(one, {{"t", "synced"}, {"ids", {1}}}));
    EXPECT_THAT(table.browserNames(), ElementsAre("Chromium 1.0"));
    EXPECT_THAT(table.windows(), SizeIs(1));
    EXPECT_TRUE(table.takeBrowsersChanged());
    // Whether it lets Veltrax see its private windows.
    const auto third = greeted("three", "Firefox", false);
    EXPECT_TRUE(say(third, {{"t", "synced"}, {"ids", Json::array()}}));
    EXPECT_THAT(table.withoutPrivateWindows(), ElementsAre("Firefox 1.0"));
}

// What a page can spoil (its address, title, type) is cut or left out and
// said once; what no extension of ours sends ends the link.
TEST_F(TabTableTest, APageSpoilsAtMostItsOwnFieldNeverItsBrowser) {
    TabTable limited{TabLimits{.maxTabs = 5, .maxUrl = 64, .maxTitle = 8}};
    const auto id = limited.connected(now);
    ASSERT_TRUE(limited.receive(id, R"({"t":"bridge","proto":1,"origin":"x"})", now));
    ASSERT_TRUE(limited.receive(
        id, R"({"t":"hello","proto":1,"browser":"B","version":"1","instance":"i"})", now));
    ASSERT_TRUE(limited.receive(id, R"({"t":"synced","ids":[]})", now));
    const auto sayTo = [&](const Json& message) {
        return limited.receive(id, message.dump(), now);
    };
    EXPECT_TRUE(sayTo({{"t", "from a later extension"}}));
    // Cut on whole characters: "é" is two bytes.
    Json tab = tabMessage(1, "http://a.test/" + std::string(100, 'x'), true, "committed",
                          "x/" + std::string(300, 'y'));
    tab["title"] = "abcdefg\xC3\xA9";
    EXPECT_TRUE(sayTo(tab));
    const auto handle = limited.windows().at(0);
    EXPECT_EQ(limited.url(handle)->size(), 64U);
    EXPECT_EQ(*limited.title(handle), "abcdefg");
    EXPECT_EQ(*limited.document(handle, now), DocumentKind::Unknown);
    // A lone half of a surrogate pair, as a browser escapes it.
    EXPECT_TRUE(limited.receive(
        id,
        R"({"t":"tab","id":2,"url":"http://b.test/","title":"a\ud83d","opener":true,)"
        R"("doc":"committed","type":"text/html"})",
        now));
    EXPECT_EQ(*limited.title(limited.windows().at(0)), "a\xEF\xBF\xBD");
    for (const auto& [field, value] :
         std::vector<std::pair<std::string, Json>>{{"id", -1},
                                                   {"id", 1.5},
                                                   {"id", "3"},
                                                   {"id", std::int64_t{1} << 53},
                                                   {"id", std::uint64_t{1} << 63},
                                                   {"url", 5},
                                                   {"title", nullptr},
                                                   {"opener", 1},
                                                   {"doc", "loaded"}}) {
        Json message = tabMessage(3, "http://c.test/", true, "committed");
        message[field] = value;
        EXPECT_TRUE(sayTo(message)) << field << " " << value;
        EXPECT_FALSE(limited.isOpen(3)) << field << " " << value;
    }
    EXPECT_TRUE(sayTo({{"t", "gone"}, {"id", "x"}}));
    // A browser with more tabs than a person keeps: the rest are left out.
    for (int more = 3; more <= 6; ++more) {
        EXPECT_TRUE(sayTo(tabMessage(more, "http://d.test/", false, "committed")));
    }
    EXPECT_THAT(limited.windows(), SizeIs(5));
    EXPECT_EQ(limited.leftOut(),
              "a document type longer than Veltrax reads was taken as unknown; "
              "a report of a tab that our extension does not send was left out; "
              "a report of a tab without a valid id was left out; "
              "a title longer than Veltrax reads was cut; "
              "an address longer than Veltrax reads was cut; "
              "tabs beyond 5 in one browser were left out");
    // What no extension of ours sends at all.
    for (const char* text :
         {"[]", "{}", R"({"t":5})", "{\"t\":\"tab\"", R"({"t":"synced","ids":[1,-2]})"}) {
        EXPECT_FALSE(limited.receive(id, text, now)) << text;
    }
}

TEST_F(TabTableTest, TheDocumentIsKnownFromTheResponseOrTheCommit) {
    table.setPolicy(policy(), now);
    const auto id = browser("one");
    const std::vector<std::pair<Json, DocumentKind>> cases = {
        {tabMessage(1, "http://a.test/", true, "pending", ""), DocumentKind::Pending},
        {tabMessage(1, "http://a.test/", true, "response", "Text/HTML; charset=utf-8"),
         DocumentKind::Html},
        {tabMessage(1, "http://a.test/", true, "response", "text/html ;charset=utf-8"),
         DocumentKind::Html},
        {tabMessage(1, "http://a.test/", true, "response", "text/plain, text/html"),
         DocumentKind::Html},
        {tabMessage(1, "http://a.test/d.pdf", true, "response", "application/pdf"),
         DocumentKind::NotHtml},
        {tabMessage(1, "http://a.test/i.svg", true, "committed", "image/svg+xml"),
         DocumentKind::Html},
        {tabMessage(1, "http://a.test/x", true, "committed", "application/xhtml+xml"),
         DocumentKind::Html},
        // Sniffed: the body tells, once the document says what it became.
        {tabMessage(1, "http://a.test/s", true, "response", ""), DocumentKind::Pending},
        {tabMessage(1, "http://a.test/s", true, "committed", "text/html"), DocumentKind::Html},
        // Never a guess: a file or blob: the extension may not read.
        {tabMessage(1, "file:///x", true, "committed", ""), DocumentKind::Unknown},
        {tabMessage(1, "http://a.test/", true, "failed", ""), DocumentKind::Unanswered},
        {tabMessage(1, "http://a.test/", true, "held", "text/html"), DocumentKind::Html},
        {tabMessage(1, "http://a.test/invoice", true, "download", ""), DocumentKind::NotHtml},
    };
    for (const auto& [message, kind] : cases) {
        ASSERT_TRUE(say(id, message));
        const auto got = table.document(table.windows().at(0), now);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, kind) << message.dump();
    }
}

// A pop-up on its empty first page, or one whose page never comes, is judged
// by what it shows once it has waited: its opener may still send it on.
TEST_F(TabTableTest, APopupIsDecidedByWhatItShowsOnceItHasWaited) {
    PopupPolicy p = policy();
    p.undecidedMs = 1000;
    table.setPolicy(p, now);
    const auto id = browser("one");
    ASSERT_TRUE(say(id, tabMessage(1, "about:blank", true, "blank", "")));
    ASSERT_TRUE(say(id, tabMessage(2, "http://slow.test/", true, "pending", "")));
    ASSERT_TRUE(say(id, tabMessage(3, "about:blank?mine", false, "blank", "")));
    const auto mine = handleOf("about:blank?mine");
    const auto blank = handleOf("about:blank");
    const auto slow = handleOf("http://slow.test/");
    now += 999;
    EXPECT_EQ(*table.document(blank, now), DocumentKind::Pending);
    // Sent on meanwhile: the wait goes on from when it began.
    ASSERT_TRUE(say(id, tabMessage(1, "http://signin.test/", true, "pending", "")));
    now += 1;
    EXPECT_EQ(*table.document(blank, now), DocumentKind::Html);
    EXPECT_EQ(*table.document(slow, now), DocumentKind::Html);
    // The user's own window is never decided by waiting.
    EXPECT_EQ(*table.document(mine, now), DocumentKind::Pending);
    // A pop-up that showed a PDF and is on its way elsewhere still shows the PDF.
    ASSERT_TRUE(
        say(id, tabMessage(4, "http://a.test/d.pdf", true, "committed", "application/pdf")));
    ASSERT_TRUE(say(id, tabMessage(4, "http://a.test/next", true, "pending", "")));
    now += 1000;
    EXPECT_EQ(*table.document(handleOf("http://a.test/next"), now), DocumentKind::NotHtml);
}

// What a browser shows when it links was open before Veltrax could see it:
// no pass decides it until a policy lists it among the good windows.
TEST_F(TabTableTest, WhatABrowserShowedWhenItLinkedWaitsForTheSnapshot) {
    table.setPolicy(policy(), now);
    const auto id = greeted("one");
    ASSERT_TRUE(say(id, tabMessage(1, "http://ads.test/", true, "committed")));
    ASSERT_TRUE(say(id, tabMessage(2, "http://user.test/", false, "committed")));
    EXPECT_FALSE(table.takeJoined());
    ASSERT_TRUE(say(id, {{"t", "synced"}, {"ids", {1, 2}}}));
    EXPECT_TRUE(table.takeJoined());
    EXPECT_FALSE(table.takeJoined());
    const auto popup = handleOf("http://ads.test/");
    EXPECT_EQ(*table.document(popup, now), DocumentKind::Pending);
    // A pop-up that comes after is decided at once.
    ASSERT_TRUE(say(id, tabMessage(3, "http://later.test/", true, "committed")));
    EXPECT_EQ(*table.document(handleOf("http://later.test/"), now), DocumentKind::Html);
    PopupPolicy snapshot = policy();
    snapshot.goodWindows = {popup};
    table.setPolicy(snapshot, now);
    EXPECT_EQ(*table.document(popup, now), DocumentKind::Html);
}

// The snapshot keeps so many windows: those a page opened come first, newest
// first, so that the window the hot key lets through is always among them.
TEST_F(TabTableTest, PopupsAreWalkedFirstNewestFirstAndTheUsersLast) {
    const auto id = browser("one");
    ASSERT_TRUE(say(id, tabMessage(1, "http://user1.test/", false, "committed")));
    ASSERT_TRUE(say(id, tabMessage(2, "http://popup1.test/", true, "committed")));
    ASSERT_TRUE(say(id, tabMessage(3, "http://user2.test/", false, "committed")));
    ASSERT_TRUE(say(id, tabMessage(4, "http://popup2.test/", true, "committed")));
    EXPECT_THAT(table.windows(),
                ElementsAre(handleOf("http://popup2.test/"), handleOf("http://popup1.test/"),
                            handleOf("http://user1.test/"), handleOf("http://user2.test/")));
    EXPECT_TRUE(table.openedByUser(handleOf("http://user2.test/")));
    EXPECT_FALSE(table.openedByUser(handleOf("http://popup2.test/")));
}

TEST_F(TabTableTest, APassIsWantedWhenAPopupsDocumentOrAddressArrives) {
    const auto id = browser("one");
    (void)table.takePassWanted();
    ASSERT_TRUE(say(id, tabMessage(1, "http://user.test/", false, "committed")));
    EXPECT_FALSE(table.takePassWanted());
    ASSERT_TRUE(say(id, tabMessage(2, "http://ads.test/", true, "pending", "")));
    EXPECT_FALSE(table.takePassWanted());
    ASSERT_TRUE(say(id, tabMessage(2, "http://ads.test/", true, "response")));
    EXPECT_TRUE(table.takePassWanted());
    // Only news: the same again (a title change) wants none.
    ASSERT_TRUE(say(id, tabMessage(2, "http://ads.test/", true, "response")));
    EXPECT_FALSE(table.takePassWanted());
    ASSERT_TRUE(say(id, tabMessage(2, "http://ads.test/next", true, "response")));
    EXPECT_TRUE(table.takePassWanted());
}

TEST_F(TabTableTest, WhatTheExtensionPostsTogetherIsReadAsIfEachCameAlone) {
    table.setPolicy(policy(), now);
    const auto id = browser("one");
    EXPECT_EQ(sent(id).at(0)["batches"], true);
    (void)table.takePassWanted();
    ASSERT_TRUE(say(id, {{"t", "batch"},
                         {"of",
                          {tabMessage(1, "http://user.test/", false, "committed"),
                           tabMessage(2, "http://ads.test/", true, "held"),
                           {{"t", "gone"}, {"id", 1}},
                           {{"t", "later"}, {"what", "a later extension's"}}}}}));
    EXPECT_TRUE(table.takePassWanted());
    EXPECT_THAT(table.windows(), ElementsAre(handleOf("http://ads.test/")));
    EXPECT_TRUE(say(id, {{"t", "batch"}, {"of", Json::array()}}));

    // What our extension never sends ends the browser, inside a batch too.
    for (const Json& bad : {Json{{"t", "batch"}, {"of", {{{"t", "batch"}, {"of", Json::array()}}}}},
                            Json{{"t", "batch"}, {"of", {1}}}, Json{{"t", "batch"}},
                            Json{{"t", "batch"}, {"of", {{{"t", "hello"}, {"proto", 1}}}}}}) {
        const auto other = browser("other");
        EXPECT_FALSE(say(other, bad)) << bad.dump();
        table.disconnected(other, now);
    }
}

TEST_F(TabTableTest, HandlesAreUniqueAcrossBrowsersAndKeptForABrowserThatComesBack) {
    const auto chromium = browser("chromium-run", "Chromium");
    const auto firefox = browser("firefox-run", "Firefox");
    ASSERT_TRUE(say(chromium, tabMessage(1, "http://c.test/", false, "committed")));
    ASSERT_TRUE(say(firefox, tabMessage(1, "http://f.test/", false, "committed")));
    const auto c1 = handleOf("http://c.test/");
    const auto f1 = handleOf("http://f.test/");
    EXPECT_NE(c1, 0U);
    EXPECT_NE(f1, 0U);
    EXPECT_NE(c1, f1);

    // Its bridge restarts: the same browser, the same tab, the same handle.
    table.disconnected(chromium, now);
    EXPECT_THAT(table.windows(), ElementsAre(f1));
    EXPECT_FALSE(table.isOpen(c1));
    const auto again = greeted("chromium-run", "Chromium");
    ASSERT_TRUE(say(again, tabMessage(1, "http://c.test/", false, "committed")));
    ASSERT_TRUE(say(again, {{"t", "synced"}, {"ids", {1}}}));
    EXPECT_EQ(handleOf("http://c.test/"), c1);

    // A closed tab's handle is never given to another window.
    ASSERT_TRUE(say(again, {{"t", "gone"}, {"id", 1}}));
    ASSERT_TRUE(say(again, tabMessage(2, "http://c2.test/", false, "committed")));
    ASSERT_TRUE(say(again, tabMessage(1, "http://c.test/", false, "committed")));
    EXPECT_THAT(
        (std::set<WindowHandle>{c1, f1, handleOf("http://c2.test/"), handleOf("http://c.test/")}),
        SizeIs(4));

    // A browser away for long is forgotten.
    table.disconnected(firefox, now);
    now += TabLimits{}.forgetBrowserMs + 1;
    const auto back = browser("firefox-run", "Firefox");
    ASSERT_TRUE(say(back, tabMessage(1, "http://f.test/", false, "committed")));
    EXPECT_NE(handleOf("http://f.test/"), f1);
}

TEST_F(TabTableTest, ASecondConnectionOfTheSameBrowserTakesItOver) {
    const auto old = browser("run");
    ASSERT_TRUE(say(old, tabMessage(1, "http://a.test/", false, "committed")));
    const auto handle = handleOf("http://a.test/");
    const auto fresh = greeted("run");
    EXPECT_THAT(table.takeReplaced(), ElementsAre(old));
    EXPECT_THAT(table.windows(), IsEmpty());
    // What the old one still says is not heard.
    EXPECT_TRUE(say(old, tabMessage(3, "http://old.test/", true, "committed")));
    EXPECT_THAT(table.windows(), IsEmpty());
    ASSERT_TRUE(say(fresh, tabMessage(1, "http://a.test/", false, "committed")));
    ASSERT_TRUE(say(fresh, {{"t", "synced"}, {"ids", {1}}}));
    EXPECT_EQ(handleOf("http://a.test/"), handle);
}

TEST_F(TabTableTest, TabsTheBrowserNoLongerHasLeaveWhenItHasToldAll) {
    const auto id = browser("run");
    ASSERT_TRUE(say(id, tabMessage(1, "http://a.test/", false, "committed")));
    ASSERT_TRUE(say(id, tabMessage(2, "http://b.test/", false, "committed")));
    ASSERT_TRUE(say(id, {{"t", "synced"}, {"ids", {2}}}));
    EXPECT_THAT(table.windows(), ElementsAre(handleOf("http://b.test/")));
}

TEST_F(TabTableTest, AClosedTabIsAskedToCloseAndLeavesEveryWalk) {
    const auto id = browser("run");
    ASSERT_TRUE(say(id, tabMessage(7, "http://ads.test/", true, "committed")));
    (void)sent(id);
    const auto handle = handleOf("http://ads.test/");
    table.close(handle);
    table.close(handle);
    EXPECT_THAT(sent(id), ElementsAre(Json{{"t", "close"}, {"id", 7}}));
    EXPECT_THAT(table.windows(), IsEmpty());
    EXPECT_FALSE(table.url(handle));
    // The browser would not close it: a later pass may again.
    ASSERT_TRUE(say(id, {{"t", "closeFailed"}, {"id", 7}}));
    EXPECT_THAT(table.windows(), ElementsAre(handle));

    // For the benchmark alone, a close says when it was sent, and the
    // policy asks the browsers to stamp what they send.
    table.setStamps(true);
    table.setPolicy(policy(), now);
    table.close(handle);
    const auto stamped = sent(id);
    ASSERT_THAT(stamped, SizeIs(2));
    EXPECT_EQ(stamped[0]["stamps"], true);
    EXPECT_TRUE(stamped[1]["vx"].is_number());
}

TEST_F(TabTableTest, EachBrowserGetsThePolicyWithItsListsOnlyWhenTheyChange) {
    PopupPolicy p = policy();
    p.whitelist = {"http://ok.test/"};
    p.exclusions = "shop";
    p.hotKeyQuietMs = 250;
    table.setPolicy(p, now);
    const auto id = browser("run");
    ASSERT_TRUE(say(id, tabMessage(4, "http://user.test/", false, "committed")));
    auto first = sent(id);
    ASSERT_THAT(first, SizeIs(1));
    EXPECT_EQ(first[0]["t"], "policy");
    EXPECT_EQ(first[0]["hold"], true);
    EXPECT_EQ(first[0]["enabled"], true);
    EXPECT_EQ(first[0]["quietMs"], 250);
    EXPECT_EQ(first[0]["whitelist"], Json::array({"http://ok.test/"}));
    EXPECT_EQ(first[0]["exclusions"], "shop");

    // The same lists again: not sent again. The snapshot in the browser's own tab ids.
    p.goodWindows = {handleOf("http://user.test/"), 999};
    now += 100;
    table.setPolicy(p, now);
    auto second = sent(id);
    ASSERT_THAT(second, SizeIs(1));
    EXPECT_FALSE(second[0].contains("whitelist"));
    EXPECT_EQ(second[0]["good"], Json::array({4}));
    EXPECT_EQ(second[0]["quietMs"], 250);

    // The exclusion list alone changed: its names go out all the same.
    p.exclusions = "shop;news";
    table.setPolicy(p, now);
    auto names = sent(id);
    ASSERT_THAT(names, SizeIs(1));
    EXPECT_EQ(names[0]["exclusions"], "shop;news");

    // Lists too long for one message: nothing is held, and they follow once they fit.
    p.whitelist.assign(2000, std::string(500, 'w'));
    table.setPolicy(p, now);
    auto big = sent(id);
    ASSERT_THAT(big, SizeIs(1));
    EXPECT_EQ(big[0]["hold"], false);
    EXPECT_FALSE(big[0].contains("whitelist"));
    p.whitelist = {"http://ok.test/"};
    table.setPolicy(p, now);
    EXPECT_TRUE(sent(id).at(0).contains("whitelist"));

    table.setHold(false);
    table.setPolicy(p, now);
    const auto closeOnly = sent(id).at(0);
    EXPECT_EQ(closeOnly["hold"], false);
    EXPECT_FALSE(closeOnly.contains("stamps"));
}

// Two browsers number their tabs alike: each gets the snapshot in its own ids.
TEST_F(TabTableTest, EachBrowsersGoodWindowsAreItsOwnWhenTabIdsMeet) {
    table.setPolicy(policy(), now);
    const auto chromium = browser("chromium-run");
    const auto firefox = browser("firefox-run", "Firefox");
    ASSERT_TRUE(say(chromium, tabMessage(0, "http://c.test/", true, "committed")));
    ASSERT_TRUE(say(firefox, tabMessage(0, "http://f.test/", true, "committed")));
    // Tab 0 is a tab like any other.
    ASSERT_THAT(table.windows(), SizeIs(2));
    (void)table.takeOutgoing();
    PopupPolicy p = policy();
    p.goodWindows = {handleOf("http://f.test/")};
    table.setPolicy(p, now);
    EXPECT_EQ(sent(chromium).at(0)["good"], Json::array());
    table.setPolicy(p, now);
    EXPECT_EQ(sent(firefox).at(0)["good"], Json::array({0}));
}

// A browser that came back after it was forgotten has new handles, and keeps
// those when its bridge starts again.
TEST_F(TabTableTest, ABrowserBackAfterLongKeepsItsNewHandlesAcrossABridgeRestart) {
    const auto first = greeted("run");
    ASSERT_TRUE(say(first, tabMessage(1, "http://a.test/", false, "committed")));
    ASSERT_TRUE(say(first, {{"t", "synced"}, {"ids", {1}}}));
    const auto old = handleOf("http://a.test/");
    table.disconnected(first, now);
    now += TabLimits{}.forgetBrowserMs + 1;
    const auto back = greeted("run");
    ASSERT_TRUE(say(back, tabMessage(1, "http://a.test/", false, "committed")));
    ASSERT_TRUE(say(back, {{"t", "synced"}, {"ids", {1}}}));
    const auto fresh = handleOf("http://a.test/");
    EXPECT_NE(fresh, old);
    table.disconnected(back, now);
    now += 1000;
    const auto again = greeted("run");
    ASSERT_TRUE(say(again, tabMessage(1, "http://a.test/", false, "committed")));
    ASSERT_TRUE(say(again, {{"t", "synced"}, {"ids", {1}}}));
    EXPECT_EQ(handleOf("http://a.test/"), fresh);
}

TEST_F(TabTableTest, AHeldPopupThatTheProgramWouldSpareIsReleased) {
    PopupPolicy p = policy();
    p.whitelist = {"http://ok.test/"};
    table.setPolicy(p, now);
    const auto id = browser("run");
    (void)sent(id);

    // Held where the program closes it: left for the pass.
    ASSERT_TRUE(say(id, tabMessage(1, "http://ads.test/", true, "held")));
    EXPECT_THAT(sent(id), IsEmpty());
    // Held where the program spares it (the browser's copy was out of date).
    ASSERT_TRUE(say(id, tabMessage(2, "http://ok.test/", true, "held")));
    EXPECT_THAT(sent(id), ElementsAre(Json{{"t", "release"}, {"id", 2}}));
    // Until the browser says more, a pass leaves it alone.
    EXPECT_EQ(*table.document(handleOf("http://ok.test/"), now), DocumentKind::Pending);
    ASSERT_TRUE(say(id, tabMessage(2, "http://ok.test/", true, "committed")));
    EXPECT_EQ(*table.document(handleOf("http://ok.test/"), now), DocumentKind::Html);

    // Blocking switched off: every held pop-up shows.
    table.setPolicy(policy(false), now);
    auto released = sent(id);
    EXPECT_THAT(released, ::testing::Contains(Json{{"t", "release"}, {"id", 1}}));
    // The snapshot spares a held window too.
    table.setPolicy(p, now);
    ASSERT_TRUE(say(id, tabMessage(3, "http://more.test/", true, "held")));
    EXPECT_THAT(sent(id), ::testing::Not(::testing::Contains(Json{{"t", "release"}, {"id", 3}})));
    p.goodWindows = {handleOf("http://more.test/")};
    table.setPolicy(p, now);
    EXPECT_THAT(sent(id), ::testing::Contains(Json{{"t", "release"}, {"id", 3}}));
}

}  // namespace
}  // namespace veltrax::platform::extension
