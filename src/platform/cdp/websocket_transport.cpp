#include "platform/cdp/websocket_transport.h"

#include <algorithm>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>
#include <fstream>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/cdp/net_socket.h"
#include "platform/cdp/stream_transport.h"

namespace veltrax::platform::cdp {
namespace {

Failure failure(std::string description, long number = -1) {
    return {number, std::move(description), "DevTools"};
}

constexpr std::size_t kMaxHttpHead = std::size_t{16} * 1024;
constexpr std::size_t kMaxHttpBody = std::size_t{64} * 1024;

std::string base64(const void* data, std::size_t size) {
    std::string out(boost::beast::detail::base64::encoded_size(size), '\0');
    out.resize(boost::beast::detail::base64::encode(out.data(), data, size));
    return out;
}

std::string acceptFor(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    boost::beast::detail::sha1_context context;
    boost::beast::detail::init(context);
    boost::beast::detail::update(context, text.data(), text.size());
    unsigned char digest[20];
    boost::beast::detail::finish(context, digest);
    return base64(digest, sizeof digest);
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The value of a header in an HTTP head, "" when absent.
std::string header(const std::string& head, const std::string& name) {
    const std::string lowered = lower(head);
    const auto at = lowered.find("\r\n" + lower(name) + ":");
    if (at == std::string::npos) {
        return {};
    }
    auto start = at + 3 + name.size();
    const auto end = head.find("\r\n", start);
    while (start < end && head[start] == ' ') {
        ++start;
    }
    auto value = head.substr(start, end - start);
    while (!value.empty() && value.back() == ' ') {
        value.pop_back();
    }
    return value;
}

bool splitHostPort(const std::string& authority, std::string& host, std::string& port) {
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == authority.size() ||
        (authority.find(']') != std::string::npos && authority.find(']') > colon)) {
        return false;
    }
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    return true;
}

class WebSocketTransport final : public StreamTransport {
public:
    enum class Stage { Discovery, Upgrade, Frames };

    WebSocketTransport(NativeSocket socket, Stage stage, WebSocketEndpoint endpoint,
                       TransportLimits limits)
        : StreamTransport(socket, true, addressOf(stage, endpoint), limits),
          m_stage(stage),
          m_endpoint(std::move(endpoint)),
          m_random(std::random_device{}()) {}

    // Where the user is told the browser is: the address as they would give it.
    static std::string addressOf(Stage stage, const WebSocketEndpoint& endpoint) {
        const std::string authority = endpoint.host + ":" + endpoint.port;
        return stage == Stage::Discovery ? "http://" + authority
                                         : "ws://" + authority + endpoint.path;
    }

protected:
    Result<void> connected(std::int64_t nowMs) override {
        if (m_stage == Stage::Discovery) {
            return queueBytes("GET /json/version HTTP/1.1\r\nHost: " + m_endpoint.host + ":" +
                                  m_endpoint.port + "\r\nConnection: close\r\n\r\n",
                              nowMs);
        }
        unsigned char nonce[16];
        for (auto& byte : nonce) {
            byte = static_cast<unsigned char>(m_random());
        }
        m_key = base64(nonce, sizeof nonce);
        return queueBytes("GET " + m_endpoint.path + " HTTP/1.1\r\nHost: " + m_endpoint.host + ":" +
                              m_endpoint.port +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: " +
                              m_key + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
                          nowMs);
    }

    Result<void> unframe(std::string& in, std::int64_t nowMs, const MessageSink& sink) override {
        switch (m_stage) {
            case Stage::Discovery:
                return discovery(in);
            case Stage::Upgrade:
                if (auto upgraded = upgrade(in); !upgraded || m_stage != Stage::Frames) {
                    return upgraded;
                }
                return frames(in, nowMs, sink);
            case Stage::Frames:
                return frames(in, nowMs, sink);
        }
        return {};
    }

    std::string frame(std::string_view message) override { return frameOf(0x1, message); }

private:
    // The answer to GET /json/version names the WebSocket to use.
    Result<void> discovery(std::string& in) {
        const auto headEnd = in.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            if (in.size() > kMaxHttpHead) {
                return failure("the browser's /json/version answer is too long");
            }
            return {};
        }
        const std::string head = in.substr(0, headEnd);
        if (head.rfind("HTTP/1.1 200", 0) != 0 && head.rfind("HTTP/1.0 200", 0) != 0) {
            return failure(where() + "/json/version did not answer 200");
        }
        const std::string lengthText = header(head, "Content-Length");
        char* end = nullptr;
        const unsigned long long length = std::strtoull(lengthText.c_str(), &end, 10);
        if (lengthText.empty() || *end != '\0' || length > kMaxHttpBody) {
            return failure(where() + "/json/version has no usable length");
        }
        if (in.size() < headEnd + 4 + length) {
            return {};
        }
        const auto version = nlohmann::json::parse(in.substr(headEnd + 4, length), nullptr, false);
        in.clear();
        const auto url = version.is_object() ? version.find("webSocketDebuggerUrl") : version.end();
        if (!version.is_object() || url == version.end() || !url->is_string()) {
            return failure(where() + "/json/version names no WebSocket address");
        }
        auto endpoint = parseWebSocketUrl(url->get<std::string>());
        if (!endpoint) {
            return endpoint.failure();
        }
        auto socket = startTcpConnect(endpoint->host, endpoint->port);
        if (!socket) {
            return failure(socket.failure().description, kNoBrowserThere);
        }
        m_endpoint = *endpoint;
        m_stage = Stage::Upgrade;
        replaceSocket(*socket, addressOf(Stage::Upgrade, *endpoint));
        return {};
    }

    Result<void> upgrade(std::string& in) {
        const auto headEnd = in.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            if (in.size() > kMaxHttpHead) {
                return failure("the browser's WebSocket answer is too long");
            }
            return {};
        }
        const std::string head = in.substr(0, headEnd);
        in.erase(0, headEnd + 4);
        if (head.rfind("HTTP/1.1 101", 0) != 0) {
            return failure("the browser refused the WebSocket at " + where() + ": " +
                           head.substr(0, head.find("\r\n")));
        }
        if (header(head, "Sec-WebSocket-Accept") != acceptFor(m_key)) {
            return failure("the browser's WebSocket answer does not match what was asked");
        }
        m_stage = Stage::Frames;
        setOpen();
        return {};
    }

    struct FrameHeader {
        bool fin = false;
        unsigned opcode = 0;
        std::uint64_t length = 0;
        std::size_t size = 0;  // of the header itself
    };

    // The header of the frame that `in` begins with; nothing when it has not all arrived.
    static Result<std::optional<FrameHeader>> frameHeader(std::string_view in) {
        if (in.size() < 2) {
            return std::optional<FrameHeader>();
        }
        const auto b0 = static_cast<unsigned char>(in[0]);
        const auto b1 = static_cast<unsigned char>(in[1]);
        if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) {
            // Extensions were not agreed, and a server never masks.
            return failure("the browser sent a frame that is not valid here");
        }
        FrameHeader frame{(b0 & 0x80) != 0, b0 & 0x0Fu, b1 & 0x7Fu, 2};
        if (frame.length == 126 || frame.length == 127) {
            const std::size_t extra = frame.length == 126 ? 2 : 8;
            if (in.size() < 2 + extra) {
                return std::optional<FrameHeader>();
            }
            frame.length = 0;
            for (std::size_t i = 0; i < extra; ++i) {
                frame.length = (frame.length << 8) | static_cast<unsigned char>(in[2 + i]);
            }
            frame.size += extra;
            if ((frame.length >> 63) != 0) {
                return failure("the browser sent a frame that is not valid here");
            }
        }
        return std::optional<FrameHeader>(frame);
    }

    Result<void> frames(std::string& in, std::int64_t nowMs, const MessageSink& sink) {
        std::size_t at = 0;
        Result<void> outcome;
        while (outcome) {
            if (m_passLeft > 0) {
                at += passOverFrame(std::string_view(in).substr(at));
                if (m_passLeft > 0) {
                    break;
                }
                continue;
            }
            auto parsed = frameHeader(std::string_view(in).substr(at));
            if (!parsed || !*parsed) {
                outcome = parsed ? Result<void>() : Result<void>(parsed.failure());
                break;
            }
            const FrameHeader frame = **parsed;
            const bool control = frame.opcode >= 0x8;
            if (control && (frame.length > 125 || !frame.fin)) {
                outcome = failure("the browser sent a broken control frame");
                break;
            }
            // What is held already counts: compared without adding, so that
            // no announced length can wrap the sum.
            const bool tooLarge =
                !control && (m_passing || frame.length > limits().maxMessage - m_message.size());
            if (!tooLarge && in.size() - at - frame.size < frame.length) {
                break;
            }
            if (!control) {
                if (outcome = beginData(frame); !outcome) {
                    break;
                }
            }
            at += frame.size;
            if (tooLarge) {
                beginPassingOver(frame);
                continue;
            }
            const std::string_view payload(in.data() + at, static_cast<std::size_t>(frame.length));
            at += payload.size();
            outcome =
                control ? controlFrame(frame, payload, nowMs) : takeData(frame, payload, sink);
        }
        in.erase(0, at);
        return outcome;
    }

    Result<void> controlFrame(const FrameHeader& frame, std::string_view payload,
                              std::int64_t nowMs) {
        switch (frame.opcode) {
            case 0x8:
                return failure("the browser closed the connection");
            case 0x9:
                return queueBytes(frameOf(0xA, payload), nowMs);
            case 0xA:
                return {};
            default:
                return failure("the browser sent a frame of an unknown kind");
        }
    }

    // A data frame begins or continues a message, in that order only.
    Result<void> beginData(const FrameHeader& frame) {
        if (frame.opcode == 0x1 || frame.opcode == 0x2) {
            if (m_inMessage) {
                return failure("the browser began a message inside another");
            }
            m_inMessage = true;
        } else if (frame.opcode != 0x0 || !m_inMessage) {
            return failure("the browser sent a frame of an unknown kind");
        }
        return {};
    }

    Result<void> takeData(const FrameHeader& frame, std::string_view payload,
                          const MessageSink& sink) {
        m_message.append(payload);
        if (frame.fin) {
            m_inMessage = false;
            sink(std::exchange(m_message, std::string()));
        }
        return {};
    }

    // A message too large to hold is passed over frame by frame as its bytes
    // arrive; what was held of it goes too.
    void beginPassingOver(const FrameHeader& frame) {
        if (!m_passing) {
            m_passing = true;
            passOver(m_message);
            m_message.clear();
        }
        m_passLeft = frame.length;
        m_passEnds = frame.fin;
        if (m_passLeft == 0) {
            endFrame();
        }
    }

    // Passes over what arrived of the current frame; the bytes taken.
    std::size_t passOverFrame(std::string_view in) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), m_passLeft));
        passOver(in.substr(0, take));
        m_passLeft -= take;
        if (m_passLeft == 0) {
            endFrame();
        }
        return take;
    }

    void endFrame() {
        if (m_passEnds) {
            m_passing = false;
            m_inMessage = false;
            passedOver();
        }
    }

    std::string frameOf(unsigned opcode, std::string_view payload) {
        std::string out;
        out.reserve(payload.size() + 14);
        out.push_back(static_cast<char>(0x80 | opcode));
        if (payload.size() < 126) {
            out.push_back(static_cast<char>(0x80 | payload.size()));
        } else if (payload.size() <= 0xFFFF) {
            out.push_back(static_cast<char>(0x80 | 126));
            out.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
            out.push_back(static_cast<char>(payload.size() & 0xFF));
        } else {
            out.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) {
                out.push_back(static_cast<char>((std::uint64_t{payload.size()} >> shift) & 0xFF));
            }
        }
        // A client masks every frame it sends.
        const std::uint32_t key = m_random();
        char mask[4];
        for (int i = 0; i < 4; ++i) {
            mask[i] = static_cast<char>((key >> (8 * i)) & 0xFF);
            out.push_back(mask[i]);
        }
        for (std::size_t i = 0; i < payload.size(); ++i) {
            out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        }
        return out;
    }

    Stage m_stage;
    WebSocketEndpoint m_endpoint;
    std::mt19937 m_random;
    std::string m_key;
    std::string m_message;
    bool m_inMessage = false;
    // Passing over a message too large to hold: the bytes left of the
    // current frame, and whether that frame ends the message.
    bool m_passing = false;
    std::uint64_t m_passLeft = 0;
    bool m_passEnds = false;
};

// An address that is not on this machine is refused at every attempt: the
// program runs on and tells the user why it sees no browser.
TransportFactory refusing(const Failure& refusal) {
    return [refusal]() -> Result<std::unique_ptr<Transport>> { return refusal; };
}

}  // namespace

Result<WebSocketEndpoint> parseWebSocketUrl(const std::string& url) {
    constexpr std::string_view kScheme = "ws://";
    if (url.rfind(kScheme, 0) != 0) {
        return failure("not a ws:// address: " + url);
    }
    const std::string rest = url.substr(kScheme.size());
    const auto slash = rest.find('/');
    WebSocketEndpoint endpoint;
    endpoint.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (!splitHostPort(rest.substr(0, slash), endpoint.host, endpoint.port)) {
        return failure("no port in " + url);
    }
    if (!isLoopbackHost(endpoint.host)) {
        return failure(endpoint.host, kNotLoopback);
    }
    for (const char c : endpoint.path) {
        if (static_cast<unsigned char>(c) <= ' ') {
            return failure("not a usable address: " + url);
        }
    }
    return endpoint;
}

Result<std::unique_ptr<Transport>> openWebSocket(const WebSocketEndpoint& endpoint,
                                                 TransportLimits limits) {
    auto socket = startTcpConnect(endpoint.host, endpoint.port);
    if (!socket) {
        return failure(socket.failure().description, kNoBrowserThere);
    }
    return std::unique_ptr<Transport>(std::make_unique<WebSocketTransport>(
        *socket, WebSocketTransport::Stage::Upgrade, endpoint, limits));
}

Result<std::unique_ptr<Transport>> openWebSocketViaHttp(const std::string& host,
                                                        const std::string& port,
                                                        TransportLimits limits) {
    if (!isLoopbackHost(host)) {
        return failure(host, kNotLoopback);
    }
    auto socket = startTcpConnect(host, port);
    if (!socket) {
        return failure(socket.failure().description, kNoBrowserThere);
    }
    return std::unique_ptr<Transport>(std::make_unique<WebSocketTransport>(
        *socket, WebSocketTransport::Stage::Discovery, WebSocketEndpoint{host, port, "/"}, limits));
}

Result<TransportFactory> webSocketFactoryFromAddress(const std::string& choice,
                                                     TransportLimits limits) {
    constexpr std::string_view kWs = "cdp:ws://";
    constexpr std::string_view kHttp = "cdp:http://";
    if (choice.rfind(kWs, 0) == 0) {
        auto endpoint = parseWebSocketUrl(choice.substr(4));
        if (!endpoint && endpoint.failure().number == kNotLoopback) {
            return refusing(endpoint.failure());
        }
        if (!endpoint) {
            return endpoint.failure();
        }
        return TransportFactory(
            [endpoint = *endpoint, limits] { return openWebSocket(endpoint, limits); });
    }
    if (choice.rfind(kHttp, 0) == 0) {
        std::string authority = choice.substr(kHttp.size());
        if (const auto slash = authority.find('/'); slash != std::string::npos) {
            authority.resize(slash);
        }
        std::string host;
        std::string port;
        if (!splitHostPort(authority, host, port)) {
            return failure("no port in http://" + authority);
        }
        if (!isLoopbackHost(host)) {
            return refusing(failure(host, kNotLoopback));
        }
        return TransportFactory(
            [host, port, limits] { return openWebSocketViaHttp(host, port, limits); });
    }
    return failure("not a DevTools address: " + choice);
}

TransportFactory webSocketFactoryFromProfile(const std::string& profileFolder,
                                             TransportLimits limits) {
    return [profileFolder, limits]() -> Result<std::unique_ptr<Transport>> {
        std::ifstream in(profileFolder + "/DevToolsActivePort");
        std::string port;
        std::string path;
        if (!std::getline(in, port) || !std::getline(in, path) || port.empty() || path.empty()) {
            return failure("no browser is running with the profile " + profileFolder,
                           kNoBrowserThere);
        }
        return openWebSocket(WebSocketEndpoint{"127.0.0.1", port, path}, limits);
    };
}

}  // namespace veltrax::platform::cdp
