// veltrax: closes unwanted pop-up windows of the browser.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/default_sources.h"
#include "app/veltrax_app.h"
#include "platform/canberra/canberra_sound.h"
#include "platform/posix/single_instance.h"
#include "platform/qt/qt_runtime.h"
#include "platform/qt/qt_socket_watch.h"
#include "platform/sources/reporting_source.h"
#include "platform/sources/window_source.h"
#include "platform/x11/display_check.h"
#include "platform/x11/xinput_keyboard.h"
#include "platform/xdg/xdg_paths.h"
#include "shell/command_line.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int number) {
    // Only async-signal-safe work here; the event loop does the rest.
    const auto byte = static_cast<char>(number);
    (void)!write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program as Exit does; SIGUSR1 is a second start
// asking this copy to come forward. Set up before anything else, so that a
// signal at any moment of the start is handled, not fatal.
bool catchSignals() {
    if (pipe(g_signalPipe) != 0) {
        return false;
    }
    for (const int fd : g_signalPipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGUSR1}) {
        sigaction(number, &action, nullptr);
    }
    return true;
}

// Why there is no desktop session to open windows on, or "" when there is one.
std::string missingDesktop() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (set("QT_QPA_PLATFORM") || set("WAYLAND_DISPLAY")) {
        return {};
    }
    if (!set("DISPLAY")) {
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    const std::string display = std::getenv("DISPLAY");
    if (!veltrax::platform::x11::canOpenDisplay(display)) {
        return "the display " + display + " cannot be reached";
    }
    return {};
}

// --help and --version are answered before anything starts.
bool answeredAtOnce(const std::vector<std::string>& arguments) {
    switch (veltrax::infoRequest(arguments)) {
        case veltrax::InfoRequest::Help:
            std::fputs(veltrax::helpText().c_str(), stdout);
            return true;
        case veltrax::InfoRequest::Version:
            std::fputs(veltrax::versionText("veltrax").c_str(), stdout);
            return true;
        case veltrax::InfoRequest::None:
            break;
    }
    return false;
}

// The caught signals, delivered by the event loop: SIGUSR1 brings the window
// forward, the others end the program as Exit does.
std::unique_ptr<QSocketNotifier> deliverSignals(veltrax::ProgramHost& app) {
    auto notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app] {
        char byte = 0;
        if (read(g_signalPipe[0], &byte, 1) != 1) {
            return;
        }
        if (byte == SIGUSR1) {
            app.bringForward();
        } else {
            app.exit();
        }
    });
    return notifier;
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredAtOnce({argv + 1, argv + argc})) {
        return 0;
    }
    const bool signalsCaught = catchSignals();
    if (const auto why = missingDesktop(); !why.empty()) {
        std::fputs(veltrax::noDesktopText(why).c_str(), stderr);
        return 2;
    }

    // Without a home of the user's own, the only places left are shared ones.
    if (const auto folders = veltrax::platform::xdg::userFolders(); !folders) {
        std::fprintf(stderr, "veltrax: %s\n", folders.failure().description.c_str());
        return 2;
    }
    // One copy per profile: its settings and whitelist are written by one program only.
    veltrax::platform::posix::PosixSingleInstance instance(veltrax::platform::xdg::configFolder() +
                                                           "/veltrax.lock");
    if (instance.claim() == veltrax::platform::InstanceClaim::AlreadyRunning) {
        std::fputs(veltrax::alreadyRunningText().c_str(), stdout);
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName("Veltrax");
    QApplication::setQuitOnLastWindowClosed(false);

    const char* choice = std::getenv("VELTRAX_BROWSER");
    // The browsers' sockets are read when they have something, never waited on.
    veltrax::platform::SocketWatches<veltrax::platform::qt::QtSocketWatch> browserSockets;
    auto browser = veltrax::platform::windowSource(
        choice != nullptr ? choice : "", browserSockets.maker(), veltrax::app::defaultSources(),
        veltrax::app::namedSources());
    if (!browser) {
        std::fprintf(stderr, "veltrax: %s\n", browser.failure().description.c_str());
        return 2;
    }

    auto reporting = std::make_unique<veltrax::platform::ReportingBrowserShell>(
        std::move(*browser), [](const std::string& address) {
            std::printf("Veltrax: closed pop-up %s\n", address.c_str());
            std::fflush(stdout);
        });

    veltrax::platform::canberra::CanberraSound sound;
    veltrax::platform::qt::QtRuntime runtime(
        [&sound](const std::string& path) { sound.play(path); });
    // Without an X display (Wayland alone) the install fails, the log says
    // so, and the program runs on without the hot key.
    veltrax::platform::x11::XInputKeyboardHook keyboard;
    veltrax::app::VeltraxApp app(std::move(reporting), keyboard, veltrax::app::defaultLocations(),
                                 runtime);

    const std::unique_ptr<QSocketNotifier> signalNotifier =
        signalsCaught ? deliverSignals(app) : nullptr;
    // The end of the desktop session unloads the window as Exit does.
    QObject::connect(&application, &QGuiApplication::commitDataRequest,
                     [&](QSessionManager&) { app.exit(); });

    app.exec();
    return 0;
}
