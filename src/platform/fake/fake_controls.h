#pragma once

// Controls that keep their state in memory. Any of them can be told to fail,
// and each counts how its click handling was raised.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/failure.h"

namespace veltrax::platform::fake {

// Throws the failure a test asked for, once armed.
class FailureSwitch {
public:
    void failWith(Failure failure) { m_failure = std::move(failure); }
    void heal() { m_failure.reset(); }
    void check() const {
        if (m_failure) {
            throw Error(*m_failure);
        }
    }

private:
    std::optional<Failure> m_failure;
};

Failure controlFailure();

class FakeListBox final : public ListBox {
public:
    FakeListBox() = default;
    explicit FakeListBox(std::vector<std::string> items) : m_items(std::move(items)) {}

    int count() const override;
    std::string item(int index) const override;
    void addItem(const std::string& text) override;
    void removeItem(int index) override;
    int listIndex() const override;

    void setVisible(bool value) override { visible = value; }
    std::optional<std::uint64_t> revision() const override { return m_revision; }

    void select(int index) { m_selected = index; }
    const std::vector<std::string>& items() const { return m_items; }

    bool visible = true;
    // Runs at each count(): where every search and every walk of the list
    // begins, so that a test can act at a named moment.
    std::function<void()> onCount;

    FailureSwitch failReads;
    FailureSwitch failWrites;

private:
    std::vector<std::string> m_items;
    int m_selected = -1;
    std::uint64_t m_revision = 0;
};

class FakeTextBox final : public TextBox {
public:
    explicit FakeTextBox(std::string text = {}) : m_text(std::move(text)) {}

    std::string text() const override;
    void setText(const std::string& text) override;
    void setVisible(bool value) override { visible = value; }

    // What the user's typing does: changes the text, then raises the edit handling.
    void type(const std::string& text);

    FailureSwitch failReads;
    std::function<void()> onEdit;
    bool visible = true;

private:
    std::string m_text;
};

class FakeCheckBox final : public CheckBox {
public:
    explicit FakeCheckBox(int value = 0) : m_value(value) {}

    int value() const override;
    void setValue(int value) override;

    std::function<void()> onClick;
    FailureSwitch failReads;

private:
    int m_value;
};

class FakeComboBox final : public ComboBox {
public:
    int count() const override { return static_cast<int>(items.size()); }
    void addItem(const std::string& text) override { items.push_back(text); }
    int listIndex() const override { return m_index; }
    void setListIndex(int index) override;

    std::vector<std::string> items;
    std::function<void()> onClick;

private:
    int m_index = -1;
};

class FakeTabStrip final : public TabStrip {
public:
    std::string selectedKey() const override { return key; }
    std::string key = "BLOCKED";
};

class FakeMenuItem final : public MenuItem {
public:
    void setChecked(bool value) override { checked = value; }
    void setEnabled(bool value) override { enabled = value; }
    bool checked = false;
    bool enabled = true;
};

class FakeTimer final : public Timer {
public:
    FakeTimer(bool enabled, int interval) : m_enabled(enabled), m_interval(interval) {}
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;
    int interval() const override { return m_interval; }
    void setInterval(int milliseconds) override;

    // Every change, in order, as "on", "off" or "interval N".
    std::vector<std::string> history;

private:
    bool m_enabled;
    int m_interval;
};

class FakeStatusBar final : public StatusBar {
public:
    std::string panelText(int panel) const override;
    void setPanelText(int panel, const std::string& text) override;

private:
    std::map<int, std::string> m_panels;
};

}  // namespace veltrax::platform::fake
