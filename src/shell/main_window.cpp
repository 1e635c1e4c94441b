/*
 * Implements the main window's handlers over one Program. Start-up runs a fixed list of steps
 * through runSteps and sets the lifecycle to Running only when runSteps reports that every step
 * ran. The option controls write their values as text under the program's key in the current
 * user's settings store. Unload first sets the lifecycle to Unloading, which handlesEvents reads,
 * and stops the timers and boxes. It then stores the position, whitelist and blocked total,
 * unhooks the keyboard and ends at Unloaded. The scan interval comes from Text1 through
 * scanInterval, both at load and on the toolbar click, and is mirrored into state.ScanIntervalMs.
 */
#include "shell/main_window.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>

#include "engine/ascii_clean_up.h"
#include "engine/good_windows.h"
#include "engine/task_list_check.h"
#include "engine/url_lists.h"
#include "hooks/hot_key.h"
#include "settings/check_defaults.h"
#include "settings/store_check.h"
#include "shell/inventory.h"
#include "shell/version.h"
#include "store/lenient_number.h"
#include "tray/enable_state.h"
#include "tray/systray.h"

namespace veltrax {
namespace {

using platform::MessageAnswer;
using platform::MessageBoxRequest;
using platform::MessageButtons;
using platform::reg::kCurrentUser;

// Upper bound for scanInterval, so a huge number in the interval text still yields an int the
// timer accepts.
constexpr int kLongestInterval = 65535;

// The status RegSetValueText returns is not checked here. The writes whose failure must be
// reported (storeLast, Check1_Click) call RegSetValueText directly.
void store(Program& program, const char* name, const std::string& text) {
    program.registry.RegSetValueText(kCurrentUser, kVeltraxKey, name, text);
}

// Any answer other than Yes counts as No.
bool askYesNo(Program& program, const std::string& text, const std::string& caption = {}) {
    MessageBoxRequest box;
    box.text = text;
    box.caption = caption;
    box.buttons = MessageButtons::YesNo;
    return program.runtime.messageBox(box) == MessageAnswer::Yes;
}

// Each byte goes through unsigned char so bytes above 127 never reach toupper as negative values.
// Switch matching thus ignores case: "/log=1" matches "/LOG=1".
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

std::string versionCaption() {
    return "VeltraxXP-Free v" + std::string(kVersion);
}

// The clamp is done on the double before the cast, so the int conversion cannot overflow: "1000.5"
// gives 1000, "99999" gives 65535, "-5" gives 0.
int scanInterval(const std::string& text) {
    const double number = std::nearbyint(leadingNumber(text));
    return static_cast<int>(std::clamp(number, 0.0, static_cast<double>(kLongestInterval)));
}

// Any switch values set before this call are overwritten by the logging toggle below.
void parseCommand(Program& program) {
    const std::string commandLine = program.runtime.commandLine();
    auto& switches = program.state.log;
    // Logging is turned on at level 1 only for this one line, then switched off, so the switch
    // checks below always start from off.
    if (commandLine.size() > 1) {
        switches.LogLevel = 1;
        switches.LogOn = true;
        program.log.WriteLog(
            "Veltrax - parseCommand(): Parsing command line parameter(s) - " + commandLine, 0);
        switches.LogLevel = 0;
        switches.LogOn = false;
    }
    const std::string switchesText = upper(commandLine);
    // Only /LOG=1 turns logging on; /LOGLEVEL=n alone sets a level but leaves LogOn false.
    if (switchesText.find("/LOG=1") != std::string::npos) {
        switches.LogLevel = 1;
        switches.LogOn = true;
    }
    // Levels are tested in ascending order, so the highest one present wins: "/LOGLEVEL=2
    // /LOGLEVEL=4" gives 4.
    for (int level = 1; level <= 5; ++level) {
        if (switchesText.find("/LOGLEVEL=" + std::to_string(level)) != std::string::npos) {
            switches.LogLevel = static_cast<std::int16_t>(level);
        }
    }
}

// Forwards the scan pass's per-close call to the tray module through the program's trayContext.
void ProgramKillIndicator::killInd() {
    veltrax::killInd(m_program.trayContext);
}

void Form_Load(Program& program, KeyboardHook& keyHandler) {
    auto& c = program.controls;
    auto engine = program.engine();
    // The list order is the start-up order. parseCommand runs before the first WriteLog so the
    // switches govern it. The store is checked before CheckDefaults, which gets the registry and
    // Text1 through settingsContext. Text1 is read only after that.
    const bool loaded = runSteps(
        program.state.lifecycle,
        {
            [&] { c.window.setCaption(versionCaption()); },
            [&] { c.window.applySkin(); },
            [&] { parseCommand(program); },
            [&] { program.log.WriteLog("Veltrax - Form_Load: Veltrax form loading...", 2); },
            [&] { CheckSettingsStore(program.log, program.registry); },
            [&] { buildHotKeys(program.hotKeyContext); },
            [&] { paint_systray(program.trayContext); },
            [&] { CheckDefaults(program.settingsContext); },
            [&] { applyTopMost(program.trayContext); },
            [&] { LoadWhiteList(program.whitelist, c.lstWhiteList); },
            [&] {
                // The timer is stopped while its interval changes and runs from here on.
                c.Timer1.setEnabled(false);
                c.Timer1.setInterval(scanInterval(c.Text1.text()));
                // Takes the interval the timer reports back, not the computed one.
                program.state.ScanIntervalMs = c.Timer1.interval();
                c.Timer1.setEnabled(true);
            },
            [&] { TaskListCheck(engine); },
            [&] { program.log.WriteLog("Veltrax - Form_Load: trying to hook keyboard...", 2); },
            [&] { HookKeyboard(program.keyboardContext, keyHandler); },
            [&] { writeCounterPanels(engine); },
            [&] { BuildGoodhWnds(engine); },
        });
    // When runSteps returns false, the lifecycle stays as the exit left it. Form_Unload then sees
    // that start-up never finished and skips storing the window position.
    if (loaded) {
        program.state.lifecycle = Lifecycle::Running;
    }
}

bool handlesEvents(const Program& program) {
    return !unloadBegun(program.state);
}

void Form_Resize(Program& program) {
    auto& window = program.controls.window;
    // Hides only when a tray is available, so a minimised window is never hidden with no icon to
    // bring it back.
    if (window.state() == platform::WindowState::Minimized && program.tray.available()) {
        window.hide();
    }
}

namespace {

// How long the unload keeps trying to store the total while the store is busy.
constexpr std::int64_t kStoreRetryMs = 1000;
// With the 1000 ms budget, this gives roughly fifty attempts at most.
constexpr int kStoreRetryStepMs = 20;

// The total to store: LastTotal + CurrentBlocked once LastTotal is known;
// otherwise what the store holds now plus this session's closes. Nothing when
// the store cannot be read (its answer then in status).
std::optional<std::int32_t> totalToStore(Program& program, long& status) {
    auto& state = program.state;
    if (state.LastTotalKnown) {
        return totalBlocked(state);
    }
    // A failed read leaves the store's answer in status for the error report.
    const auto stored =
        program.registry.RegGetValueChecked(kCurrentUser, kVeltraxKey, values::kLast, &status);
    if (!stored) {
        return std::nullopt;
    }
    // Clamped to the int32 range before the cast, so stored text such as "5000000000" becomes
    // 2147483647 rather than overflowing.
    const double earlier = std::clamp(leadingNumber(*stored), -2147483648.0, 2147483647.0);
    // A scratch SharedState lets totalBlocked compute the sum as it does for the live state,
    // without marking LastTotal known in the live state.
    SharedState sum;
    sum.LastTotal = static_cast<std::int32_t>(earlier);
    sum.CurrentBlocked = state.CurrentBlocked;
    return totalBlocked(sum);
}

// "last" must not be lost: a busy store is tried again for a moment, and a
// total that still cannot be stored is reported with its number.
void storeLast(Program& program) {
    auto& runtime = program.runtime;
    const auto start = runtime.monotonicMs();
    long status = platform::reg::kSuccess;
    std::optional<std::int32_t> total;
    // Each attempt reads and computes the total again, since a store that could not be read may
    // answer on the next try.
    for (;;) {
        total = totalToStore(program, status);
        if (total) {
            status = program.registry.RegSetValueText(kCurrentUser, kVeltraxKey, values::kLast,
                                                      std::to_string(*total));
            if (status == platform::reg::kSuccess) {
                return;
            }
        }
        // The time check comes after an attempt, so at least one read and write always happens.
        if (runtime.monotonicMs() - start >= kStoreRetryMs) {
            break;
        }
        runtime.yield();
        runtime.sleepMs(kStoreRetryStepMs);
    }
    // Names the total that could not be written or, when the store could not be read, only this
    // session's count. status holds the store's last answer, whether from the read or the write.
    const std::string description =
        total ? "The total of " + std::to_string(*total) +
                    " pop-ups blocked could not be stored: the settings store is busy or damaged"
              : "The total could not be stored: the settings store cannot be read (" +
                    std::to_string(program.state.CurrentBlocked) +
                    " pop-ups blocked in this session)";
    program.log.ReportError(kFormUnloadLabel, {status, description, "Veltrax"});
}

}  // namespace

void Form_Unload(Program& program) {
    auto& state = program.state;
    auto& c = program.controls;
    // A repeat call only ends boxes and returns, so the storing steps below run once.
    if (unloadBegun(state)) {
        // A later exit request while the unload runs: only make sure that no
        // box keeps it waiting.
        program.runtime.endMessageBoxes();
        return;
    }
    // Read before the lifecycle is overwritten. It tells whether start-up completed and placed the
    // window.
    const bool started = state.lifecycle == Lifecycle::Running;
    state.lifecycle = Lifecycle::Unloading;
    // Nothing new starts: no ticks, no boxes, no About window.
    c.Timer1.setEnabled(false);
    c.Timer2.setEnabled(false);
    program.runtime.endMessageBoxes();
    if (program.about.isLoaded()) {
        program.about.close();
    }

    program.log.WriteLog("Veltrax - Form_Unload: unloading form...", 3);
    // A window that start-up never placed has no position of the user's to keep.
    if (started && c.window.state() != platform::WindowState::Minimized) {
        store(program, values::kTop, std::to_string(c.window.top()));
        store(program, values::kLeft, std::to_string(c.window.left()));
    }
    removeTrayIcon(program.trayContext);
    SaveWhiteList(program.whitelist, c.lstWhiteList);
    // May block for up to kStoreRetryMs while the store is busy. The keyboard hook is removed only
    // after it.
    storeLast(program);
    UnHookKeyboard(program.keyboardContext);
    state.lifecycle = Lifecycle::Unloaded;
}

void Form_Terminate(Program& program) {
    // Once, whether the event loop ended first or the desktop session did.
    if (program.terminated) {
        return;
    }
    program.terminated = true;
    // One timestamp feeds both the date and the time, so the two halves agree.
    const auto now = program.runtime.now();
    program.log.WriteLog("Veltrax - Form_Terminate: Application is closing...\r\n---END SESSION-" +
                             ActivityLog::formatDate(now) + "-" + ActivityLog::formatTime(now),
                         3);
}

void mnuExit_Click(Program& program) {
    if (unloadBegun(program.state)) {
        program.runtime.endMessageBoxes();
        return;
    }
    // Starts the unload through the window rather than calling Form_Unload directly.
    program.controls.window.unload();
}

void Check1_Click(Program& program) {
    // Any value other than 1 takes the removal branch.
    if (program.controls.Check1.value() == 1) {
        const std::string entry = logonEntryData(program.runtime.programFolder());
        // The user asked to be started at logon: a store that refuses the
        // entry (a path no autostart entry can hold, no permission) is told.
        if (const long status =
                program.registry.RegSetValueText(kCurrentUser, kRunKey, kRunValue, entry);
            status != platform::reg::kSuccess) {
            program.log.ReportError(
                kCheck1ClickLabel,
                {status, "Veltrax cannot be set to start at logon from " + entry, "Veltrax"});
        }
        // Records the user's choice even when the autostart entry was refused and reported.
        store(program, values::kOnStartup, "1");
    } else {
        // The delete's result is ignored, so removing an entry that is absent behaves like a
        // successful removal.
        program.registry.RegDelValue(kCurrentUser, kRunKey, kRunValue);
        store(program, values::kOnStartup, "0");
    }
}

void Check2_Click(Program& program) {
    // The checkbox value is stored as its number in text.
    store(program, values::kRunMin, std::to_string(program.controls.Check2.value()));
}
void Check3_Click(Program& program) {
    store(program, values::kSounds, std::to_string(program.controls.Check3.value()));
}
void Check4_Click(Program& program) {
    store(program, values::kVisual, std::to_string(program.controls.Check4.value()));
}

void Check5_Click(Program& program) {
    const int value = program.controls.Check5.value();
    store(program, values::kOnTop, std::to_string(value));
    // Every value is stored, but only 1 and 0 change the topmost setting.
    if (value == 1) {
        SetTopMostWindow(program.trayContext, true);
    } else if (value == 0) {
        SetTopMostWindow(program.trayContext, false);
    }
}

void Combo1_Click(Program& program) {
    // The list index is stored before SetHotKey runs with hotKeyContext, which holds Combo1.
    store(program, values::kHotKey, std::to_string(program.controls.Combo1.listIndex()));
    SetHotKey(program.hotKeyContext);
}

void Text2_Change(Program& program) {
    // The box as the user left it, cleaned; a text too long to clean keeps the stored one.
    if (auto cleaned = AsciiCleanUp(program.log, program.controls.Text2.text())) {
        store(program, values::kExclude, *cleaned);
    }
}

void Toolbar1_ButtonClick(Program& program) {
    auto& c = program.controls;
    // Only a text whose leading number exceeds 200 is stored. "150" is replaced by the design text
    // and not stored, while "500" is cleaned and stored.
    if (leadingNumber(c.Text1.text()) > 200) {
        if (auto cleaned = AsciiCleanUp(program.log, c.Text1.text())) {
            store(program, values::kTimer, *cleaned);
        }
    } else {
        c.Text1.setText(std::string(inventory::kIntervalDesignText));
    }
    // Recomputed from whatever the box now holds, which is the design text after a reset. The
    // timer's enabled state is not changed.
    c.Timer1.setInterval(scanInterval(c.Text1.text()));
    program.state.ScanIntervalMs = c.Timer1.interval();
}

void TabStrip1_Click(Program& program) {
    auto& c = program.controls;
    const std::string key = c.TabStrip1.selectedKey();
    // Any other tab key leaves both controls as they are.
    if (key == "BLOCKED") {
        c.lstBlockedUrls.setVisible(true);
        c.Text2.setVisible(false);
    } else if (key == "EXCLU") {
        c.Text2.setVisible(true);
        c.lstBlockedUrls.setVisible(false);
    }
}

void mnuOptions_Click(Program& program) {
    auto& window = program.controls.window;
    // Restores the window before bringing it forward and showing it, so it does not reappear
    // minimised.
    window.setState(platform::WindowState::Normal);
    window.setForeground();
    window.show();
}

void lstBlockedUrls_DblClick(Program& program) {
    auto& c = program.controls;
    // Ignores the double click on an empty list or with nothing selected.
    if (c.lstBlockedUrls.count() == 0 || c.lstBlockedUrls.listIndex() < 0) {
        return;
    }
    if (!askYesNo(program, "Add " + c.lstBlockedUrls.item(c.lstBlockedUrls.listIndex()) +
                               " to White List?")) {
        return;
    }
    // Passes may have run while the question was open: read the selection again.
    const int selected = c.lstBlockedUrls.listIndex();
    if (selected < 0) {
        return;
    }
    const std::string address = c.lstBlockedUrls.item(selected);
    // Duplicates are skipped. The added entry reaches the whitelist file when SaveWhiteList runs
    // at unload.
    if (!isInList(program.log, program.runtime, c.lstWhiteList, address)) {
        c.lstWhiteList.addItem(address);
    }
}

void lstWhiteList_DblClick(Program& program) {
    auto& c = program.controls;
    if (c.lstWhiteList.count() == 0 || c.lstWhiteList.listIndex() < 0) {
        return;
    }
    if (!askYesNo(program, "Remove " + c.lstWhiteList.item(c.lstWhiteList.listIndex()) +
                               " from White List?")) {
        return;
    }
    const int selected = c.lstWhiteList.listIndex();
    if (selected < 0) {
        return;
    }
    c.lstWhiteList.removeItem(selected);
    // Unlike an addition, a removal is saved at once.
    SaveWhiteList(program.whitelist, c.lstWhiteList);
}

void StatusBar1_PanelClick(Program& program, int panel) {
    auto& c = program.controls;
    switch (panel) {
        case 1:
            // Sets LastTotal to 0 and marks it known. storeLast then writes LastTotal plus
            // CurrentBlocked without reading the store, so the total restarts from this session's
            // count.
            if (askYesNo(program, "This will clear your stats, are you sure?", "Confirm")) {
                program.state.LastTotal = 0;
                program.state.LastTotalKnown = true;
                c.StatusBar1.setPanelText(
                    1, "Total Blocked: " + std::to_string(totalBlocked(program.state)));
            }
            break;
        case 2:
            if (askYesNo(program, "This will clear your stats, are you sure?", "Confirm")) {
                program.state.CurrentBlocked = 0;
                c.StatusBar1.setPanelText(2, "Current Blocked: 0");
            }
            break;
        // Toggles between enabled and disabled. Panel 3 and any other panel do nothing.
        case 4:
            if (program.state.IsEnabled) {
                DisableMe(program.trayContext);
            } else {
                EnableMe(program.trayContext);
            }
            break;
        default:
            break;
    }
}

void Timer1_Timer(Program& program) {
    auto engine = program.engine();
    // Runs the scan pass first, then checks whether the system removed the keyboard hook.
    veltrax::Timer1_Timer(engine);
    CheckKeyboardHook(program.keyboardContext);
}

}  // namespace veltrax
