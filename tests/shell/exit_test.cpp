// An exit (Exit, the close box, a signal, the end of the session) can arrive
// inside any handler: whenever one yields or shows a message box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "hooks/hot_key.h"
#include "hooks/keyboard_handler.h"
#include "shell/about_window.h"
#include "shell/main_window.h"
#include "shell/program_events.h"
#include "support/shell_world.h"

namespace veltrax {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class ExitTest : public ::testing::Test {
protected:
    ExitTest() { world.logAt(5); }

    std::string whitelistFile() const { return world.folder.file("Whitelst.txt"); }
    std::string numberedList(int entries) {
        std::string content;
        for (int i = 0; i < entries; ++i) {
            content += "http://site" + std::to_string(i) + ".test/\r\n";
        }
        return content;
    }
    void pendingPopup(platform::WindowHandle hwnd) {
        platform::script::ScriptedWindow popup;
        popup.hwnd = hwnd;
        popup.url = "http://ads" + std::to_string(hwnd) + ".test/";
        popup.opener = true;
        world.browser.add(popup);
    }
    int quits() const {
        int count = 0;
        for (const auto& entry : world.browser.journal()) {
            count += entry.kind == platform::script::JournalEntry::Kind::Quit ? 1 : 0;
        }
        return count;
    }
    // Exit from the tray menu once, at the first yield of the first search
    // of `list` that begins while `when` holds.
    void exitInSearchOf(platform::fake::FakeListBox& list, std::function<bool()> when) {
        list.onCount = [this, when = std::move(when)] {
            if (!m_exitArmed && when()) {
                m_exitArmed = true;
                world.runtime.onNextYield = [this] { mnuExit_Click(world.program); };
            }
        };
    }
    std::size_t count(const std::string& text) const {
        const auto log = world.logText();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    test::ShellWorld world;

private:
    bool m_exitArmed = false;
};

TEST_F(ExitTest, ExitWhileTheWhitelistLoadsLeavesTheFileAsItWasAndEndsTheStartUp) {
    world.seenBefore();
    world.put("last", "40");
    const std::string before = numberedList(300);
    test::writeFile(whitelistFile(), before);
    pendingPopup(90);
    // Half-way through the load, as it looks up its 151st entry.
    exitInSearchOf(world.lstWhiteList, [this] { return world.lstWhiteList.items().size() == 150; });

    world.load();

    EXPECT_EQ(test::readFile(whitelistFile()), before);
    EXPECT_TRUE(world.window.unloaded);
    // Nothing of the start-up ran after the unload: no pass, no keyboard hook.
    EXPECT_EQ(quits(), 0);
    EXPECT_EQ(world.program.keyboardState.KeyboardHookHandle, 0U);
    EXPECT_THAT(world.logText(), Not(HasSubstr("trying to hook keyboard")));
    EXPECT_EQ(world.stored("last"), "40");
    EXPECT_FALSE(world.Timer1.enabled());
}

TEST_F(ExitTest, ExitWhileTheFirstRunBoxIsOpenClosesItAndNothingOfTheStartUpFollows) {
    test::writeFile(whitelistFile(), "http://a.test/\r\nhttp://b.test/\r\n");
    pendingPopup(90);
    world.runtime.whileBoxOpen = [this](const platform::MessageBoxRequest&) {
        mnuExit_Click(world.program);
    };

    world.load();

    EXPECT_TRUE(world.runtime.boxesEnded);
    EXPECT_EQ(world.about.loads, 0);
    EXPECT_EQ(test::readFile(whitelistFile()), "http://a.test/\r\nhttp://b.test/\r\n");
    EXPECT_EQ(quits(), 0);
    EXPECT_EQ(world.program.keyboardState.KeyboardHookHandle, 0U);
    EXPECT_EQ(world.stored("exclude"), "<missing>");
    EXPECT_EQ(world.stored("last"), "0");
    EXPECT_FALSE(world.Timer1.enabled());
    const auto log = world.logText();
    EXPECT_THAT(log, Not(HasSubstr("CheckDefaults: completed")));
    EXPECT_THAT(log, Not(HasSubstr("BuildGoodhWnds")));
}

// Start-up had not placed the window yet: where it stands is not the user's.
TEST_F(ExitTest, ExitBeforeTheWindowIsPlacedKeepsTheStoredPosition) {
    world.put("top", "1440");
    world.put("left", "2880");
    world.window.topTwips = 15;
    world.window.leftTwips = 30;
    world.runtime.whileBoxOpen = [this](const platform::MessageBoxRequest&) {
        mnuExit_Click(world.program);
    };
    world.load();
    EXPECT_TRUE(world.window.unloaded);
    EXPECT_EQ(world.stored("top"), "1440");
    EXPECT_EQ(world.stored("left"), "2880");
    EXPECT_EQ(world.stored("last"), "0");
}

TEST_F(ExitTest, ExitInsideTheCheckDefaultsErrorBoxEndsTheStartUp) {
    world.seenBefore();
    world.put("hotkey", "9");
    world.runtime.whileBoxOpen = [this](const platform::MessageBoxRequest&) {
        mnuExit_Click(world.program);
    };
    world.load();
    EXPECT_TRUE(world.window.unloaded);
    EXPECT_EQ(world.program.keyboardState.KeyboardHookHandle, 0U);
    EXPECT_EQ(count("Form_Unload: unloading form..."), 1U);
    // The error record is still written after its box.
    EXPECT_THAT(world.logText(), HasSubstr("DLL Context: Veltrax.exe - Func: CheckDefaults()---"));
}

TEST_F(ExitTest, PassStopsOnceTheUnloadHasBegunAndNothingIsCountedAfterTheTotal) {
    world.seenBefore();
    world.load();
    for (platform::WindowHandle hwnd = 201; hwnd <= 205; ++hwnd) {
        pendingPopup(hwnd);
    }
    // The first close flashes the tray icon, yielding meanwhile: the exit comes then.
    bool exited = false;
    world.runtime.onYield = [&] {
        if (!exited && quits() == 1) {
            exited = true;
            mnuExit_Click(world.program);
        }
    };
    Timer1_Timer(world.program);
    EXPECT_EQ(quits(), 1);
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    EXPECT_EQ(world.stored("last"), "1");
}

TEST_F(ExitTest, ExitInsideTheBlockedListTestOfACloseClosesNothing) {
    world.seenBefore();
    world.Check4.setValue(0);
    world.load();
    world.put("visual", "0");
    for (int i = 0; i < 3; ++i) {
        world.lstBlockedUrls.addItem("http://earlier" + std::to_string(i) + ".test/");
    }
    pendingPopup(301);
    // The close first looks the address up in the blocked list.
    exitInSearchOf(world.lstBlockedUrls, [] { return true; });
    Timer1_Timer(world.program);
    EXPECT_EQ(quits(), 0);
    EXPECT_EQ(world.state.CurrentBlocked, 0);
    EXPECT_EQ(world.stored("last"), "0");
}

TEST_F(ExitTest, ExitClosesTheAboutWindowAndASecondExitUnloadsNothingMore) {
    world.seenBefore();
    world.load();
    mnuAbout_Click(world.program);
    ASSERT_TRUE(world.about.loaded);
    mnuExit_Click(world.program);
    EXPECT_FALSE(world.about.loaded);
    mnuExit_Click(world.program);
    EXPECT_EQ(count("Form_Unload: unloading form..."), 1U);
    EXPECT_EQ(count("UnHookKeyboard: Keyboard is unhooked"), 1U);
    int deletes = 0;
    for (const auto& call : world.tray.calls) {
        deletes += call.message == platform::TrayMessage::Delete ? 1 : 0;
    }
    EXPECT_EQ(deletes, 1);
}

TEST_F(ExitTest, NoHandlerStartsAnythingAfterTheUnload) {
    world.seenBefore();
    world.load();
    mnuExit_Click(world.program);
    pendingPopup(401);
    world.registry.clearWrites();

    Timer1_Timer(world.program);
    EXPECT_EQ(quits(), 0);
    platform::KeyEvent hotKey;
    hotKey.vkCode = static_cast<std::uint32_t>(world.state.HotKeyCode);
    world.keyboard.send(hotKey);
    EXPECT_TRUE(world.state.IsEnabled);
    EXPECT_FALSE(world.Timer2.enabled());
    mnuAbout_Click(world.program);
    EXPECT_FALSE(world.about.loaded);
    EXPECT_THAT(world.registry.writes(), IsEmpty());
}

TEST_F(ExitTest, BoxesThatTheUnloadWouldOpenAreNotShownButTheirRecordsAreWritten) {
    world.seenBefore();
    world.load();
    std::filesystem::create_directory(whitelistFile());
    world.lstWhiteList.addItem("http://a.test/");
    const auto shown = world.runtime.boxes.size();
    mnuExit_Click(world.program);
    EXPECT_EQ(world.runtime.boxes.size(), shown);
    EXPECT_THAT(world.logText(), HasSubstr("DLL Context: Veltrax.exe - Func: SaveWhiteList()---"));
    EXPECT_EQ(world.stored("last"), "0");
    EXPECT_THAT(world.logText(), HasSubstr("UnHookKeyboard: Keyboard is unhooked"));
}

// The windows' events reach their handlers while the program runs; once the
// unload has begun only Exit and the About window's own steps do, and the
// browser's news asks for no pass.
TEST_F(ExitTest, WindowEventsStopAtTheUnloadButExitAndTheLinkStillReachTheProgram) {
    world.seenBefore();
    world.load();
    std::vector<std::string> told;
    ProgramEvents events(world.program, [&](const std::string& line) { told.push_back(line); });

    events.panelClicked(4);
    EXPECT_FALSE(world.state.IsEnabled);
    world.registry.clearWrites();
    events.checkClicked(2);  // "Play sound " stores its value
    EXPECT_THAT(world.registry.writes(), Not(IsEmpty()));
    world.registry.clearWrites();
    events.checkClicked(5);  // no such box: nothing
    EXPECT_THAT(world.registry.writes(), IsEmpty());
    events.linkChanged({platform::BrowserLink::State::Connected, "test", ""});
    EXPECT_THAT(told, testing::ElementsAre("connected to the browser at test"));
    // A browser that links shows windows that were open before Veltrax saw them.
    pendingPopup(77);
    events.browserJoined();
    EXPECT_EQ(world.state.GoodhWnds[0], 77U);

    world.state.lifecycle = Lifecycle::Unloading;
    world.registry.clearWrites();
    events.panelClicked(4);
    events.checkClicked(2);
    events.menuEnable();
    events.scanTick();
    events.windowsChanged();
    pendingPopup(78);
    events.browserJoined();
    EXPECT_EQ(world.state.GoodhWnds[1], 0U);
    EXPECT_FALSE(world.state.IsEnabled);
    EXPECT_THAT(world.registry.writes(), IsEmpty());
    EXPECT_EQ(quits(), 0);
}

}  // namespace
}  // namespace veltrax
