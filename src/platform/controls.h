#pragma once

// The main window's controls, as the core reads and writes them.
// Operations may throw platform::Error.

#include <string>

namespace veltrax::platform {

class ListBox {
public:
    virtual ~ListBox() = default;

    virtual int count() const = 0;
    // The entry's text; "" for an index at or past the end, as list boxes answer.
    virtual std::string item(int index) const = 0;
    virtual void addItem(const std::string& text) = 0;
    virtual void removeItem(int index) = 0;
    // Selected entry, -1 when none.
    virtual int listIndex() const = 0;
};

class TextBox {
public:
    virtual ~TextBox() = default;

    virtual std::string text() const = 0;
    virtual void setText(const std::string& text) = 0;
};

class CheckBox {
public:
    virtual ~CheckBox() = default;

    // 0 clear, 1 ticked, 2 grey.
    virtual int value() const = 0;
    // Raises the box's click handling only when the value changes.
    virtual void setValue(int value) = 0;
};

class StatusBar {
public:
    virtual ~StatusBar() = default;

    // Panels are numbered from 1.
    virtual std::string panelText(int panel) const = 0;
    virtual void setPanelText(int panel, const std::string& text) = 0;
};

}  // namespace veltrax::platform
