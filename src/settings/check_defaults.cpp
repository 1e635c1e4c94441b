#include "settings/check_defaults.h"

#include <optional>

#include "engine/url_lists.h"
#include "hooks/hot_key.h"
#include "settings/lenient_number.h"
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

// Thrown between steps once an exit has unloaded the program: the rest of the
// load must not run after the unload.
struct Unloaded {};

class Loader {
public:
    explicit Loader(const SettingsContext& settings)
        : m_settings(settings), m_c(settings.controls) {}

    // Every step reads or writes through these: an exit that came inside the
    // step before (a message box, a yield) ends the load here.
    void checkpoint() const {
        if (unloadBegun(m_settings.state)) {
            throw Unloaded{};
        }
    }
    std::string get(const char* name) {
        checkpoint();
        return m_settings.registry.RegGetValueText(platform::reg::kCurrentUser, kVeltraxKey, name);
    }
    // Nothing when the store itself cannot be read, "" when the value is missing.
    std::optional<std::string> getChecked(const char* name) {
        checkpoint();
        return m_settings.registry.RegGetValueChecked(platform::reg::kCurrentUser, kVeltraxKey,
                                                      name);
    }
    void set(const char* name, const std::string& text) {
        checkpoint();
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

    void run() {
        auto& runtime = m_settings.runtime;
        const std::string startPage = m_settings.registry.RegGetValueText(
            platform::reg::kCurrentUser, kBrowserMainKey, "Start Page");
        if (!startPage.empty() && !isInList(m_settings.log, runtime, m_c.lstWhiteList, startPage)) {
            checkpoint();
            m_c.lstWhiteList.addItem(startPage);
        }

        if (present("timer")) {
            m_c.Text1.setText(get("timer"));
        } else {
            set("timer", "100");
        }

        if (present("ontop")) {
            m_c.Check5.setValue(number("ontop"));
        } else {
            set("ontop", "0");
        }

        // A total the store cannot give now is not taken for a missing one:
        // the unload must not write over it.
        if (const auto last = getChecked("last"); last && !last->empty()) {
            if (const auto again = getChecked("last")) {
                m_settings.state.LastTotal = toInt32(leadingNumber(*again));
                m_settings.state.LastTotalKnown = true;
            }
        } else if (last) {
            m_settings.state.LastTotalKnown = true;
        }

        if (!present("hotkey")) {
            set("hotkey", "1");
        }
        m_c.Combo1.setListIndex(number("hotkey"));
        SetHotKey(m_settings.hotKey);

        // When the store cannot be read, whether the message was shown is
        // unknown: it is not shown again on every start with a busy store.
        if (const auto firstRun = getChecked("firstRun"); firstRun && *firstRun != "2") {
            set("firstRun", "2");
            platform::MessageBoxRequest box;
            box.text = kFirstRunMessage;
            box.caption = "Message from the Author";
            box.icon = platform::MessageIcon::Information;
            runtime.messageBox(box);
            checkpoint();
            if (m_settings.showAbout) {
                m_settings.showAbout();
            }
        }

        if (present("exclude")) {
            m_c.Text2.setText(get("exclude"));
        } else {
            set("exclude", kDefaultExclusions);
        }

        if (present("enabled")) {
            const std::string enabled = get("enabled");
            if (enabled == "1") {
                EnableMe(m_settings.hotKey.tray);
            } else if (enabled == "0") {
                DisableMe(m_settings.hotKey.tray);
            }
        } else {
            set("enabled", "1");
            EnableMe(m_settings.hotKey.tray);
        }

        if (present("top")) {
            m_c.window.setTop(toInt32(leadingNumber(get("top"))));
        } else {
            set("top", std::to_string(m_c.window.top()));
        }
        if (present("left")) {
            m_c.window.setLeft(toInt32(leadingNumber(get("left"))));
        } else {
            set("left", std::to_string(m_c.window.left()));
        }

        checkBox("onstartup", m_c.Check1, "0");
        if (present("runmin")) {
            m_c.Check2.setValue(number("runmin"));
            if (m_c.Check2.value() == 1) {
                m_c.window.setState(platform::WindowState::Minimized);
                // Without a notification area a hidden window could not come back.
                if (m_settings.hotKey.tray.tray.available()) {
                    m_c.window.hide();
                }
            }
        } else {
            set("runmin", "0");
            m_c.Check2.setValue(0);
        }
        checkBox("sounds", m_c.Check3, "1");
        checkBox("visual", m_c.Check4, "1");
        checkpoint();
    }

private:
    const SettingsContext& m_settings;
    const SettingsControls& m_c;
};

}  // namespace

void CheckDefaults(const SettingsContext& settings) {
    settings.log.WriteLog("Veltrax - CheckDefaults: started", 5);
    try {
        Loader(settings).run();
    } catch (const platform::Error& error) {
        settings.log.ReportError(kCheckDefaultsLabel, error.failure());
        return;
    } catch (const Unloaded&) {
        return;
    }
    settings.log.WriteLog("Veltrax - CheckDefaults: completed", 5);
}

}  // namespace veltrax
