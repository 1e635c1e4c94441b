#include "platform/qt/qt_controls.h"

#include <QSignalBlocker>

#include "platform/failure.h"

namespace veltrax::platform::qt {
namespace {

Error invalidValue() {
    return Error(380, "Invalid property value", "Veltrax");
}

}  // namespace

std::string QtListBox::item(int index) const {
    const QListWidgetItem* entry = m_list.item(index);
    return entry == nullptr ? std::string() : entry->text().toStdString();
}

void QtListBox::addItem(const std::string& text) {
    m_list.addItem(QString::fromStdString(text));
}

void QtListBox::removeItem(int index) {
    if (index < 0 || index >= m_list.count()) {
        throw Error(5, "Invalid procedure call or argument", "Veltrax");
    }
    delete m_list.takeItem(index);
}

QtTextEdit::QtTextEdit(QPlainTextEdit& edit) : m_edit(edit) {
    QObject::connect(&m_edit, &QPlainTextEdit::textChanged, [this] {
        if (!m_settingText && onEdit) {
            onEdit();
        }
    });
}

std::string QtTextEdit::text() const {
    return m_edit.toPlainText().replace('\n', "\r\n").toStdString();
}

void QtTextEdit::setText(const std::string& text) {
    m_settingText = true;
    m_edit.setPlainText(QString::fromStdString(text).replace("\r\n", "\n"));
    m_settingText = false;
}

QtCheckBox::QtCheckBox(QCheckBox& box) : m_box(box) {
    QObject::connect(&m_box, &QCheckBox::stateChanged, [this](int) {
        if (onClick) {
            onClick();
        }
    });
}

int QtCheckBox::value() const {
    switch (m_box.checkState()) {
        case Qt::Unchecked:
            return 0;
        case Qt::Checked:
            return 1;
        case Qt::PartiallyChecked:
            return 2;
    }
    return 0;
}

void QtCheckBox::setValue(int value) {
    static constexpr Qt::CheckState kStates[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
    if (value < 0 || value > 2) {
        throw invalidValue();
    }
    m_box.setCheckState(kStates[value]);
}

QtComboBox::QtComboBox(QComboBox& combo) : m_combo(combo) {
    QObject::connect(&m_combo, &QComboBox::currentIndexChanged, [this](int) {
        if (onClick) {
            onClick();
        }
    });
}

void QtComboBox::addItem(const std::string& text) {
    // Adding to an empty list selects nothing, as the program expects.
    const QSignalBlocker quiet(m_combo);
    const int before = m_combo.currentIndex();
    m_combo.addItem(QString::fromStdString(text));
    if (before == -1) {
        m_combo.setCurrentIndex(-1);
    }
}

void QtComboBox::setListIndex(int index) {
    if (index < -1 || index >= m_combo.count()) {
        throw invalidValue();
    }
    m_combo.setCurrentIndex(index);
}

std::string QtStatusBar::panelText(int panel) const {
    if (panel < 1 || panel > 4) {
        return {};
    }
    return m_panels[static_cast<std::size_t>(panel - 1)]->text().toStdString();
}

void QtStatusBar::setPanelText(int panel, const std::string& text) {
    if (panel < 1 || panel > 4) {
        throw Error(35600, "Index out of bounds", "Veltrax");
    }
    m_panels[static_cast<std::size_t>(panel - 1)]->setText(QString::fromStdString(text));
}

QtTimer::QtTimer(bool enabled, int interval) : m_enabled(enabled), m_interval(interval) {
    QObject::connect(&m_timer, &QTimer::timeout, this, &QtTimer::tick);
    apply();
}

void QtTimer::setEnabled(bool enabled) {
    m_enabled = enabled;
    apply();
}

void QtTimer::setInterval(int milliseconds) {
    if (milliseconds < 0 || milliseconds > 65535) {
        throw invalidValue();
    }
    m_interval = milliseconds;
    apply();
}

void QtTimer::apply() {
    // While a tick runs the timer stays stopped; it starts again when the tick ends.
    if (m_ticking) {
        return;
    }
    if (m_enabled && m_interval > 0) {
        m_timer.start(m_interval);
    } else {
        m_timer.stop();
    }
}

void QtTimer::tick() {
    if (m_ticking) {
        return;
    }
    m_ticking = true;
    m_timer.stop();
    if (onTick) {
        onTick();
    }
    m_ticking = false;
    apply();
}

}  // namespace veltrax::platform::qt
