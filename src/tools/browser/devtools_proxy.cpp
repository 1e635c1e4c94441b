/*
 * Relays NUL-ended DevTools messages between one local socket client and a browser's pipe, with
 * bounded buffers on both sides. Each turn() polls every descriptor, reads the client before
 * accepting new connections, reads the browser, lets go overdue held targets, then flushes both
 * outboxes. Client calls go to the browser under the proxy's own ids; m_calls maps each back to
 * the client's id so that answers return under it. Targets the browser pauses for the client are
 * recorded in m_held and let go when the client decides, when their time runs out, or when the
 * client is dropped. run() repeats turn() until the browser exits or its pipe closes, and turns
 * stop requests into SIGTERM, then SIGKILL.
 */
#include "tools/browser/devtools_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/posix/peer_check.h"

namespace veltrax::browser {
namespace {

using Json = nlohmann::json;

// Size of one read into the stack buffer, and the least number of written bytes before an Outbox
// compacts its buffer.
constexpr std::size_t kChunk = 65536;
// Chromium starts each answer with exactly these six bytes, so a client's id can be spliced in
// without parsing the whole answer.
constexpr std::string_view kAnswerStart = R"({"id":)";

void nonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

// EINTR counts as "nothing now": the current read or write pass ends, and the next poll resumes
// it.
bool tryAgain() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// The process's own name (as ps shows it), in printable characters; "" when unknown.
std::string programName(pid_t pid) {
    if (pid <= 0) {
        return {};
    }
    // When the process is gone or the file is unreadable, getline leaves the name empty, so "" is
    // returned.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    // The name is cut to 64 characters, and any byte outside printable ASCII becomes '?', so a log
    // line stays one line of plain text.
    name.resize(std::min<std::size_t>(name.size(), 64));
    for (char& c : name) {
        if (c < 0x20 || c > 0x7e) {
            c = '?';
        }
    }
    return name;
}

// "NAME (pid N)", or what of it is known.
std::string describe(const std::string& name, pid_t pid) {
    // Example: ("node", 42) gives "node (pid 42)"; ("", 42) gives "pid 42"; ("node", 0) gives
    // "node"; ("", 0) gives "".
    std::string number = pid > 0 ? "pid " + std::to_string(pid) : std::string();
    if (name.empty()) {
        return number;
    }
    return number.empty() ? name : name + " (" + number + ")";
}

// The id an answer starts with, as Chromium writes answers: {"id":N,...
std::optional<long long> leadingId(std::string_view message, std::size_t& end) {
    // Only an exact `{"id":` prefix with no whitespace matches; any other form returns nullopt,
    // and callers then parse the JSON in full.
    if (message.substr(0, kAnswerStart.size()) != kAnswerStart) {
        return std::nullopt;
    }
    end = kAnswerStart.size();
    long long number = 0;
    // At most 10 digits are read, so the number fits in a long long. For `{"id":17,"result":{}}`
    // the digits sit at offsets 6 and 7, end becomes 8, and the result is 17.
    while (end < message.size() && message[end] >= '0' && message[end] <= '9' &&
           end - kAnswerStart.size() < 10) {
        number = number * 10 + (message[end++] - '0');
    }
    // No digits (for example a '-'), or a digit run followed by something other than ',' or '}'
    // (an 11th digit, '.', 'e'), gives nullopt.
    if (end == kAnswerStart.size() ||
        (end < message.size() && message[end] != ',' && message[end] != '}')) {
        return std::nullopt;
    }
    return number;
}

// Reads `fd` while `more` holds, `budget` bytes at most, handing each piece to
// `take`; false at the end of the stream or on an error.
template <class More, class Take>
bool readWhile(int fd, std::size_t budget, More more, Take take) {
    std::array<char, kChunk> chunk{};
    // Stops once the budget is used up or once more() turns false, usually because the other
    // side's outbox is full. The data stays in the kernel until a later turn.
    while (budget > 0 && more()) {
        const ssize_t got = ::read(fd, chunk.data(), std::min(chunk.size(), budget));
        if (got > 0) {
            budget -= std::min(budget, static_cast<std::size_t>(got));
            take(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        } else {
            // A read of 0 means end of stream, so false. EAGAIN or EINTR means the side is still
            // open, so true. Any other error gives false.
            return got < 0 && tryAgain();
        }
    }
    return true;
}

}  // namespace

void DevToolsProxy::Outbox::push(std::string_view bytes) {
    // Once every byte has been sent, the buffer restarts empty, so sent bytes do not pile up in
    // front of new ones.
    if (m_sent == m_bytes.size()) {
        m_bytes.clear();
        m_sent = 0;
    }
    m_bytes.append(bytes);
}

void DevToolsProxy::Outbox::pushMessage(std::string_view message) {
    push(message);
    // The NUL ends the message on the DevTools pipe and on the client socket alike.
    m_bytes.push_back('\0');
}

bool DevToolsProxy::Outbox::writeTo(int fd, bool socket) {
    while (pending() > 0) {
        const char* from = m_bytes.data() + m_sent;
        // MSG_NOSIGNAL makes a closed client socket show up as an error here, not as SIGPIPE.
        const ssize_t sent =
            socket ? ::send(fd, from, pending(), MSG_NOSIGNAL) : ::write(fd, from, pending());
        if (sent > 0) {
            m_sent += static_cast<std::size_t>(sent);
            continue;
        }
        // The fd is full: the rest stays queued for a later turn, and the side still counts as
        // open.
        if (sent < 0 && tryAgain()) {
            break;
        }
        // A write of 0 or a hard error means this side takes nothing more.
        return false;
    }
    if (pending() == 0) {
        // clear() also gives back capacity above 1 MiB once a burst has been fully written.
        clear();
    } else if (m_sent > kChunk && m_sent * 2 > m_bytes.size()) {
        // What was written goes once it is most of the buffer: each byte moves once at most.
        m_bytes.erase(0, m_sent);
        m_sent = 0;
    }
    return true;
}

void DevToolsProxy::Outbox::clear() {
    m_bytes.clear();
    if (m_bytes.capacity() > std::size_t{1} << 20) {
        m_bytes.shrink_to_fit();
    }
    m_sent = 0;
}

// An empty clock falls back to steady_clock. All three fds are made non-blocking, because every
// later read and write relies on EAGAIN rather than blocking.
DevToolsProxy::DevToolsProxy(int listener, int toBrowserFd, int fromBrowserFd, uid_t user,
                             ProxyLimits limits, Clock clock)
    : m_listener(listener),
      m_toBrowser(toBrowserFd),
      m_fromBrowser(fromBrowserFd),
      m_user(user),
      m_limits(limits),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    nonBlocking(m_listener);
    nonBlocking(m_toBrowser);
    nonBlocking(m_fromBrowser);
}

DevToolsProxy::~DevToolsProxy() {
    // Only the accepted client socket belongs to the proxy. The listener and the pipe ends are
    // left open.
    if (m_client >= 0) {
        ::close(m_client);
    }
}

std::size_t DevToolsProxy::heldBytes() const {
    // Counts whole buffers, sent parts included, so this is what the proxy actually holds in
    // memory.
    return m_clientIn.held() + m_clientOut.held() + m_browserIn.held() + m_browserOut.held();
}

// One counter serves both client calls and the proxy's own calls. After INT_MAX it starts over at
// 1.
long long DevToolsProxy::nextOwnId() {
    // Chromium takes ids that fit in 32 bits.
    m_lastId = m_lastId >= INT_MAX ? 1 : m_lastId + 1;
    return m_lastId;
}

void DevToolsProxy::ownCall(const std::string& method, const std::string& params,
                            const std::string& session) {
    // Its answer matches no call of a client, so it goes nowhere.
    const std::string on =
        session.empty() ? std::string()
                        : R"(,"sessionId":)" +
                              Json(session).dump(-1, ' ', false, Json::error_handler_t::replace);
    // method and params are inserted as raw text, so callers pass a valid JSON object. Only the
    // session string is escaped, and invalid UTF-8 in it is replaced.
    m_browserOut.pushMessage(R"({"id":)" + std::to_string(nextOwnId()) + R"(,"method":")" + method +
                             R"(","params":)" + params + on + "}");
}

void DevToolsProxy::hold(Held held) {
    // With no client, a paused target or request would otherwise wait for nobody.
    if (m_client < 0) {
        letGo(held);  // nobody to decide: it runs on at once
        return;
    }
    // When full, the oldest entry is resumed and removed before the new one is added, so the list
    // keeps first-held-first order.
    if (m_held.size() >= m_limits.maxHeld) {
        letGo(m_held.front());
        m_held.erase(m_held.begin());
    }
    m_held.push_back(std::move(held));
}

void DevToolsProxy::letGo(const Held& held) {
    // An empty requestId marks a new target waiting for the debugger; otherwise it is a paused
    // request, continued unchanged. Callers remove the entry themselves.
    if (held.requestId.empty()) {
        ownCall("Runtime.runIfWaitingForDebugger", "{}", held.session);
    } else {
        ownCall("Fetch.continueRequest",
                Json({{"requestId", held.requestId}})
                    .dump(-1, ' ', false, Json::error_handler_t::replace),
                held.session);
    }
}

// Removes the entries the client settles itself, so that neither the timeout nor dropClient
// resumes them a second time.
void DevToolsProxy::heldLetGo(const Json& call) {
    if (m_held.empty()) {
        return;
    }
    const std::string method = call.value("method", "");
    const auto sessionField = call.find("sessionId");
    const std::string session = sessionField != call.end() && sessionField->is_string()
                                    ? sessionField->get<std::string>()
                                    : std::string();
    const auto paramsField = call.find("params");
    // Yields "" when params is missing, is not an object, or the field is not a string.
    const auto param = [&](const char* name) {
        if (paramsField == call.end() || !paramsField->is_object()) {
            return std::string();
        }
        const auto value = paramsField->find(name);
        return value != paramsField->end() && value->is_string() ? value->get<std::string>()
                                                                 : std::string();
    };
    if (method == "Runtime.runIfWaitingForDebugger") {
        // Only target-level holds (empty requestId) of the same session match; paused requests in
        // that session stay held.
        std::erase_if(m_held, [&](const Held& held) {
            return held.requestId.empty() && held.session == session;
        });
    } else if (method == "Fetch.continueRequest" || method == "Fetch.continueResponse" ||
               method == "Fetch.failRequest" || method == "Fetch.fulfillRequest") {
        const std::string requestId = param("requestId");
        // Example: Fetch.continueRequest with requestId "r1" on session "S" forgets only the entry
        // holding ("S", "r1").
        std::erase_if(m_held, [&](const Held& held) {
            return held.session == session && held.requestId == requestId;
        });
    } else if (method == "Target.closeTarget") {
        // A target being closed stays held: its document must never commit.
        const std::string targetId = param("targetId");
        // The entry is erased, not let go. Paused requests store their frameId as targetId, so
        // they match this id too.
        std::erase_if(m_held, [&](const Held& held) { return held.targetId == targetId; });
    }
}

std::chrono::steady_clock::time_point DevToolsProxy::releaseAt(const Held& held) const {
    // Example: held at t=0, client's last call at t=1000 ms, releaseHeldMs 1500: released at
    // t=2500 ms. A later call pushes the time out again.
    return std::max(held.since, m_clientSpoke) + std::chrono::milliseconds(m_limits.releaseHeldMs);
}

void DevToolsProxy::releaseOverdue() {
    const auto at = m_clock();
    // Each entry that is due is resumed and removed in the same pass; the rest keep their order.
    std::erase_if(m_held, [&](const Held& held) {
        if (at < releaseAt(held)) {
            return false;
        }
        letGo(held);
        return true;
    });
}

int DevToolsProxy::msUntilRelease(int most) const {
    const auto at = m_clock();
    for (const auto& held : m_held) {
        // Rounded up: woken before the deadline, the loop would only wait again.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(releaseAt(held) - at).count();
        // Example: most=200 and one hold due in 37.2 ms gives 38. Overdue holds give 0. most=-1
        // with no holds stays -1, so poll waits without a bound.
        const auto due = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        most = most < 0 ? due : std::min(most, due);  // below 0: no bound of the caller's
    }
    return most;
}

bool DevToolsProxy::fromClient(std::string_view message) {
    // Parsing with exceptions off yields a discarded value on bad input, which fails is_object and
    // gets the client dropped.
    Json call = Json::parse(message, nullptr, false);
    if (!call.is_object()) {
        return false;
    }
    const auto id = call.find("id");
    const auto method = call.find("method");
    if (id == call.end() || !id->is_number_integer() || method == call.end() ||
        !method->is_string()) {
        return false;
    }
    heldLetGo(call);
    // Every valid call restarts the waiting time of all holds (see releaseAt).
    m_clientSpoke = m_clock();
    const long long own = nextOwnId();
    const auto& name = method->get_ref<const std::string&>();
    // Records what dropClient must undo later. Only browser-level setAutoAttach is tracked; one
    // sent on a session is not.
    if (name == "Target.attachToTarget") {
        m_attachCalls.insert(own);
    } else if (name == "Target.setDiscoverTargets") {
        m_discovering = true;
    } else if (name == "Target.setAutoAttach" && !call.contains("sessionId")) {
        m_autoAttaching = true;
    }
    // The client's id is kept as its JSON text, so it goes back unchanged, for example "5", and
    // may be any integer the client chose.
    m_calls.emplace(own, id->dump());
    *id = own;
    m_browserOut.pushMessage(call.dump(-1, ' ', false, Json::error_handler_t::replace));
    return true;
}

void DevToolsProxy::fromBrowser(std::string_view message) {
    const Json event = Json::parse(message, nullptr, false);
    if (event.is_object()) {
        const auto id = event.find("id");
        if (id != event.end() && id->is_number_integer()) {
            const long long number = id->get<long long>();
            const auto call = m_calls.find(number);
            if (call == m_calls.end()) {
                return;  // an answer to the proxy, or to a client that has gone
            }
            // The answer to an attach call carries the new session, which is remembered so that
            // dropClient can detach it.
            if (m_attachCalls.erase(number) != 0) {
                const auto result = event.find("result");
                if (result != event.end() && result->is_object() && result->contains("sessionId") &&
                    (*result)["sessionId"].is_string()) {
                    m_sessions.insert((*result)["sessionId"].get<std::string>());
                }
            }
            std::size_t end = 0;
            // Fast path: `{"id":17,"result":{}}` with client id "5" becomes `{"id":5` followed by
            // `,"result":{}}` and a NUL, with no re-serialising. Any other layout is parsed,
            // rewritten and dumped.
            if (leadingId(message, end) == number) {
                m_clientOut.push(std::string(kAnswerStart) + call->second);
                m_clientOut.pushMessage(message.substr(end));
            } else {
                Json answer = event;
                answer["id"] = Json::parse(call->second);
                m_clientOut.pushMessage(
                    answer.dump(-1, ' ', false, Json::error_handler_t::replace));
            }
            m_calls.erase(call);
            return;
        }
        const auto method = event.find("method");
        const auto params = event.find("params");
        // Only browser-level events, those with no top-level sessionId, update the set of sessions
        // and holds.
        if (method != event.end() && method->is_string() && params != event.end() &&
            params->is_object() && params->contains("sessionId") &&
            (*params)["sessionId"].is_string() && !event.contains("sessionId")) {
            const auto session = (*params)["sessionId"].get<std::string>();
            if (*method == "Target.attachedToTarget") {
                m_sessions.insert(session);
                const auto waiting = params->find("waitingForDebugger");
                // A target attached with waitingForDebugger stays paused until someone resumes it,
                // so it is held with an empty requestId.
                if (waiting != params->end() && waiting->is_boolean() && waiting->get<bool>()) {
                    const auto info = params->find("targetInfo");
                    std::string targetId;
                    if (info != params->end() && info->is_object()) {
                        const auto target = info->find("targetId");
                        if (target != info->end() && target->is_string()) {
                            targetId = target->get<std::string>();
                        }
                    }
                    hold({session, {}, targetId, m_clock()});
                }
            } else if (*method == "Target.detachedFromTarget") {
                m_sessions.erase(session);
                // The session is gone, so its holds are forgotten and not let go.
                std::erase_if(m_held, [&](const Held& held) { return held.session == session; });
            }
        } else if (method != event.end() && *method == "Fetch.requestPaused" &&
                   params != event.end() && params->is_object()) {
            const auto session = event.find("sessionId");
            const auto request = params->find("requestId");
            const auto frame = params->find("frameId");
            // A paused request is held only when it came on a session and has a string requestId.
            // frameId goes into targetId, or "" if absent.
            if (session != event.end() && session->is_string() && request != params->end() &&
                request->is_string()) {
                hold({session->get<std::string>(), request->get<std::string>(),
                      frame != params->end() && frame->is_string() ? frame->get<std::string>() : "",
                      m_clock()});
            }
        } else if (method != event.end() && *method == "Target.targetDestroyed" &&
                   params != event.end() && params->is_object()) {
            const auto target = params->find("targetId");
            const std::string targetId =
                target != params->end() && target->is_string() ? target->get<std::string>() : "";
            // Holds of a destroyed target are forgotten; nothing is left to resume.
            std::erase_if(m_held, [&](const Held& held) { return held.targetId == targetId; });
        }
    }
    // Events, and messages that are not JSON objects, go to the client as received. Answers have
    // already returned above.
    if (m_client >= 0) {
        m_clientOut.pushMessage(message);
    }
}

void DevToolsProxy::passOn(std::string_view head) {
    // Passing mode starts even with no client, so that the rest of the long message is skipped
    // rather than framed.
    m_passing = true;
    m_passToClient = false;
    if (m_client < 0) {
        return;
    }
    std::size_t end = 0;
    if (const auto number = leadingId(head, end)) {
        const auto call = m_calls.find(*number);
        // An answer to a call no client is waiting on is dropped whole: m_passToClient stays
        // false.
        if (call == m_calls.end()) {
            return;
        }
        m_clientOut.push(std::string(kAnswerStart) + call->second);
        head.remove_prefix(end);
        // The body is never parsed, so a session in a long attach answer is not recorded; the call
        // is simply settled.
        m_attachCalls.erase(*number);
        m_calls.erase(call);
    }
    m_clientOut.push(head);
    m_passToClient = true;
}

void DevToolsProxy::browserBytes(std::string_view bytes) {
    if (m_passing) {
        // In passing mode, bytes up to and including the first NUL finish the long message.
        // Example: "abc\0{..." passes "abc\0" and frames the rest normally.
        const auto nul = bytes.find('\0');
        const auto part = bytes.substr(0, nul == std::string_view::npos ? bytes.size() : nul + 1);
        if (m_passToClient) {
            m_clientOut.push(part);
        }
        bytes.remove_prefix(part.size());
        if (nul == std::string_view::npos) {
            return;
        }
        m_passing = false;
    }
    m_browserIn.append(bytes);
    while (const auto message = m_browserIn.next()) {
        fromBrowser(*message);
    }
    // Once the framer's unfinished part exceeds maxMessage, it is taken out and passOn streams the
    // remainder as it arrives.
    if (m_browserIn.unfinished() > m_limits.maxMessage) {
        const std::string head = m_browserIn.takeUnfinished();
        passOn(head);
    }
}

void DevToolsProxy::clientBytes(std::string_view bytes) {
    const std::string tooLong =
        "it sent a message longer than " + std::to_string(m_limits.maxMessage) + " bytes";
    m_clientIn.append(bytes);
    // dropClient sets m_client to -1 and clears m_clientIn, which ends this loop.
    while (m_client >= 0) {
        const auto message = m_clientIn.next();
        if (!message) {
            break;
        }
        if (message->size() > m_limits.maxMessage) {
            dropClient(tooLong);
        } else if (m_calls.size() >= m_limits.maxPendingCalls) {
            // The pending-call check makes the client wait for answers: with maxPendingCalls
            // unanswered, its next call drops it.
            dropClient("it has " + std::to_string(m_calls.size()) + " calls unanswered");
        } else if (!fromClient(*message)) {
            // A NUL inside a message would otherwise make two of it.
            dropClient("it sent something that is not a DevTools call");
        }
    }
    // An unfinished message already past the limit drops the client without waiting for its end.
    if (m_client >= 0 && m_clientIn.unfinished() > m_limits.maxMessage) {
        dropClient(tooLong);
    }
}

void DevToolsProxy::readClient() {
    // Stops reading the client while the browser's outbox holds maxQueued bytes or more, so a
    // stalled browser holds the client back.
    const bool open = readWhile(
        m_client, m_limits.readBudget,
        [this] { return m_client >= 0 && m_browserOut.pending() < m_limits.maxQueued; },
        [this](std::string_view bytes) { clientBytes(bytes); });
    if (!open) {
        dropClient({});  // it has gone
    }
}

void DevToolsProxy::readBrowser(Turn& turn) {
    // With no client, the browser is always read: its events are dropped, and anything it holds is
    // let go at once by hold().
    turn.browserOpen = readWhile(
        m_fromBrowser, m_limits.readBudget,
        [this] { return m_client < 0 || m_clientOut.pending() < m_limits.maxQueued; },
        [this](std::string_view bytes) { browserBytes(bytes); });
}

bool DevToolsProxy::clientHungUp() const {
    // A zero-timeout poll that only looks for POLLHUP or POLLERR; pending input alone does not
    // count as hung up.
    pollfd entry{m_client, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

void DevToolsProxy::refuse(int fd, const Peer& peer) {
    const std::string holder = describe(m_holder.name, m_holder.pid);
    const std::string sentence =
        "the browser is held by another program" + (holder.empty() ? "" : ": " + holder);
    // Example: {"error":{"code":-32000,"message":"the browser is held by another program: node
    // (pid 42)"},"heldBy":{"name":"node","pid":42}}, followed by a NUL.
    std::string message = Json({{"error", {{"code", -32000}, {"message", sentence}}},
                                {"heldBy", {{"name", m_holder.name}, {"pid", m_holder.pid}}}})
                              .dump();
    message.push_back('\0');
    (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    // A program that tries again and again is named once.
    if (peer.pid != m_lastRefused) {
        m_lastRefused = peer.pid;
        std::fprintf(stderr, "veltrax-browser: turned away %s: %s\n",
                     describe(peer.name, peer.pid).c_str(), sentence.c_str());
    }
}

void DevToolsProxy::acceptClients() {
    // At most 16 connections per turn, so a single turn stays bounded; the rest wait for the next
    // poll.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        // A connection that peerOfUser rejects is logged with the reason given and closed.
        const auto peer = platform::posix::peerOfUser(fd, m_user);
        if (!peer) {
            std::fprintf(stderr, "veltrax-browser: refused a connection: %s\n",
                         peer.failure().description.c_str());
            ::close(fd);
            continue;
        }
        const pid_t pid = *peer;
        // A holder that has just let go (Veltrax reconnecting) makes way first.
        if (m_client >= 0 && clientHungUp()) {
            // Any last calls of the departing holder are read first; then its slot is freed.
            readClient();
            dropClient({});
        }
        if (m_client >= 0) {
            refuse(fd, {pid, programName(pid)});
            continue;
        }
        m_client = fd;
        // A new holder starts with no last call, so holds count only from their own time.
        // m_lastRefused resets so the next refused program is logged.
        m_clientSpoke = {};
        m_holder = {pid, programName(pid)};
        m_lastRefused = -1;
    }
}

void DevToolsProxy::dropClient(const std::string& why) {
    if (m_client < 0) {
        return;
    }
    if (!why.empty()) {
        std::fprintf(stderr, "veltrax-browser: dropped %s: %s\n",
                     describe(m_holder.name, m_holder.pid).c_str(), why.c_str());
    }
    ::close(m_client);
    // From here, hold() resumes targets at once and late answers to the old calls find no entry
    // and are dropped.
    m_client = -1;
    m_holder = {};
    m_clientIn.clear();
    m_clientOut.clear();
    m_calls.clear();
    m_attachCalls.clear();
    m_passToClient = false;
    // Nothing of the departed client stays in the browser: what it held runs
    // on first, then its sessions go.
    for (const auto& held : m_held) {
        letGo(held);
    }
    m_held.clear();
    for (const auto& session : m_sessions) {
        // These go through m_browserOut, which is not cleared, so they reach the browser even
        // after the client is gone.
        ownCall("Target.detachFromTarget", Json({{"sessionId", session}}).dump());
    }
    m_sessions.clear();
    if (m_discovering) {
        ownCall("Target.setDiscoverTargets", R"({"discover":false})");
        m_discovering = false;
    }
    if (m_autoAttaching) {
        ownCall("Target.setAutoAttach",
                R"({"autoAttach":false,"waitForDebuggerOnStart":false,"flatten":true})");
        m_autoAttaching = false;
    }
}

DevToolsProxy::Turn DevToolsProxy::turn(int timeoutMs, int stopFd) {
    Turn result;
    // Backpressure is decided before polling: a side is not polled for input while the opposite
    // outbox is full.
    const bool readFromClient = m_browserOut.pending() < m_limits.maxQueued;
    const bool readFromBrowser = m_client < 0 || m_clientOut.pending() < m_limits.maxQueued;
    // poll ignores entries with fd -1: the browser write end when nothing is queued, the client
    // slot when empty, and stopFd when not given.
    pollfd fds[5] = {{m_fromBrowser, static_cast<short>(readFromBrowser ? POLLIN : 0), 0},
                     {m_browserOut.pending() > 0 ? m_toBrowser : -1, POLLOUT, 0},
                     {m_listener, POLLIN, 0},
                     {m_client,
                      static_cast<short>((readFromClient ? POLLIN : 0) |
                                         (m_clientOut.pending() > 0 ? POLLOUT : 0)),
                      0},
                     {stopFd, POLLIN, 0}};
    result.waitMs = msUntilRelease(timeoutMs);
    // A poll error such as EINTR counts as 0 ready; all revents stay 0, but overdue holds and
    // pending writes are still handled.
    result.ready = std::max(::poll(fds, 5, result.waitMs), 0);
    result.stopAsked = stopFd >= 0 && (fds[4].revents & POLLIN) != 0;
    // The holder first: one that has gone makes way for the next in this turn.
    if (fds[3].fd >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (readFromClient) {
            readClient();
        } else {
            dropClient({});  // it hung up while held back
        }
    }
    if ((fds[2].revents & POLLIN) != 0) {
        acceptClients();
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (readFromBrowser) {
            readBrowser(result);
        } else {
            result.browserOpen = false;  // it hung up while held back
        }
    }
    // Done before writing, so the letGo calls made here are flushed in this turn.
    releaseOverdue();
    // Both outboxes are written every turn whatever POLLOUT said; on non-blocking fds a full side
    // just returns EAGAIN.
    if (!m_browserOut.writeTo(m_toBrowser, false)) {
        result.browserOpen = false;
    }
    if (m_client >= 0 && !m_clientOut.writeTo(m_client, true)) {
        dropClient({});
    }
    return result;
}

int DevToolsProxy::run(int stopFd, pid_t browser) {
    bool stopping = false;
    bool ended = false;
    int status = 0;
    auto stopAsked = std::chrono::steady_clock::now();
    for (;;) {
        const Turn done = turn(200, stopFd);
        // Its helpers may hold the pipe open a while after the browser itself has gone.
        if (::waitpid(browser, &status, WNOHANG) == browser) {
            ended = true;
            break;
        }
        if (done.stopAsked) {
            char drain[16];
            (void)!::read(stopFd, drain, sizeof drain);
            if (!stopping) {
                stopping = true;
                stopAsked = std::chrono::steady_clock::now();
                ::kill(browser, SIGTERM);
            }
        }
        // Repeats each turn after 10 s until the browser is reaped.
        if (stopping && std::chrono::steady_clock::now() - stopAsked > std::chrono::seconds(10)) {
            ::kill(browser, SIGKILL);
        }
        if (!done.browserOpen) {
            break;
        }
    }
    dropClient({});
    if (!ended) {
        if (!stopping) {
            // The pipe closed first; the browser ends right after.
            ::kill(browser, SIGTERM);
        }
        ::waitpid(browser, &status, 0);
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A normal exit gives its own code. Death by a signal after a stop request gives 0. Otherwise
    // the shell convention applies: SIGKILL (9) gives 137.
    return stopping ? 0 : 128 + WTERMSIG(status);
}

}  // namespace veltrax::browser
