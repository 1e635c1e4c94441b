#pragma once

// The controls of the main window and the About window, with every caption,
// design text and tooltip the user sees. Each view (Qt on Linux, Win32 on
// Windows) builds its widgets from these entries, so a text lives in one
// place and the tests that check it check what the user sees.

#include <array>
#include <string_view>

namespace veltrax::inventory {

enum class Kind {
    StatusBar,
    Timer,
    Frame,
    CheckBox,
    ComboBox,
    Label,
    TextBox,
    MultiLineTextBox,
    Toolbar,
    TabStrip,
    ListBox,
    ImageList,
    Skin,
    Menu,
    MenuItem,
    Button,
    PictureButton,
};

struct Control {
    std::string_view name;
    Kind kind;
    // Caption, design text or content; empty where the control has none.
    std::string_view text;
    std::string_view tooltip;
};

// The main window's caption before start-up puts the version in.
inline constexpr std::string_view kMainCaption = "VeltraxXP-Free";
inline constexpr std::string_view kApplicationTitle = "Veltrax";
inline constexpr std::string_view kListFont = "Arial";

inline constexpr std::string_view kExclusionDesignText =
    "accounts.google.com;paypal.com;login.microsoftonline.com\r\n";
inline constexpr std::string_view kIntervalDesignText = "400";

// The scan timer before start-up sets it from the stored interval. (The
// hot-key timer's interval is the hot key's own: kHotKeyTimerMs.)
inline constexpr int kTimer1DesignInterval = 1000;

struct Panel {
    std::string_view designText;
    std::string_view tooltip;
};

inline constexpr std::array<Panel, 4> kStatusPanels = {{
    {"Total Blocked: 0", "Total numbed of popups blocked by Veltrax."},
    {"Current Blocked: 0", "Number of Popups blocked during this session."},
    {"Whitelist Count: 0 ", "Number of entries in your whitelist."},
    {"", "Status of Veltrax (enabled or disabled)"},
}};

struct Tab {
    std::string_view caption;
    std::string_view key;
};

inline constexpr std::array<Tab, 2> kTabs = {{
    {"Blocked Popups", "BLOCKED"},
    {"Exclusion List", "EXCLU"},
}};

inline constexpr std::string_view kTrayMenuCaption = "PopupMenu";

struct MenuEntry {
    std::string_view name;
    std::string_view caption;
};

// The tray menu, in the order it shows.
inline constexpr std::array<MenuEntry, 5> kTrayMenu = {{
    {"mnuOptions", "Options"},
    {"mnuEnable", "Enable"},
    {"mnuDisable", "Disable"},
    {"mnuAbout", "About"},
    {"mnuExit", "Exit"},
}};

// The five option boxes, Check1 to Check5.
inline constexpr std::array<Control, 5> kCheckBoxes = {{
    {"Check1", Kind::CheckBox, "Run on Startup", "If checked, Veltrax will run on startup."},
    {"Check2", Kind::CheckBox, "Run Minimized",
     "If checked, Veltrax will run minimized, and only appear in the system tray."},
    {"Check3", Kind::CheckBox, "Play sound ",
     "If checked, Veltrax will play a sound when it kills a popup."},
    {"Check4", Kind::CheckBox, "Do visuals",
     "If checked, Veltrax will change the icon colors in the systray to indicate a killed popup."},
    {"Check5", Kind::CheckBox, "Always on Top", "If checked, Veltrax will always remain visible."},
}};

inline constexpr std::array<Control, 23> kMainWindow = {{
    {"StatusBar1", Kind::StatusBar, "", ""},
    {"Timer1", Kind::Timer, "", ""},
    {"Timer2", Kind::Timer, "", ""},
    {"Frame1", Kind::Frame, "Settings", ""},
    kCheckBoxes[0],
    kCheckBoxes[1],
    kCheckBoxes[2],
    kCheckBoxes[3],
    kCheckBoxes[4],
    {"Combo1", Kind::ComboBox, "", "Select the key you wish to use for a hotkey"},
    {"SkinLabel5", Kind::Label, "Hot-Key", ""},
    {"Text1", Kind::TextBox, kIntervalDesignText,
     "How often the program will check for popups (in milliseconds).  Allows you to throttle CPU "
     "usage for slower machines."},
    {"SkinLabel1", Kind::Label, "Interval", ""},
    {"Toolbar1", Kind::Toolbar, "", "Set interval value"},
    {"TabStrip1", Kind::TabStrip, "", ""},
    {"lstBlockedUrls", Kind::ListBox, "", "Double-click to Add in White List"},
    {"Text2", Kind::MultiLineTextBox, kExclusionDesignText,
     "This contains a URL exclusion list. URLs containing this text will not be blocked by "
     "Veltrax. Entries should be separated by a semi-colon."},
    {"lstWhiteList", Kind::ListBox, "", "A list of allowed URLs"},
    {"SkinLabel4", Kind::Label, "White List", ""},
    {"Label6", Kind::Label, "White List", ""},
    {"ImageList1", Kind::ImageList, "", ""},
    {"Skin1", Kind::Skin, "Standard Skin", ""},
    {"mnuPopup", Kind::Menu, kTrayMenuCaption, ""},
}};

// The About window's design text, line by line with CR LF.
inline constexpr std::string_view kDisclaimerDesignText =
    "Users of VeltraxXP-Free must accept this disclaimer of warranty:\r\n"
    "\r\n"
    "VeltraxXP-Free is supplied as is.  The author disclaims all warranties, \r\n"
    "expressed or implied, including, without limitation, the warranties \r\n"
    "of merchantability and of fitness for any purpose.  The author assumes \r\n"
    "no liability for damages, direct or consequential, which may result \r\n"
    "from the use of VeltraxXP-Free.\r\n";

// The word on the donation button's picture.
inline constexpr std::string_view kDonationPictureText = "Donate";

inline constexpr std::string_view kDonationTooltip =
    "Make a donation with PayPal - it's fast, free and secure!";

inline constexpr std::array<Control, 5> kAboutWindow = {{
    {"Frame1", Kind::Frame, "", ""},
    {"SkinLabel1", Kind::Label, kMainCaption, ""},
    {"Text1", Kind::MultiLineTextBox, kDisclaimerDesignText, ""},
    {"Command2", Kind::PictureButton, "", kDonationTooltip},
    {"Command1", Kind::Button, "Close", ""},
}};

// The entry of a window's inventory with this name; the first entry when
// there is none (a name that is not in the list is a programming error that
// the inventory test catches).
template <std::size_t N>
constexpr const Control& find(const std::array<Control, N>& controls, std::string_view name) {
    for (const auto& control : controls) {
        if (control.name == name) {
            return control;
        }
    }
    return controls[0];
}

constexpr const Control& mainControl(std::string_view name) {
    return find(kMainWindow, name);
}
constexpr const Control& aboutControl(std::string_view name) {
    return find(kAboutWindow, name);
}

}  // namespace veltrax::inventory
