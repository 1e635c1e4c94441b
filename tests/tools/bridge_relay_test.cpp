// The bridge's framing, its checks of who started it and what it relays.
#include "tools/bridge/bridge_relay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tools/bridge/host_manifest.h"

namespace veltrax::bridge {
namespace {

using platform::extension::frame;
using platform::extension::FrameReader;
using platform::extension::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Four length bytes copied as the machine holds them, the layout `frame` writes. Sent alone, they
// let a test show the reader refusing on the length before any body arrives.
std::string header(std::uint32_t length) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &length, 4);
    return out;
}

// Feeds `bytes` once and collects every whole message the reader hands back. `status`, when given,
// receives what that one feed returned.
std::vector<std::string> messages(FrameReader& reader, std::string_view bytes,
                                  FrameReader::Status* status = nullptr) {
    std::vector<std::string> out;
    const auto got = reader.feed(bytes, [&](std::string&& m) { out.push_back(std::move(m)); });
    if (status != nullptr) {
        *status = got;
    }
    return out;
}

// Every message in a stream of frames, checked to be one.
std::vector<Json> unframe(std::string& bytes) {
    // A 64 MiB limit keeps any test message from being refused for length. The reader must end
    // with Ok and nothing pending, so the stream stopped on a frame boundary. Parsing without
    // exceptions turns bad JSON into a discarded value, which then fails the comparison. Clearing
    // the buffer leaves the next check seeing only newer output.
    FrameReader reader(std::size_t{64} * 1024 * 1024);
    std::vector<Json> out;
    EXPECT_EQ(
        reader.feed(bytes, [&](std::string&& m) { out.push_back(Json::parse(m, nullptr, false)); }),
        FrameReader::Status::Ok);
    EXPECT_EQ(reader.pending(), 0U);
    bytes.clear();
    return out;
}

TEST(FrameReaderTest, MessagesArriveWholeFromBytesInAnyPieces) {
    const std::string stream = frame(R"({"a":1})") + frame(R"({"b":"two"})") + frame("{}");
    FrameReader reader(100);
    std::vector<std::string> got;
    // One byte per feed, so the reader must carry a partial length and a partial body across
    // calls.
    for (const char c : stream) {
        for (auto& m : messages(reader, std::string_view(&c, 1))) {
            got.push_back(m);
        }
    }
    EXPECT_THAT(got, ElementsAre(R"({"a":1})", R"({"b":"two"})", "{}"));
    EXPECT_EQ(reader.pending(), 0U);
}

// The limit includes its own value: a length of 10 passes with a limit of 10, while 11 is refused
// from the header alone and kept in refusedLength.
TEST(FrameReaderTest, ALengthOverTheLimitIsRefusedBeforeItsBytesArrive) {
    FrameReader atLimit(10);
    EXPECT_THAT(messages(atLimit, header(10) + "0123456789"), ElementsAre("0123456789"));

    FrameReader overLimit(10);
    FrameReader::Status status{};
    EXPECT_TRUE(messages(overLimit, header(11), &status).empty());
    EXPECT_EQ(status, FrameReader::Status::TooLong);
    EXPECT_EQ(overLimit.refusedLength(), 11U);
    // Failed for good: nothing later is taken, whatever it is.
    EXPECT_TRUE(messages(overLimit, frame("{}"), &status).empty());
    EXPECT_EQ(status, FrameReader::Status::TooLong);

    FrameReader huge(10);
    // The largest 32-bit length is refused the same way, without waiting for a body.
    EXPECT_TRUE(messages(huge, header(0xFFFFFFFFU), &status).empty());
    EXPECT_EQ(status, FrameReader::Status::TooLong);
}

TEST(FrameReaderTest, AnEmptyMessageIsRefused) {
    FrameReader reader(10);
    FrameReader::Status status{};
    // The zero-length frame fails the feed, and the valid frame after it in the same bytes is
    // never delivered.
    EXPECT_TRUE(messages(reader, header(0) + frame("{}"), &status).empty());
    EXPECT_EQ(status, FrameReader::Status::Empty);
}

TEST(ParseObjectTest, OnlyOneJsonObjectOfLimitedDepthIsTaken) {
    using platform::extension::parseObject;
    EXPECT_TRUE(parseObject(R"({"t":"tab","id":1})").is_object());
    // Arrays, scalars, an unclosed object, two objects, nothing at all and a trailing comma are
    // all discarded.
    for (const char* bad : {"[]", "1", "\"text\"", "null", "{", "{} {}", "", "{\"a\":1,}"}) {
        EXPECT_TRUE(parseObject(bad).is_discarded()) << bad;
    }
    // With the outer object counted, 17 arrays make 18 levels and are refused under a limit of 16;
    // 15 arrays make 16 and pass.
    const std::string deep = std::string(17, '[') + std::string(17, ']');
    EXPECT_TRUE(parseObject("{\"a\":" + deep + "}", 16).is_discarded());
    const std::string shallow = std::string(15, '[') + std::string(15, ']');
    EXPECT_TRUE(parseObject("{\"a\":" + shallow + "}", 16).is_object());
    // Brackets inside texts are not nesting.
    EXPECT_TRUE(parseObject("{\"a\":\"" + deep + "\"}", 16).is_object());
}

// A browser writes half a surrogate pair (a title cut inside an emoji) as an
// escape that JSON's own rules refuse: it is taken as U+FFFD, nothing else is.
TEST(ParseObjectTest, ALoneHalfOfASurrogatePairIsAReplacementCharacter) {
    using platform::extension::parseObject;
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(parseObject(R"({"a":"x\ud83d"})")["a"], "x" + replacement);
    EXPECT_EQ(parseObject(R"({"a":"\ude00x"})")["a"], replacement + "x");
    // A high half followed by an escape that is not a low half becomes U+FFFD, and the following
    // escape still decodes, here to "A".
    EXPECT_EQ(parseObject(R"({"a":"\ud83d\u0041","b":"\ud83d"})")["a"], replacement + "A");
    // A whole pair, an escaped backslash before the same letters, an escaped quote.
    EXPECT_EQ(parseObject(R"({"a":"\ud83d\ude00"})")["a"], "\xF0\x9F\x98\x80");
    EXPECT_EQ(parseObject(R"({"a":"\\ud83d","b":"\ud83d"})")["a"], "\\ud83d");
    EXPECT_EQ(parseObject(R"({"a":"\"\ud83d"})")["a"], "\"" + replacement);
    // What is broken otherwise stays refused.
    EXPECT_TRUE(parseObject(R"({"a":"\ud83d",})").is_discarded());
    EXPECT_TRUE(parseObject(R"({"a":"\uZZZZ"})").is_discarded());
}

// Chromium passes the caller's origin as the first argument. Firefox passes the manifest path
// first and the extension id second.
TEST(CallerOriginTest, OnlyOurExtensionInEitherBrowserIsServed) {
    const std::string chromium = "chrome-extension://bealnmjfbeopcpkdlhpiegalbjaacded/";
    EXPECT_EQ(callerOrigin({chromium}), chromium);
    // Chromium on Windows adds the window that asked.
    EXPECT_EQ(callerOrigin({chromium, "--parent-window=0"}), chromium);
    EXPECT_EQ(callerOrigin({"/usr/lib/mozilla/native-messaging-hosts/veltrax_bridge.json",
                            "bridge@veltrax"}),
              "bridge@veltrax");

    // The rejected cases are no arguments, another extension, the origin without its trailing
    // slash, another Firefox id, and a bare Firefox id with no manifest path before it.
    EXPECT_FALSE(callerOrigin({}));
    EXPECT_FALSE(callerOrigin({"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}));
    EXPECT_FALSE(callerOrigin({"chrome-extension://bealnmjfbeopcpkdlhpiegalbjaacded"}));
    EXPECT_FALSE(callerOrigin({"/manifest.json", "other@example.org"}));
    EXPECT_FALSE(callerOrigin({"bridge@veltrax"}));
}

class BridgeRelayTest : public ::testing::Test {
protected:
    // The toBrowser limit of 500 is below the 508-byte message at 277. The backlog of 2000 is what
    // 305 and 312 fill.
    BridgeRelay relay{"chrome-extension://bealnmjfbeopcpkdlhpiegalbjaacded/",
                      RelayLimits{.fromBrowser = 1000, .toBrowser = 500, .backlog = 2000}};
};

TEST_F(BridgeRelayTest, TheBrowsersNewsGoesNowhereUntilVeltraxIsLinked) {
    // Accepted but kept nowhere while Veltrax is down.
    ASSERT_TRUE(relay.fromBrowser(frame(R"({"t":"hello"})")));
    EXPECT_TRUE(relay.toVeltrax().empty());
    EXPECT_TRUE(relay.toBrowser().empty());

    relay.veltraxUp();
    // On linking, Veltrax first hears the bridge's origin, and the browser is told Veltrax is up.
    const auto hello = unframe(relay.toVeltrax());
    ASSERT_EQ(hello.size(), 1U);
    EXPECT_EQ(hello[0]["t"], "bridge");
    EXPECT_EQ(hello[0]["origin"], "chrome-extension://bealnmjfbeopcpkdlhpiegalbjaacded/");
    EXPECT_EQ(unframe(relay.toBrowser()),
              std::vector<Json>{Json::parse(R"({"t":"veltrax","up":true})")});

    // Relayed as they came, byte for byte.
    ASSERT_TRUE(relay.fromBrowser(frame(R"({"t":"tab",  "id":7})")));
    EXPECT_EQ(relay.toVeltrax(), frame(R"({"t":"tab",  "id":7})"));
    relay.toVeltrax().clear();
    ASSERT_TRUE(relay.fromVeltrax(frame(R"({"t":"close","id":7})")));
    EXPECT_EQ(relay.toBrowser(), frame(R"({"t":"close","id":7})"));
    relay.toBrowser().clear();

    ASSERT_TRUE(relay.fromBrowser(frame(R"({"t":"tab","id":8})")));
    // Going down drops the unread bytes for Veltrax, tells the browser up:false, and refuses
    // anything more from Veltrax.
    relay.veltraxDown();
    // What Veltrax never took is dropped with the link.
    EXPECT_TRUE(relay.toVeltrax().empty());
    EXPECT_EQ(unframe(relay.toBrowser()),
              std::vector<Json>{Json::parse(R"({"t":"veltrax","up":false})")});
    EXPECT_FALSE(relay.fromVeltrax(frame("{}")));
}

TEST_F(BridgeRelayTest, AVeltraxThatComesBackStartsAFreshStream) {
    relay.veltraxUp();
    // Half a message, then the link goes.
    ASSERT_TRUE(relay.fromVeltrax(frame(R"({"t":"close","id":1})").substr(0, 6)));
    relay.veltraxDown();
    relay.veltraxUp();
    // Clears the up:true notice from the second link.
    relay.toBrowser().clear();
    ASSERT_TRUE(relay.fromVeltrax(frame(R"({"t":"close","id":2})")));
    EXPECT_EQ(relay.toBrowser(), frame(R"({"t":"close","id":2})"));
}

TEST_F(BridgeRelayTest, ABrowserThatSendsWhatNoExtensionSendsIsRefused) {
    relay.veltraxUp();
    relay.toVeltrax().clear();
    auto notAnObject = relay.fromBrowser(frame("[1,2]"));
    ASSERT_FALSE(notAnObject);
    EXPECT_THAT(notAnObject.failure().description, HasSubstr("not a JSON object"));
    EXPECT_TRUE(relay.toVeltrax().empty());

    BridgeRelay other("bridge@veltrax", RelayLimits{.fromBrowser = 1000});
    // Refused from the header alone, and the failure names the length.
    auto tooLong = other.fromBrowser(header(1001));
    ASSERT_FALSE(tooLong);
    EXPECT_THAT(tooLong.failure().description, HasSubstr("1001 bytes"));
}

// A page's title can end in half an emoji: the bridge passes it on as it
// came, and Veltrax reads it as a replacement character.
TEST_F(BridgeRelayTest, ALoneHalfOfASurrogatePairPassesAsItCame) {
    relay.veltraxUp();
    relay.toVeltrax().clear();
    const std::string tab = R"({"t":"tab","id":1,"title":"x\ud83d"})";
    ASSERT_TRUE(relay.fromBrowser(frame(tab)));
    EXPECT_EQ(relay.toVeltrax(), frame(tab));
}

TEST_F(BridgeRelayTest, VeltraxIsHeldToWhatABrowserTakes) {
    relay.veltraxUp();
    relay.toBrowser().clear();
    // The 508-byte message exceeds toBrowser, so it is refused and nothing is queued.
    EXPECT_FALSE(relay.fromVeltrax(frame("{\"a\":\"" + std::string(500, 'x') + "\"}")));
    EXPECT_TRUE(relay.toBrowser().empty());

    BridgeRelay fresh("bridge@veltrax");
    fresh.veltraxUp();
    // Under default limits, text that is not JSON is still refused.
    EXPECT_FALSE(fresh.fromVeltrax(frame("not json")));
}

// Only Veltrax's benchmark asks for it: without, every message passes as it came.
TEST_F(BridgeRelayTest, StampedMessagesSayWhenTheBridgeReadAndHandedThemOn) {
    double now = 1000.5;
    // Each call returns the current value and adds one: 1000.5, 1001.5 and so on.
    relay.stampWith([&now] { return now++; });
    relay.veltraxUp();
    relay.toVeltrax().clear();
    relay.toBrowser().clear();
    // Both frames arrive in one feed and share the single read time 1000.5. Each takes its own
    // hand-on time, 1001.5 then 1002.5. The stamp goes before the last brace, so trailing spaces
    // stay and an empty object gets no comma.
    ASSERT_TRUE(relay.fromBrowser(frame(R"({"t":"tab","id":7} )") + frame("{ }")));
    EXPECT_EQ(relay.toVeltrax(), frame(R"({"t":"tab","id":7,"br":[1000.5,1001.5]} )") +
                                     frame(R"({ "br":[1000.5,1002.5]})"));
    ASSERT_TRUE(relay.fromVeltrax(frame(R"({"t":"close","id":7,"vx":999})")));
    // The message from Veltrax is read at 1003.5 and handed on at 1004.5, and its own "vx" key is
    // kept.
    EXPECT_EQ(relay.toBrowser(), frame(R"({"t":"close","id":7,"vx":999,"br":[1003.5,1004.5]})"));
}

TEST_F(BridgeRelayTest, ASideIsNotReadWhileTheOthersBytesPileUp) {
    relay.veltraxUp();
    // About 410 bytes, under both message limits, so only the backlog stops the loop.
    const std::string message = frame("{\"a\":\"" + std::string(400, 'x') + "\"}");
    while (relay.takesFromVeltrax()) {
        ASSERT_TRUE(relay.fromVeltrax(message));
    }
    EXPECT_GE(relay.toBrowser().size(), 2000U);
    // Emptying the browser's queue makes Veltrax readable again.
    relay.toBrowser().clear();
    EXPECT_TRUE(relay.takesFromVeltrax());

    while (relay.takesFromBrowser()) {
        ASSERT_TRUE(relay.fromBrowser(message));
    }
    EXPECT_GE(relay.toVeltrax().size(), 2000U);
}

TEST(HostManifestTest, EachBrowserIsToldOnlyOurExtension) {
    const auto chromium =
        Json::parse(hostManifest(ManifestKind::Chromium, "/usr/bin/veltrax-bridge"));
    EXPECT_EQ(chromium["name"], "veltrax_bridge");
    EXPECT_EQ(chromium["path"], "/usr/bin/veltrax-bridge");
    EXPECT_EQ(chromium["type"], "stdio");
    // Chromium lists the origin with its trailing slash; Firefox lists the extension id instead,
    // and neither manifest carries the other's key.
    EXPECT_EQ(chromium["allowed_origins"],
              Json::array({"chrome-extension://bealnmjfbeopcpkdlhpiegalbjaacded/"}));
    EXPECT_FALSE(chromium.contains("allowed_extensions"));

    const auto firefox = Json::parse(hostManifest(ManifestKind::Firefox, "/opt/v/veltrax-bridge"));
    EXPECT_EQ(firefox["allowed_extensions"], Json::array({"bridge@veltrax"}));
    EXPECT_FALSE(firefox.contains("allowed_origins"));

    // An empty config folder falls back to home/.config. A given one replaces it, as index 1
    // shows, while Firefox's folder stays under home.
    const auto places = userManifestPlaces("/home/u", "");
    ASSERT_EQ(places.size(), 5U);
    EXPECT_EQ(places[0].folder, "/home/u/.config/chromium/NativeMessagingHosts");
    EXPECT_EQ(places[4].folder, "/home/u/.mozilla/native-messaging-hosts");
    EXPECT_EQ(userManifestPlaces("/home/u", "/x/conf")[1].folder,
              "/x/conf/google-chrome/NativeMessagingHosts");
}

}  // namespace
}  // namespace veltrax::bridge
