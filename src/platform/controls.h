#pragma once

// The main window's controls, as the core reads and writes them.
// Operations may throw platform::Error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrax::platform {

class ListBox {
public:
    virtual ~ListBox() = default;

    virtual int count() const = 0;
    // The entry's text; "" for an index at or past the end, as list boxes answer.
    virtual std::string item(int index) const = 0;
    // The first index from `first` up to, not including, `last` whose entry
    // is exactly `text` (every byte equal), or -1. Indexes past the end read
    // as "", as item() does. A list box that can answer without reading every
    // entry should: long lists are searched often.
    virtual int find(std::string_view text, int first, int last) const {
        for (int i = first; i < last; ++i) {
            if (item(i) == text) {
                return i;
            }
        }
        return -1;
    }
    virtual void addItem(const std::string& text) = 0;
    virtual void removeItem(int index) = 0;
    // Selected entry, -1 when none.
    virtual int listIndex() const = 0;
    virtual void setVisible(bool visible) = 0;
    // A number that changes whenever the entries do; nothing when this list
    // box cannot tell, and whoever needs to know compares the entries.
    virtual std::optional<std::uint64_t> revision() const { return std::nullopt; }
};

class TextBox {
public:
    virtual ~TextBox() = default;

    virtual std::string text() const = 0;
    // Raises no handling: only the user's edits do.
    virtual void setText(const std::string& text) = 0;
    virtual void setVisible(bool visible) = 0;
};

class CheckBox {
public:
    virtual ~CheckBox() = default;

    // 0 clear, 1 ticked, 2 grey.
    virtual int value() const = 0;
    // Raises the box's click handling only when the value changes. A value
    // other than 0, 1 or 2 throws.
    virtual void setValue(int value) = 0;
};

class ComboBox {
public:
    virtual ~ComboBox() = default;

    virtual int count() const = 0;
    virtual void addItem(const std::string& text) = 0;
    // Selected entry, -1 when none.
    virtual int listIndex() const = 0;
    // Raises the box's click handling only when the selection changes. An
    // index that is not -1 or an entry's throws.
    virtual void setListIndex(int index) = 0;
};

class TabStrip {
public:
    virtual ~TabStrip() = default;

    // The key of the selected tab.
    virtual std::string selectedKey() const = 0;
};

class MenuItem {
public:
    virtual ~MenuItem() = default;

    virtual void setChecked(bool checked) = 0;
    // A disabled item shows greyed and cannot be chosen.
    virtual void setEnabled(bool enabled) = 0;
};

class Timer {
public:
    virtual ~Timer() = default;

    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual int interval() const = 0;
    // Milliseconds, 0 to 65,535; a timer with interval 0 never ticks.
    virtual void setInterval(int milliseconds) = 0;
};

class StatusBar {
public:
    virtual ~StatusBar() = default;

    // Panels are numbered from 1.
    virtual std::string panelText(int panel) const = 0;
    virtual void setPanelText(int panel, const std::string& text) = 0;
};

}  // namespace veltrax::platform
