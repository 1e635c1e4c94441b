// Which window source VELTRAX_BROWSER gives on Windows.
#include "platform/win32/win32_window_source.h"

#include <objbase.h>
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cdp/cdp_browser.h"
#include "platform/extension/extension_source.h"
#include "platform/script/scripted_browser.h"
#include "platform/shellwindows/shell_windows_source.h"
#include "platform/sources/combined_source.h"
#include "platform/win32/text_encoding.h"
#include "support/temp_folder.h"

namespace veltrax::platform::win32 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps every link report in arrival order; changes to the window list are ignored.
class RecordingEvents final : public BrowserEvents {
public:
    void windowsChanged() override {}
    void linkChanged(const BrowserLink& link) override { links.push_back(link); }
    std::vector<BrowserLink> links;
};

// Sources whose socket no loop watches: the tests walk them by hand.
const WatchMaker noWatch = [] { return nullptr; };

// Passes the default sources a log sink that drops every line, and adds the named sources;
// sourceFor and failureFor build on this.
Result<std::unique_ptr<BrowserShell>> chosen(const std::string& choice) {
    return windowSource(choice, noWatch, defaultSources([](const std::string&) {}), namedSources());
}

// On failure the test is marked failed but still gets nullptr, so a caller that dereferences must
// ASSERT first, as the refusal test does.
std::unique_ptr<BrowserShell> sourceFor(const std::string& choice) {
    auto source = chosen(choice);
    EXPECT_TRUE(source) << choice << ": " << (source ? "" : source.failure().description);
    return source ? std::move(*source) : nullptr;
}

// Returns an empty text when the choice unexpectedly succeeds, so the callers' HasSubstr checks
// fail as well.
std::string failureFor(const std::string& choice) {
    auto source = chosen(choice);
    EXPECT_FALSE(source) << choice;
    return source ? std::string() : source.failure().description;
}

TEST(Win32WindowSourceTest, NothingChosenIsEveryBrowserOfTheExtensionThenTheShellsWindows) {
    // A pipe of the test's own, so that no other program's bridges come in.
    const std::wstring pipe =
        L"\\\\.\\pipe\\veltrax-bridge-test-" + std::to_wstring(GetCurrentProcessId());
    // Must be set before windowSource runs, because the extension's side reports this pipe name as
    // its place.
    _wputenv_s(L"VELTRAX_BRIDGE_PIPE", pipe.c_str());
    // The shell's window list is used through COM, which needs an apartment on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<std::string> lines;
    RecordingEvents events;
    {
        // Called without named sources, and with a sink that keeps the log lines so they can be
        // counted below.
        auto source = windowSource(
            "", noWatch, defaultSources([&](const std::string& line) { lines.push_back(line); }));
        ASSERT_TRUE(source);
        ASSERT_NE(dynamic_cast<CombinedSource*>(source->get()), nullptr);
        // The extension's side serves at once and says no browser is there yet.
        (*source)->setEvents(&events);
        // setEvents alone yields a report at once, before any walk.
        ASSERT_FALSE(events.links.empty());
        EXPECT_EQ(events.links.front().kind, BrowserLink::Kind::Extension);
        EXPECT_EQ(events.links.front().state, BrowserLink::State::NoBrowser);
        // The reported place is the pipe name converted to narrow text.
        EXPECT_EQ(events.links.front().where, narrow(pipe));
        // Windows lists the shell's windows, Wine cannot: either way the
        // program is told once, in a line of its log's style.
        auto collection = (*source)->createCollection();
        // Creating a collection may fail here; when it succeeds, two walks show that repeated
        // walks still log only once.
        if (collection) {
            (void)(*collection)->walk();
            (void)(*collection)->walk();
        }
        (*source)->setEvents(nullptr);
    }
    // SUCCEEDED also covers S_FALSE, when COM was already initialised, and that case too needs its
    // matching CoUninitialize.
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    // Setting the variable to an empty value removes it, so later tests see the default pipe
    // again.
    _wputenv_s(L"VELTRAX_BRIDGE_PIPE", L"");
    // Exactly one line for the whole run, despite the two walks.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], StartsWith("Veltrax - ShellWindows: "));
    // "extension" alone gives the extension source by itself, not the combined one.
    EXPECT_NE(dynamic_cast<extension::ExtensionSource*>(sourceFor("extension").get()), nullptr);
}

TEST(Win32WindowSourceTest, DevToolsAddressesOnThisMachineAreBrowsers) {
    // Numeric loopback, localhost with a trailing slash, and a ws address with a path are all
    // accepted.
    for (const char* choice : {
             "cdp:http://127.0.0.1:9222",
             "cdp:http://localhost:9222/",
             "cdp:ws://127.0.0.1:9222/devtools/browser/abc",
         }) {
        auto source = sourceFor(choice);
        EXPECT_NE(dynamic_cast<cdp::CdpBrowser*>(source.get()), nullptr) << choice;
    }
}

// Another machine's browser is never reached; the user is told why as the
// program runs, not only at start.
TEST(Win32WindowSourceTest, DevToolsAddressOfAnotherMachineIsRefusedAtEveryAttempt) {
    // Choosing the address succeeds; the refusal comes only when a walk tries to connect.
    auto source = sourceFor("cdp:http://192.0.2.7:9222");
    ASSERT_NE(source, nullptr);
    RecordingEvents events;
    source->setEvents(&events);
    auto collection = source->createCollection();
    ASSERT_TRUE(collection);
    // The walk fails, and each attempt produces exactly one Refused report naming the host.
    EXPECT_FALSE((*collection)->walk());
    ASSERT_EQ(events.links.size(), 1U);
    EXPECT_EQ(events.links[0].state, BrowserLink::State::Refused);
    EXPECT_THAT(events.links[0].where, HasSubstr("192.0.2.7"));
}

TEST(Win32WindowSourceTest, MalformedDevToolsAddressesSayWhatIsWrongAndHowToWriteOne) {
    // A missing port gets its own message; the other malformed forms get the general hint.
    EXPECT_THAT(failureFor("cdp:http://127.0.0.1"), HasSubstr("no port"));
    for (const char* choice :
         {"cdp:", "cdp:127.0.0.1:9222", "cdp:ftp://127.0.0.1:21", "cdp:ws://127.0.0.1"}) {
        EXPECT_THAT(failureFor(choice),
                    HasSubstr("use cdp:ws://HOST:PORT/PATH or cdp:http://HOST:PORT"))
            << choice;
    }
}

TEST(Win32WindowSourceTest, ScriptChoiceReplaysTheSessionOrSaysWhyItCannot) {
    test::TempFolder folder;
    // A one-window session whose window handle is 7.
    test::writeFile(folder.file("s.json"), R"({"windows":[{"hwnd":7,"url":"http://a.test/"}]})");
    auto source = sourceFor("script:" + folder.file("s.json"));
    auto* scripted = dynamic_cast<script::ScriptedBrowser*>(source.get());
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted->openHandles(), std::vector<WindowHandle>{7});

    // A missing file is reported by name; an empty path is reported as unreadable.
    EXPECT_THAT(failureFor("script:" + folder.file("none.json")), HasSubstr("none.json"));
    EXPECT_THAT(failureFor("script:"), HasSubstr("cannot read the script"));
}

TEST(Win32WindowSourceTest, AnythingElseIsAnErrorNamingTheChoices) {
    // The prefixes are matched exactly: no other case, no leading space, and no bare "shell".
    for (const char* choice : {"chrome", "CDP:http://127.0.0.1:9222", " cdp:http://127.0.0.1:1",
                               "shell", "Script:a.json"}) {
        const std::string text = failureFor(choice);
        EXPECT_THAT(text, HasSubstr(std::string("unknown window source \"") + choice + "\""));
        EXPECT_THAT(text, HasSubstr("cdp:..., script:PATH"));
    }
}

}  // namespace
}  // namespace veltrax::platform::win32
