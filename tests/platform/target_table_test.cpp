#include "platform/cdp/target_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltrax::platform::cdp {
namespace {

using ::testing::ElementsAre;

Json info(const std::string& id, const std::string& url, bool opener = true) {
    Json target = {{"targetId", id}, {"type", "page"}, {"title", "T " + id}, {"url", url}};
    if (opener) {
        target["openerId"] = "U";
    }
    return target;
}

class TargetTableTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    // A connection that announces `targets` and finishes discovery.
    void open(const std::vector<Json>& targets = {}) {
        table.connectionOpened(now);
        for (const auto& target : targets) {
            event("Target.targetCreated", {{"targetInfo", target}});
        }
        answerAll("Target.setDiscoverTargets", Json::object());
        answerAll("Target.getTargets", {{"targetInfos", targets}});
    }
    void event(const std::string& method, const Json& params) {
        ASSERT_TRUE(table.receive(Json({{"method", method}, {"params", params}}).dump(), now));
    }
    // Sent messages so far, by method; the rest stay queued.
    std::vector<Json> sent(const std::string& method) {
        for (auto& text : table.takeOutgoing()) {
            queued.push_back(Json::parse(text));
        }
        std::vector<Json> out;
        for (auto it = queued.begin(); it != queued.end();) {
            if ((*it)["method"] == method) {
                out.push_back(*it);
                it = queued.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    void answerAll(const std::string& method, const Json& result) {
        for (const auto& call : sent(method)) {
            Json reply = {{"id", call["id"]}, {"result", result}};
            if (call.contains("sessionId")) {
                reply["sessionId"] = call["sessionId"];
            }
            ASSERT_TRUE(table.receive(reply.dump(), now));
        }
    }
    void fail(const std::string& method) {
        for (const auto& call : sent(method)) {
            ASSERT_TRUE(table.receive(
                Json({{"id", call["id"]}, {"error", {{"code", -32000}, {"message", "gone"}}}})
                    .dump(),
                now));
        }
    }
    void attachAll() {
        for (const auto& call : sent("Target.attachToTarget")) {
            ASSERT_TRUE(table.receive(
                Json({{"id", call["id"]},
                      {"result",
                       {{"sessionId", "S" + call["params"]["targetId"].get<std::string>()}}}})
                    .dump(),
                now));
        }
    }
    void typeAll(const std::string& type) {
        attachAll();
        answerAll("Runtime.evaluate", {{"result", {{"type", "string"}, {"value", type}}}});
    }
    std::vector<WindowHandle> handles() const {
        std::vector<WindowHandle> out;
        for (const auto& [handle, id] : table.windows()) {
            out.push_back(handle);
        }
        return out;
    }

    std::int64_t now = 1000;
    TargetTable table;
    std::vector<Json> queued;
};

TEST_F(TargetTableTest, HandlesFollowFirstSightAreNeverReusedAndSurviveAReconnect) {
    event("Target.targetCreated", {{"targetInfo", info("B", "http://b.test/")}});
    event("Target.targetCreated", {{"targetInfo", info("A", "http://a.test/")}});
    EXPECT_THAT(handles(), ElementsAre(1, 2));
    EXPECT_EQ(table.windows()[0].second, "B");
    event("Target.targetDestroyed", {{"targetId", "B"}});
    event("Target.targetCreated", {{"targetInfo", info("C", "http://c.test/")}});
    EXPECT_THAT(handles(), ElementsAre(2, 3));

    table.connectionLost(now);
    open({info("A", "http://a.test/"), info("D", "http://d.test/")});
    EXPECT_THAT(handles(), ElementsAre(2, 4));  // C is gone, A kept its handle
    // Long gone entries are forgotten; their handles are not given out again.
    typeAll("text/html");
    now += 120000;
    ASSERT_TRUE(table.poll(now));
    answerAll("Target.getTargets", {{"targetInfos", Json::array({info("A", "http://a.test/")})}});
    event("Target.targetCreated", {{"targetInfo", info("B", "http://b.test/")}});
    EXPECT_THAT(handles(), ElementsAre(2, 5));
}

TEST_F(TargetTableTest, DocumentKindIsAskedOncePerAddressAndPendingUntilAnswered) {
    event("Target.targetCreated", {{"targetInfo", info("P", "")}});
    // No address yet: nothing to ask or decide, but a session is made ready.
    attachAll();
    EXPECT_TRUE(sent("Runtime.evaluate").empty());
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);

    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/")}});
    EXPECT_TRUE(table.takePassWanted());  // a pop-up's new address
    EXPECT_TRUE(sent("Target.attachToTarget").empty());
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    table.takePassWanted();

    // The answer arrives: a pass is wanted, and the page is what it says.
    now += 5;
    answerAll("Runtime.evaluate", {{"result", {{"type", "string"}, {"value", "application/pdf"}}}});
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);
    EXPECT_TRUE(table.takePassWanted());

    // A new title keeps what is known; a new address asks again.
    Json retitled = info("P", "http://ads.test/");
    retitled["title"] = "Something else";
    event("Target.targetInfoChanged", {{"targetInfo", retitled}});
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);
    EXPECT_TRUE(sent("Runtime.evaluate").empty());
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/next")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    typeAll("text/html");
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);
}

// The page's own word on what it committed, usually heard before the browser
// announces the address, decides the document without asking the page.
TEST_F(TargetTableTest, WhatThePageCommittedDecidesTheDocumentWithoutAQuestion) {
    auto navigated = [&](const std::string& session, Json frame) {
        ASSERT_TRUE(table.receive(Json({{"method", "Page.frameNavigated"},
                                        {"sessionId", session},
                                        {"params", {{"frame", frame}}}})
                                      .dump(),
                                  now));
    };
    auto frame = [](const std::string& url, const std::string& type) {
        return Json({{"id", "F"}, {"url", url}, {"mimeType", type}, {"loaderId", "L"}});
    };
    event("Target.targetCreated", {{"targetInfo", info("P", "")}});
    attachAll();
    EXPECT_EQ(sent("Page.enable").size(), 1U);
    EXPECT_EQ(sent("Network.enable").size(), 1U);

    // Committed before the address: known the moment the address arrives.
    navigated("SP", frame("http://ads.test/", "text/html"));
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);
    EXPECT_TRUE(sent("Runtime.evaluate").empty());
    EXPECT_TRUE(table.takePassWanted());

    // A frame inside the page, or another page's session, changes nothing.
    Json inner = frame("http://ads.test/frame", "application/pdf");
    inner["parentId"] = "F";
    navigated("SP", inner);
    navigated("S-other", frame("http://ads.test/next", "application/pdf"));
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);

    // Committed after the address: the question in flight is not waited for.
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/next")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    EXPECT_EQ(sent("Runtime.evaluate").size(), 1U);
    navigated("SP", frame("http://ads.test/next", "application/pdf"));
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);

    // The same document under a new fragment keeps its type; an address the
    // page did not announce is asked about as before.
    ASSERT_TRUE(
        table.receive(Json({{"method", "Page.navigatedWithinDocument"},
                            {"sessionId", "SP"},
                            {"params", {{"frameId", "F"}, {"url", "http://ads.test/next#a"}}}})
                          .dump(),
                      now));
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/next#a")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);
    EXPECT_TRUE(sent("Runtime.evaluate").empty());
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/other")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    EXPECT_EQ(sent("Runtime.evaluate").size(), 1U);

    // The browser's response for the window's own frame comes first of all;
    // responses for other frames or other resources say nothing of the window.
    auto responded = [&](const std::string& frameId, const std::string& type,
                         const std::string& url, const Json& mime) {
        ASSERT_TRUE(table.receive(
            Json({{"method", "Network.responseReceived"},
                  {"sessionId", "SP"},
                  {"params",
                   {{"frameId", frameId},
                    {"type", type},
                    {"response", {{"url", url}, {"mimeType", mime}, {"status", 200}}}}}})
                .dump(),
            now));
    };
    responded("P", "Script", "http://ads.test/third", "text/html");
    responded("F2", "Document", "http://ads.test/third", "text/html");
    responded("P", "Document", "http://ads.test/third", "image/png");
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/third")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);
    EXPECT_TRUE(sent("Runtime.evaluate").empty());

    // Windows nobody opened are never closed: they are not asked to report.
    event("Target.targetCreated", {{"targetInfo", info("U", "", false)}});
    attachAll();
    EXPECT_TRUE(sent("Page.enable").empty());
    EXPECT_TRUE(sent("Network.enable").empty());

    // Malformed reports are ignored, never trusted.
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/other")}});
    Json untyped = frame("http://ads.test/other", "text/html");
    untyped["mimeType"] = 7;
    navigated("SP", untyped);
    responded("P", "Document", "http://ads.test/other", 7);
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
}

TEST_F(TargetTableTest, NoAnswerWithinItsTimeIsAFailedTestAndAProtocolErrorIsNoDocument) {
    event("Target.targetCreated", {{"targetInfo", info("H", "http://hung.test/")}});
    event("Target.targetCreated", {{"targetInfo", info("G", "http://going.test/")}});
    attachAll();
    EXPECT_EQ(table.document("H", now + 299), DocumentKind::Pending);
    EXPECT_EQ(table.document("H", now + 300), DocumentKind::Unanswered);

    for (const auto& call : sent("Runtime.evaluate")) {
        if (call["sessionId"] == "SG") {
            ASSERT_TRUE(table.receive(
                Json({{"id", call["id"]}, {"error", {{"message", "No session"}}}}).dump(), now));
        } else {
            queued.push_back(call);
        }
    }
    EXPECT_EQ(table.document("G", now + 1000), DocumentKind::None);
    // A page that threw, or answered nonsense, did not say what it is.
    answerAll("Runtime.evaluate", {{"exceptionDetails", Json::object()}});
    EXPECT_EQ(table.document("H", now), DocumentKind::Unanswered);
}

TEST_F(TargetTableTest, ClosedAndDestroyedWindowsLeaveTheWalkAndHaveNoDocument) {
    event("Target.targetCreated", {{"targetInfo", info("A", "http://a.test/")}});
    event("Target.targetCreated", {{"targetInfo", info("B", "http://b.test/")}});
    typeAll("text/html");
    table.stop("A", now);
    table.close("A", now);
    ASSERT_EQ(sent("Page.stopLoading").size(), 1U);
    ASSERT_EQ(sent("Target.closeTarget").size(), 1U);
    EXPECT_EQ(table.windows().size(), 1U);
    EXPECT_EQ(table.document("A", now), DocumentKind::None);
    EXPECT_FALSE(table.url("A").ok());
    event("Target.targetDestroyed", {{"targetId", "B"}});
    EXPECT_TRUE(table.windows().empty());
    EXPECT_EQ(table.document("B", now), DocumentKind::None);
}

TEST_F(TargetTableTest, MalformedFieldsFailThatWindowsReadsOnly) {
    Json odd = info("M", "http://m.test/");
    odd["title"] = 42;
    event("Target.targetCreated", {{"targetInfo", odd}});
    event("Target.targetCreated", {{"targetInfo", info("N", "http://n.test/")}});
    // A target whose kind cannot be read is no window; one without an id is nobody's.
    event("Target.targetCreated", {{"targetInfo", {{"targetId", "X"}, {"type", 7}}}});
    event("Target.targetCreated", {{"targetInfo", {{"type", "page"}}}});
    event("Target.targetCreated", {{"targetInfo", "not an object"}});
    event("Target.targetDestroyed", {{"targetId", 12}});
    EXPECT_EQ(table.windows().size(), 2U);
    EXPECT_FALSE(table.title("M").ok());
    EXPECT_FALSE(table.url("M").ok());
    EXPECT_EQ(*table.url("N"), "http://n.test/");
    EXPECT_TRUE(table.receive(R"({"id":"seven","error":"a string"})", now));
    EXPECT_TRUE(table.receive(R"({"method":42})", now));
    EXPECT_FALSE(table.receive("[1,2,3]", now));
    EXPECT_FALSE(table.receive("not json", now));
    EXPECT_FALSE(table.receive(std::string(100, '['), now));
}

TEST_F(TargetTableTest, OnlyAnswersToCallsInFlightAreKeptAndStuckBrowserCallsEndTheLink) {
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(
            table.receive(Json({{"id", 100000 + i}, {"result", Json::object()}}).dump(), now));
    }
    EXPECT_EQ(table.callsInFlight(), 0U);
    event("Target.targetCreated", {{"targetInfo", info("A", "http://a.test/")}});
    EXPECT_EQ(table.callsInFlight(), 1U);  // the attach
    EXPECT_TRUE(table.poll(now + 2000));
    EXPECT_FALSE(table.poll(now + 2001));
}

TEST_F(TargetTableTest, TooManyTargetsIsNotABrowser) {
    TargetTable small(TableLimits{.maxTargets = 3});
    small.connectionOpened(now);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(small.receive(Json({{"method", "Target.targetCreated"},
                                        {"params", {{"targetInfo", info(std::to_string(i), "")}}}})
                                      .dump(),
                                  now));
    }
    EXPECT_FALSE(small.receive(
        Json({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", info("9", "")}}}})
            .dump(),
        now));
}

TEST_F(TargetTableTest, ReconcilingWithTheBrowsersListAddsAndRemoves) {
    event("Target.targetCreated", {{"targetInfo", info("A", "http://a.test/")}});
    typeAll("text/html");
    now += 6000;
    ASSERT_TRUE(table.poll(now));
    answerAll("Target.getTargets", {{"targetInfos", Json::array({info("B", "http://b.test/")})}});
    ASSERT_EQ(table.windows().size(), 1U);
    EXPECT_EQ(table.windows()[0].second, "B");
}

}  // namespace
}  // namespace veltrax::platform::cdp
