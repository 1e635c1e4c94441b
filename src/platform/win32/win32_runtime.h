#pragma once

#include <functional>
#include <string>

#include "platform/runtime.h"

namespace veltrax::platform::win32 {

// The runtime on the Win32 message loop: the yield is one round of pending
// messages, message boxes are MessageBoxA, the program's folder is where its
// .exe lies.
class Win32Runtime final : public Runtime {
public:
    using SoundPlayer = std::function<void(const std::string& path, unsigned flags)>;

    explicit Win32Runtime(SoundPlayer player);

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

    // Offered each message a yield takes before it is dispatched (a MSG*);
    // true when the filter used it up (the windows' keyboard interface).
    void setMessageFilter(std::function<bool(void* msg)> filter) { m_filter = std::move(filter); }
    bool filterMessage(void* msg) const { return m_filter && m_filter(msg); }

    // The window message boxes belong to (a HWND), once there is one.
    void setOwner(void* window) { m_owner = window; }
    // Whether a WM_QUIT came by during a yield; the loop that owns the
    // program then ends.
    bool quitSeen() const { return m_quitSeen; }

    // The title message boxes show when they have no caption of their own.
    static constexpr const char* kApplicationTitle = "Veltrax";

private:
    SoundPlayer m_player;
    std::function<bool(void* msg)> m_filter;
    void* m_owner = nullptr;
    bool m_quitSeen = false;
    bool m_boxesEnded = false;
};

// The arguments of a command line, without the program's path (the first
// word, or the quoted text at its start) and the blanks after it.
std::string argumentsOf(const std::string& commandLine);

// Whether a text is a web address that may be handed to the browser.
bool isWebAddress(const std::string& address);

// Asks the shell to open a web page, on a thread of its own so that the
// caller never waits for the browser to start.
void openWithShell(const std::string& address);

}  // namespace veltrax::platform::win32
