// veltrax-bridge.exe: the native-messaging host of Veltrax's browser
// extension on Windows. The browser starts it for the extension and talks to
// it over its standard input and output (binary: no CR LF translation); it
// relays to the running veltrax.exe over a named pipe only this account can
// open, and keeps the extension connected and quiet while Veltrax is not
// running.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/system_error.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_overlapped_pipe.h"
#include "platform/win32/win32_private_pipe.h"
#include "tools/bridge/bridge_program.h"
#include "tools/bridge/bridge_relay.h"

namespace {

using namespace veltrax;
using Clock = std::chrono::steady_clock;

constexpr auto kRetry = std::chrono::milliseconds(500);
constexpr DWORD kChunk = 64 * 1024;
// What the reader holds from the browser before it waits for the relay.
constexpr std::size_t kInboxLimit = std::size_t{1024} * 1024;

using bridge::say;

std::vector<std::string> commandLine() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; words != nullptr && i < count; ++i) {
        arguments.push_back(platform::win32::narrow(words[i]));
    }
    LocalFree(static_cast<void*>(words));
    return arguments;
}

// What the browser wrote, read on a thread of its own: a pipe from the
// browser cannot be waited on with the pipe to Veltrax.
class Inbox {
public:
    Inbox() : m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    HANDLE ready() const { return m_ready; }

    void start(HANDLE input) {
        // Blocked in a read until the process ends: nothing waits for it.
        std::thread([this, input] { readAll(input); }).detach();
    }
    // What arrived; `ended` once the browser closed its end.
    std::string take(bool& ended) {
        const std::lock_guard lock(m_mutex);
        std::string bytes;
        bytes.swap(m_bytes);
        ended = m_ended;
        if (!m_ended) {
            ResetEvent(m_ready);
        }
        m_room.notify_one();
        return bytes;
    }

private:
    void readAll(HANDLE input) {
        std::vector<char> buffer(kChunk);
        for (;;) {
            DWORD got = 0;
            const bool read = ReadFile(input, buffer.data(), kChunk, &got, nullptr) != 0;
            std::unique_lock lock(m_mutex);
            if (!read || got == 0) {
                m_ended = true;
                SetEvent(m_ready);
                return;
            }
            m_bytes.append(buffer.data(), got);
            SetEvent(m_ready);
            m_room.wait(lock, [this] { return m_bytes.size() < kInboxLimit; });
        }
    }

    HANDLE m_ready;
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::string m_bytes;
    bool m_ended = false;
};

bool writeAll(HANDLE output, std::string& bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes.erase(0, written);
    }
    return true;
}

// One bridge's loop: the browser on standard input and output, Veltrax on
// its named pipe when it runs.
class BridgeLoop {
public:
    BridgeLoop(const std::string& origin, HANDLE input, HANDLE output)
        : m_output(output), m_name(platform::win32::chosenBridgePipe()), m_relay(origin) {
        m_inbox.start(input);
    }

    int run() {
        for (;;) {
            linkUp();
            if (!writeAll(m_output, m_relay.toBrowser())) {
                return 0;  // the browser is gone
            }
            if (m_link && !m_link->write(m_relay.toVeltrax())) {
                dropVeltrax();
            }
            if (!waitForEvents()) {
                return 1;
            }
            if (auto ended = browserSide()) {
                return *ended;
            }
            veltraxSide();
        }
    }

private:
    // Links up with Veltrax when it is time to try again.
    void linkUp() {
        if (m_link || Clock::now() < m_nextAttempt) {
            return;
        }
        m_nextAttempt = Clock::now() + kRetry;
        if (auto linked = platform::win32::connectPrivatePipe(m_name)) {
            m_link = std::make_unique<platform::win32::OverlappedPipe>(*linked);
            m_relay.veltraxUp();
            m_lastRefusal.clear();
        } else if (linked.failure().number != platform::win32::kPipeNobodyThere &&
                   linked.failure().description != m_lastRefusal) {
            // Said once, not at every attempt.
            m_lastRefusal = linked.failure().description;
            say(m_lastRefusal);
        }
    }

    bool waitForEvents() {
        std::vector<HANDLE> waits;
        if (m_relay.takesFromBrowser()) {
            waits.push_back(m_inbox.ready());
        }
        DWORD timeout = INFINITE;
        if (m_link) {
            waits.push_back(m_link->readEvent());
            if (m_link->writing()) {
                waits.push_back(m_link->writeEvent());
            }
        } else {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_nextAttempt - Clock::now());
            timeout = static_cast<DWORD>(std::max<std::int64_t>(0, wait.count()));
        }
        if (waits.empty()) {
            Sleep(timeout == INFINITE ? 10 : timeout);
        } else if (WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                                          timeout) == WAIT_FAILED) {
            say("cannot wait: " + platform::win32::errorDescription(GetLastError()));
            return false;
        }
        return true;
    }

    // The browser's side; the bridge's exit status once the browser is gone
    // or broke the protocol.
    std::optional<int> browserSide() {
        if (!m_relay.takesFromBrowser() ||
            WaitForSingleObject(m_inbox.ready(), 0) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        bool ended = false;
        const std::string bytes = m_inbox.take(ended);
        if (!bytes.empty()) {
            if (auto taken = m_relay.fromBrowser(bytes); !taken) {
                say(taken.failure().description);
                return 1;
            }
        }
        if (ended) {
            // The browser closed the port; what Veltrax still has to hear of
            // it ends with the link.
            return 0;
        }
        return std::nullopt;
    }

    void veltraxSide() {
        if (!m_link || !m_relay.takesFromVeltrax()) {
            return;
        }
        std::string bytes;
        switch (m_link->read(bytes)) {
            case platform::win32::OverlappedPipe::Got::End:
                dropVeltrax();
                break;
            case platform::win32::OverlappedPipe::Got::Nothing:
                break;
            case platform::win32::OverlappedPipe::Got::Data:
                if (auto taken = m_relay.fromVeltrax(bytes); !taken) {
                    say(taken.failure().description);
                    dropVeltrax();
                }
        }
    }

    void dropVeltrax() {
        m_link.reset();
        m_relay.veltraxDown();
        m_nextAttempt = Clock::now() + kRetry;
    }

    HANDLE m_output;
    std::wstring m_name;
    bridge::BridgeRelay m_relay;
    Inbox m_inbox;
    // The pipe to veltrax.exe while there is one.
    std::unique_ptr<platform::win32::OverlappedPipe> m_link;
    Clock::time_point m_nextAttempt = Clock::now();
    std::string m_lastRefusal;
};

int relay(const std::string& origin) {
    // The framing's lengths are binary: a 0x0A, 0x0D or 0x1A among them is
    // no line end and no end of file.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE || output == nullptr ||
        output == INVALID_HANDLE_VALUE) {
        say("cannot use the browser's pipes");
        return 1;
    }
    return BridgeLoop(origin, input, output).run();
}

// Where each browser looks for a native-messaging host of this user's, and
// which of the manifests beside the bridge it takes.
struct HostKey {
    const char* browser;
    const wchar_t* key;
    const wchar_t* manifest;
};
constexpr HostKey kHostKeys[] = {
    {"Google Chrome", L"Software\\Google\\Chrome\\NativeMessagingHosts\\veltrax_bridge",
     L"veltrax_bridge-chromium.json"},
    {"Microsoft Edge", L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\veltrax_bridge",
     L"veltrax_bridge-chromium.json"},
    {"Chromium", L"Software\\Chromium\\NativeMessagingHosts\\veltrax_bridge",
     L"veltrax_bridge-chromium.json"},
    {"Firefox", L"Software\\Mozilla\\NativeMessagingHosts\\veltrax_bridge",
     L"veltrax_bridge-firefox.json"},
};

std::wstring ownFolder() {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return {};
    }
    std::wstring self(path.data(), length);
    return self.substr(0, self.find_last_of(L'\\'));
}

// A key's default value, empty when there is none.
std::wstring defaultValue(const wchar_t* key) {
    wchar_t value[4096];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return value;
}

// Tells this user's browsers where this bridge is (the manifests beside it),
// or forgets it again: what the setup program does, for a copy from the zip.
int registerForUser(bool install) {
    const std::wstring folder = ownFolder();
    if (folder.empty()) {
        say("cannot tell where this program is");
        return 1;
    }
    int status = 0;
    for (const auto& host : kHostKeys) {
        const std::wstring manifest = folder + L"\\" + host.manifest;
        if (!install) {
            // Only an entry that names this copy: another copy's is its own.
            if (defaultValue(host.key) == manifest &&
                RegDeleteKeyW(HKEY_CURRENT_USER, host.key) == ERROR_SUCCESS) {
                std::printf("%s: removed\n", host.browser);
            }
            continue;
        }
        if (GetFileAttributesW(manifest.c_str()) == INVALID_FILE_ATTRIBUTES) {
            say(platform::win32::narrow(manifest) + " is missing");
            status = 1;
            continue;
        }
        const auto bytes = static_cast<DWORD>((manifest.size() + 1) * sizeof(wchar_t));
        const LSTATUS written =
            RegSetKeyValueW(HKEY_CURRENT_USER, host.key, nullptr, REG_SZ, manifest.c_str(), bytes);
        if (written != ERROR_SUCCESS) {
            say(std::string("cannot tell ") + host.browser + ": " +
                platform::win32::errorDescription(static_cast<DWORD>(written)));
            status = 1;
            continue;
        }
        std::printf("%s: %s\n", host.browser, platform::win32::narrow(manifest).c_str());
    }
    if (install) {
        std::printf(
            "Add Veltrax's extension to each browser too (see README.txt): Edge and Chrome:\n"
            "  Developer mode, Load unpacked, the folder \"extension\" beside this program;\n"
            "  Firefox: about:debugging, Load Temporary Add-on, extension\\manifest.json.\n");
    }
    return status;
}

const char* kHelp =
    "Usage: veltrax-bridge.exe [--install-for-user | --uninstall-for-user]\n"
    "\n"
    "The link between Veltrax's browser extension and the running Veltrax.\n"
    "Browsers start it by themselves; Veltrax's setup registers it with them.\n"
    "Run it by hand only to do what the setup does for a copy from the zip:\n"
    "  --install-for-user    tells Chrome, Edge, Chromium and Firefox, for you\n"
    "                        alone, where this bridge is\n"
    "  --uninstall-for-user  takes that back\n"
    "  --host-manifest chromium|firefox PATH\n"
    "                        prints the file that names a bridge at PATH\n";

}  // namespace

int main() {
    return bridge::runBridge(
        commandLine(), kHelp,
        [](const std::vector<std::string>& own) -> std::optional<int> {
            if (own[0] == "--install-for-user" || own[0] == "--uninstall-for-user") {
                return registerForUser(own[0] == "--install-for-user");
            }
            return std::nullopt;
        },
        relay);
}
