#pragma once

// Qt widgets behind the core's control interfaces.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/controls.h"

namespace veltrax::platform::qt {

// Each entry keeps its bytes in its item data and shows them decoded (and
// shortened when long): an entry reads back exactly as it was added. Searches
// go through an index of the entries instead of reading each one.
class QtListBox final : public ListBox {
public:
    // The item data role that holds an entry's bytes.
    static constexpr int kBytesRole = Qt::UserRole + 1;

    explicit QtListBox(QListWidget& list);
    int count() const override { return m_list.count(); }
    std::string item(int index) const override;
    void addItem(const std::string& text) override;
    void removeItem(int index) override;
    int find(std::string_view text, int first, int last) const override;
    int listIndex() const override { return m_list.currentRow(); }
    void setVisible(bool visible) override { m_list.setVisible(visible); }
    std::optional<std::uint64_t> revision() const override { return m_revision; }

private:
    void rebuildIndex() const;

    QListWidget& m_list;
    // Where each entry stands, in rising order; rebuilt when the widget was
    // changed other than through addItem.
    mutable std::unordered_map<std::string, std::vector<int>> m_positions;
    mutable bool m_indexStale = true;
    // A search asks for one text range after range: it is looked up once.
    mutable std::string m_lastText;
    mutable const std::vector<int>* m_lastPositions = nullptr;
    mutable bool m_lastValid = false;
    bool m_adding = false;
    // Counts every change of the widget's entries, by whatever hands.
    std::uint64_t m_revision = 0;
    // Owns the connections to the widget's model, so that none outlives us.
    QObject m_connections;
};

class QtLineEdit final : public TextBox {
public:
    explicit QtLineEdit(QLineEdit& edit) : m_edit(edit) {}
    std::string text() const override { return m_edit.text().toStdString(); }
    void setText(const std::string& text) override { m_edit.setText(QString::fromStdString(text)); }
    void setVisible(bool visible) override { m_edit.setVisible(visible); }

private:
    QLineEdit& m_edit;
};

// The exclusion box: its text keeps CR LF line ends as the core sees them.
class QtTextEdit final : public TextBox {
public:
    explicit QtTextEdit(QPlainTextEdit& edit);
    std::string text() const override;
    void setText(const std::string& text) override;
    void setVisible(bool visible) override { m_edit.setVisible(visible); }

    // Raised after each edit the user makes, not for setText.
    std::function<void()> onEdit;

private:
    QPlainTextEdit& m_edit;
    bool m_settingText = false;
};

// A check box the user turns on and off, which the program may also set grey.
class TwoWayCheckBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {
        setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
};

class QtCheckBox final : public CheckBox {
public:
    explicit QtCheckBox(QCheckBox& box);
    int value() const override;
    void setValue(int value) override;

    std::function<void()> onClick;

private:
    QCheckBox& m_box;
};

class QtComboBox final : public ComboBox {
public:
    explicit QtComboBox(QComboBox& combo);
    int count() const override { return m_combo.count(); }
    void addItem(const std::string& text) override;
    int listIndex() const override { return m_combo.currentIndex(); }
    void setListIndex(int index) override;

    std::function<void()> onClick;

private:
    QComboBox& m_combo;
};

class QtTabStrip final : public TabStrip {
public:
    explicit QtTabStrip(QTabBar& tabs) : m_tabs(tabs) {}
    std::string selectedKey() const override {
        return m_tabs.tabData(m_tabs.currentIndex()).toString().toStdString();
    }

private:
    QTabBar& m_tabs;
};

class QtMenuItem final : public MenuItem {
public:
    explicit QtMenuItem(QAction& action) : m_action(action) { m_action.setCheckable(true); }
    void setChecked(bool checked) override { m_action.setChecked(checked); }
    void setEnabled(bool enabled) override { m_action.setEnabled(enabled); }

private:
    QAction& m_action;
};

class QtStatusBar final : public StatusBar {
public:
    explicit QtStatusBar(std::array<QLabel*, 4> panels) : m_panels(panels) {}
    std::string panelText(int panel) const override;
    void setPanelText(int panel, const std::string& text) override;

private:
    std::array<QLabel*, 4> m_panels;
};

// A timer whose tick never runs inside itself: a tick that falls due while
// the last one is still running (it yields) is skipped.
class QtTimer final : public QObject, public Timer {
public:
    QtTimer(bool enabled, int interval);
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;
    int interval() const override { return m_interval; }
    void setInterval(int milliseconds) override;

    std::function<void()> onTick;

private:
    void tick();
    void apply();

    QTimer m_timer;
    bool m_enabled;
    int m_interval;
    bool m_ticking = false;
};

}  // namespace veltrax::platform::qt
