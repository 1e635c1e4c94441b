/*
 * In-memory controls for tests: reads and writes can be made to throw through each control's
 * FailureSwitch, out-of-range values throw platform::Error, and the check box and combo box run
 * their onClick only when their value really changes.
 */
#include "platform/fake/fake_controls.h"

namespace veltrax::platform::fake {

// The failure each range check below throws.
Failure controlFailure() {
    return {380, "Invalid property value", "Veltrax"};
}

// onCount runs before the failure check, so a test's hook still runs when reads are set to fail.
int FakeListBox::count() const {
    if (onCount) {
        onCount();
    }
    failReads.check();
    return static_cast<int>(m_items.size());
}

// An index outside the list gives an empty string, unlike removeItem, which throws.
std::string FakeListBox::item(int index) const {
    failReads.check();
    if (index < 0 || index >= static_cast<int>(m_items.size())) {
        return {};
    }
    return m_items[static_cast<std::size_t>(index)];
}

// Each change to the items bumps the revision that revision() reports.
void FakeListBox::addItem(const std::string& text) {
    failWrites.check();
    m_items.push_back(text);
    ++m_revision;
}

void FakeListBox::removeItem(int index) {
    failWrites.check();
    if (index < 0 || index >= static_cast<int>(m_items.size())) {
        throw Error(5, "Invalid procedure call or argument", "Veltrax");
    }
    m_items.erase(m_items.begin() + index);
    ++m_revision;
    // A selection past the new end is cleared: three items, selection 2, removing item 0 leaves
    // two items and selection -1. A selection before the removed item is not moved.
    if (m_selected >= static_cast<int>(m_items.size())) {
        m_selected = -1;
    }
}

int FakeListBox::listIndex() const {
    failReads.check();
    return m_selected;
}

std::string FakeTextBox::text() const {
    failReads.check();
    return m_text;
}

// Unlike type(), this neither fails nor runs onEdit.
void FakeTextBox::setText(const std::string& text) {
    m_text = text;
}

void FakeTextBox::type(const std::string& text) {
    m_text = text;
    if (onEdit) {
        onEdit();
    }
}

int FakeCheckBox::value() const {
    failReads.check();
    return m_value;
}

void FakeCheckBox::setValue(int value) {
    // Only 0, 1 and 2 are taken; setting the current value does nothing.
    if (value < 0 || value > 2) {
        throw Error(controlFailure());
    }
    if (value == m_value) {
        return;
    }
    m_value = value;
    if (onClick) {
        onClick();
    }
}

std::string FakeStatusBar::panelText(int panel) const {
    auto it = m_panels.find(panel);
    return it == m_panels.end() ? std::string() : it->second;
}

void FakeStatusBar::setPanelText(int panel, const std::string& text) {
    m_panels[panel] = text;
}

}  // namespace veltrax::platform::fake

namespace veltrax::platform::fake {

void FakeComboBox::setListIndex(int index) {
    // -1 clears the selection; the upper bound is the number of items.
    if (index < -1 || index >= count()) {
        throw Error(controlFailure());
    }
    if (index == m_index) {
        return;
    }
    m_index = index;
    if (onClick) {
        onClick();
    }
}

// Every call is recorded, even one that changes nothing.
void FakeTimer::setEnabled(bool enabled) {
    m_enabled = enabled;
    history.push_back(enabled ? "on" : "off");
}

void FakeTimer::setInterval(int milliseconds) {
    // An out-of-range interval throws before anything is recorded.
    if (milliseconds < 0 || milliseconds > 65535) {
        throw Error(controlFailure());
    }
    m_interval = milliseconds;
    history.push_back("interval " + std::to_string(milliseconds));
}

}  // namespace veltrax::platform::fake
