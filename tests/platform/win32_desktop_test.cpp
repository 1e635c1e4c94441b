// The Win32 services under Wine: tray, keyboard hook, sound, runtime, timers.
// The tray cases want a notification area (trayer on the test display).
#include <windows.h>

#include <mmsystem.h>
#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/failure.h"
#include "platform/win32/guarded.h"
#include "platform/win32/win32_keyboard.h"
#include "platform/win32/win32_runtime.h"
#include "platform/win32/win32_single_instance.h"
#include "platform/win32/win32_sound.h"
#include "platform/win32/win32_timer.h"
#include "platform/win32/win32_tray.h"
#include "platform/win32/win32_user.h"
#include "support/temp_folder.h"

namespace veltrax::platform::win32 {
namespace {

// Runs the message loop until the condition holds or five seconds pass.
template <class Condition>
bool pumpUntil(Win32Runtime& runtime, Condition condition) {
    // The condition is checked before the clock, so one already true returns at once without
    // yielding; false comes only once more than 5000 ms have passed.
    const auto deadline = GetTickCount64() + 5000;
    while (!condition()) {
        if (GetTickCount64() > deadline) {
            return false;
        }
        // Dispatches this thread's pending messages, through which timers, hooks and shell
        // notifications reach the code under test; the Sleep keeps the wait from spinning.
        runtime.yield();
        Sleep(5);
    }
    return true;
}

// A plain window of the test's own, for the tray's callbacks and the keys.
class TestWindow {
public:
    // RegisterClassW fails for every instance after the first because the class name already
    // exists; the result is ignored and CreateWindowExW uses the class registered first, whose
    // procedure is the same.
    TestWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &TestWindow::procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VeltraxTestWindow";
        RegisterClassW(&windowClass);
        m_window =
            CreateWindowExW(0, L"VeltraxTestWindow", L"Veltrax test", WS_OVERLAPPEDWINDOW, 10, 10,
                            200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
        // The pointer is stored only after creation, so messages sent while the window is being
        // created find none, which is why the procedure checks for null.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TestWindow() { DestroyWindow(m_window); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND handle() const { return m_window; }
    // Shows it in front with the keyboard's focus, for the keys.
    void focus(Win32Runtime& runtime) {
        ShowWindow(m_window, SW_SHOW);
        SetForegroundWindow(m_window);
        SetFocus(m_window);
        runtime.yield();
    }
    // Filled by the procedure: the virtual-key code of each WM_KEYDOWN, and each WM_APP message
    // received.
    std::vector<UINT> keysDown;
    std::vector<UINT> messages;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<TestWindow*>(  // NOLINT(performance-no-int-to-ptr)
            GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) {
            if (message == WM_KEYDOWN) {
                self->keysDown.push_back(static_cast<UINT>(wParam));
            }
            if (message == WM_APP) {
                self->messages.push_back(message);
            }
        }
        // Every message still goes to DefWindowProcW, so the window behaves as a normal one while
        // it records.
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window;
};

TrayIconData record(HWND window, TrayImage image, const std::string& tip) {
    TrayIconData data;
    // The record holds the window handle as std::uint32_t, so it is narrowed through uintptr_t.
    data.hWnd = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
    data.image = image;
    data.szTip = tip;
    return data;
}

TEST(Win32TrayTest, IconIsAddedChangedAndRemoved) {
    TestWindow window;
    Win32Tray tray;
    for (const auto image :
         {TrayImage::Toolbar, TrayImage::Enabled, TrayImage::Disabled, TrayImage::Kill}) {
        // Each of the four images must load from the program's resources.
        EXPECT_NE(tray.icon(image), nullptr) << "icon resource " << static_cast<int>(image);
    }
    const std::string enabled = "Veltrax - ENABLED (Blocks unwanted popup adds)...";
    const std::string disabled = "Veltrax - DISABLED (Blocks unwanted popup adds)...";

    tray.notify(TrayMessage::Add, record(window.handle(), TrayImage::Enabled, enabled));
    EXPECT_TRUE(tray.lastResult());
    // The shell holds icon 1 of this window now: a second one is refused.
    tray.notify(TrayMessage::Add, record(window.handle(), TrayImage::Enabled, enabled));
    EXPECT_FALSE(tray.lastResult());

    tray.notify(TrayMessage::Modify, record(window.handle(), TrayImage::Disabled, disabled));
    EXPECT_TRUE(tray.lastResult());
    // A modify may change the image alone, keeping the tip text of the earlier record.
    tray.notify(TrayMessage::Modify, record(window.handle(), TrayImage::Kill, enabled));
    EXPECT_TRUE(tray.lastResult());

    tray.notify(TrayMessage::Delete, record(window.handle(), TrayImage::Kill, enabled));
    EXPECT_TRUE(tray.lastResult());
    // Gone: there is nothing left to change.
    tray.notify(TrayMessage::Modify, record(window.handle(), TrayImage::Enabled, enabled));
    // After the delete the shell refuses a modify of the same window and id.
    EXPECT_FALSE(tray.lastResult());
}

bool underWine() {
    // The wine_get_version export exists in ntdll only under Wine.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Under Wine an icon docked in the X desktop's notification area hangs below a
// stand-in window for that area's own X window.
HWND dockedIcon() {
    HWND area = FindWindowW(L"__wine_x11_foreign_window", nullptr);
    return area == nullptr ? nullptr : GetWindow(area, GW_CHILD);
}

TEST(Win32TrayTest, IconDocksInTheDesktopsNotificationArea) {
    if (!underWine()) {
        GTEST_SKIP() << "the dock is checked through Wine's own windows";
    }
    Win32Runtime runtime(nullptr);
    TestWindow window;
    Win32Tray tray;
    EXPECT_TRUE(tray.available());
    tray.notify(TrayMessage::Add, record(window.handle(), TrayImage::Enabled, "Veltrax"));
    ASSERT_TRUE(tray.lastResult());
    // Docking happens later through the message loop, so the check waits rather than looking once.
    EXPECT_TRUE(pumpUntil(runtime, [] { return dockedIcon() != nullptr; }));
    tray.notify(TrayMessage::Delete, record(window.handle(), TrayImage::Enabled, "Veltrax"));
    EXPECT_TRUE(pumpUntil(runtime, [] { return dockedIcon() == nullptr; }));
}

// What Explorer's restart does: its icons go with it, and the new one tells
// every top-level window "TaskbarCreated".
void iconsLost(HWND owner) {
    NOTIFYICONDATAA gone{};
    // The version 1 size is enough for a delete, which needs only the window and id 1.
    gone.cbSize = NOTIFYICONDATAA_V1_SIZE;
    gone.hWnd = owner;
    gone.uID = 1;
    Shell_NotifyIconA(NIM_DELETE, &gone);
}
void areaCreated() {
    // The registered message number is the same for every process that registers this name, so the
    // tray's window can recognise the broadcast.
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

TEST(Win32TrayTest, IconComesBackWhenTheNotificationAreaStartsAgain) {
    if (!underWine()) {
        GTEST_SKIP() << "the dock is checked through Wine's own windows";
    }
    Win32Runtime runtime(nullptr);
    TestWindow window;
    Win32Tray tray;
    tray.notify(TrayMessage::Add, record(window.handle(), TrayImage::Enabled, "Veltrax"));
    ASSERT_TRUE(pumpUntil(runtime, [] { return dockedIcon() != nullptr; }));
    // Changed before the loss, so the record the tray holds is the Disabled one with the tip
    // "Off".
    tray.notify(TrayMessage::Modify, record(window.handle(), TrayImage::Disabled, "Off"));

    iconsLost(window.handle());
    // The icon is deleted behind the tray's back; only the shell's announcement can tell the tray
    // to add it again.
    ASSERT_TRUE(pumpUntil(runtime, [] { return dockedIcon() == nullptr; }));
    areaCreated();
    EXPECT_TRUE(pumpUntil(runtime, [] { return dockedIcon() != nullptr; }));
    // Added again with the last record: the icon of this window is there.
    tray.notify(TrayMessage::Add, record(window.handle(), TrayImage::Disabled, "Off"));
    // The tray re-added its icon on its own when the area was announced, so this explicit add
    // finds id 1 taken.
    EXPECT_FALSE(tray.lastResult()) << "the icon is in place already";

    // Removed by the program, it stays away.
    tray.notify(TrayMessage::Delete, record(window.handle(), TrayImage::Disabled, "Off"));
    ASSERT_TRUE(pumpUntil(runtime, [] { return dockedIcon() == nullptr; }));
    // Absence cannot be awaited like presence, so a fixed 200 ms with a yield on either side gives
    // any re-add the time to show before the check.
    areaCreated();
    runtime.yield();
    Sleep(200);
    runtime.yield();
    EXPECT_EQ(dockedIcon(), nullptr);
}

// An add the shell refused at start-up is made once the area appears.
TEST(Win32TrayTest, AnIconTheShellRefusedIsAddedWhenTheAreaAppears) {
    Win32Runtime runtime(nullptr);
    TestWindow window;
    NOTIFYICONDATAA taken{};
    taken.cbSize = NOTIFYICONDATAA_V1_SIZE;
    taken.hWnd = window.handle();
    taken.uID = 1;
    // The test takes icon 1 of this window first, so the tray's own add below is refused.
    ASSERT_NE(Shell_NotifyIconA(NIM_ADD, &taken), 0);
    Win32Tray tray;
    tray.notify(TrayMessage::Add, record(window.handle(), TrayImage::Enabled, "Veltrax"));
    ASSERT_FALSE(tray.lastResult());

    // Freeing the slot and then announcing the area lets the tray retry the add it was refused;
    // lastResult turning true shows the retry succeeded.
    iconsLost(window.handle());
    areaCreated();
    EXPECT_TRUE(pumpUntil(runtime, [&] { return tray.lastResult(); }));
    tray.notify(TrayMessage::Delete, record(window.handle(), TrayImage::Enabled, "Veltrax"));
    EXPECT_TRUE(tray.lastResult());
}

TEST(Win32TrayTest, TipFieldIsTheTextANulAndBlanks) {
    const auto field = tipField("Veltrax - ENABLED (Blocks unwanted popup adds)...");
    const std::string bytes(field.begin(), field.end());
    // The field is 64 bytes: the 49-character tip and its NUL fill 50, and blanks fill the other
    // 14.
    EXPECT_EQ(bytes.substr(0, 50),
              std::string("Veltrax - ENABLED (Blocks unwanted popup adds)...") + '\0');
    EXPECT_EQ(bytes.substr(50), std::string(14, ' '));
    // An 80-character tip is cut to 63 characters followed by the NUL, filling the 64 bytes with
    // no blanks.
    const auto longTip = tipField(std::string(80, 'x'));
    EXPECT_EQ(std::string(longTip.begin(), longTip.end()), std::string(63, 'x') + '\0');
    EXPECT_EQ(tipField("Jürgen")[1], '\xFC');  // the system code page, 1252 here
}

// Records what the hook procedure saw; swallows what it is told to.
struct HookProbe {
    std::vector<KeyEvent> seen;
    // Zero matches none of the keys these tests press, so by default every event is passed on.
    std::uint32_t swallow = 0;

    static bool procedure(void* context, KeyEvent& event) {
        auto* probe = static_cast<HookProbe*>(context);
        probe->seen.push_back(event);
        // Returning true asks the hook to swallow the event.
        return event.vkCode == probe->swallow;
    }
};

void pressKey(WORD key) {
    // A key-down followed by its key-up, so each press gives the hook two events, both marked as
    // injected by SendInput.
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = key;
    inputs[1] = inputs[0];
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
}

TEST(Win32KeyboardHookTest, InstalledSeesKeysSwallowsAndIsRemoved) {
    Win32Runtime runtime(nullptr);
    TestWindow window;
    window.focus(runtime);

    Win32KeyboardHook hook;
    HookProbe probe;
    long lastError = 0;
    const auto handle = hook.setHook(&HookProbe::procedure, &probe, lastError);
    ASSERT_NE(handle, 0U) << "error " << lastError;
    EXPECT_TRUE(hook.installed());
    Win32KeyboardHook second;
    // A second hook object is refused while the first is installed, and reports
    // ERROR_ALREADY_EXISTS through lastError.
    EXPECT_EQ(second.setHook(&HookProbe::procedure, &probe, lastError), 0U);
    EXPECT_EQ(lastError, ERROR_ALREADY_EXISTS);

    // Passed on: the window with the focus gets it.
    pressKey(VK_F7);
    // Waits for both the down and the up event of the press.
    ASSERT_TRUE(pumpUntil(runtime, [&] { return probe.seen.size() >= 2; }));
    EXPECT_EQ(probe.seen[0].vkCode, static_cast<std::uint32_t>(VK_F7));
    EXPECT_NE(probe.seen[0].flags & LLKHF_INJECTED, 0U);
    EXPECT_NE(probe.seen[1].flags & LLKHF_UP, 0U);
    EXPECT_TRUE(pumpUntil(runtime, [&] { return !window.keysDown.empty(); }));

    // Swallowed: seen by the hook, never by the window.
    probe.swallow = VK_F8;
    window.keysDown.clear();
    pressKey(VK_F8);
    // Events come in order, so once F9 reaches the window the F8 events have been through the hook
    // already.
    pressKey(VK_F9);  // a marker that passes, to know the F8 events are through
    ASSERT_TRUE(pumpUntil(runtime, [&] {
        return std::find(window.keysDown.begin(), window.keysDown.end(), VK_F9) !=
               window.keysDown.end();
    }));
    EXPECT_THAT(window.keysDown, ::testing::Not(::testing::Contains(VK_F8)));

    hook.unhook(handle);
    EXPECT_FALSE(hook.installed());
    const auto before = probe.seen.size();
    pressKey(VK_F7);
    // Clearing after the press still comes before the key is delivered, because delivery waits for
    // the next yield on this thread.
    window.keysDown.clear();
    // The result is not asserted: the wait only gives the key time to arrive, and the probe must
    // not have grown.
    pumpUntil(runtime, [&] { return !window.keysDown.empty(); });
    EXPECT_EQ(probe.seen.size(), before);
}

// Asks for work from inside the system's call and notes where it ran.
struct WorkProbe {
    Win32KeyboardHook* hook = nullptr;
    bool inCall = false;
    std::vector<std::uint32_t> asked;
    std::vector<std::uint32_t> done;
    // Counts runs of the work that happened while the hook procedure was still on the stack.
    int doneInsideCall = 0;

    static bool procedure(void* context, KeyEvent& event) {
        auto* probe = static_cast<WorkProbe*>(context);
        probe->inCall = true;
        probe->asked.push_back(event.vkCode);
        // Hands the key to the hook to run after the system's call returns, not now.
        probe->hook->afterEvent(&WorkProbe::work, probe, event.vkCode);
        probe->inCall = false;
        return false;
    }
    static void work(void* context, std::uint32_t note) {
        auto* probe = static_cast<WorkProbe*>(context);
        probe->doneInsideCall += probe->inCall ? 1 : 0;
        probe->done.push_back(note);
    }
};

TEST(Win32KeyboardHookTest, WorkRunsAfterTheSystemsCallInOrder) {
    Win32Runtime runtime(nullptr);
    TestWindow window;
    window.focus(runtime);
    Win32KeyboardHook hook;
    WorkProbe probe;
    probe.hook = &hook;
    long lastError = 0;
    ASSERT_NE(hook.setHook(&WorkProbe::procedure, &probe, lastError), 0U) << lastError;
    pressKey(VK_F7);
    pressKey(VK_F8);
    // Two presses give four events, down and up for each key.
    ASSERT_TRUE(pumpUntil(runtime, [&] { return probe.done.size() >= 4; }));
    EXPECT_EQ(probe.done, probe.asked);
    EXPECT_EQ(probe.done, (std::vector<std::uint32_t>{VK_F7, VK_F7, VK_F8, VK_F8}));
    // Zero shows that no work ran while the procedure was still inside its call.
    EXPECT_EQ(probe.doneInsideCall, 0);
}

// Windows removes a slow hook without a word; removing it ourselves behind
// the adapter's back is what the system does then.
TEST(Win32KeyboardHookTest, AHookTheSystemRemovedIsFoundGone) {
    Win32Runtime runtime(nullptr);
    TestWindow window;
    window.focus(runtime);
    Win32KeyboardHook hook;
    HookProbe probe;
    long lastError = 0;
    const auto handle = hook.setHook(&HookProbe::procedure, &probe, lastError);
    ASSERT_NE(handle, 0U) << lastError;

    // In place: found so, and every key still reaches the procedure once.
    EXPECT_TRUE(hook.hookInPlace(handle, lastError));
    // A second check in a row still leaves exactly one hook: the four events of two presses arrive
    // once each, and the extra yield below adds none.
    EXPECT_TRUE(hook.hookInPlace(handle, lastError));
    pressKey(VK_F7);
    pressKey(VK_F9);
    ASSERT_TRUE(pumpUntil(runtime, [&] { return probe.seen.size() >= 4; }));
    runtime.yield();
    EXPECT_EQ(probe.seen.size(), 4U);

    // The handle removes the hook a check set afresh: no key reaches it after.
    hook.unhook(handle);
    EXPECT_FALSE(hook.installed());
    pressKey(VK_F7);
    window.keysDown.clear();
    ASSERT_TRUE(pumpUntil(runtime, [&] { return !window.keysDown.empty(); }));
    EXPECT_EQ(probe.seen.size(), 4U);

    const auto again = hook.setHook(&HookProbe::procedure, &probe, lastError);
    ASSERT_NE(again, 0U) << lastError;

    // Removing the hook directly through the system leaves the adapter still holding a handle that
    // no longer works.
    ASSERT_NE(UnhookWindowsHookEx(reinterpret_cast<HHOOK>(again)), 0);  // NOLINT
    EXPECT_FALSE(hook.hookInPlace(again, lastError));
    // The check reports the handle as gone, gives ERROR_INVALID_HOOK_HANDLE and marks the hook as
    // not installed.
    EXPECT_EQ(lastError, ERROR_INVALID_HOOK_HANDLE);
    EXPECT_FALSE(hook.installed());
    // Set again, it works as before.
    const auto fresh = hook.setHook(&HookProbe::procedure, &probe, lastError);
    ASSERT_NE(fresh, 0U) << lastError;
    probe.seen.clear();
    pressKey(VK_F7);
    EXPECT_TRUE(pumpUntil(runtime, [&] { return probe.seen.size() >= 2; }));
    hook.unhook(fresh);
}

TEST(Win32SingleInstanceTest, ALaterCopyAsksTheRunningOneForwardAndEnds) {
    Win32Runtime runtime(nullptr);
    // The user's SID in text form begins with "S-1-".
    EXPECT_EQ(currentUserSid().rfind(L"S-1-", 0), 0U);
    // The process id keeps the name apart from that of any other test run at the same time.
    const std::wstring name = L"VeltraxTest" + std::to_wstring(GetCurrentProcessId());
    auto first = std::make_unique<Win32SingleInstance>(name);
    int forwards = 0;
    first->onForward = [&] { ++forwards; };
    ASSERT_EQ(first->claim(), InstanceClaim::First);
    Win32SingleInstance later(name);
    EXPECT_EQ(later.claim(), InstanceClaim::AlreadyRunning);
    // The forward reaches the first copy through the message loop, so it is awaited rather than
    // checked at once.
    EXPECT_TRUE(pumpUntil(runtime, [&] { return forwards == 1; }));
    Win32SingleInstance other(name + L"Other");
    EXPECT_EQ(other.claim(), InstanceClaim::First) << "another program's claim is its own";
    // The claim goes with the copy that held it.
    first.reset();
    Win32SingleInstance next(name);
    EXPECT_EQ(next.claim(), InstanceClaim::First);
}

// The play function is a plain function pointer with no context, so the calls it records go
// through this global.
std::vector<std::pair<std::string, unsigned>>* g_played = nullptr;

int __stdcall recordPlay(const char* path, unsigned flags) {
    g_played->emplace_back(path, flags);
    return 1;
}

TEST(Win32SoundTest, MissingFileIsNotTriedAndExistingOneIs) {
    std::vector<std::pair<std::string, unsigned>> played;
    g_played = &played;
    Win32Sound sound(&recordPlay);
    test::TempFolder folder;
    // Neither a missing file nor a path that names a folder reaches the play function.
    EXPECT_FALSE(sound.play(folder.file("Utopia Minimize.wav"), kSoundAsync | kSoundNoDefault));
    EXPECT_FALSE(sound.play(test::utf8Path(folder.path()), kSoundAsync | kSoundNoDefault));
    EXPECT_TRUE(played.empty());

    const std::string wave = folder.file("Utopia Minimize.wav");
    // The file needs only to exist; its content is never played by the recording function.
    test::writeFile(wave, "RIFF");
    EXPECT_TRUE(sound.play(wave, kSoundAsync | kSoundNoDefault));
    ASSERT_EQ(played.size(), 1U);
    EXPECT_EQ(played[0].first, wave);
    // The program's sound flags map onto the waveform API's SND_ASYNC and SND_NODEFAULT.
    EXPECT_EQ(played[0].second, static_cast<unsigned>(SND_ASYNC | SND_NODEFAULT));

    // A folder name the code page cannot hold is reached by its short name.
    std::filesystem::create_directory(folder.path() / L"\u6f22");
    const std::string distant = folder.file("漢\\Utopia Minimize.wav");
    test::writeFile(distant, "RIFF");
    EXPECT_TRUE(sound.play(distant, kSoundAsync));
    ASSERT_EQ(played.size(), 2U);
    EXPECT_EQ(played[1].first.find('?'), std::string::npos) << played[1].first;
    // The path handed to the player has no question mark and names a file the ANSI API can find.
    EXPECT_NE(GetFileAttributesA(played[1].first.c_str()), INVALID_FILE_ATTRIBUTES);
    g_played = nullptr;
}

TEST(Win32RuntimeTest, ArgumentsLeaveTheProgramsPathOut) {
    EXPECT_EQ(argumentsOf("veltrax.exe /LOG=1 /LOGLEVEL=3"), "/LOG=1 /LOGLEVEL=3");
    // The quoted program path with spaces is removed along with the two blanks after it.
    EXPECT_EQ(argumentsOf("\"C:\\Program Files\\Veltrax\\veltrax.exe\"  /log=1"), "/log=1");
    EXPECT_EQ(argumentsOf("\"C:\\Program Files\\Veltrax\\veltrax.exe\""), "");
    // An unquoted path with no arguments leaves nothing.
    EXPECT_EQ(argumentsOf("C:\\Tools\\veltrax.exe"), "");
    EXPECT_EQ(argumentsOf(""), "");
}

TEST(Win32RuntimeTest, OnlyWebAddressesGoToTheShell) {
    EXPECT_TRUE(isWebAddress("https://www.example.test/donate"));
    // The scheme is matched without regard to case.
    EXPECT_TRUE(isWebAddress("HTTP://a.test/"));
    EXPECT_FALSE(isWebAddress("C:\\Windows\\notepad.exe"));
    EXPECT_FALSE(isWebAddress("file:///C:/x.exe"));
    // A quote inside the address is refused, as are file: addresses and plain paths.
    EXPECT_FALSE(isWebAddress("http://a.test/\" /evil"));
}

TEST(Win32RuntimeTest, ProgramFolderAndLocalTime) {
    Win32Runtime runtime(nullptr);
    const auto folder = runtime.programFolder();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "veltrax_win32_tests.exe"))
        << folder;
    // The folder never ends with a backslash, so a name is joined to it with one.
    EXPECT_NE(folder.back(), '\\');
    const auto now = runtime.now();
    EXPECT_GE(now.year, 2024);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
}

TEST(Win32RuntimeTest, YieldRunsPendingMessagesAndLeavesQuitToTheLoop) {
    Win32Runtime runtime(nullptr);
    TestWindow window;
    PostMessageW(window.handle(), WM_APP, 0, 0);
    runtime.yield();
    EXPECT_EQ(window.messages.size(), 1U);

    // The quit is posted before the WM_APP; yield notes it and leaves WM_QUIT in the queue, where
    // the loop finds it with the exit code 3.
    PostQuitMessage(3);
    PostMessageW(window.handle(), WM_APP, 0, 0);
    runtime.yield();
    EXPECT_TRUE(runtime.quitSeen());
    MSG message;
    ASSERT_NE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE), 0);
    EXPECT_EQ(message.wParam, 3U);
}

TEST(Win32RuntimeTest, MessageBoxShowsCaptionTextAndButtons) {
    Win32Runtime runtime(nullptr);
    // Answers the box from another thread, as a user would, reading what it shows.
    std::wstring caption;
    std::wstring text;
    std::thread user([&] {
        // Looks for the box every 10 ms, up to 500 times, about five seconds, and answers No as a
        // user would.
        for (int i = 0; i < 500; ++i) {
            HWND box = FindWindowW(L"#32770", nullptr);
            if (box != nullptr) {
                wchar_t buffer[256] = {};
                GetWindowTextW(box, buffer, 256);
                caption = buffer;
                // The box's text is read from the control with id 0xFFFF.
                GetDlgItemTextW(box, 0xFFFF, buffer, 256);
                text = buffer;
                PostMessageW(box, WM_COMMAND, IDNO, 0);
                return;
            }
            Sleep(10);
        }
    });
    MessageBoxRequest request;
    request.text = "Jürgen?";
    request.buttons = MessageButtons::YesNo;
    request.icon = MessageIcon::Exclamation;
    const auto answer = runtime.messageBox(request);
    user.join();
    EXPECT_EQ(answer, MessageAnswer::No);
    // The caption is "Veltrax" although the request sets none, and the text keeps its ü through
    // the conversion to wide characters.
    EXPECT_EQ(caption, L"Veltrax");
    EXPECT_EQ(text, L"J\u00fcrgen?");
}

TEST(Win32TimerTest, TicksOnTheLoopAndNeverInsideItself) {
    Win32Runtime runtime(nullptr);
    // Built disabled with a 20 ms interval, so nothing ticks until setEnabled.
    Win32Timer timer(false, 20);
    int ticks = 0;
    int depth = 0;
    int deepest = 0;
    timer.onTick = [&] {
        ++ticks;
        // Depth counts ticks running at once; a deepest of 1 shows that a tick never starts inside
        // another while the first one yields.
        deepest = std::max(deepest, ++depth);
        // Yield for longer than the interval, as a scan pass may.
        const auto until = GetTickCount64() + 60;
        while (GetTickCount64() < until) {
            runtime.yield();
            Sleep(5);
        }
        --depth;
    };
    runtime.yield();
    Sleep(60);
    runtime.yield();
    EXPECT_EQ(ticks, 0);  // not enabled yet

    timer.setEnabled(true);
    ASSERT_TRUE(pumpUntil(runtime, [&] { return ticks >= 3; }));
    EXPECT_EQ(deepest, 1);

    // An interval of 0 stops the ticks while the timer still counts as enabled.
    timer.setInterval(0);  // an interval of 0 never ticks
    const int stopped = ticks;
    Sleep(80);
    runtime.yield();
    EXPECT_EQ(ticks, stopped);
    EXPECT_TRUE(timer.enabled());
    // Intervals outside 0 to 65535 throw Error.
    EXPECT_THROW(timer.setInterval(65536), Error);
    EXPECT_THROW(timer.setInterval(-1), Error);
}

// What escapes a handler run from the system's dispatch is reported, never
// unwound through it; the timer goes on ticking.
TEST(Win32GuardedTest, AnEscapeFromATickIsReportedAndTheTimerGoesOn) {
    std::vector<std::string> reports;
    setEscapeReport([&](const std::string& where, const Failure& failure) {
        reports.push_back(where + ": " + std::to_string(failure.number) + " " +
                          failure.description + " (" + failure.source + ")");
    });
    Win32Runtime runtime(nullptr);
    // Enabled at construction with a 10 ms interval.
    Win32Timer timer(true, 10);
    int ticks = 0;
    timer.onTick = [&] {
        if (++ticks == 1) {
            // Only the first tick throws; reaching a second tick shows the timer went on.
            throw Error(380, "Invalid property value", "Veltrax");
        }
    };
    EXPECT_TRUE(pumpUntil(runtime, [&] { return ticks >= 2; }));
    timer.setEnabled(false);
    setEscapeReport(nullptr);
    EXPECT_THAT(reports,
                testing::ElementsAre("a timer's tick: 380 Invalid property value (Veltrax)"));
}

TEST(Win32GuardedTest, AnyEscapeIsDescribedAndAFailingReportStopsNothing) {
    std::vector<std::string> reports;
    setEscapeReport([&](const std::string& where, const Failure& failure) {
        reports.push_back(where + ": " + failure.description);
        // The report itself throws for number 0; "d" is still recorded, and guarded lets nothing
        // out either way.
        if (failure.number == 0) {
            throw std::runtime_error("the log is gone");
        }
    });
    guarded("a", [] { throw std::length_error("too long"); });
    // A thrown value that is not an exception is described as "An unknown exception".
    guarded("b", [] { throw 7; });
    bool ran = false;
    guarded("c", [&] { ran = true; });
    guarded("d", [] { throw Error(0, "no number", "Veltrax"); });
    setEscapeReport(nullptr);
    // With no report set, the escape still does not leave guarded.
    guarded("e", [] { throw std::runtime_error("to stderr"); });
    EXPECT_TRUE(ran);
    EXPECT_THAT(reports,
                testing::ElementsAre("a: too long", "b: An unknown exception", "d: no number"));
}

}  // namespace
}  // namespace veltrax::platform::win32
