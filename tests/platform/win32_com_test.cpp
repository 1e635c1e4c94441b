// The shell's browser automation through COM, as far as this system offers it.
#include <objbase.h>
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/task_list_check.h"
#include "platform/shellwindows/shell_windows_source.h"
#include "platform/win32/com_automation.h"
#include "support/engine_world.h"

namespace veltrax::platform::win32 {
namespace {

using ::testing::HasSubstr;

class ComApartment {
public:
    ComApartment() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(m_result)) {
            CoUninitialize();
        }
    }

private:
    HRESULT m_result;
};

// Windows lists the open browser windows; Wine creates the collection but
// cannot list it. Either way a pass must come back, closing nothing that is
// not a pop-up, and a collection that cannot be listed is told once.
TEST(Win32ComAutomationTest, APassOverTheShellsWindowsComesBackAndTellsOnceWhenItCannotList) {
    ComApartment apartment;
    std::vector<std::string> reports;
    shellwindows::ShellWindowsSource source(
        makeComAutomation(), [&](const std::string& line) { reports.push_back(line); });
    test::EngineWorld world;
    EngineContext ctx{world.state, world.log,          world.runtime,
                      source,      world.ctx.controls, world.indicator};
    auto collection = source.createCollection();
    if (!collection) {
        ASSERT_EQ(reports.size(), 1U);
        EXPECT_THAT(reports[0], HasSubstr("cannot be created"));
        return;
    }
    TaskListCheck(ctx);
    TaskListCheck(ctx);
    EXPECT_EQ(world.state.CurrentBlocked, 0);
    ASSERT_EQ(reports.size(), 1U);
    auto windows = (*collection)->walk();
    if (!windows) {
        EXPECT_THAT(reports[0], HasSubstr("cannot be listed"));
    } else {
        EXPECT_THAT(reports[0], HasSubstr("watching"));
    }
}

}  // namespace
}  // namespace veltrax::platform::win32
