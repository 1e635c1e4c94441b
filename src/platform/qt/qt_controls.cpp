#include "platform/qt/qt_controls.h"

#include <QSignalBlocker>
#include <algorithm>

#include "platform/failure.h"
#include "platform/qt/qt_text.h"

namespace veltrax::platform::qt {
namespace {

Error invalidValue() {
    return Error(380, "Invalid property value", "Veltrax");
}

}  // namespace

QtListBox::QtListBox(QListWidget& list) : m_list(list) {
    // Every row is one line: the view need not measure each of thousands.
    m_list.setUniformItemSizes(true);
    const auto stale = [this] {
        ++m_revision;
        if (!m_adding) {
            m_indexStale = true;
        }
    };
    auto* model = m_list.model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &m_connections, stale);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &m_connections, stale);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, &m_connections, stale);
    QObject::connect(model, &QAbstractItemModel::dataChanged, &m_connections, stale);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &m_connections, stale);
    QObject::connect(model, &QAbstractItemModel::modelReset, &m_connections, stale);
}

std::string QtListBox::item(int index) const {
    const QListWidgetItem* entry = m_list.item(index);
    if (entry == nullptr) {
        return {};
    }
    // An entry put in by other hands than ours has only its text.
    const QVariant bytes = entry->data(kBytesRole);
    return bytes.isValid() ? bytes.toByteArray().toStdString() : entry->text().toStdString();
}

void QtListBox::addItem(const std::string& text) {
    auto* entry = new QListWidgetItem(shownText(text));
    entry->setData(kBytesRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    m_adding = true;
    m_list.addItem(entry);
    m_adding = false;
    if (!m_indexStale) {
        m_positions[text].push_back(m_list.count() - 1);
    }
    m_lastValid = false;
}

void QtListBox::removeItem(int index) {
    if (index < 0 || index >= m_list.count()) {
        throw Error(5, "Invalid procedure call or argument", "Veltrax");
    }
    delete m_list.takeItem(index);
    m_indexStale = true;
    m_lastValid = false;
}

void QtListBox::rebuildIndex() const {
    m_positions.clear();
    const int count = m_list.count();
    for (int i = 0; i < count; ++i) {
        m_positions[item(i)].push_back(i);
    }
    m_indexStale = false;
    m_lastValid = false;
}

int QtListBox::find(std::string_view text, int first, int last) const {
    if (m_indexStale) {
        rebuildIndex();
    }
    if (!m_lastValid || m_lastText != text) {
        m_lastText.assign(text);
        const auto it = m_positions.find(m_lastText);
        m_lastPositions = it == m_positions.end() ? nullptr : &it->second;
        m_lastValid = true;
    }
    if (m_lastPositions != nullptr) {
        const auto at = std::lower_bound(m_lastPositions->begin(), m_lastPositions->end(), first);
        if (at != m_lastPositions->end() && *at < last) {
            return *at;
        }
    }
    // Places past the end read as "".
    const int end = m_list.count();
    if (text.empty() && last > end && last > first) {
        return std::max(first, end);
    }
    return -1;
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
