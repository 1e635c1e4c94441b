#include "hooks/hot_key.h"

#include "engine/extra_pass.h"
#include "engine/good_windows.h"
#include "engine/task_list_check.h"
#include "engine/url_lists.h"
#include "tray/enable_state.h"

namespace veltrax {

// The extra passes' quiet time covers a whole hot-key cycle and the key's next event.
static_assert(kHotKeyQuietMs >= 2 * kHotKeyTimerMs);

void buildHotKeys(Program& program) {
    for (const auto& key : kHotKeys) {
        program.controls.Combo1.addItem(key.text);
    }
    program.log.WriteLog("Veltrax - buildHotKeys: building hotkey list...", 4);
}

void SetHotKey(Program& program) {
    const int index = program.controls.Combo1.listIndex();
    if (index >= 0 && index < static_cast<int>(kHotKeys.size())) {
        program.state.HotKeyCode = kHotKeys[static_cast<std::size_t>(index)].code;
    }
}

void hotKeyPress(Program& program) {
    program.state.HotKeySeenMs = program.runtime.monotonicMs();
    if (program.state.IsEnabled && !unloadBegun(program.state)) {
        DisableMe(program);
        program.controls.Timer2.setEnabled(true);
    }
}

void Timer2_Timer(Program& program) {
    if (unloadBegun(program.state)) {
        return;
    }
    auto engine = program.engine();
    if (program.controls.window.enabled()) {
        BuildGoodhWnds(engine);
        EnableMe(program);
        program.controls.Timer2.setEnabled(false);
        return;
    }
    EnableMe(program);
    if (platform::BrowserWindows* collection = browserWindows(engine)) {
        if (auto windows = collection->walk()) {
            auto& list = program.controls.lstWhiteList;
            for (auto& window : *windows) {
                if (unloadBegun(program.state)) {
                    return;
                }
                if (auto url = window->locationUrl();
                    url && !isInList(program.log, program.runtime, list, *url)) {
                    list.addItem(*url);
                }
                if (auto status = window->statusText();
                    status && !isInList(program.log, program.runtime, list, *status)) {
                    list.addItem(*status);
                }
            }
        }
    }
    BuildGoodhWnds(engine);
    program.controls.Timer2.setEnabled(false);
}

}  // namespace veltrax
