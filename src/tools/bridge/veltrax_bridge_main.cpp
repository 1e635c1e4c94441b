// veltrax-bridge: the native-messaging host of Veltrax's browser extension.
// The browser starts it for the extension and talks to it over its standard
// input and output; it relays to the running Veltrax over a socket in the
// user's private runtime folder, and keeps the extension connected and quiet
// while Veltrax is not running.
//
//   veltrax-bridge --install-for-user     the host manifests for this user's browsers
//   veltrax-bridge --uninstall-for-user   removes them again
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/extension/private_socket.h"
#include "platform/extension/protocol.h"
#include "tools/bridge/bridge_program.h"
#include "tools/bridge/bridge_relay.h"
#include "tools/bridge/host_manifest.h"

namespace {

using namespace veltrax;
using Clock = std::chrono::steady_clock;

// The wait between connection attempts, and after a dropped link before the next one.
constexpr auto kRetry = std::chrono::seconds(1);

using bridge::say;

// An unset variable and an empty one both give "".
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Gets the running executable's absolute path through /proc. readlink does not terminate the text,
// so its returned length builds the string; a failure gives "".
std::string ownPath() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : "";
}

// Creates each ancestor in turn, starting after the leading slash and ignoring their errors.
// "/h/u/x" tries "/h", then "/h/u", then "/h/u/x" itself, and only that last mkdir decides the
// result; a folder that already exists counts as success.
bool makeFolders(const std::string& folder) {
    for (std::size_t at = folder.find('/', 1); at != std::string::npos;
         at = folder.find('/', at + 1)) {
        ::mkdir(folder.substr(0, at).c_str(), 0755);
    }
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

// A place that fails sets the status to 1, but the remaining places are still tried. Removal needs
// no own path and never changes the status.
int installForUser(bool install) {
    const std::string home = environment("HOME");
    if (home.empty()) {
        say("HOME is not set; cannot tell where your browsers look");
        return 1;
    }
    const std::string self = ownPath();
    if (install && self.empty()) {
        say("cannot tell where this program is");
        return 1;
    }
    int status = 0;
    for (const auto& place : bridge::userManifestPlaces(home, environment("XDG_CONFIG_HOME"))) {
        const std::string file = place.folder + "/" + bridge::manifestFileName();
        if (!install) {
            if (::unlink(file.c_str()) == 0) {
                std::printf("removed %s\n", file.c_str());
            }
            continue;
        }
        // Written beside the target and then renamed over it, so the manifest is replaced in one
        // step and is never seen half-written.
        const std::string temporary = file + ".new";
        std::ofstream out;
        // When the folder cannot be made the stream stays unopened, so the write fails and the
        // check below reports it.
        if (makeFolders(place.folder)) {
            out.open(temporary, std::ios::binary | std::ios::trunc);
        }
        out << bridge::hostManifest(place.kind, self);
        out.close();
        if (!out || std::rename(temporary.c_str(), file.c_str()) != 0) {
            ::unlink(temporary.c_str());
            say("cannot write " + file);
            status = 1;
            continue;
        }
        std::printf("%s: %s\n", place.browser.c_str(), file.c_str());
    }
    if (install) {
        std::printf(
            "Add Veltrax's extension to each browser too, if a package did not:\n"
            "  Chromium-family browsers: chrome://extensions, Developer mode, Load unpacked,\n"
            "    and choose the folder share/veltrax/extension of Veltrax's installation;\n"
            "  Firefox: about:debugging, This Firefox, Load Temporary Add-on, and choose\n"
            "    share/veltrax/veltrax.xpi (until Firefox ends; see the README for more).\n");
    }
    return status;
}

const char* kHelp =
    "Usage: veltrax-bridge [--install-for-user | --uninstall-for-user]\n"
    "\n"
    "The link between Veltrax's browser extension and the running Veltrax.\n"
    "Browsers start it by themselves; run it by hand only to write or remove\n"
    "the files that tell your own browsers where it is:\n"
    "  --install-for-user    for Chromium, Google Chrome, Microsoft Edge, Brave\n"
    "                        and Firefox, in your home folder\n"
    "  --uninstall-for-user  removes those files\n"
    "  --host-manifest chromium|firefox PATH\n"
    "                        prints the file for a bridge at PATH\n";

// The link to Veltrax and the watch on its folder.
struct Link {
    // Socket path from bridgeSocketPath; the part before its last slash is the folder that is
    // watched.
    std::string path;
    int socket = -1;
    // inotify descriptor, or -1 when inotify could not start, in which case only the timed retries
    // link up.
    int notify = -1;
    // Watch descriptor on the folder, or -1 while none is held.
    int watched = -1;
    Clock::time_point nextAttempt{};

    void close() {
        if (socket >= 0) {
            ::close(socket);
            socket = -1;
        }
    }
    // Hears at once when a socket appears in the folder, so that a Veltrax
    // that starts is linked without waiting for the next attempt.
    void watchFolder() {
        // Called on every linkUp attempt, so a watch that could not be added, or was dropped, is
        // tried again on a later attempt.
        if (notify < 0 || watched >= 0) {
            return;
        }
        const std::string folder = path.substr(0, path.rfind('/'));
        watched = inotify_add_watch(notify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
    }
    void drainNotify() {
        char events[4096];
        // The descriptor is non-blocking, so this loop empties the queue and stops at EAGAIN.
        // Which event came does not matter: any of them means try to connect now.
        while (::read(notify, events, sizeof events) > 0) {
        }
        // The folder may have gone with the watch: watch it again later.
        struct stat info {};
        const std::string folder = path.substr(0, path.rfind('/'));
        if (watched >= 0 && ::stat(folder.c_str(), &info) != 0) {
            inotify_rm_watch(notify, watched);
            watched = -1;
        }
    }
};

// Adds O_NONBLOCK while keeping the descriptor's other status flags.
bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writes what it can of `pending`; false when the other side is gone.
bool writeSome(int fd, std::string& pending) {
    while (!pending.empty()) {
        const ssize_t written = ::write(fd, pending.data(), pending.size());
        if (written < 0) {
            // EAGAIN or EINTR leaves the rest in pending for a later turn. Any other error,
            // including EPIPE from a closed reader, means the other side is gone.
            return errno == EAGAIN || errno == EINTR;
        }
        pending.erase(0, static_cast<std::size_t>(written));
    }
    return true;
}

enum class ReadResult { Data, Nothing, End };

// Does one read of up to 64 KiB, replacing `into`. It returns Nothing when no bytes are ready, and
// End on end of file or any other error.
ReadResult readSome(int fd, std::string& into) {
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.assign(buffer, static_cast<std::size_t>(got));
        return ReadResult::Data;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return ReadResult::Nothing;
    }
    return ReadResult::End;
}

// One bridge's loop: the browser on standard input and output, Veltrax on
// its private socket when it runs.
class BridgeLoop {
public:
    explicit BridgeLoop(const std::string& origin) : m_relay(origin) {
        m_link.path = platform::extension::bridgeSocketPath();
        // Non-blocking, so drainNotify stops once the queue is empty; on failure it is -1 and no
        // folder is ever watched.
        m_link.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Veltrax's benchmark times each hop of a message.
        if (environment("VELTRAX_BRIDGE_STAMPS") == "1") {
            // Wall-clock milliseconds since 1970, as the stamps are defined; steady_clock has no
            // fixed epoch.
            m_relay.stampWith([] {
                return std::chrono::duration<double, std::milli>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            });
        }
    }

    int run() {
        // linkUp runs first so that the poll set built next matches the link's current state. The
        // browser is served before Veltrax, and only browserSide's exit status ends the loop.
        for (;;) {
            linkUp();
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
        if (m_link.socket >= 0 || Clock::now() < m_link.nextAttempt) {
            return;
        }
        // Set before trying, so a failed attempt waits a full kRetry before the next one.
        m_link.nextAttempt = Clock::now() + kRetry;
        if (auto linked = platform::extension::connectPrivate(m_link.path)) {
            m_link.socket = *linked;
            m_relay.veltraxUp();
            // Cleared so that the same refusal is reported again after a later link is lost.
            m_lastRefusal.clear();
        } else if (linked.failure().number != platform::extension::kNobodyThere &&
                   linked.failure().description != m_lastRefusal) {
            // Said once, not at every attempt.
            m_lastRefusal = linked.failure().description;
            say(m_lastRefusal);
        }
        m_link.watchFolder();
    }

    bool waitForEvents() {
        // Rebuilt each turn with stdin at index 0, stdout at 1, and at 2 either the socket or the
        // inotify descriptor; the sides read revents by these fixed positions.
        m_fds.clear();
        m_fds.push_back(
            {STDIN_FILENO, static_cast<short>(m_relay.takesFromBrowser() ? POLLIN : 0), 0});
        m_fds.push_back(
            {STDOUT_FILENO, static_cast<short>(m_relay.toBrowser().empty() ? 0 : POLLOUT), 0});
        int timeout = -1;
        if (m_link.socket >= 0) {
            short events = m_relay.takesFromVeltrax() ? POLLIN : 0;
            if (!m_relay.toVeltrax().empty()) {
                events |= POLLOUT;
            }
            m_fds.push_back({m_link.socket, events, 0});
        } else {
            if (m_link.notify >= 0) {
                m_fds.push_back({m_link.notify, POLLIN, 0});
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                m_link.nextAttempt - Clock::now());
            // Waits only until the next attempt, clamped at 0 once it is due: with nextAttempt 300
            // ms away the timeout is 300.
            timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
        }
        // Each revents starts at 0, so after an interrupted poll the sides find nothing to do and
        // the loop simply turns again.
        if (::poll(m_fds.data(), m_fds.size(), timeout) < 0 && errno != EINTR) {
            say(std::string("poll: ") + std::strerror(errno));
            return false;
        }
        return true;
    }

    // The browser's side; the bridge's exit status once the browser is gone
    // or broke the protocol.
    std::optional<int> browserSide() {
        std::string bytes;
        // Hang-ups and errors also lead to a read, so any last bytes are relayed first and the
        // following end of file returns 0.
        if ((m_fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            switch (readSome(STDIN_FILENO, bytes)) {
                case ReadResult::End:
                    return 0;  // the browser closed the port
                case ReadResult::Nothing:
                    break;
                case ReadResult::Data:
                    if (auto taken = m_relay.fromBrowser(bytes); !taken) {
                        say(taken.failure().description);
                        return 1;
                    }
            }
        }
        // A hang-up or error on stdout, or a failed write, ends the bridge with status 0; bytes
        // are written only when poll reports stdout writable.
        if ((m_fds[1].revents & (POLLERR | POLLHUP)) != 0 ||
            ((m_fds[1].revents & POLLOUT) != 0 && !writeSome(STDOUT_FILENO, m_relay.toBrowser()))) {
            return 0;
        }
        return std::nullopt;
    }

    void veltraxSide() {
        // Fewer than three entries means neither the socket nor inotify was polled this turn.
        if (m_fds.size() < 3) {
            return;
        }
        if (m_link.socket < 0) {
            // While unlinked, index 2 is the inotify descriptor: a change in the folder makes the
            // next linkUp try at once instead of waiting out kRetry.
            if ((m_fds[2].revents & POLLIN) != 0) {
                m_link.drainNotify();
                m_link.nextAttempt = Clock::now();
            }
            return;
        }
        std::string bytes;
        if ((m_fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            switch (readSome(m_link.socket, bytes)) {
                case ReadResult::End:
                    dropVeltrax();
                    return;
                case ReadResult::Nothing:
                    break;
                case ReadResult::Data:
                    if (auto taken = m_relay.fromVeltrax(bytes); !taken) {
                        say(taken.failure().description);
                        dropVeltrax();
                        return;
                    }
            }
        }
        // Runs every turn, whether or not POLLOUT was reported; with nothing pending it returns
        // true at once.
        if (!writeSome(m_link.socket, m_relay.toVeltrax())) {
            dropVeltrax();
        }
    }

    void dropVeltrax() {
        m_link.close();
        m_relay.veltraxDown();
        // The next attempt waits kRetry, unless the folder watch fires first.
        m_link.nextAttempt = Clock::now() + kRetry;
    }

    bridge::BridgeRelay m_relay;
    Link m_link;
    std::string m_lastRefusal;
    std::vector<pollfd> m_fds;
};

int relay(const std::string& origin) {
    // Ignored so that writing to a closed stdout or socket fails with EPIPE, which writeSome
    // reports as gone, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // readSome and writeSome rely on these pipes not blocking, so that one side never stalls the
    // loop.
    if (!setNonBlocking(STDIN_FILENO) || !setNonBlocking(STDOUT_FILENO)) {
        say("cannot use the browser's pipes");
        return 1;
    }
    return BridgeLoop(origin).run();
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments without the program's name. The lambda handles only the two install flags and
    // returns nullopt for anything else.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return bridge::runBridge(
        arguments, kHelp,
        [](const std::vector<std::string>& own) -> std::optional<int> {
            if (own[0] == "--install-for-user" || own[0] == "--uninstall-for-user") {
                return installForUser(own[0] == "--install-for-user");
            }
            return std::nullopt;
        },
        relay);
}
