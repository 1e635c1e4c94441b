#include "platform/cdp/document_type.h"

#include <gtest/gtest.h>

namespace veltrax::platform::cdp {
namespace {

using Json = nlohmann::json;

Json headers(std::initializer_list<std::pair<const char*, const char*>> fields) {
    Json out = Json::array();
    for (const auto& [name, value] : fields) {
        out.push_back({{"name", name}, {"value", value}});
    }
    return out;
}

// What the browser will make of a response, from its headers alone: only a
// response typed once, as a page, is a page before it commits.
TEST(DocumentTypeTest, AResponseIsAPageOnlyWhenItsOneTypeSaysSo) {
    std::string type;
    EXPECT_EQ(responseKind(headers({{"Content-Type", "text/html; charset=utf-8"}}), &type),
              ResponseKind::Page);
    EXPECT_EQ(type, "text/html");
    for (const char* page : {"application/xhtml+xml", "image/svg+xml", "TEXT/HTML", "text/html,",
                             "text/html, text/html"}) {
        EXPECT_EQ(responseKind(headers({{"content-type", page}})), ResponseKind::Page) << page;
    }
    for (const char* other : {"application/pdf", "image/png", "text/plain", "text/xml",
                              "application/octet-stream", "text/html; x=\"a,b\"x/y"}) {
        EXPECT_EQ(responseKind(headers({{"Content-Type", other}})),
                  std::string(other).starts_with("text/html") ? ResponseKind::Page
                                                              : ResponseKind::NotPage)
            << other;
    }
    // The browser reads it, or picks one of several, to know.
    for (const char* unsaid : {"", "unknown/unknown", "application/unknown", "*/*", "html",
                               "text/plain, text/html", "text/html, image/png", "/", "text/"}) {
        EXPECT_EQ(responseKind(headers({{"Content-Type", unsaid}})), ResponseKind::Unknown)
            << unsaid;
    }
    EXPECT_EQ(responseKind(headers({})), ResponseKind::Unknown);
    EXPECT_EQ(
        responseKind(headers({{"Content-Type", "text/plain"}, {"Content-Type", "text/html"}})),
        ResponseKind::Unknown);
    EXPECT_EQ(responseKind(Json("text/html")), ResponseKind::Unknown);
    EXPECT_EQ(responseKind(Json::array({7, {{"name", 1}, {"value", "text/html"}}})),
              ResponseKind::Unknown);
}

// Saved, whatever its type, unless its disposition says inline or names none.
TEST(DocumentTypeTest, AResponseTheServerAsksToSaveIsADownload) {
    for (const char* saved :
         {"attachment", "Attachment; filename=report.html", " attachment ;x=1", "unheard-of"}) {
        EXPECT_EQ(
            responseKind(headers({{"Content-Type", "text/html"}, {"Content-Disposition", saved}})),
            ResponseKind::Download)
            << saved;
    }
    for (const char* shown : {"inline", "INLINE; filename=a.html", "filename=a.html", ""}) {
        EXPECT_EQ(
            responseKind(headers({{"Content-Type", "text/html"}, {"Content-Disposition", shown}})),
            ResponseKind::Page)
            << shown;
    }
}

}  // namespace
}  // namespace veltrax::platform::cdp
