// The program's life as the host runs it on any face: start-up, the window's
// first showing, the event loop, an exit at any moment and the session's end.
#include "shell/program_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "hooks/hot_key.h"
#include "platform/fake/fake_controls.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_runtime.h"
#include "platform/fake/memory_registry.h"
#include "platform/script/scripted_browser.h"
#include "shell/inventory.h"
#include "support/fake_main_window.h"
#include "support/platform_files.h"
#include "support/temp_folder.h"

namespace veltrax {
namespace {

using platform::fake::FakeCheckBox;

// A face in memory, its controls wired to the host's events as a view wires
// its own; its event loop runs whatever the test puts in it, then ends.
class TestFace final : public Face, public test::FakeMainWindow {
public:
    explicit TestFace(WindowEvents& events) {
        FakeCheckBox* checks[] = {&Check1, &Check2, &Check3, &Check4, &Check5};
        for (int i = 0; i < 5; ++i) {
            checks[i]->onClick = [&events, i] { events.checkClicked(i); };
        }
        Combo1.onClick = [&events] { events.hotKeyChosen(); };
        Text2.onEdit = [&events] { events.exclusionsEdited(); };
        window.onResize = [&events] { events.resized(); };
        window.onUnload = [&events] { events.unloading(); };
        aboutWindow.designText = std::string(inventory::kDisclaimerDesignText);
        aboutWindow.onLoad = [&events] { events.aboutLoaded(); };
    }

    MainWindowControls controls() override { return mainWindowControls(); }
    platform::Tray& tray() override { return trayIcon; }
    platform::AboutWindow& about() override { return aboutWindow; }
    void showMinimized() override { ++minimizedShows; }
    void raiseAbout() override { ++aboutRaises; }
    int runLoop() override {
        ++loops;
        if (whileRunning) {
            whileRunning();
        }
        return 0;
    }
    void leaveLoop() override { ++leaves; }

    std::function<void()> whileRunning;
    int loops = 0;
    int leaves = 0;
    int minimizedShows = 0;
    int aboutRaises = 0;

    platform::fake::FakeTray trayIcon;
    platform::fake::FakeAboutWindow aboutWindow;
};

class ProgramHostTest : public ::testing::Test {
protected:
    ProgramHostTest() { runtime.arguments = "/LOG=1 /LOGLEVEL=5"; }

    ProgramHost& host() {
        if (!m_host) {
            m_host = std::make_unique<ProgramHost>(
                HostServices{runtime, files, registry, keyboard, folder.file("Veltrax.Log"),
                             folder.file("Whitelst.txt")},
                std::make_unique<platform::script::ScriptedBrowser>(),
                [this](WindowEvents& events) {
                    auto made = std::make_unique<TestFace>(events);
                    face = made.get();
                    return made;
                });
        }
        return *m_host;
    }
    void put(const std::string& name, const std::string& text) {
        registry.putText(platform::reg::kCurrentUser, kVeltraxKey, name, text);
    }
    std::string stored(const std::string& name) const {
        return registry.text(platform::reg::kCurrentUser, kVeltraxKey, name).value_or("<missing>");
    }
    std::size_t logged(const std::string& text) const {
        const auto log = test::readText(folder.file("Veltrax.Log"));
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    test::TempFolder folder;
    platform::fake::FakeRuntime runtime;
    test::PlatformFiles files;
    platform::fake::MemoryRegistry registry;
    platform::fake::FakeKeyboardHookApi keyboard;
    TestFace* face = nullptr;

private:
    std::unique_ptr<ProgramHost> m_host;
};

TEST_F(ProgramHostTest, AFirstRunShowsTheWindowWithTheAboutWindowInFront) {
    host().start();
    EXPECT_EQ(host().program().state.lifecycle, Lifecycle::Running);
    EXPECT_TRUE(face->window.visible);
    EXPECT_TRUE(face->aboutWindow.loaded);
    EXPECT_EQ(face->aboutRaises, 1);
    EXPECT_EQ(face->minimizedShows, 0);
}

TEST_F(ProgramHostTest, AWindowStartedMinimisedWaitsInTheTrayOrOnTheTaskBarWithoutOne) {
    put(values::kFirstRun, "2");
    put(values::kRunMin, "1");
    host().start();
    EXPECT_FALSE(face->window.visible);
    EXPECT_EQ(face->minimizedShows, 0);
    EXPECT_EQ(face->aboutRaises, 0);
}

TEST_F(ProgramHostTest, WithoutANotificationAreaAMinimisedStartGoesToTheTaskBar) {
    put(values::kFirstRun, "2");
    put(values::kRunMin, "1");
    host();
    face->trayIcon.present = false;
    host().start();
    EXPECT_EQ(face->minimizedShows, 1);
}

// Exit inside the event loop: the unload stores everything, the loop is
// left, and the session's last line is written once.
TEST_F(ProgramHostTest, ExitLeavesTheLoopOnceTheUnloadHasStoredEverything) {
    put(values::kFirstRun, "2");
    int unloads = 0;
    host();
    host().onUnloaded = [&] { ++unloads; };
    face->whileRunning = [this] {
        face->Check3.setValue(0);  // "Play sound " off, through the host's events
        host().exit();
    };
    host().exec();
    EXPECT_EQ(face->loops, 1);
    EXPECT_EQ(face->leaves, 1);
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(stored(values::kSounds), "0");
    EXPECT_EQ(stored(values::kLast), "0");
    EXPECT_EQ(logged("---END SESSION-"), 1U);
}

// An exit asked before the start (a console event, a signal): no start-up
// (and so no log switches), no loop, and still the unload and the end.
TEST_F(ProgramHostTest, AnExitBeforeTheStartMakesTheLifeAShortOne) {
    put(values::kFirstRun, "2");
    put(values::kLast, "12");
    host().exit();
    host().exec();
    EXPECT_EQ(face->loops, 0);
    EXPECT_EQ(face->leaves, 0);
    EXPECT_EQ(face->window.caption, "VeltraxXP-Free");
    EXPECT_TRUE(face->window.unloaded);
    EXPECT_EQ(stored(values::kLast), "12");
    EXPECT_TRUE(host().program().terminated);
    EXPECT_EQ(logged("Veltrax"), 0U);
}

// The session's end must find everything stored and the last line written
// when it returns; the program then ends as after any exit.
TEST_F(ProgramHostTest, TheSessionsEndWritesTheLastLineOnce) {
    put(values::kFirstRun, "2");
    host();
    face->whileRunning = [this] {
        host().events().sessionEnding();
        EXPECT_EQ(logged("---END SESSION-"), 1U);
    };
    host().exec();
    EXPECT_EQ(face->leaves, 1);
    EXPECT_EQ(logged("Form_Unload: unloading form..."), 1U);
    EXPECT_EQ(logged("---END SESSION-"), 1U);
}

TEST_F(ProgramHostTest, ASecondStartBringsTheWindowForwardOnlyWhileTheProgramRuns) {
    put(values::kFirstRun, "2");
    put(values::kRunMin, "1");
    host().bringForward();
    EXPECT_FALSE(face->window.visible);
    host().start();
    EXPECT_FALSE(face->window.visible);
    host().bringForward();
    EXPECT_TRUE(face->window.visible);
    host().exit();
    face->window.hide();
    host().bringForward();
    EXPECT_FALSE(face->window.visible);
}

}  // namespace
}  // namespace veltrax
