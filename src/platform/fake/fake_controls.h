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

    void select(int index) { m_selected = index; }
    const std::vector<std::string>& items() const { return m_items; }

    FailureSwitch failReads;
    FailureSwitch failWrites;

private:
    std::vector<std::string> m_items;
    int m_selected = -1;
};

class FakeTextBox final : public TextBox {
public:
    explicit FakeTextBox(std::string text = {}) : m_text(std::move(text)) {}

    std::string text() const override;
    void setText(const std::string& text) override;

    FailureSwitch failReads;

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

class FakeStatusBar final : public StatusBar {
public:
    std::string panelText(int panel) const override;
    void setPanelText(int panel, const std::string& text) override;

private:
    std::map<int, std::string> m_panels;
};

}  // namespace veltrax::platform::fake
