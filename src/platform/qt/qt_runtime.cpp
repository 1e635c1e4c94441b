/*
 * Carries out the program's runtime services with Qt: pumping events, clocks and local time, modal
 * message boxes, sounds, the command line and web pages. Each message box runs through
 * QMessageBox::exec and stays listed in m_openBoxes while open, so endMessageBoxes can close all
 * of them and make every later call answer at once without showing a box. Sounds go to the player
 * given at construction, after soundFile has resolved the path against the program folder.
 */
#include "platform/qt/qt_runtime.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <filesystem>

#include "platform/qt/qt_text.h"

namespace veltrax::platform::qt {

QtRuntime::QtRuntime(SoundPlayer player) : m_player(std::move(player)) {
    // Started here, so monotonicMs counts milliseconds since construction.
    m_clock.start();
}

void QtRuntime::yield() {
    // The timer is invalid until the first pump, so the first call always runs events; later calls
    // within one millisecond of the last pump return at once.
    if (m_sinceYield.isValid() && m_sinceYield.nsecsElapsed() < kYieldEveryNs) {
        return;
    }
    QCoreApplication::processEvents();
    m_sinceYield.start();
}

std::string QtRuntime::programFolder() {
    return QCoreApplication::applicationDirPath().toStdString();
}

LocalTime QtRuntime::now() {
    const auto t = QDateTime::currentDateTime();
    return {t.date().year(), t.date().month(),  t.date().day(),
            t.time().hour(), t.time().minute(), t.time().second()};
}

MessageAnswer QtRuntime::messageBox(const MessageBoxRequest& request) {
    if (m_boxesEnded) {
        // After endMessageBoxes nothing is shown: a Yes/No question answers No and any other
        // answers Ok, as a dismissed box would.
        return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
    QMessageBox box;
    box.setWindowTitle(request.caption.empty() ? kApplicationTitle
                                               : QString::fromStdString(request.caption));
    // Texts may carry an entry of any length and any bytes.
    box.setText(shownText(request.text, kBoxCharacters).replace("\r\n", "\n"));
    switch (request.icon) {
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    m_openBoxes.emplace_back(&box);
    // Closed from outside (endMessageBoxes), it answers as if dismissed.
    const auto opened = [this, &box] {
        const int answer = box.exec();
        // Removed as soon as exec returns, so endMessageBoxes only reaches boxes that are still
        // open.
        std::erase(m_openBoxes, QPointer<QMessageBox>(&box));
        return answer;
    };
    if (request.buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return opened() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    opened();
    return MessageAnswer::Ok;
}

void QtRuntime::endMessageBoxes() {
    m_boxesEnded = true;
    for (const auto& box : m_openBoxes) {
        if (box) {
            // Makes exec return No, which the Yes/No branch reads as No and the Ok branch ignores.
            box->done(QMessageBox::No);
        }
    }
}

std::string soundFile(const std::string& path, const std::string& programFolder) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        return path;
    }
    // With programFolder /opt/app/bin and path sounds/beep.wav this tries
    // /opt/app/share/veltrax/beep.wav.
    const auto installed = std::filesystem::path(programFolder).parent_path() / "share" /
                           "veltrax" / std::filesystem::path(path).filename();
    return std::filesystem::exists(installed, ec) ? installed.string() : path;
}

void QtRuntime::playSound(const std::string& path, unsigned /*flags*/) {
    if (m_player) {
        m_player(soundFile(path, programFolder()));
    }
}

std::string QtRuntime::commandLine() {
    const auto args = QCoreApplication::arguments();
    // Drops the first argument, the program's own name; an empty list drops nothing.
    QStringList rest(args.begin() + (args.isEmpty() ? 0 : 1), args.end());
    return rest.join(' ').toStdString();
}

std::int64_t QtRuntime::monotonicMs() {
    return m_clock.elapsed();
}

void QtRuntime::sleepMs(int milliseconds) {
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void QtRuntime::openWebPage(const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

}  // namespace veltrax::platform::qt
