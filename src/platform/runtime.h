#pragma once

// What the windowing runtime offers every part of the program.
// Operations may throw platform::Error.

#include <cstdint>
#include <string>

namespace veltrax::platform {

struct LocalTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Information, Exclamation, Critical };
enum class MessageAnswer { Ok, Yes, No };

struct MessageBoxRequest {
    std::string text;
    std::string caption;  // empty: the application's title
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
};

// Sound flags as the program passes them: play in the background, no default sound.
inline constexpr unsigned kSoundAsync = 1;
inline constexpr unsigned kSoundNoDefault = 2;

class Runtime {
public:
    virtual ~Runtime() = default;

    // Runs every pending window event, timer tick and paint, then returns.
    // Any handler of the program may run inside it.
    virtual void yield() = 0;
    // The folder holding the program, without a trailing separator.
    virtual std::string programFolder() = 0;
    virtual LocalTime now() = 0;
    // Modal: returns when the user has answered.
    virtual MessageAnswer messageBox(const MessageBoxRequest& request) = 0;
    // Closes every open message box, each answering as if dismissed (Ok, or
    // No), and answers every later one that way at once without showing it.
    // The program calls it when it exits, so that no box keeps it alive.
    virtual void endMessageBoxes() = 0;
    // Returns at once; plays nothing when the file is missing.
    virtual void playSound(const std::string& path, unsigned flags) = 0;
    // The arguments the program was started with, without its own path.
    virtual std::string commandLine() = 0;
    // A clock that only goes forward, for waits.
    virtual std::int64_t monotonicMs() = 0;
    // Sleeps without running events.
    virtual void sleepMs(int milliseconds) = 0;
    // Hands a web address to the user's browser; no result.
    virtual void openWebPage(const std::string& address) = 0;
};

// Joins a folder and a file name with the platform's separator.
inline std::string joinPath(const std::string& folder, const std::string& name) {
#ifdef _WIN32
    return folder + "\\" + name;
#else
    return folder + "/" + name;
#endif
}

}  // namespace veltrax::platform
