#include "platform/cdp/target_table.h"

#include <algorithm>
#include <cctype>

#include "platform/cdp/document_type.h"
#include "platform/cdp/user_action.h"

namespace veltrax::platform::cdp {
namespace {

constexpr std::size_t kMaxIdLength = 256;
// Answers to calls never made before the link says so.
constexpr std::uint64_t kUnaskedToTell = 1000;
constexpr std::int64_t kAskAgainAfterMs = 100;
constexpr std::int64_t kPruneEveryMs = 5000;
// Presses kept per page, and addresses per new window: a person presses a
// link or two at a time, and a window asks for a few before its page.
constexpr std::size_t kMostPresses = 16;
constexpr std::size_t kMostAddresses = 8;
// veltrax-browser lets what a client holds go once the client has been
// silent 1500 ms, taking it for stopped: while Veltrax holds anything it
// says something well within that, however long its passes take.
constexpr std::int64_t kSayAliveEveryMs = 500;
// The longest a window waits to show a document that is no page once it
// went on to it.
constexpr std::int64_t kOtherDocumentMostMs = 5000;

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

bool isHtmlType(const std::string& type) {
    return isPageType(mediaType(type));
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
    // The browser undoes a session's settings when the session goes.
    scriptsOff = false;
    presses.clear();
    start.checking = false;
    start.requestOver();
}

TargetTable::TargetTable(TableLimits limits) : m_limits(limits) {}

void TargetTable::connectionOpened(std::int64_t nowMs) {
    m_connected = true;
    m_lastHeardMs = nowMs;
    m_unasked = 0;
    m_noted.clear();
    m_ready = false;
    m_joined = false;
    m_sessions.clear();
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
    m_joined = false;
    m_sessions.clear();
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
    m_lastSentMs = nowMs;
    Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) {
        message["sessionId"] = session;
    }
    // Ids and sessions come from the browser; text that is not UTF-8 must not throw here.
    m_outgoing.push_back(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    const bool pageCall = kind == CallKind::PageEvents || kind == CallKind::Question ||
                          kind == CallKind::Stop || kind == CallKind::Release ||
                          kind == CallKind::Barrier;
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
        if (session->is_string() && params != nullptr) {
            sessionEvent(*method, session->get_ref<const std::string&>(), *params, nowMs);
        }
        return true;
    }
    static const Json kNoParams = Json::object();
    const Json* params = member(parsed, "params");
    return event(*method, params != nullptr ? *params : kNoParams, nowMs);
}

void TargetTable::sessionEvent(const std::string& method, const std::string& session,
                               const Json& params, std::int64_t nowMs) {
    if (method == "Fetch.requestPaused") {
        paused(session, params, nowMs);
        return;
    }
    if (method == "Runtime.bindingCalled") {
        if (m_limits.watchUserActions) {
            userAction(session, params, nowMs);
        }
        return;
    }
    if (method == "Page.frameNavigated" && m_limits.watchUserActions) {
        // A binding reaches only the worlds there are when it is added: each
        // new document's (the page's own or a frame's) is bound afresh.
        if (auto it = bySession(session); it != m_targets.end()) {
            call(CallKind::PageEvents, "Runtime.addBinding",
                 {{"name", kUserActionBinding}, {"executionContextName", kUserActionWorld}},
                 it->first, session, nowMs);
        }
    }
    if (method == "Network.requestWillBeSent" || method == "Network.loadingFailed" ||
        method == "Page.documentOpened" || method == "Page.downloadWillBegin") {
        if (auto it = bySession(session); it != m_targets.end() && isPopup(it->second)) {
            requestEvent(method, it->first, it->second, params, nowMs);
        }
        return;
    }
    if (m_limits.commitSignals) {
        pageEvent(method, session, params);
    }
}

void TargetTable::requestEvent(const std::string& method, const std::string& targetId,
                               Target& target, const Json& params, std::int64_t nowMs) {
    auto& start = target.start;
    if (method == "Network.requestWillBeSent") {
        // The address of the document it asked for: known before any answer.
        const std::string* type = text(params, "type");
        const std::string* frameId = identifier(params, "frameId");
        const std::string* requestId = identifier(params, "requestId");
        const Json* request = member(params, "request");
        const std::string* url = request != nullptr ? text(*request, "url") : nullptr;
        if (type != nullptr && *type == "Document" && frameId != nullptr && *frameId == targetId &&
            requestId != nullptr && url != nullptr && !url->empty()) {
            start.requestId = *requestId;
            start.requestUrl = *url;
            addressAsked(target, *url, nowMs);
        }
    } else if (method == "Network.loadingFailed") {
        // Stopped (by its opener, say) or failed: it shows what it showed.
        const std::string* requestId = identifier(params, "requestId");
        if (requestId != nullptr && *requestId == start.requestId) {
            start.requestOver();
            if (blank(target) && target.probe.phase != DocumentProbe::Phase::Asking) {
                // What it shows now: its opener may write into it next.
                ask(targetId, target, nowMs);
            }
        }
    } else if (method == "Page.documentOpened") {
        const Json* frame = member(params, "frame");
        const std::string* frameId = frame != nullptr ? identifier(*frame, "id") : nullptr;
        const std::string* url = frame != nullptr ? text(*frame, "url") : nullptr;
        if (frameId != nullptr && *frameId == targetId && member(*frame, "parentId") == nullptr &&
            url != nullptr) {
            // Its opener wrote a page into it: the window shows that now.
            start.writtenUrl = *url;
        }
    } else {
        const std::string* frameId = identifier(params, "frameId");
        if (frameId != nullptr && *frameId == targetId) {
            // The browser has the download now; the window may go.
            start.letGoMs = 0;
            start.requestOver();
        }
    }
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
                forgetSession(it->second);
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
                forgetSession(target);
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
    const bool firstSight = !target.seenThisConnection || !wasLive;
    target.live = true;
    target.seenThisConnection = true;
    target.goneAtMs = 0;
    if (firstSight) {
        target.start = Start{};
        target.start.seenMs = nowMs;
    }
    const std::string previousUrl = target.url;
    if (refresh(target, info) || !wasLive) {
        newDocument(*id, target, target.url != previousUrl);
        if (!blank(target)) {
            addressAsked(target, target.url, nowMs);
        }
    }
    if (firstSight && m_ready && isPopup(target)) {
        beginCheck(*id, target, nowMs);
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
    const Json* accessField = member(info, "canAccessOpener");
    target.malformed = (urlField != nullptr && !urlField->is_string()) ||
                       (titleField != nullptr && !titleField->is_string()) ||
                       (openerField != nullptr && !openerField->is_string()) ||
                       (openerFrameField != nullptr && !openerFrameField->is_string());
    std::string url =
        urlField != nullptr && urlField->is_string() ? urlField->get<std::string>() : std::string();
    target.title = titleField != nullptr && titleField->is_string() ? titleField->get<std::string>()
                                                                    : std::string();
    target.opener = openerField != nullptr || openerFrameField != nullptr;
    const std::string* openerId = identifier(info, "openerId");
    target.openerId = openerId != nullptr ? *openerId : std::string();
    // A browser too old to say leaves it to the user's report alone.
    target.noOpenerAccess =
        accessField == nullptr || (accessField->is_boolean() && !accessField->get<bool>());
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
    if (!blank(target)) {
        // It shows a document of its own now, not the one it asked for.
        target.start.requestOver();
    }
    if (isPopup(target) && newAddress && !target.url.empty() && !target.closing) {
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
    forgetSession(it->second);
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
        case CallKind::Alive:
            return true;
        case CallKind::Barrier:
            // Answered, or failed, after every report the opener sent before
            // the pop-up was made: those are all in now.
            if (auto it = m_targets.find(call.targetId);
                it != m_targets.end() && it->second.live && !it->second.start.barrierAnswered) {
                it->second.start.barrierAnswered = true;
                it->second.start.pressesBefore = m_presses;
                if (auto opener = m_targets.find(it->second.openerId); opener != m_targets.end()) {
                    matchPresses(opener->first, opener->second, nowMs);
                }
                settleChecks(it->second.openerId, nowMs);
            }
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
    m_joined = true;
    for (auto& [targetId, target] : m_targets) {
        if (target.live && !target.seenThisConnection) {
            gone(targetId, nowMs);
        }
    }
    // Open before Veltrax could see them: the program's snapshot decides.
    const auto& good = m_policy ? m_policy->goodWindows : std::vector<WindowHandle>{};
    for (auto& [targetId, target] : m_targets) {
        target.atJoin =
            target.live && std::find(good.begin(), good.end(), target.handle) == good.end();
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
    m_sessions[session] = targetId;
    if (m_limits.holdPopups && target.opener) {
        // A pop-up's documents stop at their response, before they commit:
        // there Veltrax decides while none of the page's script has run.
        // Only pop-ups: the user's own tabs are never held.
        call(CallKind::PageEvents, "Fetch.enable",
             {{"patterns",
               Json::array({{{"resourceType", "Document"}, {"requestStage", "Response"}}})}},
             targetId, session, nowMs);
    }
    if (m_limits.commitSignals || m_limits.watchUserActions) {
        // From now on every commit of the page tells what it shows.
        call(CallKind::PageEvents, "Page.enable", Json::object(), targetId, session, nowMs);
    }
    if (target.opener) {
        // A busy page may commit before it takes the call above; a pop-up's
        // document response is told by the browser itself, and so is the
        // address it asks for before any answer. Only pop-ups: others'
        // traffic would cost Veltrax and the browser for nothing. No bodies
        // kept.
        call(CallKind::PageEvents, "Network.enable",
             {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}}, targetId, session, nowMs);
    }
    if (m_limits.watchUserActions) {
        // Every page, the user's own included, may open a window for the
        // user: each watches the links the user follows, from its first
        // document (it waits for Veltrax until then) and, for a page that
        // was open already, from now on.
        call(CallKind::PageEvents, "Page.addScriptToEvaluateOnNewDocument",
             {{"source", userActionScript()},
              {"worldName", kUserActionWorld},
              {"runImmediately", true}},
             targetId, session, nowMs);
        call(CallKind::PageEvents, "Runtime.addBinding",
             {{"name", kUserActionBinding}, {"executionContextName", kUserActionWorld}}, targetId,
             session, nowMs);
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
    // Every target the browser holds for Veltrax, window or not, runs on now,
    // after the calls above and in the same write: nothing waits for a later
    // turn. One that does not wait is told nothing: told to run, its
    // renderer would let the next window it opens run before Veltrax could
    // watch it.
    if (waits) {
        call(CallKind::Release, "Runtime.runIfWaitingForDebugger", Json::object(),
             targetId != nullptr ? *targetId : std::string(), *session, nowMs);
    }
}

void TargetTable::paused(const std::string& session, const Json& params, std::int64_t nowMs) {
    const std::string* requestId = identifier(params, "requestId");
    if (requestId == nullptr) {
        return;  // nothing to answer it with
    }
    const std::string* frameId = identifier(params, "frameId");
    const auto it = frameId != nullptr ? m_targets.find(*frameId) : m_targets.end();
    const Json* request = member(params, "request");
    const std::string* url = request != nullptr ? text(*request, "url") : nullptr;
    const std::string* method = request != nullptr ? text(*request, "method") : nullptr;
    const Json* status = member(params, "responseStatusCode");
    if (it != m_targets.end() && it->second.live && it->second.closing &&
        it->second.session == session) {
        return;  // being closed: its document never goes on
    }
    const bool mainDocument = it != m_targets.end() && it->second.live && !it->second.closing &&
                              it->second.session == session;
    const auto goOn = [&](bool other = false) {
        call(CallKind::Release, "Fetch.continueRequest", {{"requestId", *requestId}}, "", session,
             nowMs);
        if (mainDocument) {
            it->second.start.wentOn(nowMs, other);
        }
    };
    if (mainDocument && url != nullptr) {
        // Also a redirect's: the address a link named may be its first.
        addressAsked(it->second, *url, nowMs);
    }
    // Frames inside the page, redirects and failed loads go on at once, and
    // so does a document that was posted (sent again, it would be posted
    // twice); only a main frame's own document fetched afresh is a
    // pop-up's document to hold. A second one while the first is held goes
    // on too: the first stays held.
    if (!mainDocument || it->second.hold || url == nullptr || status == nullptr ||
        !status->is_number_integer() ||
        (status->get<std::int64_t>() >= 300 && status->get<std::int64_t>() < 400) ||
        member(params, "responseErrorReason") != nullptr || method == nullptr || *method != "GET") {
        goOn();
        return;
    }
    Target& target = it->second;
    std::string type;
    static const Json kNoHeaders = Json::array();
    const Json* headers = member(params, "responseHeaders");
    const ResponseKind kind = responseKind(headers != nullptr ? *headers : kNoHeaders, &type);
    // One the browser may yet render as a page counts as one here.
    const bool mayBePage = kind == ResponseKind::Page || kind == ResponseKind::Unknown;
    const PopupFacts facts{mayBePage, isPopup(target), *url, target.handle};
    // A download is saved, never shown: nothing of it runs in the window.
    if (kind == ResponseKind::Download || target.atJoin || nowMs < m_quietUntilMs || !m_policy ||
        m_policy->spares(facts)) {
        goOn(kind == ResponseKind::NotPage);
        return;
    }
    const bool untyped = kind == ResponseKind::Unknown;
    if (untyped && !awaitingReports(target, nowMs)) {
        letGoUntyped(target, *requestId, session, nowMs);
        return;
    }
    target.hold = Hold{*requestId, session, *url, m_nextHold++, untyped};
    if (!untyped) {
        target.probe.report = DocumentProbe::Report{withoutFragment(*url), type};
        settle(target, DocumentProbe::Phase::Reported, DocumentKind::Html);
    }
}

void TargetTable::release(Target& target, std::int64_t nowMs) {
    if (!target.hold) {
        return;
    }
    call(CallKind::Release, "Fetch.continueRequest", {{"requestId", target.hold->requestId}}, "",
         target.hold->session, nowMs);
    target.hold.reset();
    target.start.wentOn(nowMs);
    // What the window shows is learnt again as it commits.
    target.probe.restart();
    settleFromReport({}, target);
}

void TargetTable::letGoUntyped(Target& target, const std::string& requestId,
                               const std::string& session, std::int64_t nowMs) {
    // Sent first on the same session: the setting reaches the page the
    // document commits in, before any of its script.
    call(CallKind::PageEvents, "Emulation.setScriptExecutionDisabled", {{"value", true}}, "",
         session, nowMs);
    call(CallKind::Release, "Fetch.continueRequest", {{"requestId", requestId}}, "", session,
         nowMs);
    target.scriptsOff = true;
    target.start.wentOn(nowMs);
}

void TargetTable::scriptsOn(Target& target, std::int64_t nowMs) {
    if (!target.scriptsOff) {
        return;
    }
    target.scriptsOff = false;
    if (!target.session.empty()) {
        call(CallKind::PageEvents, "Emulation.setScriptExecutionDisabled", {{"value", false}}, "",
             target.session, nowMs);
    }
}

void TargetTable::reviewScripts(Target& target, std::int64_t nowMs) {
    if (!target.scriptsOff || !target.probe.known()) {
        return;
    }
    const bool closes = isPopup(target) && target.probe.kind == DocumentKind::Html && m_policy &&
                        nowMs >= m_quietUntilMs &&
                        !m_policy->spares({true, true, target.url, target.handle});
    if (!closes) {
        scriptsOn(target, nowMs);
    }
}

void TargetTable::setPolicy(const PopupPolicy& policy, std::int64_t nowMs) {
    m_policy = policy;
    m_quietUntilMs = nowMs + policy.hotKeyQuietMs;
    for (auto& [id, target] : m_targets) {
        if (target.atJoin && std::find(policy.goodWindows.begin(), policy.goodWindows.end(),
                                       target.handle) != policy.goodWindows.end()) {
            target.atJoin = false;
        }
        if (target.hold &&
            (policy.hotKeyQuietMs > 0 ||
             policy.spares({true, isPopup(target), target.hold->url, target.handle}))) {
            release(target, nowMs);
        }
        reviewScripts(target, nowMs);
    }
}

void TargetTable::userAction(const std::string& session, const Json& params, std::int64_t nowMs) {
    const auto it = bySession(session);
    const std::string* name = text(params, "name");
    const std::string* payload = text(params, "payload");
    const Json* context = member(params, "executionContextId");
    if (it == m_targets.end() || name == nullptr || *name != kUserActionBinding ||
        payload == nullptr || context == nullptr || !context->is_number_integer()) {
        return;
    }
    const auto action = readUserAction(*payload);
    if (!action) {
        return;
    }
    Target& page = it->second;
    const std::int64_t world = context->get<std::int64_t>();
    const auto same = [&](const Press& press) {
        return press.context == world && press.number == action->number;
    };
    switch (action->kind) {
        case UserAction::Kind::Press:
            page.presses.push_back(Press{world, action->number, ++m_presses, action->url, nowMs});
            if (page.presses.size() > kMostPresses) {
                page.presses.erase(page.presses.begin());
            }
            break;
        case UserAction::Kind::Confirm:
            if (auto press = std::find_if(page.presses.begin(), page.presses.end(), same);
                press != page.presses.end()) {
                press->confirmed = true;
                matchPresses(it->first, page, nowMs);
            }
            break;
        case UserAction::Kind::Revoke:
            // A handler of the page took the click: what opens now is the page's.
            std::erase_if(page.presses, same);
            break;
    }
    settleChecks(it->first, nowMs);
}

void TargetTable::matchPresses(const std::string& openerId, Target& opener, std::int64_t nowMs) {
    for (auto press = opener.presses.begin(); press != opener.presses.end();) {
        if (!press->confirmed || nowMs - press->atMs >= m_limits.userActionMs) {
            ++press;
            continue;
        }
        // The newest window the page cannot reach that asked for the
        // address, and that the press may have made; each press makes one.
        Target* made = nullptr;
        for (auto& [id, popup] : m_targets) {
            if (!popup.live || popup.closing || !isPopup(popup) || popup.openerId != openerId ||
                !popup.noOpenerAccess ||
                (popup.start.barrierAnswered && press->order > popup.start.pressesBefore) ||
                std::find(popup.start.addresses.begin(), popup.start.addresses.end(), press->url) ==
                    popup.start.addresses.end()) {
                continue;
            }
            if (made == nullptr || popup.handle > made->handle) {
                made = &popup;
            }
        }
        if (made == nullptr) {
            ++press;
            continue;
        }
        press = opener.presses.erase(press);
        madeByUser(*made, nowMs);
    }
}

void TargetTable::madeByUser(Target& popup, std::int64_t nowMs) {
    popup.byUser = true;
    popup.start.checking = false;
    release(popup, nowMs);
    scriptsOn(popup, nowMs);
}

void TargetTable::addressAsked(Target& popup, const std::string& url, std::int64_t nowMs) {
    if (!isPopup(popup) || url.empty()) {
        return;
    }
    auto& addresses = popup.start.addresses;
    std::string address = withoutFragment(url);
    if (std::find(addresses.begin(), addresses.end(), address) != addresses.end() ||
        addresses.size() >= kMostAddresses) {
        return;
    }
    addresses.push_back(std::move(address));
    if (auto opener = m_targets.find(popup.openerId);
        opener != m_targets.end() && !opener->second.presses.empty()) {
        matchPresses(opener->first, opener->second, nowMs);
    }
}

bool TargetTable::awaitingReports(const Target& popup, std::int64_t nowMs) const {
    if (!popup.start.checking || nowMs - popup.start.seenMs >= undecidedMs()) {
        return false;
    }
    if (!popup.start.barrierAnswered) {
        return true;
    }
    const auto opener = m_targets.find(popup.openerId);
    if (opener == m_targets.end() || !opener->second.live) {
        return false;
    }
    return std::any_of(opener->second.presses.begin(), opener->second.presses.end(),
                       [&](const Press& press) {
                           return !press.confirmed && press.order <= popup.start.pressesBefore &&
                                  nowMs - press.atMs < m_limits.userActionMs;
                       });
}

void TargetTable::settleChecks(const std::string& openerId, std::int64_t nowMs) {
    for (auto& [id, target] : m_targets) {
        if (!target.start.checking || (!openerId.empty() && target.openerId != openerId) ||
            awaitingReports(target, nowMs)) {
            continue;
        }
        // Not the user's: the pass judges it as any pop-up.
        target.start.checking = false;
        if (target.hold && target.hold->untyped && target.live && !target.closing) {
            const Hold hold = *target.hold;
            target.hold.reset();
            letGoUntyped(target, hold.requestId, hold.session, nowMs);
        }
        if (target.live && !target.closing) {
            m_passWanted = true;
        }
    }
}

void TargetTable::beginCheck(const std::string& targetId, Target& popup, std::int64_t nowMs) {
    const auto opener = m_targets.find(popup.openerId);
    if (!m_limits.watchUserActions || opener == m_targets.end() || !opener->second.live ||
        opener->second.closing || opener->second.session.empty()) {
        return;
    }
    // Any call the opener's page answers itself: its answer comes after
    // every report that page sent before it made this window.
    popup.start.checking = true;
    call(CallKind::Barrier, "Runtime.getIsolateId", Json::object(), targetId,
         opener->second.session, nowMs);
}

bool TargetTable::blank(const Target& target) const {
    return target.url.empty() || withoutFragment(target.url) == "about:blank";
}

bool TargetTable::undecidedBlank(const Target& target, std::int64_t nowMs) const {
    // Its opener may still be sending it on (a sign-in), or the browser
    // taking a download from it. A document that is no page, sent on to it,
    // may take a busy browser seconds to show (a PDF's viewer starts first):
    // the window is not an empty page meanwhile, yet not undecided for ever.
    const std::int64_t waitMs =
        target.start.otherOnItsWay ? std::max(undecidedMs(), kOtherDocumentMostMs) : undecidedMs();
    return isPopup(target) && blank(target) &&
           nowMs < std::max(target.start.seenMs, target.start.letGoMs) + waitMs;
}

std::int64_t TargetTable::undecidedMs() const {
    return m_policy ? m_policy->undecidedMs : PopupPolicy{}.undecidedMs;
}

std::map<std::string, TargetTable::Target>::iterator TargetTable::bySession(
    const std::string& session) {
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end()) {
        return m_targets.end();
    }
    const auto it = m_targets.find(found->second);
    if (it == m_targets.end() || !it->second.live || it->second.session != session) {
        m_sessions.erase(found);
        return m_targets.end();
    }
    return it;
}

void TargetTable::forgetSession(Target& target) {
    if (!target.session.empty()) {
        m_sessions.erase(target.session);
    }
    target.session.clear();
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
    if (url != nullptr && type != nullptr && isPopup(target) && blank(target) &&
        isHtmlType(*type) && withoutFragment(*url) != "about:blank") {
        // Its opener wrote a page into its empty one before the window could
        // tell of it: the browser's record says what it shows.
        target.start.writtenUrl = *url;
    }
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
        const bool pageCall =
            it->second.kind == CallKind::PageEvents || it->second.kind == CallKind::Question ||
            it->second.kind == CallKind::Stop || it->second.kind == CallKind::Barrier;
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
        // A report that never came to an end is forgotten.
        std::erase_if(target.presses, [&](const Press& press) {
            return nowMs - press.atMs >= m_limits.userActionMs;
        });
        if (target.live && !target.closing && isPopup(target) && blank(target) &&
            !target.start.toldUndecided && !undecidedBlank(target, nowMs)) {
            // Still on its empty page after all this time: a pass judges it
            // by what it shows.
            target.start.toldUndecided = true;
            m_passWanted = true;
        }
        reviewScripts(target, nowMs);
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
    // Checks whose time is up, or whose presses ended or were forgotten.
    settleChecks({}, nowMs);
    if (m_connected && nowMs - m_lastSentMs >= kSayAliveEveryMs &&
        std::any_of(m_targets.begin(), m_targets.end(),
                    [](const auto& item) { return item.second.hold.has_value(); })) {
        call(CallKind::Alive, "Browser.getVersion", Json::object(), "", "", nowMs);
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
    if (target->hold) {
        return target->hold->url;
    }
    if (isPopup(*target) && blank(*target)) {
        // What it shows on its empty page: the document it is loading, or
        // the page its opener wrote into it.
        if (!target->start.requestUrl.empty()) {
            return target->start.requestUrl;
        }
        return target->start.writtenUrl.empty() ? std::string("about:blank")
                                                : target->start.writtenUrl;
    }
    return target->url;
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
    return isPopup(*target);
}

bool TargetTable::openedByUser(const std::string& targetId) const {
    const Target* target = liveTarget(targetId);
    return target != nullptr && !target->malformed && !isPopup(*target);
}

std::uint64_t TargetTable::heldForPass(const std::string& targetId, std::int64_t nowMs) const {
    const Target* target = liveTarget(targetId);
    if (target == nullptr || !target->hold || document(targetId, nowMs) != DocumentKind::Html) {
        return 0;
    }
    return target->hold->serial;
}

void TargetTable::passOver(const std::string& targetId, std::uint64_t hold, std::int64_t nowMs) {
    auto it = m_targets.find(targetId);
    if (it != m_targets.end() && it->second.live && !it->second.closing && it->second.hold &&
        it->second.hold->serial == hold) {
        release(it->second, nowMs);
    }
}

DocumentKind TargetTable::document(const std::string& targetId, std::int64_t nowMs) const {
    const Target* target = liveTarget(targetId);
    if (target == nullptr) {
        return DocumentKind::None;
    }
    if (target->atJoin) {
        // Open before Veltrax saw it: left to the program's snapshot.
        return DocumentKind::Pending;
    }
    const bool popup = isPopup(*target);
    if (popup && awaitingReports(*target, nowMs)) {
        return DocumentKind::Pending;  // it may yet prove the user's
    }
    if (target->hold) {
        return target->hold->untyped ? DocumentKind::Pending : DocumentKind::Html;
    }
    if (popup && blank(*target) && !target->session.empty()) {
        // An empty page is a page, once its opener has had the time to send
        // it on or write into it.
        return undecidedBlank(*target, nowMs) ? DocumentKind::Pending : DocumentKind::Html;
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
    it->second.scriptsOff = false;
    // Closed with it: its document never commits.
    it->second.hold.reset();
    it->second.probe.phase = DocumentProbe::Phase::NoDocument;
}

}  // namespace veltrax::platform::cdp
