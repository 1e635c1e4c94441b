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

Json frame(const std::string& id, const std::string& url, const std::string& type) {
    return {{"id", id}, {"loaderId", "L"}, {"url", url}, {"mimeType", type}};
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
    // A page's commit, told on its session.
    void committed(const std::string& session, const Json& frame) {
        ASSERT_TRUE(table.receive(Json({{"method", "Page.frameNavigated"},
                                        {"sessionId", session},
                                        {"params", {{"frame", frame}}}})
                                      .dump(),
                                  now));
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
    // The browser's record of each asked page's frame: the address shown
    // now (or `url`) with the document type `type`.
    void answerFrames(const std::string& type, const std::string& url = "") {
        for (const auto& call : sent("Page.getFrameTree")) {
            const std::string id = call["sessionId"].get<std::string>().substr(1);
            const std::string shown = url.empty() ? *table.url(id) : url;
            ASSERT_TRUE(table.receive(
                Json({{"id", call["id"]},
                      {"sessionId", call["sessionId"]},
                      {"result", {{"frameTree", {{"frame", frame(id, shown, type)}}}}}})
                    .dump(),
                now));
        }
    }
    void typeAll(const std::string& type) {
        attachAll();
        answerFrames(type);
    }
    std::vector<WindowHandle> handles() const {
        std::vector<WindowHandle> out;
        for (const auto& [handle, id] : table.windows()) {
            out.push_back(handle);
        }
        return out;
    }

    std::int64_t now = 1000;
    // Attaching the ordinary way, as to a browser that does not attach by
    // itself; holding pop-ups is tested on its own below.
    TargetTable table{TableLimits{.holdPopups = false}};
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
    EXPECT_TRUE(sent("Page.getFrameTree").empty());
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);

    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/")}});
    EXPECT_TRUE(table.takePassWanted());  // a pop-up's new address
    EXPECT_TRUE(sent("Target.attachToTarget").empty());
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    table.takePassWanted();

    // The answer arrives: a pass is wanted, and the page is what it says.
    now += 5;
    answerFrames("application/pdf");
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);
    EXPECT_TRUE(table.takePassWanted());

    // A new title keeps what is known; a new address asks again.
    Json retitled = info("P", "http://ads.test/");
    retitled["title"] = "Something else";
    event("Target.targetInfoChanged", {{"targetInfo", retitled}});
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);
    EXPECT_TRUE(sent("Page.getFrameTree").empty());
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/next")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    typeAll("text/html");
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);
}

// A busy page answers its question late; its commit says what it shows at once.
TEST_F(TargetTableTest, APagesCommitTellsWhatItShowsWhicheverComesFirst) {
    event("Target.targetCreated", {{"targetInfo", info("P", "")}});
    event("Target.targetCreated", {{"targetInfo", info("Q", "")}});
    attachAll();
    EXPECT_EQ(sent("Page.enable").size(), 2U);
    table.takePassWanted();

    // The page's commit before the browser's new address.
    committed("SP", frame("P", "http://ads.test/", "text/html"));
    EXPECT_FALSE(table.takePassWanted());
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/#top")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);
    EXPECT_TRUE(table.takePassWanted());

    // The browser's new address before the page's commit.
    event("Target.targetInfoChanged", {{"targetInfo", info("Q", "http://ads.test/img.png")}});
    EXPECT_EQ(table.document("Q", now), DocumentKind::Pending);
    table.takePassWanted();
    committed("SQ", frame("Q", "http://ads.test/img.png", "image/png"));
    EXPECT_EQ(table.document("Q", now), DocumentKind::NotHtml);
    EXPECT_TRUE(table.takePassWanted());

    // A late answer to the question does not overrule the commit.
    answerFrames("text/html");
    EXPECT_EQ(table.document("Q", now), DocumentKind::NotHtml);
}

// A busy page may commit before it takes the call that tells of commits; the
// browser itself tells of a pop-up's document response before the commit.
TEST_F(TargetTableTest, APopupsDocumentResponseTellsWhatItShows) {
    event("Target.targetCreated", {{"targetInfo", info("P", "")}});
    event("Target.targetCreated", {{"targetInfo", info("U", "", false)}});
    attachAll();
    ASSERT_EQ(sent("Network.enable").size(), 1U);  // the pop-up's only
    auto response = [&](const std::string& type, const std::string& frameId,
                        const std::string& mime) {
        ASSERT_TRUE(table.receive(
            Json({{"method", "Network.responseReceived"},
                  {"sessionId", "SP"},
                  {"params",
                   {{"type", type},
                    {"frameId", frameId},
                    {"response", {{"url", "http://ads.test/a.pdf"}, {"mimeType", mime}}}}}})
                .dump(),
            now));
    };
    response("Image", "P", "text/html");
    response("Document", "F", "text/html");  // a frame inside the page
    response("Document", "P", "application/pdf");
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/a.pdf")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);
}

TEST_F(TargetTableTest, OnlyTheMainFrameOfTheAddressShownOnOurSessionCounts) {
    event("Target.targetCreated", {{"targetInfo", info("P", "")}});
    attachAll();
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/")}});
    Json inner = frame("F", "http://ads.test/", "text/html");
    inner["parentId"] = "P";
    committed("SP", inner);
    Json innerWithOurId = frame("P", "http://ads.test/", "text/html");
    innerWithOurId["parentId"] = "X";
    committed("SP", innerWithOurId);
    committed("other", frame("P", "http://ads.test/", "text/html"));
    committed("SP", frame("P", "http://earlier.test/", "text/html"));
    committed("SP", {{"id", "P"}, {"url", "http://ads.test/"}, {"mimeType", 7}});
    EXPECT_TRUE(
        table.receive(R"({"method":"Page.frameNavigated","sessionId":"SP","params":7})", now));
    EXPECT_TRUE(
        table.receive(R"({"method":"Page.frameNavigated","sessionId":3,"params":{}})", now));
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);

    // A new address within the same document keeps its type.
    committed("SP", frame("P", "http://ads.test/", "application/xhtml+xml"));
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/step2")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    event("Page.navigatedWithinDocument", {{"frameId", "P"}, {"url", "http://ads.test/step2"}});
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);  // not on a session
    ASSERT_TRUE(
        table.receive(Json({{"method", "Page.navigatedWithinDocument"},
                            {"sessionId", "SP"},
                            {"params", {{"frameId", "P"}, {"url", "http://ads.test/step2"}}}})
                          .dump(),
                      now));
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);
}

TEST_F(TargetTableTest, WithoutCommitSignalsOnlyTheQuestionCounts) {
    TargetTable asking(
        TableLimits{.commitSignals = false, .holdPopups = false, .watchUserActions = false});
    table = std::move(asking);
    queued.clear();
    open();
    event("Target.targetCreated", {{"targetInfo", info("P", "http://ads.test/")}});
    attachAll();
    EXPECT_TRUE(sent("Page.enable").empty());
    committed("SP", frame("P", "http://ads.test/", "text/html"));
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    answerFrames("image/png");
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);
}

// A window whose kind the browser never gives (no response, no commit, no
// answer, not even a session to ask on) is never decided on a guess, however
// long it waits. Only a page that was asked and did not answer in time (a
// dialog holds it) fails the HTML test, which then counts as passed; the time
// runs from the question, not from when the address appeared. An error is no
// document; an answer about the document before this address, or one that
// does not say the document's type, is asked again.
TEST_F(TargetTableTest, AWindowIsNeverDecidedBeforeItsPageFailedToAnswer) {
    for (const char* id : {"N", "H", "G", "E", "D", "M"}) {
        event("Target.targetCreated",
              {{"targetInfo", info(id, std::string("http://") + id + ".test/")}});
    }
    std::vector<Json> later;
    for (const auto& call : sent("Target.attachToTarget")) {
        (call["params"]["targetId"] == "N" ? later : queued).push_back(call);
    }
    now += 1000;
    attachAll();
    EXPECT_EQ(table.document("N", now + 60000), DocumentKind::Pending);  // never asked
    EXPECT_EQ(table.document("H", now + 299), DocumentKind::Pending);
    EXPECT_EQ(table.document("H", now + 300), DocumentKind::Unanswered);

    for (const auto& call : sent("Page.getFrameTree")) {
        if (call["sessionId"] == "SG") {
            ASSERT_TRUE(table.receive(
                Json({{"id", call["id"]}, {"error", {{"message", "No session"}}}}).dump(), now));
        } else if (call["sessionId"] == "SE") {
            queued.push_back(call);
        } else if (call["sessionId"] == "SM") {
            Json untyped = frame("M", "http://M.test/", "");
            untyped.erase("mimeType");
            ASSERT_TRUE(table.receive(
                Json({{"id", call["id"]}, {"result", {{"frameTree", {{"frame", untyped}}}}}})
                    .dump(),
                now));
        }
    }
    EXPECT_EQ(table.document("G", now), DocumentKind::None);
    EXPECT_EQ(table.document("M", now), DocumentKind::None);
    answerFrames("text/html", "about:blank");  // E has not committed its address yet
    EXPECT_EQ(table.document("E", now), DocumentKind::None);
    now += 100;
    ASSERT_TRUE(table.poll(now));
    for (const auto& call : sent("Page.getFrameTree")) {
        (call["sessionId"] == "SE" || call["sessionId"] == "SM" ? queued : later).push_back(call);
    }
    answerFrames("application/pdf");
    EXPECT_EQ(table.document("E", now), DocumentKind::NotHtml);
    EXPECT_EQ(table.document("M", now), DocumentKind::NotHtml);

    // The browser says a dialog holds the page: no need to wait for the time.
    ASSERT_TRUE(table.receive(Json({{"method", "Page.javascriptDialogOpening"},
                                    {"sessionId", "SD"},
                                    {"params", {{"url", "http://D.test/"}, {"type", "alert"}}}})
                                  .dump(),
                              now));
    EXPECT_EQ(table.document("D", now), DocumentKind::Unanswered);
    EXPECT_EQ(table.document("N", now + 60000), DocumentKind::Pending);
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

// A table keeps so many targets; beyond that, new windows are left out and
// said so, never the link. Windows gone a while ago make room first.
TEST_F(TargetTableTest, WindowsBeyondWhatTheTableKeepsAreLeftOutAndSaidNotTheLink) {
    TargetTable small(TableLimits{.maxTargets = 3, .holdPopups = false});
    small.connectionOpened(now);
    auto created = [&](const std::string& id) {
        return small.receive(
            Json({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", info(id, "")}}}})
                .dump(),
            now);
    };
    for (const char* id : {"0", "1", "2"}) {
        EXPECT_TRUE(created(id));
    }
    EXPECT_TRUE(small.takeNotes().empty());
    EXPECT_TRUE(created("3"));
    EXPECT_TRUE(created("4"));
    EXPECT_EQ(small.windows().size(), 3U);
    const auto notes = small.takeNotes();
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_THAT(notes[0], ::testing::HasSubstr("more than 3 windows"));

    ASSERT_TRUE(
        small.receive(R"({"method":"Target.targetDestroyed","params":{"targetId":"1"}})", now));
    EXPECT_TRUE(created("5"));
    std::vector<std::string> ids;
    for (const auto& [handle, id] : small.windows()) {
        ids.push_back(id);
    }
    EXPECT_THAT(ids, ElementsAre("0", "2", "5"));
    EXPECT_TRUE(small.takeNotes().empty());  // said once per connection

    // The browser's list goes on past the limit: those it no longer lists go.
    std::vector<Json> calls;
    auto take = [&] {
        for (auto& text : small.takeOutgoing()) {
            calls.push_back(Json::parse(text));
        }
    };
    take();
    for (const auto& call : calls) {
        if (call["method"] == "Target.setDiscoverTargets") {
            ASSERT_TRUE(
                small.receive(Json({{"id", call["id"]}, {"result", Json::object()}}).dump(), now));
        }
    }
    ASSERT_TRUE(small.poll(now));
    take();
    for (const auto& call : calls) {
        if (call["method"] == "Target.getTargets") {
            ASSERT_TRUE(small.receive(
                Json({{"id", call["id"]},
                      {"result",
                       {{"targetInfos", Json::array({info("6", ""), info("7", ""), info("8", ""),
                                                     info("9", ""), info("5", "")})}}}})
                    .dump(),
                now));
        }
    }
    ids.clear();
    for (const auto& [handle, id] : small.windows()) {
        ids.push_back(id);
    }
    EXPECT_THAT(ids, ElementsAre("5"));
}

TEST_F(TargetTableTest, ReconcilingWithTheBrowsersListAddsAndRemoves) {
    event("Target.targetCreated", {{"targetInfo", info("A", "http://a.test/")}});
    typeAll("text/html");
    now += 6000;
    ASSERT_TRUE(table.poll(now));
    // Pages only: other sites' frames are targets too, with addresses of their own.
    const auto lists = sent("Target.getTargets");
    ASSERT_EQ(lists.size(), 1U);
    EXPECT_EQ(lists[0]["params"]["filter"], Json::parse(R"([{"type":"page"}])"));
    queued.push_back(lists[0]);
    answerAll("Target.getTargets", {{"targetInfos", Json::array({info("B", "http://b.test/")})}});
    ASSERT_EQ(table.windows().size(), 1U);
    EXPECT_EQ(table.windows()[0].second, "B");
}

// The browser tells of an opener by target or only by frame (a frame of
// another process): either makes a pop-up; neither makes the user's window.
TEST_F(TargetTableTest, AnOpenerFrameAloneMakesAPopupAndNoOpenerTheUsersWindow) {
    Json byFrame = info("F", "http://ads.test/");
    byFrame.erase("openerId");
    byFrame["openerFrameId"] = "U";
    event("Target.targetCreated", {{"targetInfo", byFrame}});
    event("Target.targetCreated", {{"targetInfo", info("T", "http://ads.test/")}});
    event("Target.targetCreated", {{"targetInfo", info("N", "http://mine.test/", false)}});
    EXPECT_TRUE(*table.hasOpener("F"));
    EXPECT_TRUE(*table.hasOpener("T"));
    EXPECT_FALSE(*table.hasOpener("N"));
}

// Only the main document's own response tells what it is: an image, a script
// or a style sheet of the same window, before or after it, changes nothing.
TEST_F(TargetTableTest, OnlyTheMainDocumentsResponseTellsWhatItIs) {
    event("Target.targetCreated", {{"targetInfo", info("P", "")}});
    event("Target.targetCreated", {{"targetInfo", info("Q", "")}});
    attachAll();
    auto response = [&](const std::string& session, const std::string& frameId,
                        const std::string& type, const std::string& url, const std::string& mime) {
        ASSERT_TRUE(table.receive(Json({{"method", "Network.responseReceived"},
                                        {"sessionId", session},
                                        {"params",
                                         {{"type", type},
                                          {"frameId", frameId},
                                          {"response", {{"url", url}, {"mimeType", mime}}}}}})
                                      .dump(),
                                  now));
    };
    for (const char* kind : {"Image", "Script", "Stylesheet"}) {
        response("SP", "P", kind, "http://ads.test/a.pdf", "text/html");
    }
    response("SP", "P", "Document", "http://ads.test/a.pdf", "application/pdf");
    for (const char* kind : {"Image", "Script", "Stylesheet"}) {
        response("SP", "P", kind, "http://ads.test/a.pdf#x", "text/html");
        response("SP", "P", kind, "http://ads.test/style.css", "text/html");
    }
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/a.pdf")}});
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);

    response("SQ", "Q", "Document", "http://ads.test/page", "text/html");
    event("Target.targetInfoChanged", {{"targetInfo", info("Q", "http://ads.test/page")}});
    EXPECT_EQ(table.document("Q", now), DocumentKind::Html);
    response("SQ", "Q", "Image", "http://ads.test/page", "image/png");
    EXPECT_EQ(table.document("Q", now), DocumentKind::Html);
    // A new address within the same document keeps its type.
    ASSERT_TRUE(
        table.receive(Json({{"method", "Page.navigatedWithinDocument"},
                            {"sessionId", "SQ"},
                            {"params", {{"frameId", "Q"}, {"url", "http://ads.test/page2"}}}})
                          .dump(),
                      now));
    event("Target.targetInfoChanged", {{"targetInfo", info("Q", "http://ads.test/page2")}});
    EXPECT_EQ(table.document("Q", now), DocumentKind::Html);
}

// Page targets that are no window (prerendered, or any other subtype) and
// targets of other types never join the walk, whatever they carry.
TEST_F(TargetTableTest, TargetsThatAreNoWindowNeverJoinTheWalk) {
    Json prerender = info("R", "http://ads.test/next");
    prerender["subtype"] = "prerender";
    event("Target.targetCreated", {{"targetInfo", prerender}});
    for (const char* type : {"iframe", "worker", "service_worker", "browser_ui", "tab", "other"}) {
        Json other = info(type, "http://ads.test/");
        other["type"] = type;
        event("Target.targetCreated", {{"targetInfo", other}});
    }
    event("Target.targetCreated", {{"targetInfo", info("W", "http://ads.test/")}});
    ASSERT_EQ(table.windows().size(), 1U);
    EXPECT_EQ(table.windows()[0].second, "W");
    EXPECT_FALSE(table.isOpen("R"));
    table.close("R", now);
    EXPECT_TRUE(sent("Target.closeTarget").empty());
    // A window that becomes a prerendered page leaves the walk.
    Json becomes = info("W", "http://ads.test/");
    becomes["subtype"] = "prerender";
    event("Target.targetInfoChanged", {{"targetInfo", becomes}});
    EXPECT_TRUE(table.windows().empty());
}

// The limits at their edges: an id of 256 bytes is taken, one of 257 is not;
// nesting exactly as deep as allowed is read, one level more ends the link.
TEST_F(TargetTableTest, LimitsHoldAtTheirExactEdges) {
    event("Target.targetCreated", {{"targetInfo", info(std::string(256, 'a'), "")}});
    event("Target.targetCreated", {{"targetInfo", info(std::string(257, 'b'), "")}});
    ASSERT_EQ(table.windows().size(), 1U);
    EXPECT_EQ(table.windows()[0].second, std::string(256, 'a'));

    // {"method":"x","params":[[...]]}: the object is one level, each array one more.
    auto nested = [](int depth) {
        return R"({"method":"Target.unknown","params":)" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(table.receive(nested(32), now));
    EXPECT_FALSE(table.receive(nested(33), now));
    EXPECT_FALSE(parseMessage(nested(32), 32).is_discarded());
    EXPECT_TRUE(parseMessage(nested(33), 32).is_discarded());
    // Brackets inside strings are text, not nesting.
    EXPECT_FALSE(parseMessage(R"({"a":")" + std::string(100, '[') + R"("})", 32).is_discarded());
}

// What the transport could not read is known by its first bytes only: an
// answer is taken as a failed call (a list is said, and asked less often), and
// anything else is said once; the link stays.
TEST_F(TargetTableTest, AMessageTooLargeToReadIsAFailedCallOrIsSaid) {
    event("Target.targetCreated", {{"targetInfo", info("P", "http://ads.test/")}});
    const auto attach = sent("Target.attachToTarget");
    ASSERT_EQ(attach.size(), 1U);
    EXPECT_TRUE(table.skipped(9'000'000, "{ \"id\" : " + attach[0]["id"].dump() + ", \"res", now));
    EXPECT_EQ(table.document("P", now), DocumentKind::None);
    EXPECT_EQ(table.callsInFlight(), 0U);

    now += 6000;
    ASSERT_TRUE(table.poll(now));
    auto lists = sent("Target.getTargets");
    ASSERT_EQ(lists.size(), 1U);
    EXPECT_TRUE(table.skipped(9'000'000, R"({"id":)" + lists[0]["id"].dump() + ",", now));
    auto notes = table.takeNotes();
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_THAT(notes[0], ::testing::HasSubstr("list of its windows (9000000 bytes)"));
    now += 6000;
    ASSERT_TRUE(table.poll(now));
    EXPECT_TRUE(sent("Target.getTargets").empty());  // asked less often now
    now += 5000;
    ASSERT_TRUE(table.poll(now));
    EXPECT_EQ(sent("Target.getTargets").size(), 1U);

    EXPECT_TRUE(table.skipped(5'000'000, R"({"method":"Target.targetInfoChanged")", now));
    EXPECT_TRUE(table.skipped(5'000'000, R"({"id":99999,)", now));
    notes = table.takeNotes();
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_THAT(notes[0], ::testing::HasSubstr("a message of 5000000 bytes"));
}

// Every target the browser attaches waits until Veltrax lets it run; a
// pop-up's document waits at its response where the program would close the
// window, until the pass closes it or its time is up.
class TargetTableHoldTest : public TargetTableTest {
protected:
    void SetUp() override {
        table = TargetTable(TableLimits{});
        open();
        answerAll("Target.setAutoAttach", Json::object());
        setPolicy(true);
    }
    // A policy that closes every HTML pop-up when enabled, but those good ones.
    void setPolicy(bool enabled, std::int64_t hotKeyQuietMs = 0,
                   std::vector<WindowHandle> good = {}) {
        PopupPolicy policy;
        policy.enabled = enabled;
        policy.hotKeyQuietMs = hotKeyQuietMs;
        policy.goodWindows = std::move(good);
        policy.wouldClose = [](const PopupPolicy& p, const PopupFacts& f) {
            return p.enabled && f.html && f.opener && f.url != "http://listed.test/" &&
                   std::find(p.goodWindows.begin(), p.goodWindows.end(), f.handle) ==
                       p.goodWindows.end();
        };
        table.setPolicy(policy, now);
    }
    void attached(const std::string& session, const Json& target) {
        event("Target.attachedToTarget",
              {{"sessionId", session}, {"targetInfo", target}, {"waitingForDebugger", true}});
    }
    // The methods sent, in order, with their sessions.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (auto& text : table.takeOutgoing()) {
            const Json call = Json::parse(text);
            out.push_back(call["method"].get<std::string>() + " " + call.value("sessionId", ""));
        }
        return out;
    }
    // A document's response paused on `session`: fetched with GET and typed
    // `type` (no type when empty); `extra` replaces or adds its fields.
    void paused(const std::string& session, const std::string& request, const std::string& frame,
                const std::string& url, int status, const std::string& type,
                const Json& extra = Json::object()) {
        Json params = {{"requestId", request},
                       {"frameId", frame},
                       {"request", {{"url", url}, {"method", "GET"}}},
                       {"resourceType", "Document"},
                       {"responseStatusCode", status},
                       {"responseHeaders", Json::array()}};
        if (!type.empty()) {
            params["responseHeaders"].push_back({{"name", "Content-Type"}, {"value", type}});
        }
        params.update(extra);
        ASSERT_TRUE(table.receive(
            Json({{"method", "Fetch.requestPaused"}, {"sessionId", session}, {"params", params}})
                .dump(),
            now));
    }
    // Window `id` (on session S`id`) asks for its document at `url`, as request R`id`.
    void request(const std::string& id, const std::string& url) {
        ASSERT_TRUE(table.receive(Json({{"method", "Network.requestWillBeSent"},
                                        {"sessionId", "S" + id},
                                        {"params",
                                         {{"type", "Document"},
                                          {"frameId", id},
                                          {"requestId", "R" + id},
                                          {"request", {{"url", url}}}}}})
                                      .dump(),
                                  now));
    }
    // The requests let go since last asked.
    std::vector<std::string> continued() {
        std::vector<std::string> out;
        for (const auto& call : sent("Fetch.continueRequest")) {
            out.push_back(call["params"]["requestId"].get<std::string>());
        }
        return out;
    }
    // A pop-up P on session SP, running, its Fetch enabled.
    void popup() {
        attached("SP", info("P", ""));
        (void)calls();
    }
    // A pass that reads the window's document, and ends without closing it.
    void passSparing(const std::string& id) {
        const std::uint64_t seen = table.heldForPass(id, now);
        table.passOver(id, seen, now);
    }
    // Whether a page's script was switched off (true) or on (false), in order.
    std::vector<bool> scripts() {
        std::vector<bool> out;
        for (const auto& call : sent("Emulation.setScriptExecutionDisabled")) {
            out.push_back(call["params"]["value"].get<bool>());
        }
        return out;
    }
};

TEST_F(TargetTableHoldTest, EveryAttachedTargetRunsOnInTheSameTurnAndOnlyPopupsAreWatched) {
    attached("SP", info("P", ""));
    EXPECT_THAT(calls(),
                ElementsAre("Fetch.enable SP", "Page.enable SP", "Network.enable SP",
                            "Page.addScriptToEvaluateOnNewDocument SP", "Runtime.addBinding SP",
                            "Runtime.runIfWaitingForDebugger SP"));
    attached("SU", info("U", "http://home.test/", false));
    EXPECT_THAT(calls(), ElementsAre("Page.enable SU", "Page.addScriptToEvaluateOnNewDocument SU",
                                     "Runtime.addBinding SU", "Page.getFrameTree SU",
                                     "Runtime.runIfWaitingForDebugger SU"));
    attached("SW", {{"targetId", "W"}, {"type", "service_worker"}, {"url", "http://a.test/w.js"}});
    EXPECT_THAT(calls(), ElementsAre("Runtime.runIfWaitingForDebugger SW"));
    EXPECT_TRUE(table.isOpen("P"));
    EXPECT_FALSE(table.isOpen("W"));
    // A page that was open already does not wait, and is told nothing to run:
    // told so, its renderer would let the next window it opens run at once,
    // before Veltrax could watch it.
    event("Target.attachedToTarget", {{"sessionId", "SA"},
                                      {"targetInfo", info("A", "http://old.test/", false)},
                                      {"waitingForDebugger", false}});
    for (const auto& call : calls()) {
        EXPECT_EQ(call.rfind("Runtime.runIfWaitingForDebugger", 0), std::string::npos) << call;
    }
    // Each new document of a page, or of a frame in it, is watched afresh.
    committed("SU", frame("U", "http://home.test/next", "text/html"));
    Json inner = frame("F", "http://home.test/frame", "text/html");
    inner["parentId"] = "U";
    committed("SU", inner);
    committed("elsewhere", frame("U", "http://home.test/next", "text/html"));
    EXPECT_EQ(sent("Runtime.addBinding").size(), 2U);
}

// Only a main frame's own document, fetched with GET, typed as a page and
// not saved, in a pop-up the policy would close, is held.
TEST_F(TargetTableHoldTest, OnlyAPopupsOwnPageThePolicyWouldCloseIsHeld) {
    popup();
    paused("SP", "frame", "F", "http://ads.test/f.html", 200, "text/html");
    paused("SP", "moved", "P", "http://ads.test/", 302, "text/html");
    paused("SP", "pdf", "P", "http://ads.test/doc.pdf", 200, "application/pdf");
    paused("SP", "listed", "P", "http://listed.test/", 200, "text/html");
    paused("SP", "failed", "P", "http://ads.test/", 200, "text/html",
           {{"responseErrorReason", "ConnectionRefused"}});
    paused("SP", "posted", "P", "http://ads.test/form", 200, "text/html",
           {{"request", {{"url", "http://ads.test/form"}, {"method", "POST"}}}});
    paused("SP", "unsaid", "P", "http://ads.test/form", 200, "text/html",
           {{"request", {{"url", "http://ads.test/form"}}}});
    paused("SP", "saved", "P", "http://ads.test/report.html", 200, "text/html",
           {{"responseHeaders", Json::array({{{"name", "content-type"}, {"value", "text/html"}},
                                             {{"name", "Content-Disposition"},
                                              {"value", "attachment; filename=report.html"}}})}});
    EXPECT_THAT(continued(), ElementsAre("frame", "moved", "pdf", "listed", "failed", "posted",
                                         "unsaid", "saved"));
    EXPECT_EQ(table.held(), 0U);

    paused("SP", "page", "P", "http://ads.test/page", 200, "text/html; charset=utf-8");
    EXPECT_TRUE(continued().empty());
    EXPECT_EQ(table.held(), 1U);
    EXPECT_TRUE(table.takePassWanted());
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);
    EXPECT_EQ(*table.url("P"), "http://ads.test/page");
    // Closed with it: its document never goes on.
    table.close("P", now);
    EXPECT_EQ(sent("Target.closeTarget").size(), 1U);
    paused("SP", "again", "P", "http://ads.test/page", 200, "text/html");
    now += 60000;
    table.heard(now);
    ASSERT_TRUE(table.poll(now));
    EXPECT_TRUE(continued().empty());
    EXPECT_EQ(table.held(), 0U);

    // An SVG image opened as a document of its own runs script as a page does.
    attached("SQ", info("Q", ""));
    paused("SQ", "svg", "Q", "http://ads.test/ad.svg", 200, "image/svg+xml");
    EXPECT_TRUE(continued().empty());
    EXPECT_EQ(table.document("Q", now), DocumentKind::Html);
}

// Only a pass lets a hold go, once it has seen the window held and spared
// it: however late the pass comes (a busy machine, a pass running long),
// time alone never lets a pop-up's script run. A policy that spares the
// window, or the hot key, lets it go at once.
TEST_F(TargetTableHoldTest, AHeldDocumentGoesOnOnceAPassSparedItOrThePolicyDoes) {
    popup();
    paused("SP", "first", "P", "http://ads.test/", 200, "text/html");
    now += 60000;
    table.heard(now);  // the browser talks on; Veltrax was only late
    ASSERT_TRUE(table.poll(now));
    EXPECT_TRUE(continued().empty());
    // Veltrax says it is there, or veltrax-browser would take it for stopped.
    EXPECT_EQ(sent("Browser.getVersion").size(), 1U);
    ASSERT_TRUE(table.poll(now + 499));
    EXPECT_TRUE(sent("Browser.getVersion").empty());
    // A second response while the first is held goes on; the first stays held.
    paused("SP", "second", "P", "http://ads.test/other", 200, "text/html");
    EXPECT_THAT(continued(), ElementsAre("second"));
    EXPECT_EQ(*table.url("P"), "http://ads.test/");
    const std::uint64_t seen = table.heldForPass("P", now);
    ASSERT_NE(seen, 0U);
    // A pass that saw another hold says nothing of this one.
    table.passOver("P", seen + 1, now);
    EXPECT_TRUE(continued().empty());
    table.passOver("P", seen, now);
    EXPECT_THAT(continued(), ElementsAre("first"));
    // Left to the ordinary pass, which learns what it shows as it commits.
    EXPECT_NE(table.document("P", now), DocumentKind::Html);

    attached("SQ", info("Q", ""));
    paused("SQ", "spared", "Q", "http://ads.test/", 200, "text/html");
    EXPECT_EQ(table.held(), 1U);
    setPolicy(false);
    EXPECT_THAT(continued(), ElementsAre("spared"));

    // The hot key pressed while a pop-up is held: it goes on at once, and
    // nothing is held until the key's quiet time is up.
    setPolicy(true);
    attached("SR", info("R", ""));
    paused("SR", "held", "R", "http://ads.test/", 200, "text/html");
    EXPECT_TRUE(continued().empty());
    setPolicy(true, 600);
    EXPECT_THAT(continued(), ElementsAre("held"));
    attached("ST", info("T", ""));
    paused("ST", "hot", "T", "http://ads.test/", 200, "text/html");
    EXPECT_THAT(continued(), ElementsAre("hot"));
    now += 600;
    attached("SS", info("S", ""));
    paused("SS", "cold", "S", "http://ads.test/", 200, "text/html");
    EXPECT_TRUE(continued().empty());
}

// A response whose type does not say what the browser will make of it
// (none, unknown, or several) goes on with the page's script kept off; its
// commit says what it is. A page the pass closes never runs a line; anything
// else gets its script back.
TEST_F(TargetTableHoldTest, AResponseOfUnsaidTypeGoesOnWithItsScriptOffUntilItsCommit) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "text/html"},
        {"unknown/unknown", "text/html"},
        {"text/plain, text/html", "text/html"},
        {"*/*", "image/png"}};
    int n = 0;
    for (const auto& [type, rendered] : cases) {
        const std::string id = "U" + std::to_string(++n);
        const std::string url = "http://ads.test/" + id;
        attached("S" + id, info(id, ""));
        (void)calls();
        paused("S" + id, id, id, url, 200, type);
        const auto emulated = sent("Emulation.setScriptExecutionDisabled");
        const auto going = sent("Fetch.continueRequest");
        ASSERT_EQ(emulated.size(), 1U) << type;
        ASSERT_EQ(going.size(), 1U) << type;
        EXPECT_LT(emulated[0]["id"], going[0]["id"]) << type;
        EXPECT_TRUE(emulated[0]["params"]["value"].get<bool>());
        EXPECT_EQ(table.held(), 0U);
        EXPECT_EQ(table.document(id, now), DocumentKind::Pending) << type;

        committed("S" + id, frame(id, url, rendered));
        event("Target.targetInfoChanged", {{"targetInfo", info(id, url)}});
        ASSERT_TRUE(table.poll(now));
        const bool page = rendered == "text/html";
        EXPECT_EQ(table.document(id, now), page ? DocumentKind::Html : DocumentKind::NotHtml);
        EXPECT_EQ(scripts(), page ? std::vector<bool>{} : std::vector<bool>{false}) << type;
    }
    // A page the policy now spares gets its script back.
    setPolicy(false);
    EXPECT_EQ(scripts(), (std::vector<bool>{false, false, false}));
}

TEST_F(TargetTableHoldTest, WithoutAPolicyOrAfterTheLinkWentNothingIsHeld) {
    table = TargetTable(TableLimits{});
    open();
    answerAll("Target.setAutoAttach", Json::object());
    popup();
    paused("SP", "early", "P", "http://ads.test/", 200, "text/html");
    EXPECT_THAT(continued(), ElementsAre("early"));

    setPolicy(true);
    paused("SP", "held", "P", "http://ads.test/2", 200, "text/html");
    EXPECT_EQ(table.held(), 1U);
    table.connectionLost(now);
    EXPECT_EQ(table.held(), 0U);
    queued.clear();
    table.connectionOpened(now);
    EXPECT_EQ(sent("Target.setAutoAttach").size(), 1U);
}

TEST_F(TargetTableHoldTest, ATargetTheBrowserDoesNotAttachIsAttachedTheOrdinaryWay) {
    event("Target.targetCreated", {{"targetInfo", info("P", "http://ads.test/")}});
    EXPECT_TRUE(sent("Target.attachToTarget").empty());
    now += TableLimits{}.autoAttachWaitMs;
    ASSERT_TRUE(table.poll(now));
    EXPECT_EQ(sent("Target.attachToTarget").size(), 1U);

    // A browser that cannot attach by itself: the ordinary way at once.
    table = TargetTable(TableLimits{});
    queued.clear();
    table.connectionOpened(now);
    event("Target.targetCreated", {{"targetInfo", info("Q", "http://ads.test/")}});
    answerAll("Target.setDiscoverTargets", Json::object());
    fail("Target.setAutoAttach");
    EXPECT_EQ(sent("Target.attachToTarget").size(), 1U);
}

// A new window's empty first page is not its document while its opener may
// still send it on: it is judged once it commits a real one, or by what it
// shows once it has been blank the policy's undecided time.
TEST_F(TargetTableHoldTest, ANewWindowsEmptyPageIsJudgedOnceItCommitsOrItsTimeIsUp) {
    attached("SN", info("N", ""));  // sent to a server that never answers
    request("N", "http://ads.test/never");
    attached("SW", info("W", "about:blank"));  // its opener writes an ad into it
    ASSERT_TRUE(table.receive(Json({{"method", "Page.documentOpened"},
                                    {"sessionId", "SW"},
                                    {"params", {{"frame", frame("W", "http://site.test/", "")}}}})
                                  .dump(),
                              now));
    attached("SS", info("S", ""));  // stopped by its opener
    request("S", "http://ads.test/stopped");
    ASSERT_TRUE(table.receive(Json({{"method", "Network.loadingFailed"},
                                    {"sessionId", "SS"},
                                    {"params", {{"requestId", "RS"}, {"canceled", true}}}})
                                  .dump(),
                              now));
    attached("SG", info("G", ""));  // a sign-in window, sent on in time
    (void)table.takePassWanted();
    now += 999;
    ASSERT_TRUE(table.poll(now));
    for (const char* id : {"N", "W", "S", "G"}) {
        EXPECT_EQ(table.document(id, now), DocumentKind::Pending) << id;
    }
    EXPECT_FALSE(table.takePassWanted());
    request("G", "http://listed.test/");
    paused("SG", "signin", "G", "http://listed.test/", 200, "text/html");
    event("Target.targetInfoChanged", {{"targetInfo", info("G", "http://listed.test/")}});
    committed("SG", frame("G", "http://listed.test/", "text/html"));

    now += 1;
    ASSERT_TRUE(table.poll(now));
    EXPECT_TRUE(table.takePassWanted());
    table.heard(now);
    ASSERT_TRUE(table.poll(now));
    EXPECT_FALSE(table.takePassWanted());  // asked once
    for (const char* id : {"N", "W", "S"}) {
        EXPECT_EQ(table.document(id, now), DocumentKind::Html) << id;
    }
    EXPECT_EQ(*table.url("N"), "http://ads.test/never");
    EXPECT_EQ(*table.url("W"), "http://site.test/");
    EXPECT_EQ(*table.url("S"), "about:blank");
    EXPECT_EQ(table.document("G", now), DocumentKind::Html);
    EXPECT_EQ(*table.url("G"), "http://listed.test/");

    // The program's own time when it is longer.
    PopupPolicy longer;
    longer.enabled = true;
    longer.undecidedMs = 5000;
    table.setPolicy(longer, now);
    attached("SL", info("L", ""));
    now += 4999;
    EXPECT_EQ(table.document("L", now), DocumentKind::Pending);
    now += 1;
    EXPECT_EQ(table.document("L", now), DocumentKind::Html);
}

// A download is saved, never shown: never held, whatever its type, and its
// window is left alone until the browser has taken the download.
TEST_F(TargetTableHoldTest, ADownloadIsNeverHeldAndItsWindowWaitsForTheBrowserToTakeIt) {
    popup();
    now += 900;
    paused("SP", "saved", "P", "http://ads.test/report.html", 200, "text/html",
           {{"responseHeaders",
             Json::array({{{"name", "Content-Disposition"}, {"value", "attachment"}}})}});
    EXPECT_THAT(continued(), ElementsAre("saved"));
    now += 999;
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    ASSERT_TRUE(table.receive(Json({{"method", "Page.downloadWillBegin"},
                                    {"sessionId", "SP"},
                                    {"params", {{"frameId", "P"}, {"guid", "g"}}}})
                                  .dump(),
                              now));
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);  // the empty page it is left on
}

// A response that is no page (a PDF, an image) is on its way to the window:
// however slowly a busy browser shows it, the window is not an empty page
// meanwhile; only a window that no longer waits for it, or never shows it,
// is judged by what it shows.
TEST_F(TargetTableHoldTest, AWindowWhoseOtherDocumentIsOnItsWayIsNotAnEmptyPage) {
    for (const char* id : {"P", "C", "N"}) {
        attached(std::string("S") + id, info(id, ""));
        request(id, std::string("http://ads.test/") + id + ".pdf");
        paused(std::string("S") + id, std::string("r") + id, id,
               std::string("http://ads.test/") + id + ".pdf", 200, "application/pdf");
    }
    EXPECT_EQ(continued().size(), 3U);
    now += 2000;
    for (const char* id : {"P", "C", "N"}) {
        EXPECT_EQ(table.document(id, now), DocumentKind::Pending) << id;
    }
    // P shows its PDF at last.
    event("Target.targetInfoChanged", {{"targetInfo", info("P", "http://ads.test/P.pdf")}});
    committed("SP", frame("P", "http://ads.test/P.pdf", "application/pdf"));
    EXPECT_EQ(table.document("P", now), DocumentKind::NotHtml);
    // C's opener stopped it (or wrote into it): judged by what it shows, in its time.
    ASSERT_TRUE(table.receive(Json({{"method", "Network.loadingFailed"},
                                    {"sessionId", "SC"},
                                    {"params", {{"requestId", "RC"}, {"canceled", true}}}})
                                  .dump(),
                              now));
    EXPECT_EQ(table.document("C", now), DocumentKind::Html);
    // N never shows it: not undecided for ever.
    now += 3000;
    EXPECT_EQ(table.document("N", now), DocumentKind::Html);
}

// The browser says which windows it shows as the link joins: those were open
// before Veltrax could see them, and the program's snapshot decides them.
TEST_F(TargetTableHoldTest, WindowsShownWhenTheLinkJoinsAreLeftToTheSnapshot) {
    table = TargetTable(TableLimits{});
    queued.clear();
    open({info("A", "http://ads.test/"), info("U", "http://home.test/", false)});
    answerAll("Target.setAutoAttach", Json::object());
    EXPECT_TRUE(table.takeJoined());
    EXPECT_FALSE(table.takeJoined());  // once per connection
    attached("SA", info("A", "http://ads.test/"));
    answerFrames("text/html");
    EXPECT_EQ(table.document("A", now), DocumentKind::Pending);
    EXPECT_FALSE(table.openedByUser("A"));
    EXPECT_TRUE(table.openedByUser("U"));
    setPolicy(true);
    paused("SA", "next", "A", "http://ads.test/next", 200, "text/html");
    EXPECT_THAT(continued(), ElementsAre("next"));  // the pass would spare it

    setPolicy(true, 0, {table.windows()[0].first});
    EXPECT_NE(table.document("A", now), DocumentKind::Pending);
    // A window that opens later is a pop-up as any.
    attached("SB", info("B", ""));
    paused("SB", "b", "B", "http://ads.test/b", 200, "text/html");
    EXPECT_EQ(table.document("B", now), DocumentKind::Html);

    table.connectionLost(now);
    queued.clear();
    open({info("A", "http://ads.test/next"), info("B", "http://ads.test/b")});
    EXPECT_TRUE(table.takeJoined());
    attached("SA", info("A", "http://ads.test/next"));
    attached("SB", info("B", "http://ads.test/b"));
    answerFrames("text/html");
    // A good window still (the policy lists it); B waits for the next snapshot.
    EXPECT_EQ(table.document("A", now), DocumentKind::Html);
    EXPECT_EQ(table.document("B", now), DocumentKind::Pending);
}

// The user follows a link the page opens in a new window: the page's own
// watch reports the press at once, and once the page's handlers are done,
// whether the link went on. Only a window the page cannot reach, that asked
// for that address, made after the press, is the user's.
class TargetTableUserTest : public TargetTableHoldTest {
protected:
    void SetUp() override {
        TargetTableHoldTest::SetUp();
        attached("SO", info("O", "http://site.test/", false));
        answerFrames("text/html");
        (void)calls();
    }
    static Json made(const std::string& id, bool reachable = false,
                     const std::string& opener = "O") {
        Json target = info(id, "");
        target["openerId"] = opener;
        target["openerFrameId"] = opener;
        target["canAccessOpener"] = reachable;
        return target;
    }
    // The browser makes a window of O's: announced, then waiting for Veltrax.
    void created(const std::string& id, bool reachable = false) {
        event("Target.targetCreated", {{"targetInfo", made(id, reachable)}});
        attached("S" + id, made(id, reachable));
    }
    void report(const std::string& payload, const std::string& session = "SO", Json context = 7,
                const std::string& name = "veltraxUserAction") {
        ASSERT_TRUE(table.receive(
            Json({{"method", "Runtime.bindingCalled"},
                  {"sessionId", session},
                  {"params",
                   {{"name", name}, {"payload", payload}, {"executionContextId", context}}}})
                .dump(),
            now));
    }
    // O answers after every report it sent before: the barrier of each window made.
    void openerAnswers() { answerAll("Runtime.getIsolateId", {{"id", "1"}}); }
    void asks(const std::string& id, const std::string& url, const std::string& request) {
        paused("S" + id, request, id, url, 200, "text/html");
    }
    bool usersOwn(const std::string& id) { return table.openedByUser(id) && !*table.hasOpener(id); }
};

TEST_F(TargetTableUserTest, TheWindowOfALinkTheUserFollowsIsTheUsersInEitherOrder) {
    // The reports first, as they usually come.
    report("press 1 http://news.test/story#top");
    created("P");
    EXPECT_EQ(sent("Runtime.getIsolateId").size(), 1U);
    queued.clear();
    report("confirm 1");
    created("P");
    openerAnswers();
    asks("P", "http://news.test/story", "p");
    EXPECT_THAT(continued(), ElementsAre("p"));
    EXPECT_TRUE(usersOwn("P"));

    // The window first: held, and undecided, until the reports come.
    created("Q");
    asks("Q", "http://news.test/other", "q");
    EXPECT_TRUE(continued().empty());
    EXPECT_EQ(table.document("Q", now), DocumentKind::Pending);
    report("press 2 http://news.test/other");
    openerAnswers();
    EXPECT_EQ(table.document("Q", now),
              DocumentKind::Pending);  // the page's handlers may yet stop it
    report("confirm 2");
    EXPECT_THAT(continued(), ElementsAre("q"));
    EXPECT_TRUE(usersOwn("Q"));
    EXPECT_EQ(table.held(), 0U);
    EXPECT_EQ(table.windows().size(), 3U);
}

TEST_F(TargetTableUserTest, WhatThePageOpensAroundTheUsersClickStaysAPopup) {
    // A handler of the page took the click and opened the window itself.
    report("press 1 http://news.test/a");
    created("A");
    openerAnswers();
    asks("A", "http://news.test/a", "a");
    EXPECT_EQ(table.document("A", now), DocumentKind::Pending);
    (void)table.takePassWanted();
    report("revoke 1");
    EXPECT_EQ(table.document("A", now), DocumentKind::Html);
    EXPECT_TRUE(table.takePassWanted());

    // A window the page can reach (window.open, a link with rel=opener).
    report("press 2 http://news.test/b");
    created("B", true);
    openerAnswers();
    report("confirm 2");
    asks("B", "http://news.test/b", "b");
    EXPECT_EQ(table.document("B", now), DocumentKind::Html);

    // Another address than the link's.
    report("press 3 http://news.test/c");
    created("C");
    openerAnswers();
    report("confirm 3");
    asks("C", "http://ads.test/c", "c");
    EXPECT_EQ(table.document("C", now), DocumentKind::Html);

    // A press that came after the window was made (its opener had answered).
    created("D");
    openerAnswers();
    report("press 4 http://news.test/d");
    report("confirm 4");
    asks("D", "http://news.test/d", "d");
    EXPECT_EQ(table.document("D", now), DocumentKind::Html);

    // Another page's press.
    attached("SX", info("X", "http://other.test/", false));
    report("press 5 http://news.test/e", "SX");
    created("E");
    openerAnswers();
    report("confirm 5", "SX");
    asks("E", "http://news.test/e", "e");
    EXPECT_EQ(table.document("E", now), DocumentKind::Html);

    // One press, two windows at its address: one is the user's, once.
    report("press 6 http://news.test/f");
    created("F1");
    created("F2");
    openerAnswers();
    report("confirm 6");
    asks("F1", "http://news.test/f", "f1");
    asks("F2", "http://news.test/f", "f2");
    EXPECT_NE(usersOwn("F1"), usersOwn("F2"));
    EXPECT_EQ(continued().size(), 1U);
    for (const char* id : {"A", "B", "C", "D", "E"}) {
        EXPECT_FALSE(table.openedByUser(id)) << id;
    }
}

// Nothing its opener does, or fails to do, leaves a window undecided longer
// than the policy's time.
TEST_F(TargetTableUserTest, AWindowWaitsForItsOpenersReportsNoLongerThanItsTime) {
    created("P");  // O never answers
    asks("P", "http://ads.test/", "p");
    now += 999;
    table.heard(now);
    ASSERT_TRUE(table.poll(now));
    EXPECT_EQ(table.document("P", now), DocumentKind::Pending);
    (void)table.takePassWanted();
    now += 1;
    ASSERT_TRUE(table.poll(now));
    EXPECT_TRUE(table.takePassWanted());
    EXPECT_EQ(table.document("P", now), DocumentKind::Html);

    // A press never confirmed nor revoked: the window waits for it no longer
    // than the press is good for, nor than its own time.
    report("press 1 http://ads.test/q");
    created("Q");
    openerAnswers();
    asks("Q", "http://ads.test/q", "q");
    EXPECT_EQ(table.document("Q", now), DocumentKind::Pending);
    now += 1000;
    EXPECT_EQ(table.document("Q", now), DocumentKind::Html);
}

// Only what the watch writes is a report: anything else on a binding, or on a
// session that is not a page of ours, changes nothing.
TEST_F(TargetTableUserTest, AnythingButTheWatchsReportsIsLeftOut) {
    report("press 1 http://news.test/a", "SO", 7, "somethingElse");
    report("press 2 http://news.test/a", "nobody");
    report("press 3 http://news.test/a", "SO", "seven");
    report("press 4 http://news.test/a b");
    report("confirm 1", "SO", 7, "somethingElse");
    report("confirm 2", "nobody");
    report("confirm 3", "SO", "seven");
    report("confirm 4");
    created("A");
    openerAnswers();
    asks("A", "http://news.test/a", "a");
    EXPECT_EQ(table.document("A", now), DocumentKind::Html);
    EXPECT_TRUE(continued().empty());
}

}  // namespace
}  // namespace veltrax::platform::cdp
