// The cost of a long message on veltrax-browser's link, which arrives in many
// reads: through the relay (a client's call to a fake browser on a pipe) and
// through Veltrax's side of the socket (a browser message to Veltrax).
//
//   build/bench/veltrax_relay_bench
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/cdp/unix_socket_transport.h"
#include "support/temp_folder.h"
#include "tools/browser/devtools_proxy.h"

namespace {

using namespace veltrax;

std::string longCall(std::size_t size) {
    std::string text = R"({"id":1,"method":"Runtime.evaluate","params":{"expression":")";
    text.append(size - text.size() - 3, 'x');
    text += "\"}}";
    text.push_back('\0');
    return text;
}

int listenAt(const std::string& path, sockaddr_un& address) {
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    return fd;
}

void relayOneLongCall(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    const auto size = static_cast<std::size_t>(state.range(0));
    test::TempFolder folder;
    sockaddr_un address{};
    const int listener = listenAt(folder.file("browser.sock"), address);
    int toBrowser[2];
    int fromBrowser[2];
    (void)!::pipe2(toBrowser, O_CLOEXEC | O_NONBLOCK);
    (void)!::pipe2(fromBrowser, O_CLOEXEC | O_NONBLOCK);
    browser::ProxyLimits limits;
    limits.maxMessage = size;
    browser::DevToolsProxy proxy(listener, toBrowser[1], fromBrowser[0], ::geteuid(), limits);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    proxy.turn(0);
    const std::string call = longCall(size);
    char sink[65536];
    for (auto _ : state) {
        std::size_t sent = 0;
        std::size_t arrived = 0;
        while (arrived < call.size() - 1000) {
            const ssize_t wrote = ::send(client, call.data() + sent, call.size() - sent, 0);
            sent += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
            proxy.turn(0);
            for (ssize_t got; (got = ::read(toBrowser[0], sink, sizeof sink)) > 0;) {
                arrived += static_cast<std::size_t>(got);
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    for (const int fd :
         {client, listener, toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]}) {
        ::close(fd);
    }
}
BENCHMARK(relayOneLongCall)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

void veltraxReadsOneLongMessage(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    test::TempFolder folder;
    sockaddr_un address{};
    const int listener = listenAt(folder.file("browser.sock"), address);
    platform::cdp::TransportLimits limits;
    limits.maxMessage = size;
    auto opened = platform::cdp::unixSocketFactory(folder.file("browser.sock"), limits)();
    if (!opened) {
        state.SkipWithError("cannot connect");
        return;
    }
    auto& transport = **opened;
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const std::string message = longCall(size);
    const platform::cdp::MessageSink count = [](std::string&& text) {
        benchmark::DoNotOptimize(text.size());
    };
    // A first message, so that the others are not taken for a refusal.
    (void)!::send(server, "{}", 3, MSG_NOSIGNAL);
    (void)transport.pump(0, count);
    for (auto _ : state) {
        std::size_t sent = 0;
        while (sent < message.size()) {
            // In pieces the size of one read, as a busy browser sends them.
            const std::size_t piece = std::min<std::size_t>(65536, message.size() - sent);
            const ssize_t wrote = ::send(server, message.data() + sent, piece, MSG_NOSIGNAL);
            sent += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
            if (!transport.pump(0, count)) {
                state.SkipWithError("the transport gave up");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    ::close(server);
    ::close(listener);
}
BENCHMARK(veltraxReadsOneLongMessage)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
