// veltrax-demo-server: serves a page on 127.0.0.1 that opens pop-ups, for
// trying Veltrax out and for its desktop tests. Prints the page's address,
// then serves until it is stopped.
//
//   veltrax-demo-server [PORT] [--log]
//
// With --log, every address asked for is printed as it comes.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "tools/page_server.h"

namespace {

// Opens /popup.html?n=N every "every" milliseconds taken from the query (4000 by default), the
// first after 500 ms; every=0 leaves only the button.
constexpr const char* kDemo = R"html(<!doctype html>
<html><head><title>Veltrax demo</title>
<style>body{font-family:sans-serif;margin:2em;background:#eef2f8;color:#1c2a44}button{font-size:1.1em}</style>
</head><body>
<h1>Veltrax demo</h1>
<p>This page opens a pop-up every few seconds. Veltrax closes each one and lists it.</p>
<p><button onclick="openPopup()">Open a pop-up now</button></p>
<p id="count">Pop-ups opened: 0</p>
<script>
var opened = 0;
function openPopup() {
  opened++;
  window.open('/popup.html?n=' + opened, '_blank', 'width=320,height=240');
  document.getElementById('count').textContent = 'Pop-ups opened: ' + opened;
}
var every = Number(new URLSearchParams(location.search).get('every') || 4000);
if (every > 0) { setInterval(openPopup, every); setTimeout(openPopup, 500); }
</script>
</body></html>
)html";

constexpr const char* kPopup = R"html(<!doctype html>
<html><head><title>An unwanted pop-up</title></head>
<body style="background:#ffd84a;font-family:sans-serif"><h2>Buy now!</h2><p>An unwanted pop-up.</p></body></html>
)html";

// Opens the address in the "to" query parameter, or /popup.html when there is none.
constexpr const char* kOpener = R"html(<!doctype html>
<html><head><title>Opener</title></head><body>Opener
<script>var p = new URLSearchParams(location.search);
window.open(p.get('to') || '/popup.html', '_blank', 'width=300,height=200');</script></body></html>
)html";

}  // namespace

int main(int argc, char** argv) try {
    unsigned short port = 0;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0) {
            log = true;
        } else {
            // Any word other than --log is read as the port, and the last one wins; atoi gives 0
            // for a word that is not a number.
            port = static_cast<unsigned short>(std::atoi(argv[i]));
        }
    }
    veltrax::test::PageServer server(port);
    if (log) {
        server.onRequest([](const std::string& target) {
            std::printf("asked for %s\n", target.c_str());
            std::fflush(stdout);
        });
    }
    server.add("/", "text/html", kDemo);
    server.add("/popup.html", "text/html", kPopup);
    server.add("/opener.html", "text/html", kOpener);
    server.add("/tab.html", "text/html", "<!doctype html><title>Tab</title><p>An ordinary tab.");
    // The address is flushed at once, since stdout into a pipe is block-buffered and a reader
    // waiting for this line would wait otherwise.
    std::printf("%s\n", server.url("/").c_str());
    std::fflush(stdout);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocking SIGTERM and SIGINT keeps them pending for sigwait instead of letting their default
    // action end the process, so main returns 0 normally.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int received = 0;
    sigwait(&stop, &received);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "veltrax-demo-server: %s\n", error.what());
    return 1;
}
