// veltrax.exe's program on the real Win32 windows, timers and message boxes
// under Wine: a scripted browser, the keyboard in memory, the settings in a
// scratch registry key and the files in a folder of the test's own.
#include "platform/win32/win32_app.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_desktop.h"
#include "platform/script/scripted_browser.h"
#include "shell/main_window.h"
#include "support/scratch_user_root.h"
#include "support/temp_folder.h"

namespace veltrax::platform::win32 {
namespace {

// Runs inside the modal loop of a message box, on a thread timer.
std::function<bool()> g_whileBoxOpen;  // NOLINT: a timer procedure reaches nothing else

void CALLBACK boxTimer(HWND, UINT, UINT_PTR id, DWORD) {
    if (!g_whileBoxOpen || g_whileBoxOpen()) {
        KillTimer(nullptr, id);
    }
}

BOOL CALLBACK collectBox(HWND window, LPARAM found) {
    char className[16] = {};
    if (GetClassNameA(window, className, sizeof className) > 0 &&
        std::string(className) == "#32770" && IsWindowVisible(window) != 0) {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);  // NOLINT
    }
    return TRUE;
}

// The open message boxes of this thread.
std::vector<HWND> openBoxes() {
    std::vector<HWND> boxes;
    EnumThreadWindows(GetCurrentThreadId(), collectBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

KeyEvent key(std::uint32_t vk) {
    KeyEvent event;
    event.vkCode = vk;
    return event;
}

std::vector<std::string> items(const ListBox& list) {
    std::vector<std::string> all;
    for (int i = 0; i < list.count(); ++i) {
        all.push_back(list.item(i));
    }
    return all;
}

class Win32AppTest : public ::testing::Test {
protected:
    Win32AppTest() {
        const auto put = [](const char* name, const char* value) {
            RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Veltrax", name, REG_SZ, value,
                            static_cast<DWORD>(std::string(value).size() + 1));
        };
        put("firstRun", "2");
        put("enabled", "1");
        auto scripted = std::make_unique<script::ScriptedBrowser>();
        browser = scripted.get();
        app = std::make_unique<Win32App>(
            std::move(scripted), keyboard,
            Locations{folder.file("Veltrax.Log"), folder.file("Whitelst.txt")}, runtime);
    }
    ~Win32AppTest() override {
        g_whileBoxOpen = nullptr;
        app->exit();
        app->terminate();
    }

    SharedState& state() { return app->program().state; }

    test::ScratchUserRoot root;
    test::TempFolder folder;
    Win32Runtime runtime{nullptr};
    fake::FakeKeyboardHookApi keyboard;
    script::ScriptedBrowser* browser = nullptr;
    std::unique_ptr<Win32App> app;
};

// Windows disables the owner of an open message box. The hot key used while
// a question is open works as ever: blocking goes off, comes back at the
// tick, and nothing open is added to the whitelist.
TEST_F(Win32AppTest, HotKeyWhileAQuestionIsOpenLeavesTheWhitelistAlone) {
    app->start();
    ASSERT_EQ(state().lifecycle, Lifecycle::Running);
    script::ScriptedWindow open;
    open.hwnd = 600;
    open.url = "http://open.test/";
    open.status = "Done";
    browser->add(open);
    const auto before = items(*app->window().lstWhiteList);
    const auto main = static_cast<HWND>(app->window().hwnd());

    bool ownerDisabled = false;
    bool pressed = false;
    bool ticked = false;
    const auto deadline = GetTickCount64() + 10000;
    g_whileBoxOpen = [&] {
        const auto boxes = openBoxes();
        if (boxes.empty()) {
            return false;
        }
        if (!pressed) {
            ownerDisabled = IsWindowEnabled(main) == 0;
            keyboard.send(key(0xA1));
            keyboard.send(key(0xA1));
            pressed = true;
            return false;
        }
        ticked = state().IsEnabled && !app->window().Timer2->enabled();
        if (!ticked && GetTickCount64() < deadline) {
            return false;
        }
        PostMessageW(boxes.front(), WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(boxes.front(), IDNO)));
        return true;
    };
    SetTimer(nullptr, 0, 20, &boxTimer);
    StatusBar1_PanelClick(app->program(), 1);

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(ownerDisabled) << "the box disables its owner, as on Windows";
    EXPECT_TRUE(ticked) << "the hot-key timer ticked while the box was open";
    EXPECT_EQ(items(*app->window().lstWhiteList), before);
    EXPECT_EQ(state().GoodhWnds[0], 600U) << "the snapshot was taken again";
}

}  // namespace
}  // namespace veltrax::platform::win32
