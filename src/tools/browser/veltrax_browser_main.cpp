// veltrax-browser: starts the user's Chromium-family browser with Veltrax's
// own profile and offers its DevTools to Veltrax on a private socket, never
// on a TCP port (which every local account could reach). Other arguments go
// to the browser unchanged. It ends when the browser ends, and stops the
// browser on SIGTERM or SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/private_files.h"
#include "platform/xdg/xdg_paths.h"
#include "tools/browser/browser_finder.h"
#include "tools/browser/devtools_proxy.h"
#include "tools/browser/launch_rules.h"

namespace {

int g_stop[2] = {-1, -1};

void onStop(int) {
    const char byte = 1;
    (void)!::write(g_stop[1], &byte, 1);
}

int fail(const std::string& sentence, int status = 2) {
    std::fprintf(stderr, "veltrax-browser: %s\n", sentence.c_str());
    return status;
}

// The browser's profile and the folder of its socket, each made for this
// user alone (parents included), or refused with the reason: one that
// someone else owns or may enter, a link, one below a folder others may
// change, no home to put them in, a socket path too long for a socket.
bool privateFolders(std::string& profile, std::string& socketPath, std::string& why) {
    const auto socket = veltrax::platform::xdg::browserSocket();
    if (!socket) {
        why = socket.failure().description;
        return false;
    }
    socketPath = *socket;
    const char* home = std::getenv("VELTRAX_HOME");
    profile = home != nullptr && *home == '/' ? std::string(home) + "/browser"
                                              : veltrax::platform::xdg::dataFolder() + "/browser";
    using veltrax::platform::posix::FolderLink;
    for (const auto& folder : {profile, socketPath.substr(0, socketPath.rfind('/'))}) {
        if (const auto made =
                veltrax::platform::posix::makePrivateFolder(folder, FolderLink::Refuse);
            !made) {
            why = "cannot use " + folder + ": " + made.failure().description;
            return false;
        }
    }
    return true;
}

// The private socket, listening; or why not, with the exit status to end
// with (1: another veltrax-browser offers its browser there).
struct Offer {
    int server = -1;
    int status = 2;
    std::string why;
};

Offer offerSocket(const std::string& socketPath) {
    const auto tooLong = [&] {
        return Offer{
            -1, 2, "the socket path " + socketPath + " is too long; set XDG_RUNTIME_DIR shorter."};
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        return tooLong();
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool taken =
        ::connect(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(listener);
    if (taken) {
        return {-1, 1, "another veltrax-browser is already running (" + socketPath + ")."};
    }
    // The socket is made under a name of its own and takes its real name only
    // once it listens: whoever sees the socket can connect to it at once.
    const std::string madePath = socketPath + ".new-" + std::to_string(::getpid());
    sockaddr_un made = address;
    if (madePath.size() >= sizeof made.sun_path) {
        return tooLong();
    }
    std::memcpy(made.sun_path, madePath.c_str(), madePath.size() + 1);
    ::unlink(madePath.c_str());
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t mask = ::umask(077);
    const bool bound = ::bind(server, reinterpret_cast<sockaddr*>(&made), sizeof made) == 0;
    ::umask(mask);
    if (!bound || ::chmod(madePath.c_str(), 0600) != 0 || ::listen(server, 4) != 0 ||
        ::rename(madePath.c_str(), socketPath.c_str()) != 0) {
        const std::string error = std::strerror(errno);
        ::unlink(madePath.c_str());
        return {-1, 2, "cannot offer the browser at " + socketPath + ": " + error};
    }
    return {server, 0, {}};
}

// In the forked child: the browser, reading the pipe `in` as fd 3 and
// writing `out` as fd 4.
[[noreturn]] void runBrowser(const std::string& path, std::vector<std::string> arguments, int in,
                             int out) {
    // dup2 clears close-on-exec on the copies, and only on them.
    if (::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) {
        ::_exit(127);
    }
    std::vector<char*> args;
    args.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    ::execv(path.c_str(), args.data());
    std::fprintf(stderr, "veltrax-browser: cannot start %s: %s\n", path.c_str(),
                 std::strerror(errno));
    ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> extra(argv + 1, argv + argc);
    if (const auto refusal = veltrax::browser::refuseArguments(extra, ::geteuid() == 0);
        !refusal.empty()) {
        return fail(refusal);
    }
    const veltrax::browser::Getenv env = [](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value != nullptr && *value != '\0' ? std::optional<std::string>(value)
                                                  : std::nullopt;
    };
    const auto found = veltrax::browser::findBrowser(env);
    if (found.path.empty()) {
        return fail(found.error);
    }
    if (const auto refusal = veltrax::browser::refuseLauncher(found.path, env); !refusal.empty()) {
        return fail(refusal);
    }

    std::string profile;
    std::string socketPath;
    if (std::string why; !privateFolders(profile, socketPath, why)) {
        return fail(why);
    }
    // An older veltrax-browser wrote its DevTools port here; there is none now.
    ::unlink((profile + "/DevToolsActivePort").c_str());

    const Offer offer = offerSocket(socketPath);
    if (offer.server < 0) {
        return fail(offer.why, offer.status);
    }
    const int server = offer.server;

    int toBrowser[2];    // the browser reads fd 3
    int fromBrowser[2];  // the browser writes fd 4
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0 ||
        ::pipe2(g_stop, O_CLOEXEC) != 0) {
        return fail(std::string("cannot make a pipe: ") + std::strerror(errno), 1);
    }
    // Without extensions: the system's copy of Veltrax's own would report
    // this browser a second time, and Veltrax watches it over this link.
    std::vector<std::string> arguments = {found.path, "--user-data-dir=" + profile,
                                          "--remote-debugging-pipe", "--no-first-run",
                                          "--disable-extensions"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());

    const pid_t browser = ::fork();
    if (browser == 0) {
        runBrowser(found.path, arguments, toBrowser[0], fromBrowser[1]);
    }
    if (browser < 0) {
        return fail(std::string("cannot start the browser: ") + std::strerror(errno), 1);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);

    struct sigaction stop {};
    stop.sa_handler = onStop;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    veltrax::browser::DevToolsProxy proxy(server, toBrowser[1], fromBrowser[0], ::geteuid());
    const int status = proxy.run(g_stop[0], browser);
    ::unlink(socketPath.c_str());
    return status;
}
