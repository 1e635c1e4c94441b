#pragma once

#include <string>
#include <string_view>

#include "hooks/keyboard_handler.h"
#include "shell/program.h"

namespace veltrax {

inline constexpr std::string_view kFormUnloadLabel = "Veltrax.exe - Func: Form_Unload()";
inline constexpr std::string_view kCheck1ClickLabel = "Veltrax.exe - Func: Check1_Click()";

// The main window's answers to the keyboard hook.
class MainWindowKeyboardHook final : public KeyboardHook {
public:
    bool BlockControlEscape() override { return true; }
    bool BlockAltEscape() override { return false; }
    bool BlockAltTab() override { return false; }
};

// Start-up, in its fixed order. It ends early when an exit came inside one of
// its steps; otherwise the program is running when it returns.
void Form_Load(Program& program, KeyboardHook& keyHandler);
// Whether the windows' events still reach their handlers: not once the unload
// has begun.
bool handlesEvents(const Program& program);
// Sets the log switches from the command line.
void parseCommand(Program& program);
// Hides the window once it is minimised (when a notification area can bring it back).
void Form_Resize(Program& program);
// Shutdown: position, tray icon, whitelist, total, keyboard hook. Runs once,
// wherever the exit arrives; it first stops the timers and closes every box
// and the About window, so that nothing new starts and nothing keeps the
// program alive.
void Form_Unload(Program& program);
// The end-of-session line, written once.
void Form_Terminate(Program& program);
// Unloads the main window; asked again while the unload runs, it closes the
// boxes the unload may wait on.
void mnuExit_Click(Program& program);

// The scan timer's interval for an interval text: its number, rounded with
// halves to even, held within what a timer takes.
int scanInterval(const std::string& text);

// Option handlers.
void Check1_Click(Program& program);
void Check2_Click(Program& program);
void Check3_Click(Program& program);
void Check4_Click(Program& program);
void Check5_Click(Program& program);
void Combo1_Click(Program& program);
// After each edit the user makes in the exclusion box.
void Text2_Change(Program& program);
void Toolbar1_ButtonClick(Program& program);
void TabStrip1_Click(Program& program);
void mnuOptions_Click(Program& program);

// List and panel handlers.
void lstBlockedUrls_DblClick(Program& program);
void lstWhiteList_DblClick(Program& program);
void StatusBar1_PanelClick(Program& program, int panel);

// One tick of the scan timer; it also looks for a keyboard hook the system removed.
void Timer1_Timer(Program& program);

}  // namespace veltrax
