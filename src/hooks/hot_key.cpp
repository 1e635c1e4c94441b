/*
 * Lets the user pick a key that pauses blocking. hotKeyPress stamps the time, switches blocking
 * off, starts Timer2 and publishes the policy. Timer2's tick switches blocking back on, retakes
 * the good-window snapshot and stops itself. Unless the main window is enabled, the tick first
 * adds each open window's address and status text to lstWhiteList.
 */
#include "hooks/hot_key.h"

#include "engine/extra_pass.h"
#include "engine/good_windows.h"
#include "engine/popup_policy.h"
#include "engine/task_list_check.h"
#include "engine/url_lists.h"
#include "tray/enable_state.h"

namespace veltrax {

// The extra passes' quiet time covers a whole hot-key cycle and the key's next event.
static_assert(kHotKeyQuietMs >= 2 * kHotKeyTimerMs);

void buildHotKeys(const HotKeyContext& hotKey) {
    for (const auto& key : kHotKeys) {
        // Added in kHotKeys' order, so a combo box index is an index into kHotKeys, as SetHotKey
        // relies on.
        hotKey.Combo1.addItem(key.text);
    }
    hotKey.engine.log.WriteLog("Veltrax - buildHotKeys: building hotkey list...", 4);
}

void SetHotKey(const HotKeyContext& hotKey) {
    const int index = hotKey.Combo1.listIndex();
    // No selection (-1) or an index past the table leaves HotKeyCode as it was.
    if (index >= 0 && index < static_cast<int>(kHotKeys.size())) {
        hotKey.engine.state.HotKeyCode = kHotKeys[static_cast<std::size_t>(index)].code;
    }
}

void hotKeyPress(const HotKeyContext& hotKey) {
    // Stamped on every press, even while blocking is already off.
    hotKey.engine.state.HotKeySeenMs = hotKey.engine.runtime.monotonicMs();
    if (hotKey.engine.state.IsEnabled && !unloadBegun(hotKey.engine.state)) {
        DisableMe(hotKey.tray);
        hotKey.Timer2.setEnabled(true);
    }
    // At once: a window the key lets through must not be held meanwhile.
    EngineContext engine = hotKey.engine;
    publishPopupPolicy(engine);
}

void Timer2_Timer(const HotKeyContext& hotKey) {
    if (unloadBegun(hotKey.engine.state)) {
        return;
    }
    EngineContext engine = hotKey.engine;
    if (hotKey.engine.state.MainWindowEnabled) {
        BuildGoodhWnds(engine);
        EnableMe(hotKey.tray);
        hotKey.Timer2.setEnabled(false);
        return;
    }
    EnableMe(hotKey.tray);
    if (platform::BrowserWindows* collection = browserWindows(engine)) {
        if (auto windows = collection->walk()) {
            auto& list = hotKey.engine.controls.lstWhiteList;
            for (auto& window : *windows) {
                if (unloadBegun(hotKey.engine.state)) {
                    return;
                }
                // isInList yields, so the unload can begin between windows; a read that fails only
                // skips that entry.
                if (auto url = window->locationUrl();
                    url && !isInList(hotKey.engine.log, hotKey.engine.runtime, list, *url)) {
                    list.addItem(*url);
                }
                if (auto status = window->statusText();
                    status && !isInList(hotKey.engine.log, hotKey.engine.runtime, list, *status)) {
                    list.addItem(*status);
                }
            }
        }
    }
    BuildGoodhWnds(engine);
    hotKey.Timer2.setEnabled(false);
}

}  // namespace veltrax
