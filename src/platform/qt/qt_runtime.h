#pragma once

#include <QElapsedTimer>
#include <functional>
#include <string>

#include "platform/runtime.h"

namespace veltrax::platform::qt {

// The runtime on Qt: the yield is one round of pending events.
class QtRuntime final : public Runtime {
public:
    using SoundPlayer = std::function<void(const std::string& path)>;

    explicit QtRuntime(SoundPlayer player);

    void yield() override;
    std::string programFolder() override;
    LocalTime now() override;
    MessageAnswer messageBox(const MessageBoxRequest& request) override;
    void playSound(const std::string& path, unsigned flags) override;
    std::string commandLine() override;
    std::int64_t monotonicMs() override;
    void sleepMs(int milliseconds) override;
    void openWebPage(const std::string& address) override;

    // The title message boxes show when they have no caption of their own.
    static constexpr const char* kApplicationTitle = "Veltrax";

private:
    SoundPlayer m_player;
    QElapsedTimer m_clock;
};

}  // namespace veltrax::platform::qt
