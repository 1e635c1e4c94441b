/*
 * Yields run the test's hooks, message boxes record each request and answer from a queue, and
 * sleeping moves the monotonic clock without waiting.
 */
#include "platform/fake/fake_runtime.h"

#include <utility>

namespace veltrax::platform::fake {

void FakeRuntime::yield() {
    ++yields;
    if (onNextYield) {
        // onNextYield is cleared before it is called, so a nested yield cannot run it twice, and
        // it may set a new hook for the following yield.
        auto once = std::exchange(onNextYield, nullptr);
        once();
    }
    if (onYield) {
        onYield();
    }
}

MessageAnswer FakeRuntime::messageBox(const MessageBoxRequest& request) {
    boxes.push_back(request);
    if (onMessageBox) {
        onMessageBox(request);
    }
    if (!answers.empty()) {
        const auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // With the queue empty, a Yes/No box answers Yes and any other box answers Ok.
    return request.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
}

void FakeRuntime::sleepMs(int milliseconds) {
    elapsedMs += milliseconds;
    sleptMs += milliseconds;
}

void FakeRuntime::playSound(const std::string& path, unsigned flags) {
    sounds.push_back({path, flags});
}

}  // namespace veltrax::platform::fake
