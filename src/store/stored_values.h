#pragma once

// Every key and value the program keeps in the settings store, by name. The
// names are the stored files' own: a renamed value would lose the user's
// setting.

namespace veltrax {

// The program's own key, under the current user.
inline constexpr const char* kVeltraxKey = "Software\\Veltrax";
// The logon entry that starts the program: the value kRunValue under kRunKey.
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValue = "Veltrax";
// The browser's start page, read only.
inline constexpr const char* kBrowserMainKey = "Software\\Microsoft\\Internet Explorer\\Main";
inline constexpr const char* kStartPageValue = "Start Page";

// The values under kVeltraxKey, each decimal text unless told otherwise.
namespace values {
inline constexpr const char* kTimer = "timer";        // the scan interval box's text
inline constexpr const char* kOnTop = "ontop";        // Check5
inline constexpr const char* kLast = "last";          // the total of earlier sessions
inline constexpr const char* kHotKey = "hotkey";      // Combo1's index
inline constexpr const char* kFirstRun = "firstRun";  // "2" once the first run is over
inline constexpr const char* kExclude = "exclude";    // the exclusion list's text
inline constexpr const char* kEnabled = "enabled";    // "1" on, "0" off
inline constexpr const char* kTop = "top";            // the window's edges, in twips
inline constexpr const char* kLeft = "left";
inline constexpr const char* kOnStartup = "onstartup";  // Check1
inline constexpr const char* kRunMin = "runmin";        // Check2
inline constexpr const char* kSounds = "sounds";        // Check3
inline constexpr const char* kVisual = "visual";        // Check4
}  // namespace values

}  // namespace veltrax
