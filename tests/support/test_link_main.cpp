// veltrax-test-link: lets the desktop tests act as the user beside Veltrax on
// veltrax-browser's private link, which serves one client at a time.
//
//   veltrax-test-link relay UPSTREAM FOLDER   serves FOLDER/browser.sock (Veltrax) and
//                                             FOLDER/user.sock (the test) until SIGTERM
//   veltrax-test-link open USER_SOCKET URL    opens a tab at URL
//   veltrax-test-link list USER_SOCKET        prints the address of every open page
//   veltrax-test-link popup USER_SOCKET TAB_URL POPUP_URL
//                                             the page at TAB_URL opens POPUP_URL as a pop-up
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/cdp/unix_socket_transport.h"
#include "support/devtools_user.h"
#include "support/link_relay.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "relay" && argc == 4) {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGINT);
        sigprocmask(SIG_BLOCK, &stop, nullptr);
        veltrax::test::LinkRelay relay(argv[2], argv[3], "browser.sock");
        if (!relay.connected()) {
            std::fprintf(stderr, "veltrax-test-link: cannot reach %s\n", argv[2]);
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop, &received);
        return 0;
    }
    if ((command == "open" && argc == 4) || (command == "list" && argc == 3) ||
        (command == "popup" && argc == 5)) {
        veltrax::test::DevToolsUser user;
        if (!user.connect(veltrax::platform::cdp::unixSocketFactory(argv[2]))) {
            std::fprintf(stderr, "veltrax-test-link: cannot reach %s\n", argv[2]);
            return 1;
        }
        if (command == "open") {
            return user.openTab(argv[3]).empty() ? 1 : 0;
        }
        if (command == "popup") {
            for (const auto& page : user.pages()) {
                if (page.value("url", "") == argv[3]) {
                    const auto session = user.attach(page.value("targetId", ""));
                    const veltrax::test::Json script = {
                        {"expression", "window.open(" + veltrax::test::Json(argv[4]).dump() +
                                           ", '_blank', 'width=300,height=200'); 1"}};
                    return user.call("Runtime.evaluate", script, session).is_null() ? 1 : 0;
                }
            }
            std::fprintf(stderr, "veltrax-test-link: no page at %s\n", argv[3]);
            return 1;
        }
        for (const auto& url : user.pageUrls()) {
            std::printf("%s\n", url.c_str());
        }
        return 0;
    }
    std::fprintf(
        stderr, "usage: veltrax-test-link relay UPSTREAM FOLDER | open SOCKET URL | list SOCKET\n");
    return 2;
}
