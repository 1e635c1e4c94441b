/*
 * Checks that loadScriptFile reports a path it cannot read with both the path and the system's
 * error text, and that a readable JSON script opens its windows in the scripted browser.
 */
#include "platform/script/script_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace veltrax::platform::script {
namespace {

using ::testing::HasSubstr;

TEST(ScriptLoaderTest, ScriptThatCannotBeReadIsAFailureNamingIt) {
    test::TempFolder folder;
    ScriptedBrowser browser;
    // A folder exists but cannot be read as a script, so it fails like a missing file.
    const auto fromFolder = loadScriptFile(folder.path().string(), browser);
    ASSERT_FALSE(fromFolder);
    EXPECT_THAT(fromFolder.failure().description,
                HasSubstr("cannot read the script " + folder.path().string()));
#ifndef _WIN32
    EXPECT_THAT(fromFolder.failure().description, HasSubstr("Is a directory"));
#endif

    const auto missing = loadScriptFile(folder.file("none.json"), browser);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.failure().description, HasSubstr("No such file or directory"));

    test::writeFile(folder.file("s.json"), R"({"windows":[{"hwnd":5,"url":"http://a.test/"}]})");
    EXPECT_TRUE(loadScriptFile(folder.file("s.json"), browser));
    // The window's "hwnd" in the script becomes the handle of the window the browser opens.
    EXPECT_EQ(browser.openHandles(), std::vector<WindowHandle>{5});
}

}  // namespace
}  // namespace veltrax::platform::script
