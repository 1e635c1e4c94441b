#include "platform/cdp/target_table.h"

#include <algorithm>
#include <cctype>

namespace veltrax::platform::cdp {
namespace {

constexpr std::size_t kMaxIdLength = 256;
// Answers to calls never made before the link says so.
constexpr std::uint64_t kUnaskedToTell = 1000;
constexpr std::int64_t kAskAgainAfterMs = 100;
constexpr std::int64_t kPruneEveryMs = 5000;

Failure failure(std::string description) {
    return {-1, std::move(description), "DevTools"};
}

// Fields are read only after their type is checked: a browser that sends
// something else makes that one read fail, never the program.
const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

const std::string* text(const Json& object, const char* name) {
    const Json* value = member(object, name);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const std::string* identifier(const Json& object, const char* name) {
    const std::string* value = text(object, name);
    return value != nullptr && !value->empty() && value->size() <= kMaxIdLength ? value : nullptr;
}

// "text/html; charset=utf-8" -> "text/html".
std::string mediaType(const std::string& value) {
    std::string out;
    for (const char c : value.substr(0, value.find(';'))) {
        if (c != ' ' && c != '\t') {
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    return out;
}

bool isHtmlType(const std::string& type) {
    return type == "text/html" || type == "application/xhtml+xml";
}

// The id of an answer from its first bytes: the browser writes it first.
std::optional<std::int64_t> answerId(std::string_view start) {
    const auto skipBlanks = [&] {
        while (!start.empty() && (start.front() == ' ' || start.front() == '\n' ||
                                  start.front() == '\r' || start.front() == '\t')) {
            start.remove_prefix(1);
        }
    };
    for (const std::string_view token : {"{", "\"id\"", ":"}) {
        skipBlanks();
        if (start.substr(0, token.size()) != token) {
            return std::nullopt;
        }
        start.remove_prefix(token.size());
    }
    skipBlanks();
    std::int64_t id = 0;
    std::size_t digits = 0;
    for (; digits < start.size() && digits < 15 && start[digits] >= '0' && start[digits] <= '9';
         ++digits) {
        id = id * 10 + (start[digits] - '0');
    }
    return digits > 0 ? std::optional<std::int64_t>(id) : std::nullopt;
}

// A page's navigation events give the address without its fragment.
std::string withoutFragment(const std::string& url) {
    return url.substr(0, url.find('#'));
}

}  // namespace

Json parseMessage(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return Json(Json::value_t::discarded);
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return Json::parse(text, nullptr, false);
}

void TargetTable::DocumentProbe::restart() {
    phase = Phase::Unknown;
    kind = DocumentKind::Pending;
    errors = 0;
    askAgainAtMs = 0;
}

void TargetTable::Target::forget(DocumentProbe::Phase phase) {
    session.clear();
    attaching = false;
    unattachedSinceMs = 0;
    hold.reset();
    probe = DocumentProbe{};
    probe.phase = phase;
}

TargetTable::TargetTable(TableLimits limits) : m_limits(limits) {}

void TargetTable::connectionOpened(std::int64_t nowMs) {
    m_connected = true;
    m_lastHeardMs = nowMs;
    m_unasked = 0;
    m_noted.clear();
    m_ready = false;
    for (auto& [id, target] : m_targets) {
        target.seenThisConnection = false;
    }
    call(CallKind::Discover, "Target.setDiscoverTargets", {{"discover", true}}, "", "", nowMs);
    m_autoAttach = AutoAttach::Off;
    if (m_limits.holdPopups) {
        // Each new target then waits until Veltrax has said what to watch on
        // it, and lets it run from the same turn that hears of it.
        m_autoAttach = AutoAttach::Asked;
        call(CallKind::AutoAttach, "Target.setAutoAttach",
             {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "", "",
             nowMs);
    }
    m_nextReconcileMs = nowMs;
    m_reconcileEveryMs = m_limits.reconcileMs;
}

void TargetTable::connectionLost(std::int64_t /*nowMs*/) {
    m_connected = false;
    m_autoAttach = AutoAttach::Off;
    m_listing = false;
    m_ready = false;
    m_calls.clear();
    m_outgoing.clear();
    m_passWanted = false;
    for (auto& [id, target] : m_targets) {
        // Sessions belong to the connection; what a page is gets asked again.
        target.forget(target.live ? DocumentProbe::Phase::Unknown
                                  : DocumentProbe::Phase::NoDocument);
    }
}

std::int64_t TargetTable::call(CallKind kind, const std::string& method, Json params,
                               const std::string& targetId, const std::string& session,
                               std::int64_t nowMs) {
    const std::int64_t id = m_nextId++;
    Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) {
        message["sessionId"] = session;
    }
    // Ids and sessions come from the browser; text that is not UTF-8 must not throw here.
    m_outgoing.push_back(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    const bool pageCall = kind == CallKind::PageEvents || kind == CallKind::Question ||
                          kind == CallKind::Stop || kind == CallKind::Release;
    std::uint64_t navigation = 0;
    if (auto it = m_targets.find(targetId); it != m_targets.end()) {
        navigation = it->second.navigation;
    }
    m_calls[id] = Call{kind, targetId, navigation,
                       nowMs + (pageCall ? m_limits.pageCallForgetMs : m_limits.browserCallMs)};
    return id;
}

void TargetTable::note(Note kind, std::string text) {
    if (m_noted.insert(kind).second) {
        m_notes.push_back(std::move(text));
    }
}

std::vector<std::string> TargetTable::takeNotes() {
    return std::exchange(m_notes, {});
}

bool TargetTable::skipped(std::uint64_t size, std::string_view start, std::int64_t nowMs) {
    m_lastHeardMs = nowMs;
    const auto id = answerId(start);
    const auto found = id ? m_calls.find(*id) : m_calls.end();
    if (found == m_calls.end()) {
        note(Note::MessageTooLarge, "a message of " + std::to_string(size) +
                                        " bytes from the browser was larger than Veltrax reads "
                                        "and was left out");
        return true;
    }
    if (found->second.kind == CallKind::List) {
        // Likely as large next time: asked less and less often.
        m_reconcileEveryMs = std::min(m_reconcileEveryMs * 2, m_limits.reconcileMs * 16);
        m_nextReconcileMs = nowMs + m_reconcileEveryMs;
        note(Note::ListTooLarge, "the browser's list of its windows (" + std::to_string(size) +
                                     " bytes) is larger than Veltrax reads; its windows are "
                                     "followed from its announcements alone");
    }
    // Taken as a failed call, which each kind of call knows how to take.
    return answer(*id, {{"error", {{"message", "the answer was too large to read"}}}}, nowMs);
}

std::vector<std::string> TargetTable::takeOutgoing() {
    return std::exchange(m_outgoing, {});
}

bool TargetTable::takePassWanted() {
    return std::exchange(m_passWanted, false);
}

bool TargetTable::receive(std::string_view message, std::int64_t nowMs) {
    m_lastHeardMs = nowMs;
    const Json parsed = parseMessage(message, m_limits.maxDepth);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return false;
    }
    if (const Json* id = member(parsed, "id")) {
        // Answers to nothing asked (or asked on an earlier connection) are dropped.
        return !id->is_number_integer() || answer(id->get<std::int64_t>(), parsed, nowMs);
    }
    const std::string* method = text(parsed, "method");
    if (method == nullptr) {
        return true;
    }
    if (const Json* session = member(parsed, "sessionId")) {
        const Json* params = member(parsed, "params");
        if (*method == "Fetch.requestPaused" && session->is_string() && params != nullptr) {
            paused(session->get_ref<const std::string&>(), *params, nowMs);
            return true;
        }
        if (m_limits.commitSignals && session->is_string() && params != nullptr) {
            pageEvent(*method, session->get_ref<const std::string&>(), *params);
        }
        return true;
    }
    static const Json kNoParams = Json::object();
    const Json* params = member(parsed, "params");
    return event(*method, params != nullptr ? *params : kNoParams, nowMs);
}

bool TargetTable::event(const std::string& method, const Json& params, std::int64_t nowMs) {
    if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
        if (const Json* info = member(params, "targetInfo")) {
            upsert(*info, nowMs);
        }
        return true;
    }
    if (method == "Target.targetDestroyed") {
        if (const std::string* id = identifier(params, "targetId")) {
            gone(*id, nowMs);
        }
        return true;
    }
    if (method == "Target.targetCrashed") {
        // A crashed page shows the browser's own notice, not a document.
        if (const std::string* id = identifier(params, "targetId")) {
            if (auto it = m_targets.find(*id); it != m_targets.end() && it->second.live) {
                it->second.session.clear();
                settle(it->second, DocumentProbe::Phase::NoDocument, DocumentKind::None);
            }
        }
        return true;
    }
    if (method == "Target.attachedToTarget") {
        autoAttached(params, nowMs);
        return true;
    }
    if (method == "Target.detachedFromTarget") {
        const std::string* session = identifier(params, "sessionId");
        if (session == nullptr) {
            return true;
        }
        for (auto& [id, target] : m_targets) {
            if (target.session == *session) {
                target.session.clear();
                if (target.live && target.probe.phase == DocumentProbe::Phase::Asking) {
                    target.probe.phase = DocumentProbe::Phase::Unknown;
                    ask(id, target, nowMs);
                }
            }
        }
    }
    return true;
}

void TargetTable::pageEvent(const std::string& method, const std::string& session,
                            const Json& params) {
    // Where the address (and, for a new document, its type) is, and the
    // frame's id: a page's main frame has the target's id, other frames
    // match no window.
    const Json* frame = nullptr;
    const std::string* id = nullptr;
    bool newDocument = true;
    if (method == "Network.responseReceived") {
        // Told by the browser itself as a document's response arrives,
        // before the page commits it.
        const std::string* kind = text(params, "type");
        if (kind == nullptr || *kind != "Document") {
            return;
        }
        id = identifier(params, "frameId");
        frame = member(params, "response");
    } else if (method == "Page.frameNavigated") {
        frame = member(params, "frame");
        if (frame == nullptr || member(*frame, "parentId") != nullptr) {
            return;  // a frame inside the page
        }
        id = identifier(*frame, "id");
    } else if (method == "Page.navigatedWithinDocument") {
        frame = &params;
        id = identifier(params, "frameId");
        newDocument = false;
    } else {
        if (method == "Page.javascriptDialogOpening") {
            dialogOpened(session);
        }
        return;
    }
    const std::string* url = frame != nullptr ? text(*frame, "url") : nullptr;
    if (id == nullptr || url == nullptr) {
        return;
    }
    auto it = m_targets.find(*id);
    if (it == m_targets.end() || !it->second.live || it->second.session != session) {
        return;
    }
    Target& target = it->second;
    if (newDocument) {
        const std::string* type = text(*frame, "mimeType");
        if (type == nullptr) {
            return;
        }
        target.probe.report = DocumentProbe::Report{{}, *type};
    } else if (!target.probe.report) {
        return;  // the same document, whose type is not known
    }
    target.probe.report->url = withoutFragment(*url);
    settleFromReport(*id, target);
}

void TargetTable::dialogOpened(const std::string& session) {
    for (auto& [id, target] : m_targets) {
        const auto phase = target.probe.phase;
        if (target.live && !target.closing && target.session == session &&
            (phase == DocumentProbe::Phase::Unknown || phase == DocumentProbe::Phase::Asking ||
             phase == DocumentProbe::Phase::AskAgain)) {
            // An alert() in a page that committed before it could be heard
            // of: the page answers nothing until the dialog goes, as the
            // browser says at once.
            settle(target, DocumentProbe::Phase::Held, DocumentKind::Unanswered);
        }
    }
}

void TargetTable::settleFromReport(const std::string& /*targetId*/, Target& target) {
    const auto& probe = target.probe;
    const bool undecided =
        probe.phase == DocumentProbe::Phase::Unknown || probe.phase == DocumentProbe::Phase::Asking;
    if (!probe.report || !undecided || target.url.empty() || target.closing ||
        withoutFragment(target.url) != probe.report->url) {
        return;
    }
    settle(target, DocumentProbe::Phase::Reported,
           isHtmlType(probe.report->type) ? DocumentKind::Html : DocumentKind::NotHtml);
}

void TargetTable::upsert(const Json& info, std::int64_t nowMs) {
    const std::string* id = identifier(info, "targetId");
    if (id == nullptr) {
        return;
    }
    const std::string* type = text(info, "type");
    if (type == nullptr || *type != "page" || member(info, "subtype") != nullptr) {
        // Frames, workers and the browser's own pages are not windows; a
        // target that stops being one is gone for the passes.
        if (auto it = m_targets.find(*id); it != m_targets.end() && it->second.live) {
            gone(*id, nowMs);
        }
        return;
    }
    Target* entry = windowEntry(*id);
    if (entry == nullptr) {
        note(Note::TooManyWindows, "the browser has more than " +
                                       std::to_string(m_limits.maxTargets) +
                                       " windows; those beyond are not watched until some close");
        return;
    }
    Target& target = *entry;
    const bool wasLive = target.live;
    target.live = true;
    target.seenThisConnection = true;
    target.goneAtMs = 0;
    const std::string previousUrl = target.url;
    if (refresh(target, info) || !wasLive) {
        newDocument(*id, target, target.url != previousUrl);
    }
    follow(*id, target, nowMs);
}

TargetTable::Target* TargetTable::windowEntry(const std::string& targetId) {
    auto it = m_targets.find(targetId);
    if (it != m_targets.end()) {
        return &it->second;
    }
    if (m_targets.size() >= m_limits.maxTargets && !m_full) {
        // Windows gone a while ago make room before any live one is left out.
        std::erase_if(m_targets, [](const auto& item) { return !item.second.live; });
        m_full = m_targets.size() >= m_limits.maxTargets;
    }
    if (m_full) {
        return nullptr;
    }
    it = m_targets.emplace(targetId, Target{}).first;
    it->second.handle = m_nextHandle++;
    if (m_nextHandle == 0) {
        m_nextHandle = 1;
    }
    return &it->second;
}

bool TargetTable::refresh(Target& target, const Json& info) {
    const Json* urlField = member(info, "url");
    const Json* titleField = member(info, "title");
    const Json* openerField = member(info, "openerId");
    const Json* openerFrameField = member(info, "openerFrameId");
    target.malformed = (urlField != nullptr && !urlField->is_string()) ||
                       (titleField != nullptr && !titleField->is_string()) ||
                       (openerField != nullptr && !openerField->is_string()) ||
                       (openerFrameField != nullptr && !openerFrameField->is_string());
    std::string url =
        urlField != nullptr && urlField->is_string() ? urlField->get<std::string>() : std::string();
    target.title = titleField != nullptr && titleField->is_string() ? titleField->get<std::string>()
                                                                    : std::string();
    target.opener = openerField != nullptr || openerFrameField != nullptr;
    if (url == target.url) {
        return false;
    }
    target.url = std::move(url);
    return true;
}

void TargetTable::newDocument(const std::string& targetId, Target& target, bool newAddress) {
    // What the document is must be learnt again.
    ++target.navigation;
    target.probe.restart();
    if (target.probe.report && withoutFragment(target.url) != target.probe.report->url) {
        // What the page last committed is not at this address: its type
        // counts again only for this document's own address changes.
        target.probe.report->url.clear();
    }
    if (target.opener && newAddress && !target.url.empty() && !target.closing) {
        m_passWanted = true;
    }
    // The page may have told of this commit before the browser did.
    settleFromReport(targetId, target);
}

void TargetTable::follow(const std::string& targetId, Target& target, std::int64_t nowMs) {
    if (!target.url.empty() && target.probe.phase == DocumentProbe::Phase::Unknown &&
        !target.attaching) {
        ask(targetId, target, nowMs);
    } else if (target.url.empty() && target.session.empty() && !target.attaching &&
               !target.closing && m_connected) {
        // A pop-up appears before its address: with a session ready, its
        // first address costs one question, not two.
        attach(targetId, target, nowMs);
    }
}

void TargetTable::attach(const std::string& targetId, Target& target, std::int64_t nowMs) {
    if (m_autoAttach != AutoAttach::Off) {
        // The browser attaches it by itself; only if it does not is it attached here.
        if (target.unattachedSinceMs == 0) {
            target.unattachedSinceMs = nowMs;
        }
        return;
    }
    target.attaching = true;
    call(CallKind::Attach, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}},
         targetId, "", nowMs);
}

void TargetTable::gone(const std::string& targetId, std::int64_t nowMs) {
    auto it = m_targets.find(targetId);
    if (it == m_targets.end()) {
        return;
    }
    it->second.live = false;
    it->second.goneAtMs = nowMs;
    it->second.forget(DocumentProbe::Phase::NoDocument);
    m_full = false;
}

void TargetTable::ask(const std::string& targetId, Target& target, std::int64_t nowMs) {
    if (!m_connected || target.closing || !target.live) {
        return;
    }
    if (target.session.empty()) {
        if (!target.attaching) {
            attach(targetId, target, nowMs);
        }
        return;
    }
    // The browser's own record of the page's main frame: its address and the
    // type of the document it committed. Script in the page cannot change
    // it, as it can what the page says of itself.
    target.probe.phase = DocumentProbe::Phase::Asking;
    target.probe.askedAtMs = nowMs;
    call(CallKind::Question, "Page.getFrameTree", Json::object(), targetId, target.session, nowMs);
}

void TargetTable::settle(Target& target, DocumentProbe::Phase phase, DocumentKind kind) {
    target.probe.phase = phase;
    target.probe.kind = kind;
    if (target.opener && target.live && !target.closing) {
        m_passWanted = true;
    }
}

bool TargetTable::answer(std::int64_t id, const Json& message, std::int64_t nowMs) {
    const auto found = m_calls.find(id);
    if (found == m_calls.end()) {
        if (++m_unasked >= kUnaskedToTell) {
            note(Note::UnaskedAnswers,
                 "the browser sends answers to calls Veltrax never made; they are left out");
        }
        return true;
    }
    const Call call = found->second;
    m_calls.erase(found);
    const Json* error = member(message, "error");
    const Json* result = member(message, "result");
    switch (call.kind) {
        case CallKind::Discover:
            return discovered(error, nowMs);
        case CallKind::AutoAttach:
            if (error != nullptr && m_autoAttach == AutoAttach::Asked) {
                // A browser that cannot: each window is attached the ordinary way.
                m_autoAttach = AutoAttach::Off;
                for (auto& [targetId, target] : m_targets) {
                    if (target.live && target.unattachedSinceMs != 0) {
                        target.unattachedSinceMs = 0;
                        follow(targetId, target, nowMs);
                    }
                }
            } else if (m_autoAttach == AutoAttach::Asked) {
                m_autoAttach = AutoAttach::On;
            }
            return true;
        case CallKind::List:
            m_listing = false;
            if (const Json* infos = result != nullptr && error == nullptr
                                        ? member(*result, "targetInfos")
                                        : nullptr;
                infos != nullptr && infos->is_array()) {
                reconcile(*infos, nowMs);
            }
            return true;
        case CallKind::PageEvents:
        case CallKind::Stop:
        case CallKind::Close:
        case CallKind::Release:
            return true;
        case CallKind::Attach:
        case CallKind::Question:
            break;
    }
    auto it = m_targets.find(call.targetId);
    if (it == m_targets.end() || !it->second.live || it->second.closing) {
        return true;
    }
    if (call.kind == CallKind::Attach) {
        attached(call, it->second, error, result, nowMs);
    } else {
        answered(call, it->second, error, result, nowMs);
    }
    return true;
}

bool TargetTable::discovered(const Json* error, std::int64_t nowMs) {
    if (error != nullptr) {
        return false;
    }
    m_ready = true;
    for (auto& [targetId, target] : m_targets) {
        if (target.live && !target.seenThisConnection) {
            gone(targetId, nowMs);
        }
    }
    m_passWanted = true;
    return true;
}

void TargetTable::attached(const Call& call, Target& target, const Json* error, const Json* result,
                           std::int64_t nowMs) {
    target.attaching = false;
    const std::string* session = result != nullptr ? identifier(*result, "sessionId") : nullptr;
    if (error != nullptr) {
        settle(target, DocumentProbe::Phase::NoDocument, DocumentKind::None);
        return;
    }
    if (session == nullptr) {
        // Nothing to ask on: no document Veltrax could learn of.
        settle(target, DocumentProbe::Phase::NoDocument, DocumentKind::None);
        return;
    }
    if (!target.session.empty()) {
        return;  // the browser attached it by itself meanwhile
    }
    sessionReady(call.targetId, target, *session, nowMs);
}

void TargetTable::sessionReady(const std::string& targetId, Target& target,
                               const std::string& session, std::int64_t nowMs) {
    target.session = session;
    target.unattachedSinceMs = 0;
    if (m_limits.holdPopups && target.opener) {
        // A pop-up's documents stop at their response, before they commit:
        // there Veltrax decides while none of the page's script has run.
        // Only pop-ups: the user's own tabs are never held.
        call(CallKind::PageEvents, "Fetch.enable",
             {{"patterns",
               Json::array({{{"resourceType", "Document"}, {"requestStage", "Response"}}})}},
             targetId, session, nowMs);
    }
    if (m_limits.commitSignals) {
        // From now on every commit of the page tells what it shows.
        call(CallKind::PageEvents, "Page.enable", Json::object(), targetId, session, nowMs);
        if (target.opener) {
            // A busy page may commit before it takes the call above;
            // a pop-up's document response is told by the browser
            // itself. Only pop-ups: others' traffic would cost
            // Veltrax and the browser for nothing. No bodies kept.
            call(CallKind::PageEvents, "Network.enable",
                 {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}}, targetId, session,
                 nowMs);
        }
    }
    if (target.probe.phase == DocumentProbe::Phase::Unknown && !target.url.empty()) {
        ask(targetId, target, nowMs);
    }
}

void TargetTable::autoAttached(const Json& params, std::int64_t nowMs) {
    const std::string* session = identifier(params, "sessionId");
    if (session == nullptr) {
        return;
    }
    const Json* info = member(params, "targetInfo");
    const std::string* targetId = info != nullptr ? identifier(*info, "targetId") : nullptr;
    const Json* waiting = member(params, "waitingForDebugger");
    const bool waits = waiting != nullptr && waiting->is_boolean() && waiting->get<bool>();
    if (m_autoAttach == AutoAttach::Off && !waits) {
        return;  // a session of another client of the same link
    }
    if (targetId != nullptr && m_autoAttach != AutoAttach::Off) {
        upsert(*info, nowMs);
        if (auto it = m_targets.find(*targetId); it != m_targets.end() && it->second.live &&
                                                 !it->second.closing &&
                                                 it->second.session.empty()) {
            sessionReady(*targetId, it->second, *session, nowMs);
        }
    }
    // Every target the browser attached, window or not, runs on now, after
    // the calls above and in the same write: nothing waits for a later turn.
    call(CallKind::Release, "Runtime.runIfWaitingForDebugger", Json::object(),
         targetId != nullptr ? *targetId : std::string(), *session, nowMs);
}

void TargetTable::paused(const std::string& session, const Json& params, std::int64_t nowMs) {
    const std::string* requestId = identifier(params, "requestId");
    if (requestId == nullptr) {
        return;  // nothing to answer it with
    }
    const auto goOn = [&] {
        call(CallKind::Release, "Fetch.continueRequest", {{"requestId", *requestId}}, "", session,
             nowMs);
    };
    const std::string* frameId = identifier(params, "frameId");
    const auto it = frameId != nullptr ? m_targets.find(*frameId) : m_targets.end();
    const Json* request = member(params, "request");
    const std::string* url = request != nullptr ? text(*request, "url") : nullptr;
    const Json* status = member(params, "responseStatusCode");
    if (it != m_targets.end() && it->second.live && it->second.closing &&
        it->second.session == session) {
        return;  // being closed: its document never goes on
    }
    // Frames inside the page, redirects and failed loads go on at once;
    // only a main frame's own document is a pop-up's document.
    if (it == m_targets.end() || !it->second.live || it->second.closing ||
        it->second.session != session || it->second.hold || url == nullptr || status == nullptr ||
        !status->is_number_integer() ||
        (status->get<std::int64_t>() >= 300 && status->get<std::int64_t>() < 400) ||
        member(params, "responseErrorReason") != nullptr) {
        goOn();
        return;
    }
    std::string type;
    if (const Json* headers = member(params, "responseHeaders");
        headers != nullptr && headers->is_array()) {
        for (const auto& header : *headers) {
            const std::string* name = text(header, "name");
            const std::string* value = text(header, "value");
            if (name != nullptr && value != nullptr && name->size() == 12 &&
                std::equal(name->begin(), name->end(), "content-type", [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == b;
                })) {
                type = mediaType(*value);
            }
        }
    }
    Target& target = it->second;
    const PopupFacts facts{isHtmlType(type), target.opener, *url, target.handle};
    if (nowMs < m_quietUntilMs || !m_policy || m_policy->spares(facts)) {
        goOn();
        return;
    }
    target.hold = Hold{*requestId, session, *url, nowMs + m_limits.holdMs};
    target.probe.report = DocumentProbe::Report{withoutFragment(*url), type};
    settle(target, DocumentProbe::Phase::Reported, DocumentKind::Html);
}

void TargetTable::release(Target& target, std::int64_t nowMs) {
    if (!target.hold) {
        return;
    }
    call(CallKind::Release, "Fetch.continueRequest", {{"requestId", target.hold->requestId}}, "",
         target.hold->session, nowMs);
    target.hold.reset();
    // What the window shows is learnt again as it commits.
    target.probe.restart();
    settleFromReport({}, target);
}

void TargetTable::setPolicy(const PopupPolicy& policy, std::int64_t nowMs) {
    m_policy = policy;
    m_quietUntilMs = nowMs + policy.hotKeyQuietMs;
    for (auto& [id, target] : m_targets) {
        if (target.hold &&
            (policy.hotKeyQuietMs > 0 ||
             policy.spares({true, target.opener, target.hold->url, target.handle}))) {
            release(target, nowMs);
        }
    }
}

std::size_t TargetTable::held() const {
    return static_cast<std::size_t>(
        std::count_if(m_targets.begin(), m_targets.end(),
                      [](const auto& item) { return item.second.hold.has_value(); }));
}

void TargetTable::answered(const Call& call, Target& target, const Json* error, const Json* result,
                           std::int64_t nowMs) {
    if (call.navigation != target.navigation ||
        target.probe.phase != DocumentProbe::Phase::Asking) {
        // About a document that has been replaced since, or one the
        // browser's report has told of already.
        return;
    }
    if (error != nullptr) {
        // The session or the document went away: no document, so nothing is
        // closed or counted. A page in mid-navigation gets asked again shortly.
        askAgain(target, nowMs);
        return;
    }
    const Json* tree = result != nullptr ? member(*result, "frameTree") : nullptr;
    const Json* frame = tree != nullptr ? member(*tree, "frame") : nullptr;
    const std::string* url = frame != nullptr ? text(*frame, "url") : nullptr;
    const std::string* type = frame != nullptr ? text(*frame, "mimeType") : nullptr;
    if (url == nullptr || type == nullptr || withoutFragment(*url) != withoutFragment(target.url)) {
        // Not usable, or about the document before this address: the page
        // has not committed it yet.
        askAgain(target, nowMs);
        return;
    }
    settle(target, DocumentProbe::Phase::Answered,
           isHtmlType(*type) ? DocumentKind::Html : DocumentKind::NotHtml);
}

void TargetTable::askAgain(Target& target, std::int64_t nowMs) {
    const bool again = ++target.probe.errors < m_limits.askAgain;
    target.probe.askAgainAtMs = nowMs + kAskAgainAfterMs;
    settle(target, again ? DocumentProbe::Phase::AskAgain : DocumentProbe::Phase::NoDocument,
           DocumentKind::None);
}

void TargetTable::reconcile(const Json& infos, std::int64_t nowMs) {
    std::map<std::string, bool> listed;
    for (const auto& info : infos) {
        if (const std::string* id = identifier(info, "targetId")) {
            listed[*id] = true;
            upsert(info, nowMs);
        }
    }
    for (auto& [id, target] : m_targets) {
        if (target.live && !listed.contains(id)) {
            gone(id, nowMs);
        }
    }
}

bool TargetTable::poll(std::int64_t nowMs) {
    for (auto it = m_calls.begin(); it != m_calls.end();) {
        if (nowMs <= it->second.deadlineMs) {
            ++it;
            continue;
        }
        const bool pageCall = it->second.kind == CallKind::PageEvents ||
                              it->second.kind == CallKind::Question ||
                              it->second.kind == CallKind::Stop;
        if (!pageCall) {
            // Only a browser that has been silent all that time is stuck:
            // one that talks on is answering what came first, or Veltrax
            // is slow to read it (a busy machine), and the answer comes.
            if (nowMs - m_lastHeardMs > m_limits.browserCallMs) {
                return false;
            }
            ++it;
            continue;
        }
        if (auto target = m_targets.find(it->second.targetId);
            it->second.kind == CallKind::Question && target != m_targets.end() &&
            target->second.navigation == it->second.navigation &&
            target->second.probe.phase == DocumentProbe::Phase::Asking) {
            // A page held (a dialog, a busy script) answers nothing: asked
            // again, a few times, while the browser's reports still count.
            target->second.probe.phase = DocumentProbe::Phase::Unknown;
            if (++target->second.probe.errors < m_limits.askAgain) {
                target->second.probe.phase = DocumentProbe::Phase::AskAgain;
                target->second.probe.askAgainAtMs = nowMs;
            }
        }
        it = m_calls.erase(it);
    }
    for (auto& [id, target] : m_targets) {
        if (target.probe.phase == DocumentProbe::Phase::AskAgain &&
            nowMs >= target.probe.askAgainAtMs) {
            target.probe.phase = DocumentProbe::Phase::Unknown;
            ask(id, target, nowMs);
        }
        if (target.hold && nowMs >= target.hold->untilMs) {
            // No pass closed it in time: it goes on, and the ordinary pass decides.
            release(target, nowMs);
        }
        if (m_autoAttach == AutoAttach::On && target.unattachedSinceMs != 0 && target.live &&
            !target.closing && target.session.empty() && !target.attaching &&
            nowMs - target.unattachedSinceMs >= m_limits.autoAttachWaitMs) {
            // The browser did not attach it by itself: attached the ordinary way.
            target.unattachedSinceMs = 0;
            target.attaching = true;
            call(CallKind::Attach, "Target.attachToTarget", {{"targetId", id}, {"flatten", true}},
                 id, "", nowMs);
        }
    }
    if (m_connected && m_ready && nowMs >= m_nextReconcileMs && !m_listing) {
        m_listing = true;
        m_nextReconcileMs = nowMs + m_reconcileEveryMs;
        // Pages only: the frames of other sites are targets too, and their
        // addresses would make the list larger than it need be.
        call(CallKind::List, "Target.getTargets", {{"filter", Json::array({{{"type", "page"}}})}},
             "", "", nowMs);
    }
    if (m_connected && nowMs >= m_nextPruneMs) {
        m_nextPruneMs = nowMs + kPruneEveryMs;
        // A handle is never given out again, even once its target is forgotten.
        std::erase_if(m_targets, [&](const auto& item) {
            return !item.second.live && nowMs - item.second.goneAtMs > m_limits.forgetGoneMs;
        });
    }
    return true;
}

const TargetTable::Target* TargetTable::liveTarget(const std::string& targetId) const {
    const auto it = m_targets.find(targetId);
    return it != m_targets.end() && it->second.live && !it->second.closing ? &it->second : nullptr;
}

std::vector<std::pair<WindowHandle, std::string>> TargetTable::windows() const {
    std::vector<std::pair<WindowHandle, std::string>> out;
    for (const auto& [id, target] : m_targets) {
        if (target.live && !target.closing) {
            out.emplace_back(target.handle, id);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool TargetTable::isOpen(const std::string& targetId) const {
    return liveTarget(targetId) != nullptr;
}

Result<std::string> TargetTable::url(const std::string& targetId) const {
    const Target* target = liveTarget(targetId);
    if (target == nullptr) {
        return failure("the window is gone");
    }
    if (target->malformed) {
        return failure("the browser described the window in a way that cannot be read");
    }
    // A held document is not committed yet; its address is what the window shows next.
    return target->hold ? target->hold->url : target->url;
}

Result<std::string> TargetTable::title(const std::string& targetId) const {
    const Target* target = liveTarget(targetId);
    if (target == nullptr) {
        return failure("the window is gone");
    }
    if (target->malformed) {
        return failure("the browser described the window in a way that cannot be read");
    }
    return target->title;
}

Result<bool> TargetTable::hasOpener(const std::string& targetId) const {
    const Target* target = liveTarget(targetId);
    if (target == nullptr) {
        return failure("the window is gone");
    }
    if (target->malformed) {
        return failure("the browser described the window in a way that cannot be read");
    }
    return target->opener;
}

DocumentKind TargetTable::document(const std::string& targetId, std::int64_t nowMs) const {
    const Target* target = liveTarget(targetId);
    if (target == nullptr) {
        return DocumentKind::None;
    }
    if (target->hold) {
        return DocumentKind::Html;
    }
    switch (target->probe.phase) {
        case DocumentProbe::Phase::Unknown:
            // Not asked yet (no session to ask on): never decided on a guess.
            return DocumentKind::Pending;
        case DocumentProbe::Phase::Asking:
            return nowMs - target->probe.askedAtMs >= m_limits.pageAnswerMs
                       ? DocumentKind::Unanswered
                       : DocumentKind::Pending;
        case DocumentProbe::Phase::AskAgain:
        case DocumentProbe::Phase::NoDocument:
            return DocumentKind::None;
        case DocumentProbe::Phase::Answered:
        case DocumentProbe::Phase::Reported:
        case DocumentProbe::Phase::Held:
            break;
    }
    return target->probe.kind;
}

void TargetTable::stop(const std::string& targetId, std::int64_t nowMs) {
    auto it = m_targets.find(targetId);
    if (it == m_targets.end() || !it->second.live || it->second.session.empty() || !m_connected) {
        return;
    }
    call(CallKind::Stop, "Page.stopLoading", Json::object(), targetId, it->second.session, nowMs);
}

void TargetTable::close(const std::string& targetId, std::int64_t nowMs) {
    auto it = m_targets.find(targetId);
    if (it == m_targets.end() || !it->second.live || !m_connected) {
        return;
    }
    call(CallKind::Close, "Target.closeTarget", {{"targetId", targetId}}, targetId, "", nowMs);
    it->second.closing = true;
    // Closed with it: its document never commits.
    it->second.hold.reset();
    it->second.probe.phase = DocumentProbe::Phase::NoDocument;
}

}  // namespace veltrax::platform::cdp
