#pragma once

#include <string_view>

#include <functional>

#include "hooks/hot_key.h"
#include "store/registry_store.h"
#include "tray/tray_context.h"

namespace veltrax {

inline constexpr std::string_view kCheckDefaultsLabel = "Veltrax.exe - Func: CheckDefaults()";

// The stored exclusion list written when there is none.
inline constexpr const char* kDefaultExclusions = "accounts.google.com;paypal.com";

// The main window's controls the stored settings are loaded into.
struct SettingsControls {
    platform::Window& window;
    platform::CheckBox& Check1;
    platform::CheckBox& Check2;
    platform::CheckBox& Check3;
    platform::CheckBox& Check4;
    platform::CheckBox& Check5;
    platform::ComboBox& Combo1;
    platform::TextBox& Text1;
    platform::TextBox& Text2;
    platform::ListBox& lstWhiteList;
};

// Everything loading the settings works with. The About window is shown
// through a callback: it belongs to the window layer above.
struct SettingsContext {
    SharedState& state;
    ActivityLog& log;
    platform::Runtime& runtime;
    RegistryStore& registry;
    SettingsControls controls;
    HotKeyContext hotKey;
    std::function<void()> showAbout;
};

// Loads every setting into the main window, writing a default for each
// missing one. A failure is reported and ends the load.
void CheckDefaults(const SettingsContext& settings);

}  // namespace veltrax
