#include "settings/check_defaults.h"

#include <optional>

#include "engine/url_lists.h"
#include "hooks/hot_key.h"
#include "store/lenient_number.h"
#include "tray/enable_state.h"

namespace veltrax {
namespace {

constexpr const char* kFirstRunMessage =
    "Thanks for choosing my program, I hope you like it.\r\n"
    "This application is completely FREE with no obligation to you \r\n"
    "and you will never see this message again.\r\n"
    "If you are so inclined, please use the donations link\r\n"
    "on the next screen, to donate any amount you wish.\r\n"
    "Enjoy VeltraxXP-Free,\r\n"
    "The Veltrax team, makers of VeltraxXP-Free, and its lead author";

// Loads the settings one by one. Each setting is a step of its own: a step
// that yields or shows a box may let an exit in, and no setting is read or
// written after the unload.
class Loader {
public:
    explicit Loader(const SettingsContext& settings)
        : m_settings(settings), m_c(settings.controls) {}

    // False when an exit ended the load early.
    bool run() {
        return runSteps(m_settings.state.lifecycle,
                        {
                            [this] { findStartPage(); },
                            [this] { listStartPage(); },
                            [this] { interval(); },
                            [this] { onTop(); },
                            [this] { lastTotal(); },
                            [this] { hotKey(); },
                            [this] { firstRunMessage(); },
                            [this] { firstRunAbout(); },
                            [this] { exclusions(); },
                            [this] { enabledState(); },
                            [this] { position(); },
                            [this] { checkBox(values::kOnStartup, m_c.Check1, "0"); },
                            [this] { runMinimized(); },
                            [this] { checkBox(values::kSounds, m_c.Check3, "1"); },
                            [this] { checkBox(values::kVisual, m_c.Check4, "1"); },
                        });
    }

private:
    std::string get(const char* name) {
        return m_settings.registry.RegGetValueText(platform::reg::kCurrentUser, kVeltraxKey, name);
    }
    // Nothing when the store itself cannot be read, "" when the value is missing.
    std::optional<std::string> getChecked(const char* name) {
        return m_settings.registry.RegGetValueChecked(platform::reg::kCurrentUser, kVeltraxKey,
                                                      name);
    }
    void set(const char* name, const std::string& text) {
        m_settings.registry.RegSetValueText(platform::reg::kCurrentUser, kVeltraxKey, name, text);
    }
    // Present: a non-empty text. The value used is read a second time.
    bool present(const char* name) { return !get(name).empty(); }
    std::int16_t number(const char* name) { return toInt16(leadingNumber(get(name))); }

    // A check box loaded from its value, or set to its default when missing.
    void checkBox(const char* name, platform::CheckBox& box, const char* fallback) {
        if (present(name)) {
            box.setValue(number(name));
        } else {
            set(name, fallback);
            box.setValue(toInt16(leadingNumber(fallback)));
        }
    }

    // The browser's start page heads the whitelist. Looking it up yields.
    void findStartPage() {
        const std::string startPage = m_settings.registry.RegGetValueText(
            platform::reg::kCurrentUser, kBrowserMainKey, kStartPageValue);
        if (!startPage.empty() &&
            !isInList(m_settings.log, m_settings.runtime, m_c.lstWhiteList, startPage)) {
            m_startPage = startPage;
        }
    }
    void listStartPage() {
        if (!m_startPage.empty()) {
            m_c.lstWhiteList.addItem(m_startPage);
        }
    }

    void interval() {
        if (present(values::kTimer)) {
            m_c.Text1.setText(get(values::kTimer));
        } else {
            set(values::kTimer, "100");
        }
    }

    void onTop() {
        if (present(values::kOnTop)) {
            m_c.Check5.setValue(number(values::kOnTop));
        } else {
            set(values::kOnTop, "0");
        }
    }

    // A total the store cannot give now is not taken for a missing one: the
    // unload must not write over it.
    void lastTotal() {
        if (const auto last = getChecked(values::kLast); last && !last->empty()) {
            if (const auto again = getChecked(values::kLast)) {
                m_settings.state.LastTotal = toInt32(leadingNumber(*again));
                m_settings.state.LastTotalKnown = true;
            }
        } else if (last) {
            m_settings.state.LastTotalKnown = true;
        }
    }

    void hotKey() {
        if (!present(values::kHotKey)) {
            set(values::kHotKey, "1");
        }
        m_c.Combo1.setListIndex(number(values::kHotKey));
        SetHotKey(m_settings.hotKey);
    }

    // When the store cannot be read, whether the message was shown is
    // unknown: it is not shown again on every start with a busy store.
    void firstRunMessage() {
        if (const auto firstRun = getChecked(values::kFirstRun); firstRun && *firstRun != "2") {
            set(values::kFirstRun, "2");
            platform::MessageBoxRequest box;
            box.text = kFirstRunMessage;
            box.caption = "Message from the Author";
            box.icon = platform::MessageIcon::Information;
            m_settings.runtime.messageBox(box);
            m_firstRun = true;
        }
    }
    void firstRunAbout() {
        if (m_firstRun && m_settings.showAbout) {
            m_settings.showAbout();
        }
    }

    void exclusions() {
        if (present(values::kExclude)) {
            m_c.Text2.setText(get(values::kExclude));
        } else {
            set(values::kExclude, kDefaultExclusions);
        }
    }

    void enabledState() {
        if (!present(values::kEnabled)) {
            set(values::kEnabled, "1");
            EnableMe(m_settings.hotKey.tray);
            return;
        }
        const std::string enabled = get(values::kEnabled);
        if (enabled == "1") {
            EnableMe(m_settings.hotKey.tray);
        } else if (enabled == "0") {
            DisableMe(m_settings.hotKey.tray);
        }
    }

    void position() {
        if (present(values::kTop)) {
            m_c.window.setTop(toInt32(leadingNumber(get(values::kTop))));
        } else {
            set(values::kTop, std::to_string(m_c.window.top()));
        }
        if (present(values::kLeft)) {
            m_c.window.setLeft(toInt32(leadingNumber(get(values::kLeft))));
        } else {
            set(values::kLeft, std::to_string(m_c.window.left()));
        }
    }

    void runMinimized() {
        if (!present(values::kRunMin)) {
            set(values::kRunMin, "0");
            m_c.Check2.setValue(0);
            return;
        }
        m_c.Check2.setValue(number(values::kRunMin));
        if (m_c.Check2.value() == 1) {
            m_c.window.setState(platform::WindowState::Minimized);
            // Without a notification area a hidden window could not come back.
            if (m_settings.hotKey.tray.tray.available()) {
                m_c.window.hide();
            }
        }
    }

    const SettingsContext& m_settings;
    const SettingsControls& m_c;
    std::string m_startPage;
    bool m_firstRun = false;
};

}  // namespace

void CheckDefaults(const SettingsContext& settings) {
    settings.log.WriteLog("Veltrax - CheckDefaults: started", 5);
    bool completed = false;
    try {
        completed = Loader(settings).run();
    } catch (const platform::Error& error) {
        settings.log.ReportError(kCheckDefaultsLabel, error.failure());
        return;
    }
    if (completed) {
        settings.log.WriteLog("Veltrax - CheckDefaults: completed", 5);
    }
}

}  // namespace veltrax
