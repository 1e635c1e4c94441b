/*
 * Keeps up to two Qt socket notifiers, one for reading and one for writing, on one socket, and
 * calls a single handler when either fires.
 */
#pragma once

// Watches an adapter's socket with Qt's socket notifiers.

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/socket_watch.h"

namespace veltrax::platform::qt {

class QtSocketWatch final : public SocketWatch {
public:
    QtSocketWatch() = default;
    ~QtSocketWatch() override;
    QtSocketWatch(const QtSocketWatch&) = delete;
    QtSocketWatch& operator=(const QtSocketWatch&) = delete;

    void watch(NativeSocket socket, bool writable, std::function<void()> ready) override;

private:
    void release();
    void call();

    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    // Replaced by each watch call; call() copies it before running it.
    std::function<void()> m_ready;
};

}  // namespace veltrax::platform::qt
