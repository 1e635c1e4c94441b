// veltrax: closes unwanted pop-up windows of the browser.
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/veltrax_app.h"
#include "app/window_source.h"
#include "platform/canberra/canberra_sound.h"
#include "platform/qt/qt_socket_watch.h"
#include "platform/x11/xinput_keyboard.h"
#include "platform/xdg/xdg_paths.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    (void)!write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Veltrax");
    QApplication::setQuitOnLastWindowClosed(false);

    const char* choice = std::getenv("VELTRAX_BROWSER");
    // The browser's socket is read when it has something, never waited on.
    veltrax::platform::qt::QtSocketWatch browserSocket;
    auto browser = veltrax::app::windowSource(choice != nullptr ? choice : "", &browserSocket);
    if (!browser) {
        std::fprintf(stderr, "veltrax: %s\n", browser.failure().description.c_str());
        return 2;
    }
    auto reporting = std::make_unique<veltrax::app::ReportingBrowserShell>(
        std::move(*browser), [](const std::string& address) {
            std::printf("Veltrax: closed pop-up %s\n", address.c_str());
            std::fflush(stdout);
        });

    veltrax::platform::canberra::CanberraSound sound;
    veltrax::platform::qt::QtRuntime runtime(
        [&sound](const std::string& path) { sound.play(path); });
    // Without an X display (Wayland alone, no display) the install fails, the
    // log says so, and the program runs on without the hot key.
    veltrax::platform::x11::XInputKeyboardHook keyboard;
    veltrax::app::VeltraxApp app(std::move(reporting), keyboard, veltrax::app::defaultLocations(),
                                 runtime);

    // SIGTERM, SIGINT and the end of the desktop session unload the window as Exit does.
    if (pipe(g_signalPipe) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte = 0;
        (void)!read(g_signalPipe[0], &byte, 1);
        app.exit();
        // A modal box or the About window must not keep a stopped program alive.
        QCoreApplication::quit();
    });
    QObject::connect(&application, &QGuiApplication::commitDataRequest,
                     [&](QSessionManager&) { app.exit(); });

    app.start();
    if (!app.unloaded()) {
        QApplication::exec();
    }
    app.exit();
    app.terminate();
    return 0;
}
