#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace veltrax::platform::qt {

// The file to play for a sound the program names beside itself: there when it
// is (the build tree), else in the program's data folder of an installed
// tree (PREFIX/bin/veltrax finds PREFIX/share/veltrax/NAME), else as named.
std::string soundFile(const std::string& path, const std::string& programFolder);

// The runtime on Qt: the yield is one round of pending events, at most about
// once a millisecond.
class QtRuntime final : public Runtime {
public:
    using SoundPlayer = std::function<void(const std::string& path)>;

    explicit QtRuntime(SoundPlayer player);

    void yield() override;
    std::string programFolder() override;
    LocalTime now() override;
    MessageAnswer messageBox(const MessageBoxRequest& request) override;
    void endMessageBoxes() override;
    void playSound(const std::string& path, unsigned flags) override;
    std::string commandLine() override;
    std::int64_t monotonicMs() override;
    void sleepMs(int milliseconds) override;
    void openWebPage(const std::string& address) override;

    // The title message boxes show when they have no caption of their own.
    static constexpr const char* kApplicationTitle = "Veltrax";

    // How often a yield runs pending events: long loads yield once per entry,
    // and a round of the event loop costs far more than an entry.
    static constexpr qint64 kYieldEveryNs = 1'000'000;

private:
    SoundPlayer m_player;
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceYield;
    std::vector<QPointer<QMessageBox>> m_openBoxes;
    bool m_boxesEnded = false;
};

}  // namespace veltrax::platform::qt
