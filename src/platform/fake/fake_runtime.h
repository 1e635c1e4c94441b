#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace veltrax::platform::fake {

// A runtime whose clock, message boxes and yields a test controls.
class FakeRuntime final : public Runtime {
public:
    void yield() override;
    std::string programFolder() override { return folder; }
    LocalTime now() override { return clock; }
    MessageAnswer messageBox(const MessageBoxRequest& request) override;
    void playSound(const std::string& path, unsigned flags) override;
    std::string commandLine() override { return arguments; }
    std::int64_t monotonicMs() override { return elapsedMs; }
    // Sleeping moves the monotonic clock on.
    void sleepMs(int milliseconds) override;
    void openWebPage(const std::string& address) override { webPages.push_back(address); }

    struct Sound {
        std::string path;
        unsigned flags;
    };

    std::string folder = "/opt/veltrax";
    LocalTime clock{2004, 12, 6, 9, 5, 4};
    std::vector<MessageBoxRequest> boxes;
    // Answers given in turn; Yes or Ok once they run out.
    std::deque<MessageAnswer> answers;
    std::vector<Sound> sounds;
    int yields = 0;
    std::string arguments;
    std::int64_t elapsedMs = 0;
    std::int64_t sleptMs = 0;
    std::vector<std::string> webPages;
    // Runs inside every yield; it may start any handler of the program.
    std::function<void()> onYield;
    // Runs once, inside the next yield only.
    std::function<void()> onNextYield;
    // Runs while each message box is open.
    std::function<void(const MessageBoxRequest&)> onMessageBox;
};

}  // namespace veltrax::platform::fake
