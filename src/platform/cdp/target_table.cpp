#include "platform/cdp/target_table.h"

#include <algorithm>

namespace veltrax::platform::cdp {
namespace {

constexpr std::size_t kMaxIdLength = 256;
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

bool isHtmlType(const std::string& type) {
    return type == "text/html" || type == "application/xhtml+xml";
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

TargetTable::TargetTable(TableLimits limits) : m_limits(limits) {}

void TargetTable::connectionOpened(std::int64_t nowMs) {
    m_connected = true;
    m_ready = false;
    for (auto& [id, target] : m_targets) {
        target.seenThisConnection = false;
    }
    call(CallKind::Discover, "Target.setDiscoverTargets", {{"discover", true}}, "", "", nowMs);
    m_nextReconcileMs = nowMs;
}

void TargetTable::connectionLost(std::int64_t /*nowMs*/) {
    m_connected = false;
    m_ready = false;
    m_calls.clear();
    m_outgoing.clear();
    m_passWanted = false;
    for (auto& [id, target] : m_targets) {
        // Sessions belong to the connection; what a page is gets asked again.
        target.session.clear();
        target.attaching = false;
        target.asking = false;
        target.askAgainAtMs = -1;
        target.errors = 0;
        target.kind = DocumentKind::Pending;
        target.committedUrl.clear();
        target.committedType.clear();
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
    const bool pageCall =
        kind == CallKind::Evaluate || kind == CallKind::Stop || kind == CallKind::EnablePage;
    std::uint64_t navigation = 0;
    if (auto it = m_targets.find(targetId); it != m_targets.end()) {
        navigation = it->second.navigation;
    }
    m_calls[id] = Call{kind, targetId, navigation,
                       nowMs + (pageCall ? m_limits.pageCallForgetMs : m_limits.browserCallMs)};
    return id;
}

std::vector<std::string> TargetTable::takeOutgoing() {
    return std::exchange(m_outgoing, {});
}

bool TargetTable::takePassWanted() {
    return std::exchange(m_passWanted, false);
}

bool TargetTable::receive(std::string_view message, std::int64_t nowMs) {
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
    static const Json kNoParams = Json::object();
    const Json* params = member(parsed, "params");
    if (member(parsed, "sessionId") != nullptr) {
        if (const std::string* session = identifier(parsed, "sessionId")) {
            sessionEvent(*session, *method, params != nullptr ? *params : kNoParams);
        }
        return true;
    }
    return event(*method, params != nullptr ? *params : kNoParams, nowMs);
}

bool TargetTable::event(const std::string& method, const Json& params, std::int64_t nowMs) {
    if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
        const Json* info = member(params, "targetInfo");
        return info == nullptr || upsert(*info, nowMs);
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
                settle(*id, it->second, DocumentKind::None);
            }
        }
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
                if (target.live && target.asking) {
                    target.asking = false;
                    ask(id, target, nowMs);
                }
            }
        }
    }
    return true;
}

bool TargetTable::upsert(const Json& info, std::int64_t nowMs) {
    const std::string* id = identifier(info, "targetId");
    if (id == nullptr) {
        return true;
    }
    const std::string* type = text(info, "type");
    const bool window = type != nullptr && *type == "page" && member(info, "subtype") == nullptr;
    auto it = m_targets.find(*id);
    if (!window) {
        // Frames, workers and the browser's own pages are not windows; a
        // target that stops being one is gone for the passes.
        if (it != m_targets.end() && it->second.live) {
            gone(*id, nowMs);
        }
        return true;
    }
    if (it == m_targets.end()) {
        if (m_targets.size() >= m_limits.maxTargets) {
            return false;
        }
        it = m_targets.emplace(*id, Target{}).first;
        it->second.handle = m_nextHandle++;
        if (m_nextHandle == 0) {
            m_nextHandle = 1;
        }
    }
    Target& target = it->second;
    const bool wasLive = target.live;
    const bool firstSight = !target.seenThisConnection;
    target.live = true;
    target.seenThisConnection = true;
    target.goneAtMs = 0;

    const Json* urlField = member(info, "url");
    const Json* titleField = member(info, "title");
    const Json* openerField = member(info, "openerId");
    const Json* openerFrameField = member(info, "openerFrameId");
    target.malformed = (urlField != nullptr && !urlField->is_string()) ||
                       (titleField != nullptr && !titleField->is_string()) ||
                       (openerField != nullptr && !openerField->is_string()) ||
                       (openerFrameField != nullptr && !openerFrameField->is_string());
    const std::string url =
        urlField != nullptr && urlField->is_string() ? urlField->get<std::string>() : std::string();
    target.title = titleField != nullptr && titleField->is_string() ? titleField->get<std::string>()
                                                                    : std::string();
    target.opener = openerField != nullptr || openerFrameField != nullptr;

    const bool newAddress = url != target.url;
    if (newAddress || !wasLive) {
        // A new navigation: what the document is must be asked again.
        target.url = url;
        ++target.navigation;
        target.kind = DocumentKind::Pending;
        target.asking = false;
        target.errors = 0;
        target.askAgainAtMs = -1;
        target.askedAtMs = nowMs;
        if (target.opener && newAddress && !url.empty() && !target.closing) {
            m_passWanted = true;
        }
        if (!target.closing) {
            settleFromCommit(target);
        }
    } else if (firstSight && target.kind == DocumentKind::Pending) {
        // Known from an earlier connection: asked again on this one.
        target.askedAtMs = nowMs;
    }
    if (!url.empty() && target.kind == DocumentKind::Pending && !target.asking &&
        !target.attaching) {
        ask(*id, target, nowMs);
    } else if (url.empty() && target.session.empty() && !target.attaching && !target.closing &&
               m_connected) {
        // A pop-up appears before its address: with a session ready, its
        // first address costs one question, not two.
        target.attaching = true;
        call(CallKind::Attach, "Target.attachToTarget", {{"targetId", *id}, {"flatten", true}}, *id,
             "", nowMs);
    }
    return true;
}

void TargetTable::sessionEvent(const std::string& session, const std::string& method,
                               const Json& params) {
    const bool response = method == "Network.responseReceived";
    const bool navigated = method == "Page.frameNavigated";
    if (!response && !navigated && method != "Page.navigatedWithinDocument") {
        return;
    }
    const auto it = std::find_if(m_targets.begin(), m_targets.end(), [&](const auto& item) {
        return item.second.live && item.second.session == session;
    });
    if (it == m_targets.end()) {
        return;
    }
    const std::string& targetId = it->first;
    Target& target = it->second;
    if (response) {
        // The browser's own word on the window's next document, heard as the
        // response arrives, well before the page commits it. A page's main
        // frame has the page's target id.
        const std::string* type = text(params, "type");
        const std::string* frameId = identifier(params, "frameId");
        const Json* answer = member(params, "response");
        if (type == nullptr || *type != "Document" || frameId == nullptr || *frameId != targetId ||
            answer == nullptr) {
            return;
        }
        const std::string* url = text(*answer, "url");
        const std::string* mimeType = text(*answer, "mimeType");
        if (url == nullptr || mimeType == nullptr) {
            return;
        }
        target.committedUrl = *url;
        target.committedType = *mimeType;
    } else {
        const Json* frame = navigated ? member(params, "frame") : &params;
        if (frame == nullptr || !frame->is_object() ||
            (navigated && member(*frame, "parentId") != nullptr)) {
            return;  // a frame inside the page: not what the window shows
        }
        const std::string* url = text(*frame, "url");
        const std::string* frameId = identifier(*frame, navigated ? "id" : "frameId");
        if (url == nullptr || frameId == nullptr) {
            return;
        }
        if (navigated) {
            const std::string* mimeType = text(*frame, "mimeType");
            if (mimeType == nullptr) {
                return;
            }
            target.mainFrame = *frameId;
            target.committedType = *mimeType;
            // The frame's address leaves out the fragment; the browser's has it.
            target.committedUrl = *url;
            if (const std::string* fragment = text(*frame, "urlFragment")) {
                target.committedUrl += *fragment;
            }
        } else {
            // The same document under a new address (history or a fragment).
            if (*frameId != target.mainFrame || target.committedType.empty()) {
                return;
            }
            target.committedUrl = *url;
        }
    }
    if (target.kind == DocumentKind::Pending && !target.closing && settleFromCommit(target)) {
        // A question already asked about this document needs no answer now.
        target.asking = false;
    }
}

bool TargetTable::settleFromCommit(Target& target) {
    if (target.committedType.empty() || target.url.empty() || target.committedUrl != target.url) {
        return false;
    }
    settle("", target,
           isHtmlType(target.committedType) ? DocumentKind::Html : DocumentKind::NotHtml);
    return true;
}

void TargetTable::gone(const std::string& targetId, std::int64_t nowMs) {
    auto it = m_targets.find(targetId);
    if (it == m_targets.end()) {
        return;
    }
    Target& target = it->second;
    target.live = false;
    target.goneAtMs = nowMs;
    target.session.clear();
    target.attaching = false;
    target.asking = false;
    target.askAgainAtMs = -1;
    target.kind = DocumentKind::None;
    target.committedUrl.clear();
    target.committedType.clear();
}

void TargetTable::ask(const std::string& targetId, Target& target, std::int64_t nowMs) {
    if (!m_connected || target.closing || !target.live) {
        return;
    }
    target.askAgainAtMs = -1;
    if (target.session.empty()) {
        if (!target.attaching) {
            target.attaching = true;
            call(CallKind::Attach, "Target.attachToTarget",
                 {{"targetId", targetId}, {"flatten", true}}, targetId, "", nowMs);
        }
        return;
    }
    target.asking = true;
    call(CallKind::Evaluate, "Runtime.evaluate",
         {{"expression", "document.contentType"}, {"returnByValue", true}}, targetId,
         target.session, nowMs);
}

void TargetTable::settle(const std::string& /*targetId*/, Target& target, DocumentKind kind) {
    target.kind = kind;
    target.asking = false;
    if (target.opener && target.live && !target.closing) {
        m_passWanted = true;
    }
}

bool TargetTable::answer(std::int64_t id, const Json& message, std::int64_t nowMs) {
    const auto found = m_calls.find(id);
    if (found == m_calls.end()) {
        return true;
    }
    const Call call = found->second;
    m_calls.erase(found);
    const Json* error = member(message, "error");
    const Json* result = member(message, "result");
    switch (call.kind) {
        case CallKind::Discover:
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
        case CallKind::List:
            if (error == nullptr && result != nullptr) {
                if (const Json* infos = member(*result, "targetInfos");
                    infos && infos->is_array()) {
                    reconcile(*infos, nowMs);
                }
            }
            return true;
        case CallKind::Stop:
        case CallKind::Close:
        case CallKind::EnablePage:
            return true;
        case CallKind::Attach:
        case CallKind::Evaluate:
            break;
    }
    auto it = m_targets.find(call.targetId);
    if (it == m_targets.end() || !it->second.live || it->second.closing) {
        return true;
    }
    Target& target = it->second;
    if (call.kind == CallKind::Attach) {
        target.attaching = false;
        const std::string* session = result != nullptr ? identifier(*result, "sessionId") : nullptr;
        if (error != nullptr) {
            settle(call.targetId, target, DocumentKind::None);
        } else if (session == nullptr) {
            settle(call.targetId, target, DocumentKind::Unanswered);
        } else {
            target.session = *session;
            // A window another page opened, the only kind ever closed, says
            // from now on what each of its documents is, usually before the
            // browser announces the address: the browser as the response
            // arrives, the page as it commits.
            if (target.opener) {
                this->call(CallKind::EnablePage, "Network.enable", Json::object(), call.targetId,
                           target.session, nowMs);
                this->call(CallKind::EnablePage, "Page.enable", Json::object(), call.targetId,
                           target.session, nowMs);
            }
            if (target.kind == DocumentKind::Pending && !target.url.empty()) {
                ask(call.targetId, target, nowMs);
            }
        }
        return true;
    }
    if (call.navigation != target.navigation) {
        return true;  // about a document that has been replaced since
    }
    if (error != nullptr) {
        // The session or the document went away: no document, so nothing is
        // closed or counted. A page in mid-navigation gets asked again shortly.
        settle(call.targetId, target, DocumentKind::None);
        if (++target.errors < m_limits.askAgain) {
            target.askAgainAtMs = nowMs + kAskAgainAfterMs;
        }
        return true;
    }
    const Json* value = result != nullptr ? member(*result, "result") : nullptr;
    if (result == nullptr || member(*result, "exceptionDetails") != nullptr || value == nullptr ||
        !value->is_object()) {
        settle(call.targetId, target, DocumentKind::Unanswered);
        return true;
    }
    const std::string* type = text(*value, "value");
    settle(call.targetId, target,
           type != nullptr && isHtmlType(*type) ? DocumentKind::Html : DocumentKind::NotHtml);
    return true;
}

void TargetTable::reconcile(const Json& infos, std::int64_t nowMs) {
    std::map<std::string, bool> listed;
    for (const auto& info : infos) {
        if (const std::string* id = identifier(info, "targetId")) {
            listed[*id] = true;
            if (!upsert(info, nowMs)) {
                return;
            }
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
        const bool pageCall = it->second.kind == CallKind::Evaluate ||
                              it->second.kind == CallKind::Stop ||
                              it->second.kind == CallKind::EnablePage;
        if (!pageCall) {
            return false;
        }
        if (auto target = m_targets.find(it->second.targetId);
            target != m_targets.end() && target->second.navigation == it->second.navigation) {
            target->second.asking = false;
        }
        it = m_calls.erase(it);
    }
    for (auto& [id, target] : m_targets) {
        if (target.askAgainAtMs >= 0 && nowMs >= target.askAgainAtMs) {
            target.kind = DocumentKind::Pending;
            target.askedAtMs = nowMs;
            ask(id, target, nowMs);
        }
    }
    if (m_connected && m_ready && nowMs >= m_nextReconcileMs) {
        m_nextReconcileMs = nowMs + m_limits.reconcileMs;
        call(CallKind::List, "Target.getTargets", Json::object(), "", "", nowMs);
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
    return target->opener;
}

DocumentKind TargetTable::document(const std::string& targetId, std::int64_t nowMs) const {
    const Target* target = liveTarget(targetId);
    if (target == nullptr) {
        return DocumentKind::None;
    }
    if (target->kind == DocumentKind::Pending && !target->url.empty() &&
        nowMs - target->askedAtMs >= m_limits.pageAnswerMs) {
        return DocumentKind::Unanswered;
    }
    return target->kind;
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
    it->second.kind = DocumentKind::None;
}

}  // namespace veltrax::platform::cdp
