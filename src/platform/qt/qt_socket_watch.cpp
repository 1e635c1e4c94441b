#include "platform/qt/qt_socket_watch.h"

namespace veltrax::platform::qt {

QtSocketWatch::~QtSocketWatch() {
    release();
}

void QtSocketWatch::release() {
    // A notifier may be the one whose signal is running now: let the event
    // loop delete it once its handler has returned.
    for (auto* notifier : {m_read.release(), m_write.release()}) {
        if (notifier != nullptr) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
}

void QtSocketWatch::call() {
    // A copy: the handler may replace what is watched, and with it m_ready.
    const auto ready = m_ready;
    if (ready) {
        ready();
    }
}

void QtSocketWatch::watch(NativeSocket socket, bool writable, std::function<void()> ready) {
    m_ready = std::move(ready);
    const bool sameSocket = m_read && m_read->socket() == static_cast<qintptr>(socket);
    if (!sameSocket) {
        release();
        if (socket == kNoSocket) {
            return;
        }
        m_read =
            std::make_unique<QSocketNotifier>(static_cast<qintptr>(socket), QSocketNotifier::Read);
        QObject::connect(m_read.get(), &QSocketNotifier::activated, [this] { call(); });
    }
    if (writable && !m_write) {
        m_write =
            std::make_unique<QSocketNotifier>(static_cast<qintptr>(socket), QSocketNotifier::Write);
        QObject::connect(m_write.get(), &QSocketNotifier::activated, [this] { call(); });
    } else if (!writable && m_write) {
        auto* notifier = m_write.release();
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
}

}  // namespace veltrax::platform::qt
