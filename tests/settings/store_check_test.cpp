// A settings store that is damaged or busy never stops the program, and
// never loses the running total silently.
#include "settings/store_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/shell_world.h"

namespace veltrax {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Code fed to failOpenWith to make opening the store fail as busy; the exit record reports it as
// Error No: 1012.
constexpr long kBusy = 1012;

class StoreCheckTest : public ::testing::Test {
protected:
    // Reads the world's activity log, where errors are recorded even when no box is shown.
    std::string records() const { return world.logText(); }
    test::ShellWorld world;
};

// A damaged store found at start gives one box with its code, its message, where it was kept and
// the CheckSettingsStore context, plus a log record. The fresh store then gets its defaults and
// firstRun 2 without loading the about window, and a later start over the same registry shows no
// box.
TEST_F(StoreCheckTest, DamagedStoreIsReportedOnceAndTheFreshOneShowsNoWelcome) {
    world.registry.damage = platform::DamagedStore{
        {26, "file is not a database", "SQLite"}, "/home/u/registry.sqlite3.damaged-20260105-1430"};
    world.load();
    ASSERT_EQ(world.runtime.boxes.size(), 1U);
    EXPECT_EQ(world.runtime.boxes[0].text,
              "Error No: 26 - The settings store was damaged (file is not a database). It is "
              "kept as /home/u/registry.sqlite3.damaged-20260105-1430 and Veltrax starts with "
              "fresh settings.\r\nSource: SQLite\r\nDLL Context: Veltrax.exe - Func: "
              "CheckSettingsStore()");
    EXPECT_THAT(records(), HasSubstr("DLL Context: Veltrax.exe - Func: CheckSettingsStore()---"));
    EXPECT_EQ(world.stored("firstRun"), "2");
    EXPECT_EQ(world.about.loads, 0);
    EXPECT_EQ(world.stored("timer"), "100");

    test::ShellWorld next;
    next.registry = world.registry;
    next.load();
    EXPECT_THAT(next.runtime.boxes, IsEmpty());
}

// An empty kept-as path means the damaged store could not be moved, and the box says so instead of
// giving a path.
TEST_F(StoreCheckTest, DamagedStoreThatCannotBeMovedIsStillReported) {
    world.registry.damage =
        platform::DamagedStore{{14, "unable to open database file", "SQLite"}, ""};
    world.seenBefore();
    world.load();
    ASSERT_EQ(world.runtime.boxes.size(), 1U);
    EXPECT_THAT(world.runtime.boxes[0].text,
                HasSubstr("(unable to open database file) and could not be set aside"));
}

// With the store busy at start, load shows nothing and marks the total as unknown. At exit, with
// the store free again, the stored 40 plus the 2 blocked since gives 42, so the exit did not start
// the total from zero and logged no Form_Unload error.
TEST_F(StoreCheckTest, BusyStoreAtStartShowsNoWelcomeAndTheTotalIsNotWrittenOver) {
    world.seenBefore();
    world.put("last", "40");
    world.registry.failOpenWith = kBusy;
    world.load();
    EXPECT_THAT(world.runtime.boxes, IsEmpty());
    EXPECT_EQ(world.about.loads, 0);
    EXPECT_FALSE(world.state.LastTotalKnown);
    world.state.CurrentBlocked = 2;
    // The store is free again by the time the program ends.
    world.registry.failOpenWith = 0;
    mnuExit_Click(world.program);
    EXPECT_EQ(world.stored("last"), "42");
    EXPECT_THAT(records(), Not(HasSubstr("Form_Unload()")));
}

// Opening fails as busy until the fifth yield, so the exit tries again with yields between its
// attempts; 7 stored plus 3 blocked gives 10, and the total sleep stays at or under 200 ms.
TEST_F(StoreCheckTest, BusyStoreAtExitIsTriedAgainForAMoment) {
    world.seenBefore();
    world.put("last", "7");
    world.load();
    world.state.CurrentBlocked = 3;
    world.registry.failOpenWith = kBusy;
    int yields = 0;
    world.runtime.onYield = [&] {
        if (++yields == 5) {
            world.registry.failOpenWith = 0;
        }
    };
    mnuExit_Click(world.program);
    EXPECT_EQ(world.stored("last"), "10");
    EXPECT_THAT(records(), Not(HasSubstr("Form_Unload()")));
    // Short waits with events between them, well under the time an exit may take.
    EXPECT_LE(world.runtime.sleptMs, 200);
}

// The store stays busy through the exit, so the record gives code 1012 and the unsaved total of
// 10, the stored 7 plus 3, with Form_Unload as context.
TEST_F(StoreCheckTest, TotalThatCannotBeStoredIsReportedWithItsNumber) {
    world.logAt(3);
    world.seenBefore();
    world.put("last", "7");
    world.load();
    world.state.CurrentBlocked = 3;
    world.registry.failOpenWith = kBusy;
    mnuExit_Click(world.program);
    EXPECT_THAT(records(),
                HasSubstr("Error No: 1012 - The total of 10 pop-ups blocked could not be stored: "
                          "the settings store is busy or damaged\r\nSource: Veltrax\r\n"
                          "DLL Context: Veltrax.exe - Func: Form_Unload()---"));
    // The unload ends within its time all the same, and shows no box.
    EXPECT_LE(world.runtime.elapsedMs, 1100);
    // The failure is only logged, and the keyboard unhook that follows still runs.
    EXPECT_THAT(world.runtime.boxes, IsEmpty());
    EXPECT_THAT(records(), HasSubstr("UnHookKeyboard: Keyboard is unhooked"));
}

}  // namespace
}  // namespace veltrax
