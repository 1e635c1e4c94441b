// The Win32 windows: their layout against the inventory, positions in twips,
// and the real windows under Wine (texts, tooltips, the grey check state, the
// top-most switch, the messages that unload the program, the About window).
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_layout.h"
#include "platform/win32/win32_windows.h"
#include "shell/inventory.h"

namespace veltrax::platform::win32 {
namespace {

using inventory::Kind;

// Controls the user sees; timers, the image list, the skin and the menu have
// no place in a window.
bool hasPlace(Kind kind) {
    // Frames count as having a place; only the kinds listed here are kept out of windows.
    return kind != Kind::Timer && kind != Kind::ImageList && kind != Kind::Skin &&
           kind != Kind::Menu && kind != Kind::MenuItem;
}

// Edges count as inside: with outer at x 0 and width 100, inner at x 90 and width 10 ends at 100
// and passes.
bool inside(const layout::Placement& inner, const layout::Placement& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Strict comparisons: a at x 0 with width 10 and b at x 10 share an edge, and since 10 < 10 fails
// they do not overlap.
bool overlap(const layout::Placement& a, const layout::Placement& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// Checks both ways: every shown control has a place and every hidden one has none, and every place
// names a control, has a positive size and lies inside the client area.
template <std::size_t N, std::size_t M>
void expectPlacesMatchInventory(const std::array<inventory::Control, N>& controls,
                                const std::array<layout::Placement, M>& places,
                                layout::Size client) {
    for (const auto& control : controls) {
        const auto* place = layout::find(places, control.name);
        if (hasPlace(control.kind)) {
            EXPECT_NE(place, nullptr) << control.name << " has no place";
        } else {
            EXPECT_EQ(place, nullptr) << control.name << " is not shown, yet has a place";
        }
    }
    for (const auto& place : places) {
        // This relies on the returned control's name differing from the place's name when the
        // place has no entry in the inventory.
        const auto& control = inventory::find(controls, place.name);
        EXPECT_EQ(control.name, place.name) << place.name << " is not in the inventory";
        EXPECT_GT(place.width, 0) << place.name;
        EXPECT_GT(place.height, 0) << place.name;
        // The client rectangle starts at 0, 0, so the places are read as client coordinates.
        EXPECT_TRUE(inside(place, {"client", 0, 0, client.width, client.height}))
            << place.name << " runs out of the window";
    }
}

TEST(Win32LayoutTest, EveryShownControlOfTheMainWindowHasOnePlaceInside) {
    expectPlacesMatchInventory(inventory::kMainWindow, layout::kMain, layout::kMainClient);
}

TEST(Win32LayoutTest, EveryControlOfTheAboutWindowHasOnePlaceInside) {
    expectPlacesMatchInventory(inventory::kAboutWindow, layout::kAbout, layout::kAboutClient);
    const auto& frame = *layout::find(layout::kAbout, "Frame1");
    // Frame1 is among the places and passes, because inside counts edges.
    for (const auto& place : layout::kAbout) {
        EXPECT_TRUE(inside(place, frame)) << place.name << " stands outside the frame";
    }
    const auto& donate = *layout::find(layout::kAbout, "Command2");
    // The donation button must be at least as large as the picture it shows.
    EXPECT_GE(donate.width, layout::kDonationPicture.width);
    EXPECT_GE(donate.height, layout::kDonationPicture.height);
}

TEST(Win32LayoutTest, OptionsStandInTheSettingsFrameAndNothingElseOverlaps) {
    const auto& frame = *layout::find(layout::kMain, "Frame1");
    for (const char* name : {"Check1", "Check2", "Check3", "Check4", "Check5", "SkinLabel5",
                             "Text1", "SkinLabel1", "Toolbar1"}) {
        EXPECT_TRUE(inside(*layout::find(layout::kMain, name), frame)) << name;
    }
    // The combo box's height counts its open list; the closed box is one line.
    auto combo = *layout::find(layout::kMain, "Combo1");
    // A copy is shrunk to one line; the layout itself keeps the full height.
    combo.height = 22;
    EXPECT_TRUE(inside(combo, frame));
    // Places that are shared on purpose: the frame holds the options, the tab
    // strip's body the blocked list and the exclusion box (one shows at a
    // time), and Label6 lies under SkinLabel4. The drop-down list of Combo1
    // opens over what is below it.
    const auto shared = [](std::string_view a, std::string_view b) {
        const auto pair = [&](std::string_view x, std::string_view y) {
            return (a == x && b == y) || (a == y && b == x);
        };
        return a == "Frame1" || b == "Frame1" || a == "Combo1" || b == "Combo1" ||
               pair("TabStrip1", "lstBlockedUrls") || pair("TabStrip1", "Text2") ||
               pair("lstBlockedUrls", "Text2") || pair("SkinLabel4", "Label6");
    };
    // Each unordered pair is checked once, because j starts after i.
    for (std::size_t i = 0; i < layout::kMain.size(); ++i) {
        for (std::size_t j = i + 1; j < layout::kMain.size(); ++j) {
            const auto& a = layout::kMain[i];
            const auto& b = layout::kMain[j];
            if (!shared(a.name, b.name)) {
                EXPECT_FALSE(overlap(a, b)) << a.name << " overlaps " << b.name;
            }
        }
    }
}

TEST(Win32LayoutTest, TwipsAndPixelsRoundToTheNearest) {
    // At 96 dpi a pixel is 1440 / 96 = 15 twips; at 120 dpi it is 12.
    EXPECT_EQ(layout::twipsFromPixels(100, 96), 1500);
    EXPECT_EQ(layout::pixelsFromTwips(1500, 96), 100);
    EXPECT_EQ(layout::twipsFromPixels(1, 120), 12);
    EXPECT_EQ(layout::pixelsFromTwips(7, 96), 0);    // 0.47 pixel
    EXPECT_EQ(layout::pixelsFromTwips(8, 96), 1);    // 0.53 pixel
    // -8 twips is -0.53 pixel, which rounds to -1, so negative values round to the nearest just as
    // positive ones do.
    EXPECT_EQ(layout::pixelsFromTwips(-8, 96), -1);  // left of the first screen
    EXPECT_EQ(layout::twipsFromPixels(-100, 96), -1500);
    // A stored position of any size neither overflows nor wraps.
    EXPECT_EQ(layout::pixelsFromTwips(2147483647, 96), 143165576);
}

TEST(Win32LayoutTest, APositionWrittenBackLandsOnTheSamePixel) {
    for (const int dpi : {96, 120, 144, 168, 192}) {
        // Every seventh pixel from -3000 to 5000 at five scales must survive the trip to twips and
        // back.
        for (int pixels = -3000; pixels <= 5000; pixels += 7) {
            ASSERT_EQ(layout::pixelsFromTwips(layout::twipsFromPixels(pixels, dpi), dpi), pixels)
                << pixels << " pixels at " << dpi << " dpi";
        }
    }
}

// What the windows hand to the program.
class RecordingEvents final : public WindowEvents {
public:
    void checkClicked(int index) override { record("check" + std::to_string(index)); }
    void hotKeyChosen() override { record("hotKey"); }
    void exclusionsEdited() override { record("exclusions"); }
    void toolbarClicked() override { record("toolbar"); }
    void tabClicked() override { record("tab"); }
    void blockedDoubleClicked() override { record("blocked"); }
    void whitelistDoubleClicked() override { record("white"); }
    void panelClicked(int panel) override { record("panel" + std::to_string(panel)); }
    void scanTick() override { record("scanTick"); }
    void hotKeyTick() override { record("hotKeyTick"); }
    void flashTick() override { record("flashTick"); }
    void resized() override { record("resized"); }
    void trayMessage(int message) override { record("tray" + std::to_string(message)); }
    // Only x is recorded, truncated to a whole number; the tray test reads its message from it.
    void mouseMove(int, int, double x, double) override {
        record("move" + std::to_string(static_cast<int>(x)));
    }
    void menuOptions() override { record("options"); }
    void menuEnable() override { record("enable"); }
    void menuDisable() override { record("disable"); }
    void menuAbout() override { record("about"); }
    void menuExit() override { record("exit"); }
    void unloading() override { record("unloading"); }
    void sessionEnding() override { record("session"); }
    void exitRequested() override { record("exitRequested"); }
    void aboutLoaded() override { record("aboutLoaded"); }
    void aboutClose() override { record("aboutClose"); }
    void aboutDonate() override { record("donate"); }
    void aboutDonateHover() override { record("hover"); }

    std::vector<std::string> events;

private:
    void record(std::string event) { events.push_back(std::move(event)); }
};

std::string textOf(void* control) {
    const auto window = static_cast<HWND>(control);
    // One more character than the length makes room for the closing null; the text is then cut to
    // the count actually copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return narrow(text);
}

class Win32WindowsTest : public ::testing::Test {
protected:
    // At 96 dpi a pixel is 15 twips, which the position tests rely on; window is declared after
    // events and skin because it is built with both.
    Win32Skin skin{96};
    RecordingEvents events;
    Win32MainWindow window{events, skin};

    HWND main() const { return static_cast<HWND>(window.hwnd()); }
    HWND control(const char* name) const { return static_cast<HWND>(window.control(name)); }
};

TEST_F(Win32WindowsTest, ControlsShowTheInventorysTexts) {
    for (const auto& entry : inventory::kMainWindow) {
        // Frames have a place but no control to look up here.
        if (!hasPlace(entry.kind) || entry.kind == Kind::Frame) {
            continue;
        }
        ASSERT_NE(control(std::string(entry.name).c_str()), nullptr) << entry.name;
        // Only these kinds show their inventory text as window text.
        if (entry.kind == Kind::CheckBox || entry.kind == Kind::Label ||
            entry.kind == Kind::TextBox || entry.kind == Kind::MultiLineTextBox) {
            EXPECT_EQ(textOf(control(std::string(entry.name).c_str())), entry.text) << entry.name;
        }
    }
    EXPECT_EQ(window.Text2->text(), inventory::kExclusionDesignText);
    const HWND tabs = control("TabStrip1");
    ASSERT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
    for (int i = 0; i < 2; ++i) {
        wchar_t caption[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = caption;
        item.cchTextMax = 64;
        SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ(narrow(caption), inventory::kTabs[static_cast<std::size_t>(i)].caption);
    }
    EXPECT_EQ(window.TabStrip1->selectedKey(), "BLOCKED");
    // IsWindowVisible is false for a child of a hidden parent, so the list only has to be visible
    // when the main window is.
    EXPECT_TRUE(IsWindowVisible(control("lstBlockedUrls")) != 0 || IsWindowVisible(main()) == 0);
    // The exclusion box's own style has no WS_VISIBLE, because its tab is not the selected one.
    EXPECT_EQ(GetWindowLongW(control("Text2"), GWL_STYLE) & WS_VISIBLE, 0);
    for (int panel = 1; panel <= 4; ++panel) {
        // The panels are numbered from 1, and the inventory from 0.
        EXPECT_EQ(window.StatusBar1->panelText(panel),
                  inventory::kStatusPanels[static_cast<std::size_t>(panel - 1)].designText);
    }
    const auto menu = static_cast<HMENU>(window.menu());
    ASSERT_EQ(GetMenuItemCount(menu), 5);
    for (int i = 0; i < 5; ++i) {
        wchar_t caption[64] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), caption, 64, MF_BYPOSITION);
        EXPECT_EQ(narrow(caption), inventory::kTrayMenu[static_cast<std::size_t>(i)].caption);
    }
    EXPECT_EQ(textOf(window.hwnd()), inventory::kMainCaption);
}

// The tips of the window whose handle `found` holds on entry.
BOOL CALLBACK findTooltips(HWND candidate, LPARAM found) {
    // found points to an HWND that holds the main window on entry and the tooltip control on a
    // match; returning FALSE ends the enumeration.
    wchar_t name[64] = {};
    GetClassNameW(candidate, name, 64);
    if (std::wstring(name) != TOOLTIPS_CLASSW) {
        return TRUE;
    }
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // Only the control's first tool is looked at; it must belong to the window being sought.
    if (SendMessageW(candidate, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&tool)) != 0 &&
        tool.hwnd == *reinterpret_cast<HWND*>(found)) {  // NOLINT(performance-no-int-to-ptr)
        *reinterpret_cast<HWND*>(found) = candidate;     // NOLINT(performance-no-int-to-ptr)
        return FALSE;
    }
    return TRUE;
}

TEST_F(Win32WindowsTest, EveryTooltipOfTheInventoryIsShown) {
    HWND tooltips = main();
    EnumThreadWindows(GetCurrentThreadId(), findTooltips, reinterpret_cast<LPARAM>(&tooltips));
    // Still equal to the main window means no tooltip control was found.
    ASSERT_NE(tooltips, main());
    std::vector<std::string> expected;
    for (const auto& entry : inventory::kMainWindow) {
        if (!entry.tooltip.empty()) {
            expected.emplace_back(entry.tooltip);
        }
    }
    // Every status panel adds its tooltip, whether or not the entry above added one.
    for (const auto& panel : inventory::kStatusPanels) {
        expected.emplace_back(panel.tooltip);
    }
    std::vector<std::string> shown;
    const auto count = SendMessageW(tooltips, TTM_GETTOOLCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[512] = {};
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.lpszText = text;
        SendMessageW(tooltips, TTM_ENUMTOOLSW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&tool));
        shown.push_back(narrow(text));
    }
    // Both lists are sorted so that order does not matter while duplicates still count.
    std::sort(expected.begin(), expected.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
}

TEST_F(Win32WindowsTest, CheckBoxShowsGreyAndTheUserOnlyTicksAndClears) {
    // Index 2 is Check3.
    auto& box = *window.Checks[2];
    int clicks = 0;
    box.onClick = [&] { ++clicks; };
    // 2 is the grey state, and setting it from the program raises onClick too.
    box.setValue(2);
    EXPECT_EQ(SendMessageW(control("Check3"), BM_GETCHECK, 0, 0), BST_INDETERMINATE);
    EXPECT_EQ(clicks, 1);
    box.setValue(2);
    EXPECT_EQ(clicks, 1) << "the same value again raises nothing";
    // A click from grey goes to ticked, and the next one clears it; the user never reaches grey,
    // which gives three clicks in all.
    SendMessageW(control("Check3"), BM_CLICK, 0, 0);
    EXPECT_EQ(box.value(), 1);
    EXPECT_EQ(SendMessageW(control("Check3"), BM_GETCHECK, 0, 0), BST_CHECKED);
    SendMessageW(control("Check3"), BM_CLICK, 0, 0);
    EXPECT_EQ(box.value(), 0);
    EXPECT_EQ(clicks, 3);
    // Only 0, 1 and 2 are accepted.
    EXPECT_THROW(box.setValue(3), Error);
}

// Whether `upper` comes before `lower` in the z-order of top-level windows.
bool above(HWND upper, HWND lower) {
    // Walks the top-level windows from the top; whichever of the two is met first decides, and
    // false is returned if neither is found.
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == upper) {
            return true;
        }
        if (w == lower) {
            return false;
        }
    }
    return false;
}

TEST_F(Win32WindowsTest, TopMostSwitchesInPlace) {
    const HWND before = main();
    // Start-up switches it before the window shows.
    EXPECT_NE(window.setTopMost(true), 0);
    ShowWindow(main(), SW_SHOWNOACTIVATE);
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                 nullptr, nullptr, nullptr, nullptr);
    // Brought to the top of its band, the ordinary window still stays below the top-most one.
    SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(above(main(), other)) << "a top-most window stays above an ordinary one";
    window.setTopMost(false);
    SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(above(other, main()));
    DestroyWindow(other);
    // The switch keeps the same window handle and its child controls.
    EXPECT_EQ(main(), before);
    EXPECT_NE(IsWindow(control("lstWhiteList")), 0);
}

TEST_F(Win32WindowsTest, PositionIsKeptInTwips) {
    window.setLeft(1500);
    window.setTop(3000);
    EXPECT_EQ(window.left(), 1500);
    EXPECT_EQ(window.top(), 3000);
    RECT r{};
    GetWindowRect(main(), &r);
    // 1500 twips / 15 = 100 pixels and 3000 / 15 = 200, in screen coordinates.
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 200);
    EXPECT_DOUBLE_EQ(window.twipsPerPixelX(), 15.0);
}

// Minimised, the window's edges are still those of its normal place, in the
// coordinates setTop and setLeft take.
TEST_F(Win32WindowsTest, MinimisedTheNormalPlaceIsKept) {
    window.setLeft(1500);
    window.setTop(3000);
    ShowWindow(main(), SW_SHOWMINNOACTIVE);
    ASSERT_NE(IsIconic(main()), 0);
    // Minimised, left and top report the normal place, not where the minimised window sits.
    EXPECT_EQ(window.left(), 1500);
    EXPECT_EQ(window.top(), 3000);
}

// A place saved on a monitor that is gone: the window shows on the screen.
TEST_F(Win32WindowsTest, APlaceOffEveryMonitorShowsOnTheScreen) {
    // 30000 pixels in twips, far right of any monitor.
    window.setLeft(30000 * 15);
    window.setTop(200 * 15);
    window.show();
    RECT r{};
    GetWindowRect(main(), &r);
    EXPECT_LE(r.right, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_GE(r.left, 0);
    // Only the horizontal place moves; top stays at 200 pixels, and top() still gives the 3000
    // twips that were stored.
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(window.top(), 3000);
}

TEST_F(Win32WindowsTest, MinimisedBeforeShowingStartsMinimised) {
    window.setState(WindowState::Minimized);
    EXPECT_EQ(window.state(), WindowState::Minimized);
    // Setting the state before the first show leaves the window hidden.
    EXPECT_EQ(IsWindowVisible(main()), 0);
    window.setState(WindowState::Normal);
    EXPECT_EQ(window.state(), WindowState::Normal);
}

TEST_F(Win32WindowsTest, TrayEventsArriveAsMouseMovesWithTheMessageInX) {
    // The window is hidden: the pointer cannot be over it.
    SendMessageW(main(), WM_MOUSEMOVE, 1, 517);
    EXPECT_EQ(events.events, std::vector<std::string>{"move517"});
}

TEST_F(Win32WindowsTest, CloseSessionEndAndConsoleEventsUnloadOnce) {
    SendMessageW(main(), kExitRequestMessage, 0, 0);
    SendMessageW(main(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    SendMessageW(main(), WM_ENDSESSION, FALSE, 0);  // cancelled: nothing
    SendMessageW(main(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    SendMessageW(main(), WM_CLOSE, 0, 0);
    SendMessageW(main(), WM_CLOSE, 0, 0);
    // One event each, although the session end and two WM_CLOSE messages follow; once unloaded,
    // further messages add nothing.
    EXPECT_EQ(events.events, (std::vector<std::string>{"exitRequested", "session", "unloading"}));
    EXPECT_TRUE(window.unloaded());
    EXPECT_NE(IsWindow(main()), 0) << "the window stays until the program ends";
}

// The user's changes and the program's own reach the program by one road.
TEST_F(Win32WindowsTest, ControlsReportThroughTheWindowEvents) {
    // The user's click on Check3 reports index 2; the program's own change of Checks[4] is
    // reported too.
    SendMessageW(control("Check3"), BM_CLICK, 0, 0);
    window.Checks[4]->setValue(1);
    window.Combo1->addItem("Ctrl");
    window.Combo1->setListIndex(0);
    SendMessageW(control("Text2"), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"x"));
    // Replacing the text from the program is not reported as an edit.
    window.Text2->setText("not the user's");
    EXPECT_EQ(events.events,
              (std::vector<std::string>{"check2", "check4", "hotKey", "exclusions"}));
}

// A key as the message loop takes it from the queue, through the window's
// keyboard interface first.
void typeKey(Win32MainWindow& window, UINT key) {
    // As in the message loop, a message goes to dialogMessage first and is translated and
    // dispatched only when that declines it.
    for (const UINT message : {WM_KEYDOWN, WM_KEYUP}) {
        MSG msg{};
        // Addressed to the focused control, as a real key would be.
        msg.hwnd = GetFocus();
        msg.message = message;
        msg.wParam = key;
        if (!window.dialogMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// The interval is applied from the keyboard: Tab from the interval box
// reaches the button, and Space or Enter presses it, once each.
TEST_F(Win32WindowsTest, TheIntervalButtonIsReachedAndPressedFromTheKeyboard) {
    window.show();
    SetForegroundWindow(main());
    SetFocus(control("Text1"));
    ASSERT_EQ(GetFocus(), control("Text1"));
    events.events.clear();
    typeKey(window, VK_TAB);
    EXPECT_EQ(GetFocus(), control("Toolbar1"));
    typeKey(window, VK_SPACE);
    typeKey(window, VK_RETURN);
    // Space and Enter each press the button exactly once.
    EXPECT_EQ(events.events, (std::vector<std::string>{"toolbar", "toolbar"}));
    typeKey(window, VK_TAB);
    // A second Tab leaves the button.
    EXPECT_NE(GetFocus(), control("Toolbar1"));
}

TEST_F(Win32WindowsTest, MenuItemsTickAndGrey) {
    // The tick and the grey state are set independently; each keeps its value when the other
    // changes.
    window.mnuEnable->setChecked(true);
    window.mnuEnable->setEnabled(false);
    EXPECT_TRUE(window.mnuEnable->checked());
    EXPECT_FALSE(window.mnuEnable->enabled());
    window.mnuEnable->setChecked(false);
    window.mnuEnable->setEnabled(true);
    EXPECT_FALSE(window.mnuEnable->checked());
    EXPECT_TRUE(window.mnuEnable->enabled());
}

TEST_F(Win32WindowsTest, ExclusionBoxReportsTheUsersEditsOnly) {
    int edits = 0;
    window.Text2->onEdit = [&] { ++edits; };
    // The program's own text raises no edit, and the \r\n is kept as given.
    window.Text2->setText("a.test;\r\nb.test");
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(window.Text2->text(), "a.test;\r\nb.test");
    // The caret is set to the start, so the user's x lands before the text.
    SendMessageW(control("Text2"), EM_SETSEL, 0, 0);
    SendMessageW(control("Text2"), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"x"));
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(window.Text2->text(), "xa.test;\r\nb.test");
}

TEST_F(Win32WindowsTest, AboutIsOwnedByTheMainWindowAndCloseIsItsDefault) {
    Win32AboutWindow about(events, skin, window);
    // Constructing the About window does not create it; load does.
    EXPECT_FALSE(about.isLoaded());
    about.load();
    ASSERT_TRUE(about.isLoaded());
    const auto frmSplash = static_cast<HWND>(about.hwnd());
    EXPECT_EQ(GetWindow(frmSplash, GW_OWNER), main());
    EXPECT_EQ(textOf(frmSplash), "") << "no caption text";
    EXPECT_EQ(about.disclaimer(), inventory::kDisclaimerDesignText);
    const auto close = static_cast<HWND>(about.control("Command1"));
    EXPECT_EQ(textOf(close), "Close");
    // The low four bits of a button's style hold its type.
    EXPECT_EQ(GetWindowLongW(close, GWL_STYLE) & 0xF, BS_DEFPUSHBUTTON);
    const LRESULT defaultId = SendMessageW(frmSplash, DM_GETDEFID, 0, 0);
    // DM_GETDEFID puts DC_HASDEFID in the high word and the default button's id in the low word.
    EXPECT_EQ(HIWORD(defaultId), DC_HASDEFID);
    EXPECT_EQ(GetDlgCtrlID(close), LOWORD(defaultId));
    about.setDisclaimer("UPPER\r\nnotice");
    EXPECT_EQ(about.disclaimer(), "UPPER\r\nnotice");
    // The default id is sent as Enter would send it; this records aboutClose, but only close()
    // unloads the window.
    SendMessageW(frmSplash, WM_COMMAND, LOWORD(defaultId), 0);
    EXPECT_EQ(events.events, (std::vector<std::string>{"aboutLoaded", "aboutClose"}));
    about.close();
    EXPECT_FALSE(about.isLoaded());
    EXPECT_EQ(IsWindow(frmSplash), 0);
    // Loaded afresh: the design text again.
    about.load();
    // The disclaimer set before closing does not survive: a fresh load shows the design text
    // again.
    EXPECT_EQ(about.disclaimer(), inventory::kDisclaimerDesignText);
}

}  // namespace
}  // namespace veltrax::platform::win32
