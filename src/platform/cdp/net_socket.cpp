#include "platform/cdp/net_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

#include <array>
#include <cstring>

namespace veltrax::platform::cdp {
namespace {

Failure netFailure(std::string description) {
    return {-1, std::move(description), "DevTools"};
}

#ifdef _WIN32
using Native = SOCKET;
int lastError() {
    return WSAGetLastError();
}
bool wouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}
bool inProgress(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
std::string errorText(int error) {
    return "socket error " + std::to_string(error);
}
bool ensureStarted() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
bool makeNonBlocking(Native s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
#else
using Native = int;
int lastError() {
    return errno;
}
bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}
bool inProgress(int error) {
    return error == EINPROGRESS;
}
std::string errorText(int error) {
    return std::strerror(error);
}
bool ensureStarted() {
    return true;
}
bool makeNonBlocking(Native s) {
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 &&
           fcntl(s, F_SETFD, FD_CLOEXEC) == 0;
}
#endif

Native native(NativeSocket socket) {
    return static_cast<Native>(socket);
}

// The address of a loopback host, without asking a resolver.
bool loopbackAddress(const std::string& host, sockaddr_storage& address, int& length) {
    std::string bare = host == "localhost" ? "127.0.0.1" : host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (inet_pton(AF_INET, bare.c_str(), &v4->sin_addr) == 1) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&v4->sin_addr);
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
        return bytes[0] == 127;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        static const std::array<unsigned char, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                0, 0, 0, 0, 0, 0, 0, 1};
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
        return std::memcmp(&v6->sin6_addr, kLoopback.data(), kLoopback.size()) == 0;
    }
    return false;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
    sockaddr_storage address{};
    int length = 0;
    return loopbackAddress(host, address, length);
}

Result<NativeSocket> startTcpConnect(const std::string& host, const std::string& port) {
    sockaddr_storage address{};
    int length = 0;
    if (!loopbackAddress(host, address, length)) {
        return netFailure("not a loopback address: " + host);
    }
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number <= 0 || number > 65535) {
        return netFailure("not a port number: " + port);
    }
    const auto portBytes = htons(static_cast<unsigned short>(number));
    if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = portBytes;
    } else {
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = portBytes;
    }
    if (!ensureStarted()) {
        return netFailure("the network layer did not start");
    }
    const Native s = ::socket(address.ss_family, SOCK_STREAM, 0);
#ifdef _WIN32
    if (s == INVALID_SOCKET) {
#else
    if (s < 0) {
#endif
        return netFailure("cannot make a socket: " + errorText(lastError()));
    }
    if (!makeNonBlocking(s)) {
        const int error = lastError();
        closeSocket(static_cast<NativeSocket>(s));
        return netFailure("cannot make a socket: " + errorText(error));
    }
    int on = 1;
    // Small messages either way: send each at once.
    (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = lastError();
        if (!inProgress(error)) {
            closeSocket(static_cast<NativeSocket>(s));
            return netFailure("cannot connect to " + host + ":" + port + ": " + errorText(error));
        }
    }
    return static_cast<NativeSocket>(s);
}

Result<void> finishTcpConnect(NativeSocket socket) {
    int error = 0;
#ifdef _WIN32
    int length = sizeof error;
#else
    socklen_t length = sizeof error;
#endif
    if (getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0) {
        return netFailure("cannot connect: " + errorText(lastError()));
    }
    if (error != 0) {
        return netFailure("cannot connect: " + errorText(error));
    }
    return {};
}

Result<std::size_t> receiveSome(NativeSocket socket, char* buffer, std::size_t size) {
#ifdef _WIN32
    const int got = ::recv(native(socket), buffer, static_cast<int>(size), 0);
#else
    const ssize_t got = ::recv(native(socket), buffer, size, 0);
#endif
    if (got > 0) {
        return static_cast<std::size_t>(got);
    }
    if (got == 0) {
        return netFailure("the browser closed the connection");
    }
    const int error = lastError();
    if (wouldBlock(error)) {
        return std::size_t{0};
    }
    return netFailure("connection to the browser lost: " + errorText(error));
}

Result<std::size_t> sendSome(NativeSocket socket, const char* data, std::size_t size) {
#ifdef _WIN32
    const int sent = ::send(native(socket), data, static_cast<int>(size), 0);
#else
    const ssize_t sent = ::send(native(socket), data, size, MSG_NOSIGNAL);
#endif
    if (sent >= 0) {
        return static_cast<std::size_t>(sent);
    }
    const int error = lastError();
    if (wouldBlock(error)) {
        return std::size_t{0};
    }
    return netFailure("cannot send to the browser: " + errorText(error));
}

Result<bool> socketWritableNow(NativeSocket socket) {
#ifdef _WIN32
    WSAPOLLFD entry{native(socket), POLLOUT, 0};
    const int ready = WSAPoll(&entry, 1, 0);
#else
    pollfd entry{native(socket), POLLOUT, 0};
    const int ready = ::poll(&entry, 1, 0);
#endif
    if (ready < 0) {
        return netFailure("cannot connect: " + errorText(lastError()));
    }
    if (ready == 0) {
        return false;
    }
    if (auto done = finishTcpConnect(socket); !done) {
        return done.failure();
    }
    return true;
}

void closeSocket(NativeSocket socket) {
    if (socket == kNoSocket) {
        return;
    }
#ifdef _WIN32
    ::closesocket(native(socket));
#else
    ::close(native(socket));
#endif
}

}  // namespace veltrax::platform::cdp
