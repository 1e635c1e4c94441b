/*
 * Speaks the DevTools protocol over a WebSocket to a browser on this machine, making each command
 * look synchronous. connect resolves only loopback addresses and handshakes, then leaves one read
 * pending that files each incoming message by its id. call writes one command and runs the
 * io_context until that id's answer arrives, the connection breaks or the deadline passes. The
 * first failure marks the client broken, and every later call fails with that reason until connect
 * runs again. discoverWebSocketUrl finds the WebSocket address through a separate HTTP request,
 * and parseWebSocketUrl splits such an address.
 */
#include "platform/cdp_legacy/cdp_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <map>
#include <optional>

namespace veltrax::platform::cdp_legacy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// All failures here carry code -1 and the source "DevTools".
Failure cdpFailure(std::string description) {
    return {-1, std::move(description), "DevTools"};
}

// Runs handlers until done() or the deadline; false on timeout.
template <class Done>
bool runUntil(asio::io_context& ioc, Clock::time_point deadline, Done done) {
    // done is tested before each handler runs, so an answer already filed returns without waiting.
    while (!done()) {
        if (ioc.stopped()) {
            // The context stops once it runs out of work; restart lets it run handlers again.
            ioc.restart();
        }
        // Nothing ran: the deadline passed, or nothing is left to wait for.
        if (ioc.run_one_until(deadline) == 0) {
            return done();
        }
    }
    return true;
}

// Resolves a loopback host to its endpoints, refusing anything else.
Result<tcp::resolver::results_type> resolveLoopback(asio::io_context& ioc, const std::string& host,
                                                    const std::string& port) {
    // The name is checked before resolving and each resolved address again after, so a name that
    // resolves to a non-loopback address is refused too.
    if (!isLoopbackHost(host)) {
        return cdpFailure("refusing to connect to a browser that is not on this machine: " + host);
    }
    tcp::resolver resolver(ioc);
    beast::error_code ec;
    auto results = resolver.resolve(host, port, ec);
    if (ec) {
        return cdpFailure("cannot resolve " + host + ":" + port + ": " + ec.message());
    }
    for (const auto& entry : results) {
        if (!entry.endpoint().address().is_loopback()) {
            return cdpFailure(host + " is not a loopback address");
        }
    }
    return results;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") {
        return true;
    }
    std::string bare = host;
    // Brackets come off IPv6 literals, so "[::1]" becomes "::1"; a host of just "[]" is left as it
    // is and fails to parse.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    beast::error_code ec;
    const auto address = asio::ip::make_address(bare, ec);
    return !ec && address.is_loopback();
}

Result<WebSocketEndpoint> parseWebSocketUrl(const std::string& url) {
    constexpr std::string_view kScheme = "ws://";
    if (url.rfind(kScheme, 0) != 0) {
        return cdpFailure("not a ws:// address: " + url);
    }
    const std::string rest = url.substr(kScheme.size());
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    WebSocketEndpoint endpoint;
    // With no slash after the authority, the path defaults to "/".
    endpoint.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos || colon + 1 == authority.size() ||
        (authority.find(']') != std::string::npos && authority.find(']') > colon)) {
        return cdpFailure("no port in " + url);
    }
    endpoint.host = authority.substr(0, colon);
    endpoint.port = authority.substr(colon + 1);
    if (!isLoopbackHost(endpoint.host)) {
        return cdpFailure("refusing to connect to a browser that is not on this machine: " +
                          endpoint.host);
    }
    return endpoint;
}

struct CdpClient::Impl {
    asio::io_context ioc;
    // Optional so a fresh stream can be built at each connect and destroyed at shutdown.
    std::optional<websocket::stream<tcp::socket>> ws;
    beast::flat_buffer buffer;
    // Answers waiting for call to collect them, by command id; messages without an integer id are
    // not kept.
    std::map<std::int64_t, Json> answers;
    // Ids keep counting across reconnects, because shutdown does not reset them.
    std::int64_t nextId = 1;
    // Starts broken, so calls made before connect fail with "not connected".
    bool broken = true;
    std::string brokenReason = "not connected";

    // Only the first reason is kept; later failures while already broken leave it as it is.
    void fail(std::string reason) {
        if (!broken) {
            broken = true;
            brokenReason = std::move(reason);
        }
    }

    // The one read that stays pending: each message is filed by its id.
    void armRead() {
        // The handler re-arms itself after each message, so one read stays pending while
        // connected; a read error or a message that is not a JSON object ends the chain.
        ws->async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                fail("connection to the browser lost: " + ec.message());
                return;
            }
            const std::string text = beast::buffers_to_string(buffer.data());
            // Emptying the buffer means the next read holds only the next message.
            buffer.consume(buffer.size());
            // Parsing without exceptions yields a discarded value on bad text instead of throwing.
            Json message = Json::parse(text, nullptr, false);
            if (message.is_discarded() || !message.is_object()) {
                fail("the browser answered something that is not a DevTools message");
                return;
            }
            if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
                const auto key = id->get<std::int64_t>();
                answers[key] = std::move(message);
            }
            armRead();
        });
    }

    void shutdown() {
        if (ws) {
            beast::error_code ec;
            // Closing the socket makes the pending read complete with an error, which the poll
            // below runs.
            ws->next_layer().close(ec);
            // Let the pending read see the close and finish before the stream goes.
            ioc.restart();
            ioc.poll();
            ws.reset();
        }
        // Leaves the context runnable for the next connect even when no stream existed.
        ioc.restart();
        answers.clear();
        buffer.consume(buffer.size());
        // Set directly rather than through fail, so the recorded reason stays as it was.
        broken = true;
    }
};

CdpClient::CdpClient() : m_impl(std::make_unique<Impl>()) {}

CdpClient::~CdpClient() {
    // Exceptions are swallowed because a destructor must not throw.
    try {
        m_impl->shutdown();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a closing socket has nothing left to tell
    }
}

bool CdpClient::connected() const {
    return !m_impl->broken;
}

void CdpClient::close() {
    m_impl->shutdown();
}

Result<void> CdpClient::connect(const WebSocketEndpoint& endpoint, Milliseconds timeout) {
    auto& impl = *m_impl;
    // Any earlier connection is torn down first, together with its unclaimed answers.
    impl.shutdown();
    // One deadline covers both the TCP connect and the WebSocket handshake.
    const auto deadline = Clock::now() + timeout;
    auto results = resolveLoopback(impl.ioc, endpoint.host, endpoint.port);
    if (!results) {
        return results.failure();
    }
    impl.ws.emplace(impl.ioc);
    // Large pages' titles and addresses fit easily; anything near this is garbage.
    impl.ws->read_message_max(std::size_t{64} * 1024 * 1024);
    bool done = false;
    beast::error_code result;
    asio::async_connect(impl.ws->next_layer(), *results,
                        [&](beast::error_code ec, const tcp::endpoint&) {
                            if (ec) {
                                result = ec;
                                done = true;
                                return;
                            }
                            // The handshake starts only after the TCP connect succeeds; it sends
                            // host:port as the Host value and the endpoint path as its target.
                            impl.ws->async_handshake(endpoint.host + ":" + endpoint.port,
                                                     endpoint.path, [&](beast::error_code hec) {
                                                         result = hec;
                                                         done = true;
                                                     });
                        });
    if (!runUntil(impl.ioc, deadline, [&] { return done; })) {
        // shutdown closes the socket and polls, so the handlers above, which hold done and result
        // by reference, finish while this frame still exists.
        impl.shutdown();
        return cdpFailure("the browser did not answer within " + std::to_string(timeout.count()) +
                          " ms");
    }
    if (result) {
        impl.shutdown();
        return cdpFailure("cannot reach the browser at " + endpoint.host + ":" + endpoint.port +
                          ": " + result.message());
    }
    // Only now does the client count as connected, and the single pending read is started.
    impl.broken = false;
    impl.armRead();
    return {};
}

Result<Json> CdpClient::call(const std::string& method, const Json& params,
                             const std::string& sessionId, Milliseconds timeout) {
    auto& impl = *m_impl;
    if (impl.broken) {
        return cdpFailure(impl.brokenReason);
    }
    // Each command gets a fresh id, which is how its answer is told apart from others in answers.
    const auto id = impl.nextId++;
    Json message = {
        {"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : params}};
    if (!sessionId.empty()) {
        // A session id routes the command to the attached page instead of the browser.
        message["sessionId"] = sessionId;
    }
    beast::error_code ec;
    impl.ws->text(true);
    // The write blocks; only the wait for the answer is bounded by the deadline.
    impl.ws->write(asio::buffer(message.dump()), ec);
    if (ec) {
        impl.fail("cannot send to the browser: " + ec.message());
        return cdpFailure(impl.brokenReason);
    }
    const auto deadline = Clock::now() + timeout;
    const bool answered =
        runUntil(impl.ioc, deadline, [&] { return impl.broken || impl.answers.contains(id); });
    // Checked before the timeout, because a broken connection also ends the wait and its reason
    // says more.
    if (impl.broken) {
        return cdpFailure(impl.brokenReason);
    }
    if (!answered) {
        return cdpFailure(method + " got no answer within " + std::to_string(timeout.count()) +
                          " ms");
    }
    // The answer is moved out and its entry erased, so the map does not keep it.
    Json answer = std::move(impl.answers[id]);
    impl.answers.erase(id);
    if (auto error = answer.find("error"); error != answer.end()) {
        // An error answer becomes a failure carrying its message, or "error" if it has none.
        return cdpFailure(method + ": " + error->value("message", std::string("error")));
    }
    auto resultField = answer.find("result");
    if (resultField == answer.end() || !resultField->is_object()) {
        return cdpFailure(method + ": the answer has no result");
    }
    return std::move(*resultField);
}

Result<std::string> discoverWebSocketUrl(const std::string& host, const std::string& port,
                                         Milliseconds timeout) {
    // An io_context separate from any client's, run to completion here.
    asio::io_context ioc;
    auto results = resolveLoopback(ioc, host, port);
    if (!results) {
        return results.failure();
    }
    beast::tcp_stream stream(ioc);
    // This one expiry bounds connect, write and read together; when it passes, the pending
    // operation ends with an error that lands in result.
    stream.expires_after(timeout);
    beast::flat_buffer buffer;
    // An HTTP/1.1 GET with an empty body.
    http::request<http::empty_body> request{http::verb::get, "/json/version", 11};
    request.set(http::field::host, host + ":" + port);
    http::response<http::string_body> response;
    beast::error_code result;
    stream.async_connect(*results, [&](beast::error_code ec, const tcp::endpoint&) {
        if (ec) {
            result = ec;
            return;
        }
        http::async_write(stream, request, [&](beast::error_code wec, std::size_t) {
            if (wec) {
                result = wec;
                return;
            }
            http::async_read(stream, buffer, response,
                             [&](beast::error_code rec, std::size_t) { result = rec; });
        });
    });
    // Returns once the chain of handlers ends, by success, error or expiry.
    ioc.run();
    if (result) {
        return cdpFailure("cannot read http://" + host + ":" + port +
                          "/json/version: " + result.message());
    }
    // Parsed without exceptions; a body that is not JSON fails the object test below.
    Json version = Json::parse(response.body(), nullptr, false);
    if (!version.is_object() || !version.contains("webSocketDebuggerUrl") ||
        !version["webSocketDebuggerUrl"].is_string()) {
        return cdpFailure("http://" + host + ":" + port +
                          "/json/version names no WebSocket address");
    }
    return version["webSocketDebuggerUrl"].get<std::string>();
}

}  // namespace veltrax::platform::cdp_legacy
