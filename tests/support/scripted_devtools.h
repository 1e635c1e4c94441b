#pragma once

// A DevTools server of the test's own on 127.0.0.1, speaking WebSocket, that
// behaves as it is told: a good browser with given windows, or one that never
// answers, answers garbage or with wrong ids, sends a huge message, closes in
// the middle of one, or announces a frame whose length wraps around. It
// serves one connection at a time from a thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrax::test {

class ScriptedDevTools {
public:
    enum class Mode {
        Good,
        Silent,
        Garbage,
        WrongIds,
        Huge,             // a message of 50 MB, then good
        HugeInFragments,  // a message of 6 MB in fragments, then good
        MidMessage,
        MutePages,   // a good browser whose pages never answer what they show
        NoSessions,  // a good browser that refuses every session on a page
        FloodIds,    // a bounded flood of answers to nothing, after each call
        Flood,       // a good browser that also floods without end
        WrappedLength
    };

    explicit ScriptedDevTools(Mode mode = Mode::Good, int windows = 2) : m_mode(mode) {
        setWindows(windows);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::pipe2(m_wake, O_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedDevTools() {
        m_stop = true;
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    ScriptedDevTools(const ScriptedDevTools&) = delete;
    ScriptedDevTools& operator=(const ScriptedDevTools&) = delete;

    std::string address() const {
        return "cdp:ws://127.0.0.1:" + std::to_string(m_port) + "/devtools/browser/test";
    }
    // The next connection gets the new behaviour; the current one is dropped.
    void setMode(Mode mode) {
        m_mode = mode;
        m_dropClient = true;
        (void)!::write(m_wake[1], "x", 1);
    }
    // Windows T0 to T(count-1), every odd one opened by T0; titles padded
    // by `padding` bytes make the browser's messages as large as wanted.
    void setWindows(int count, std::size_t padding = 0) {
        std::lock_guard lock(m_mutex);
        m_windows.clear();
        for (int i = 0; i < count; ++i) {
            m_windows.push_back(info(i, padding));
        }
    }
    // Pop-ups open only once the client has joined (see popupsMayOpen()),
    // not right after the first list: a client that reads the list and
    // the news after it in one turn would take them into its snapshot.
    void holdPopupsUntilTold() { m_popupGate = Gate::Held; }
    // The client has joined: its pop-ups open now, told without a call.
    void popupsMayOpen() {
        if (m_popupGate.exchange(Gate::Open) == Gate::Held) {
            (void)!::write(m_wake[1], "p", 1);
        }
    }
    // A target of any kind besides the windows, announced and listed with them.
    void addTarget(const nlohmann::json& targetInfo) {
        std::lock_guard lock(m_mutex);
        m_others.push_back(targetInfo);
    }
    // The targets Veltrax asked to close, in order.
    std::vector<std::string> closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    // A target announced right after the next answer to the list of targets,
    // so that a client that sees it has read that answer.
    void announceAfterList(const nlohmann::json& targetInfo) {
        std::lock_guard lock(m_mutex);
        m_afterList = targetInfo;
    }
    int connections() const { return m_connections; }
    // Frames sent on the current connection, and answers to nothing sent in all.
    std::size_t framesSent() const { return m_framesSent; }
    std::int64_t flooded() const { return m_flood; }
    // Lists of targets answered; questions about a page's frame asked.
    int lists() const { return m_lists; }
    int frameQuestions() const { return m_frameQuestions; }
    bool floodDone() const { return m_flood >= kFloodAnswers; }
    // Bytes written after a bad frame's header (WrappedLength), and whether all were.
    std::uint64_t streamed() const { return m_streamed; }
    bool streamedAll() const { return m_streamedAll; }
    static constexpr std::uint64_t kStreamBytes = std::uint64_t{64} * 1024 * 1024;

private:
    using Json = nlohmann::json;

    static Json info(int i, std::size_t padding) {
        Json target = {{"targetId", "T" + std::to_string(i)},
                       {"type", "page"},
                       {"title", "Window " + std::to_string(i) + std::string(padding, '.')},
                       {"url", "http://site.test/" + std::to_string(i)},
                       {"attached", false}};
        if (i % 2 == 1) {
            target["openerId"] = "T0";
        }
        return target;
    }

    static std::string frame(const std::string& payload, unsigned opcode = 0x1) {
        std::string out(1, static_cast<char>(0x80 | opcode));
        if (payload.size() < 126) {
            out.push_back(static_cast<char>(payload.size()));
        } else if (payload.size() <= 0xFFFF) {
            out.push_back(static_cast<char>(126));
            out.push_back(static_cast<char>(payload.size() >> 8));
            out.push_back(static_cast<char>(payload.size() & 0xFF));
        } else {
            out.push_back(static_cast<char>(127));
            for (int shift = 56; shift >= 0; shift -= 8) {
                out.push_back(static_cast<char>((std::uint64_t{payload.size()} >> shift) & 0xFF));
            }
        }
        return out + payload;
    }

    bool writeAll(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    void run() {
        while (!m_stop) {
            pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            ::poll(fds, 2, 200);
            if ((fds[1].revents & POLLIN) != 0) {
                char drain[16];
                (void)!::read(m_wake[0], drain, sizeof drain);
                m_dropClient = false;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++m_connections;
                    m_popupsTold = false;
                    if (m_popupGate == Gate::Open) {
                        m_popupGate = Gate::Held;  // until this connection joins
                    }
                    m_framesSent = 0;
                    serve(client);
                    ::close(client);
                }
            }
        }
    }

    // Reads the client's bytes into `in`; false when it is gone or we must stop.
    bool readMore(int fd, std::string& in, int timeoutMs = 200) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
        if (m_stop || m_dropClient) {
            return false;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[16];
            (void)!::read(m_wake[0], drain, sizeof drain);
            return !m_dropClient && !m_stop;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            return true;
        }
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        in.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    // The client's next masked text frame, or nothing yet.
    static bool takeFrame(std::string& in, std::string& payload) {
        if (in.size() < 2) {
            return false;
        }
        std::size_t length = static_cast<unsigned char>(in[1]) & 0x7F;
        std::size_t at = 2;
        if (length == 126) {
            if (in.size() < 4) {
                return false;
            }
            length = (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]);
            at = 4;
        } else if (length == 127) {
            return false;  // never sent by Veltrax
        }
        if (in.size() < at + 4 + length) {
            return false;
        }
        const char* mask = in.data() + at;
        payload.assign(in.data() + at + 4, length);
        for (std::size_t i = 0; i < length; ++i) {
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        }
        in.erase(0, at + 4 + length);
        return true;
    }

    void serve(int fd) {
        const Mode mode = m_mode;
        std::string in;
        while (in.find("\r\n\r\n") == std::string::npos) {
            if (!readMore(fd, in)) {
                return;
            }
        }
        if (mode == Mode::Silent) {
            while (readMore(fd, in)) {
                in.clear();
            }
            return;
        }
        const auto keyAt = in.find("Sec-WebSocket-Key: ");
        const std::string key = in.substr(keyAt + 19, in.find("\r\n", keyAt) - keyAt - 19);
        in.erase(0, in.find("\r\n\r\n") + 4);
        const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        boost::beast::detail::sha1_context context;
        boost::beast::detail::init(context);
        boost::beast::detail::update(context, text.data(), text.size());
        unsigned char digest[20];
        boost::beast::detail::finish(context, digest);
        std::string accept(boost::beast::detail::base64::encoded_size(20), '\0');
        accept.resize(boost::beast::detail::base64::encode(accept.data(), digest, 20));
        if (!writeAll(fd,
                      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                          accept + "\r\n\r\n")) {
            return;
        }
        switch (mode) {
            case Mode::Garbage:
                writeAll(fd, frame("}{ this is not DevTools"));
                break;
            case Mode::Huge: {
                // A header for 50 MB, then as much of it as the client takes.
                std::string header(1, static_cast<char>(0x81));
                header.push_back(static_cast<char>(127));
                const std::uint64_t size = 50ULL * 1024 * 1024;
                for (int shift = 56; shift >= 0; shift -= 8) {
                    header.push_back(static_cast<char>((size >> shift) & 0xFF));
                }
                if (writeAll(fd, header)) {
                    const std::string chunk(1 << 20, '[');
                    for (int i = 0; i < 50 && writeAll(fd, chunk); ++i) {
                    }
                }
                break;
            }
            case Mode::HugeInFragments: {
                // 6 MB and a byte in three frames, with a ping between them.
                const std::string part(3 << 20, '[');
                if (!writeAll(fd, frame(part, 0x1).replace(0, 1, 1, '\x01')) ||
                    !writeAll(fd, frame("", 0x9)) ||
                    !writeAll(fd, frame(part, 0x0).replace(0, 1, 1, '\x00')) ||
                    !writeAll(fd, frame("]", 0x0))) {
                    return;
                }
                break;
            }
            case Mode::MidMessage:
                writeAll(fd, frame(R"({"method":"Target.targetCreated","params":{)").substr(0, 20));
                return;
            case Mode::WrappedLength: {
                // One byte of a message held, then a continuation announcing
                // 2^64-1 bytes, then bytes for as long as the client reads.
                if (writeAll(fd, std::string("\x01\x01\x41\x80\x7F", 5) + std::string(8, '\xFF'))) {
                    const std::string chunk(1 << 20, 'x');
                    while (m_streamed < kStreamBytes && writeAll(fd, chunk)) {
                        m_streamed += chunk.size();
                    }
                    m_streamedAll = m_streamed >= kStreamBytes;
                }
                return;
            }
            default:
                break;
        }
        std::string payload;
        while (readMore(fd, in, mode == Mode::Flood ? 0 : 200)) {
            if (!tellPopupsOnceOpen(fd)) {
                return;
            }
            while (takeFrame(in, payload)) {
                // A pong (empty) answers our ping; calls are never empty.
                if (!payload.empty() && !answer(fd, mode, payload)) {
                    return;
                }
            }
            if (mode == Mode::Flood && !flood(fd)) {
                return;
            }
        }
    }

    // A thousand answers to nothing asked, as fast as the client takes them.
    bool flood(int fd) {
        std::string out;
        std::int64_t flooded = m_flood;
        for (int i = 0; i < 1000; ++i) {
            out +=
                frame(R"({"id":)" + std::to_string(9'000'000'000 + flooded++) + R"(,"result":{}})");
        }
        if (!writeAll(fd, out)) {
            return false;
        }
        m_flood = flooded;
        m_framesSent += 1000;
        return true;
    }

    static bool isPopup(const nlohmann::json& target) {
        return target.contains("openerId") && target.value("type", "") == "page";
    }

    // Tells the pop-ups once the client has joined, as a browser tells a
    // window it opens; true unless the client is gone.
    bool tellPopupsOnceOpen(int fd) {
        std::vector<nlohmann::json> popups;
        {
            std::lock_guard lock(m_mutex);
            if (m_popupGate != Gate::Open || m_popupsTold) {
                return true;
            }
            m_popupsTold = true;
            for (const auto& target : m_windows) {
                if (isPopup(target)) {
                    popups.push_back(target);
                }
            }
        }
        std::string out;
        for (const auto& target : popups) {
            out += frame(nlohmann::json({{"method", "Target.targetCreated"},
                                         {"params", {{"targetInfo", target}}}})
                             .dump());
        }
        m_framesSent += popups.size();
        return out.empty() || writeAll(fd, out);
    }

    bool answer(int fd, Mode mode, const std::string& payload) {
        const Json call = Json::parse(payload, nullptr, false);
        if (!call.is_object()) {
            return false;
        }
        const auto id = call.value("id", std::int64_t{0});
        const std::string method = call.value("method", "");
        Json result = Json::object();
        std::vector<Json> events;
        std::vector<Json> windows;
        Json afterList;
        std::vector<Json> popups;  // told after the first list of a connection
        if (method == "Target.setDiscoverTargets" || method == "Target.getTargets") {
            std::lock_guard lock(m_mutex);
            windows = m_windows;
            windows.insert(windows.end(), m_others.begin(), m_others.end());
            if (m_popupGate != Gate::AfterFirstList && !m_popupsTold) {
                std::erase_if(windows, isPopup);
            }
            if (method == "Target.getTargets") {
                afterList = std::exchange(m_afterList, Json());
                if (m_popupGate == Gate::AfterFirstList && !std::exchange(m_popupsTold, true)) {
                    for (const auto& target : windows) {
                        if (isPopup(target)) {
                            popups.push_back(target);
                        }
                    }
                }
            }
        }
        if (method == "Target.setDiscoverTargets") {
            for (const auto& target : windows) {
                // Its pop-ups open once Veltrax has linked (those it showed
                // as Veltrax linked would be left to the program's
                // snapshot): they are first told with its first list.
                if (!isPopup(target)) {
                    events.push_back(
                        {{"method", "Target.targetCreated"}, {"params", {{"targetInfo", target}}}});
                }
            }
        } else if (method == "Target.getTargets") {
            ++m_lists;
            result["targetInfos"] = windows;
        } else if (method == "Target.attachToTarget") {
            if (mode == Mode::NoSessions) {
                return writeAll(
                    fd, frame(Json({{"id", id},
                                    {"error", {{"code", -32000}, {"message", "Not allowed"}}}})
                                  .dump()));
            }
            result["sessionId"] = "S-" + call["params"].value("targetId", "");
        } else if (method == "Page.getFrameTree") {
            ++m_frameQuestions;
            if (mode == Mode::MutePages) {
                return true;  // asked, never answered
            }
            // Session "S-T<n>" is on window n, whose address is http://site.test/<n>.
            const std::string targetId = call.value("sessionId", "").substr(2);
            result["frameTree"] = {{"frame",
                                    {{"id", targetId},
                                     {"url", "http://site.test/" + targetId.substr(1)},
                                     {"mimeType", "text/html"}}}};
        } else if (method == "Target.closeTarget") {
            std::lock_guard lock(m_mutex);
            m_closed.push_back(call["params"].value("targetId", ""));
            result["success"] = true;
        }
        std::string out;
        for (const auto& event : events) {
            out += frame(event.dump());
        }
        if (mode == Mode::Garbage) {
            return false;
        }
        Json reply = {{"id", mode == Mode::WrongIds ? id + 1000 : id}, {"result", result}};
        if (call.contains("sessionId")) {
            reply["sessionId"] = call["sessionId"];
        }
        out += frame(reply.dump());
        for (const auto& target : popups) {
            out += frame(
                Json({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", target}}}})
                    .dump());
        }
        if (afterList.is_object()) {
            out += frame(
                Json({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", afterList}}}})
                    .dump());
        }
        std::size_t frames = events.size() + popups.size() + (afterList.is_object() ? 2 : 1);
        std::int64_t flooded = m_flood;
        if (mode == Mode::FloodIds && flooded < kFloodAnswers) {
            for (int i = 0; i < 2000; ++i, ++frames) {
                out += frame(
                    Json({{"id", 5'000'000 + (flooded++)}, {"result", {{"x", "padding padding"}}}})
                        .dump());
            }
        }
        if (!writeAll(fd, out)) {
            return false;
        }
        m_framesSent += frames;
        m_flood = flooded;
        return true;
    }

    std::atomic<Mode> m_mode;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dropClient{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_lists{0};
    std::atomic<int> m_frameQuestions{0};
    std::atomic<std::uint64_t> m_streamed{0};
    std::atomic<bool> m_streamedAll{false};
    mutable std::mutex m_mutex;
    std::vector<Json> m_windows;
    std::vector<Json> m_others;
    std::vector<std::string> m_closed;
    Json m_afterList;
    bool m_popupsTold = false;
    enum class Gate { AfterFirstList, Held, Open };
    std::atomic<Gate> m_popupGate{Gate::AfterFirstList};
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    unsigned short m_port = 0;
    static constexpr std::int64_t kFloodAnswers = 200000;
    std::atomic<std::int64_t> m_flood{0};
    std::atomic<std::size_t> m_framesSent{0};
    std::thread m_thread;
};

}  // namespace veltrax::test
