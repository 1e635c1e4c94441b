// veltrax-browser: what it refuses to start the browser with.
#include "tools/browser/launch_rules.h"

#include <sys/stat.h>

#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace veltrax::browser {
namespace {

using ::testing::HasSubstr;

Getenv environment(const std::map<std::string, std::string>& values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

// Accepted spellings cover one or two leading dashes, any letter case, and the name with or
// without "=value". The rejected list shows that a name without a dash, a name inside a longer
// word, a name cut one letter short, bare dashes and the empty string are all not switches.
TEST(LaunchRulesTest, EverySpellingOfADebuggingSwitchThatChromiumReadsIsOne) {
    for (const char* word :
         {"--remote-debugging-port=9222", "-remote-debugging-port=9222", "--remote-debugging-pipe",
          "-remote-debugging-address=0.0.0.0", "--remote-debugging-io-pipes=3,4",
          "--REMOTE-DEBUGGING-PORT", "-Remote-Debugging-Port", "--remote-debugging-port"}) {
        // Streaming the word names the failing spelling in the test output.
        EXPECT_TRUE(isDebuggingSwitch(word)) << word;
    }
    for (const char* word :
         {"remote-debugging-port=9222", "http://a.test/--remote-debugging-port",
          "--remote-allow-origins=*", "--no-sandbox", "-", "--", "", "--remote-debuggin"}) {
        EXPECT_FALSE(isDebuggingSwitch(word)) << word;
    }
}

TEST(LaunchRulesTest, AsRootTheSandboxMustBeTurnedOffExplicitly) {
    // With the second argument true, a run lacking a sandbox switch is refused, and the message
    // names "--no-sandbox". An empty string means nothing was refused.
    EXPECT_THAT(refuseArguments({"--headless"}, true), HasSubstr("--no-sandbox"));
    EXPECT_EQ(refuseArguments({"--headless", "--no-sandbox"}, true), "");
    // A single dash is enough to turn the sandbox off, just as it is for the debugging switches.
    EXPECT_EQ(refuseArguments({"-no-sandbox"}, true), "");
    // Chromium on Linux reads switch names as written: these leave its sandbox on.
    EXPECT_NE(refuseArguments({"--NO-SANDBOX"}, true), "");
    EXPECT_NE(refuseArguments({"no-sandbox"}, true), "");
    // With false, nothing is demanded of the sandbox, so the same arguments pass.
    EXPECT_EQ(refuseArguments({"--headless"}, false), "");
    // The debugging switch is named first, whoever runs it.
    const auto said = refuseArguments({"--no-sandbox", "-remote-debugging-port=1"}, true);
    // The message quotes the argument as written, single dash and value included, and then says
    // why it is refused.
    EXPECT_THAT(said, HasSubstr("-remote-debugging-port=1: veltrax-browser links the browser"));
}

TEST(LaunchRulesTest, WhatALauncherAddsIsCheckedWhereThatLauncherReadsIt) {
    // The variable's value is split into words, and a word after a harmless one is still found.
    // The message names both the variable and the word.
    EXPECT_THAT(refuseLauncher("/usr/bin/google-chrome",
                               environment({{"CHROMIUM_FLAGS", "--a -remote-debugging-port=1"}})),
                HasSubstr("CHROMIUM_FLAGS holds -remote-debugging-port=1"));
    EXPECT_THAT(refuseLauncher("/usr/bin/chromium",
                               environment({{"CHROMIUM_USER_FLAGS", "--remote-debugging-pipe"}})),
                HasSubstr("CHROMIUM_USER_FLAGS"));
    // The optional third argument is a folder of settings files. A folder that does not exist
    // yields no refusal rather than an error.
    EXPECT_EQ(refuseLauncher("/usr/bin/chromium", environment({{"CHROMIUM_FLAGS", "--a --b=c"}}),
                             "/no/such/folder"),
              "");

    test::TempFolder settings;
    auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before refuseLauncher reads the folder.
        std::ofstream(settings.file(name)) << text;
    };
    // All three files here must pass. The switch appears only in a comment line, in a file named
    // README, and in a package leftover ending in .dpkg-old.
    write("default-flags",
          "# --remote-debugging-port=1 would open a port\n"
          "export CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --disable-pings\"\n");
    write("README", "--remote-debugging-port=1\n");
    write("debug.dpkg-old", "export CHROMIUM_FLAGS=\"--remote-debugging-port=1\"\n");
    const auto none = environment({});
    EXPECT_EQ(refuseLauncher("/usr/bin/chromium", none, settings.path().string()), "");

    // An ordinary file that appends the switch to CHROMIUM_FLAGS is refused. The message gives its
    // full path.
    write("debug", "export CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --remote-debugging-port=9222\"\n");
    EXPECT_THAT(
        refuseLauncher("/usr/bin/chromium", none, settings.path().string()),
        HasSubstr(settings.file("debug") + " gives every chromium --remote-debugging-port"));
    // A chromium launcher outside /usr/bin is held to the same folder, so the check does not hang
    // on that exact path.
    EXPECT_NE(refuseLauncher("/opt/chromium-browser", none, settings.path().string()), "");
    // Only Debian's chromium launcher reads that folder.
    EXPECT_EQ(refuseLauncher("/usr/bin/brave-browser", none, settings.path().string()), "");
}

}  // namespace
}  // namespace veltrax::browser
