#pragma once

// Win32 controls behind the core's control interfaces. Each adapter holds the
// control's window handle (an HWND, kept as void* so that this header needs
// no windows.h); the window that owns the control routes its notifications
// to the adapter.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/controls.h"

namespace veltrax::platform::win32 {

// Entries longer than this show shortened: laying out a line of megabytes
// would hold the window for seconds.
inline constexpr int kShownCharacters = 500;

// The bytes as the user should see them: UTF-8 when they are UTF-8, else the
// system code page; cut to maxCharacters with an ellipsis.
std::wstring shownText(std::string_view bytes, int maxCharacters = kShownCharacters);

// A list box whose entries keep their bytes: an entry reads back exactly as
// it was added, whatever it shows. Searches go through an index of the
// entries instead of reading each one.
class Win32ListBox final : public ListBox {
public:
    explicit Win32ListBox(void* control) : m_control(control) {}

    int count() const override { return static_cast<int>(m_entries.size()); }
    std::string item(int index) const override;
    int find(std::string_view text, int first, int last) const override;
    void addItem(const std::string& text) override;
    void removeItem(int index) override;
    int listIndex() const override;
    void setVisible(bool visible) override;
    std::optional<std::uint64_t> revision() const override { return m_revision; }

    void* handle() const { return m_control; }

private:
    void rebuildIndex() const;

    void* m_control;
    std::vector<std::string> m_entries;
    // Where each entry stands, in rising order; rebuilt after a removal.
    mutable std::unordered_map<std::string, std::vector<int>> m_positions;
    mutable bool m_indexStale = false;
    // The widest entry shown so far, for the horizontal scroll range.
    int m_widest = 0;
    std::uint64_t m_revision = 0;
};

// A single-line or multi-line edit box. The multi-line box keeps CR LF line
// ends as the core sees them (the control's own line ends are CR LF).
class Win32TextBox final : public TextBox {
public:
    explicit Win32TextBox(void* control);

    std::string text() const override;
    void setText(const std::string& text) override;
    void setVisible(bool visible) override;

    // For the owning window: the control reported a change of its text.
    void changed();
    // Raised after each edit the user makes, never for setText.
    std::function<void()> onEdit;

    void* handle() const { return m_control; }

private:
    void* m_control;
    bool m_settingText = false;
};

// A check box that the user turns on and off, and that the program may also
// set grey: a click on a grey box ticks it.
class Win32CheckBox final : public CheckBox {
public:
    explicit Win32CheckBox(void* control) : m_control(control) {}

    int value() const override { return m_value; }
    void setValue(int value) override;

    // For the owning window: the user clicked the box.
    void clicked();
    std::function<void()> onClick;

    void* handle() const { return m_control; }

private:
    void* m_control;
    int m_value = 0;
};

class Win32ComboBox final : public ComboBox {
public:
    explicit Win32ComboBox(void* control) : m_control(control) {}

    int count() const override;
    void addItem(const std::string& text) override;
    int listIndex() const override;
    void setListIndex(int index) override;

    // For the owning window: the user chose another entry.
    void selectionChanged();
    std::function<void()> onClick;

    void* handle() const { return m_control; }

private:
    void* m_control;
    int m_lastIndex = -1;
};

// The tab strip; each tab's key is the inventory's.
class Win32TabStrip final : public TabStrip {
public:
    explicit Win32TabStrip(void* control) : m_control(control) {}
    std::string selectedKey() const override;

private:
    void* m_control;
};

class Win32MenuItem final : public MenuItem {
public:
    Win32MenuItem(void* menu, unsigned id) : m_menu(menu), m_id(id) {}
    void setChecked(bool checked) override;
    void setEnabled(bool enabled) override;

    bool checked() const;
    bool enabled() const;

private:
    void* m_menu;
    unsigned m_id;
};

// The status bar's four panels. Texts are kept as the core gave them.
class Win32StatusBar final : public StatusBar {
public:
    explicit Win32StatusBar(void* control) : m_control(control) {}
    std::string panelText(int panel) const override;
    void setPanelText(int panel, const std::string& text) override;

private:
    void* m_control;
    std::array<std::string, 4> m_texts{};
};

}  // namespace veltrax::platform::win32
