#include "platform/extension/tab_table.h"

#include <algorithm>
#include <chrono>

#include "platform/extension/protocol.h"
#include "platform/media_type.h"

namespace veltrax::platform::extension {
namespace {

// Tab ids are JavaScript numbers: whole and within its exact range.
constexpr std::int64_t kMaxTabId = (std::int64_t{1} << 53) - 1;
constexpr std::size_t kMaxInstance = 64;
constexpr std::size_t kMaxType = 256;

Failure failure(std::string description) {
    return {-1, std::move(description), "Extension"};
}

const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

const std::string* text(const Json& object, const char* name, std::size_t limit) {
    const Json* value = member(object, name);
    if (value == nullptr || !value->is_string() ||
        value->get_ref<const std::string&>().size() > limit) {
        return nullptr;
    }
    return &value->get_ref<const std::string&>();
}

std::optional<std::int64_t> tabId(const Json& value) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    // Unsigned values beyond the signed range read as negative here, and fail.
    const auto id = value.get<std::int64_t>();
    if (id < 0 || id > kMaxTabId ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(kMaxTabId))) {
        return std::nullopt;
    }
    return id;
}

bool instanceName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxInstance &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

// Of a list of types, the last, as browsers read one.
std::string lastMediaType(const std::string& type) {
    const std::size_t comma = type.rfind(',');
    return mediaType(type.substr(comma == std::string::npos ? 0 : comma + 1));
}

// The text cut to at most `limit` bytes, on a whole UTF-8 character.
std::string clipped(const std::string& text, std::size_t limit) {
    std::size_t end = std::min(limit, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// The lists as the browsers get them, escapes and all.
std::size_t listsSize(const PopupPolicy& policy) {
    return Json{{"whitelist", policy.whitelist}, {"exclusions", policy.exclusions}}
        .dump(-1, ' ', false, Json::error_handler_t::replace)
        .size();
}

// Milliseconds since 1970, as a browser's extension reads its clock.
double wallMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TabTable::TabTable(TabLimits limits) : m_limits(limits) {}

TabTable::BrowserId TabTable::connected(std::int64_t nowMs) {
    prune(nowMs);
    const BrowserId id = m_nextBrowser++;
    m_browsers[id];
    return id;
}

void TabTable::disconnected(BrowserId id, std::int64_t nowMs) {
    const auto it = m_browsers.find(id);
    if (it == m_browsers.end()) {
        return;
    }
    Browser& browser = it->second;
    for (const auto& [tabId, tab] : browser.tabs) {
        m_windows.erase(tab.handle);
    }
    if (browser.greeted && !browser.replaced) {
        m_instances[browser.instance].goneAtMs = nowMs;
        m_browsersChanged = browser.synced || m_browsersChanged;
    }
    m_browsers.erase(it);
    prune(nowMs);
}

void TabTable::prune(std::int64_t nowMs) {
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        const auto gone = it->second.goneAtMs;
        it = gone && nowMs - *gone > m_limits.forgetBrowserMs ? m_instances.erase(it) : ++it;
    }
}

bool TabTable::receive(BrowserId id, std::string_view message, std::int64_t nowMs) {
    const auto it = m_browsers.find(id);
    if (it == m_browsers.end()) {
        return false;
    }
    if (it->second.replaced) {
        return true;  // its connection is on its way out
    }
    const Json parsed = parseObject(message, m_limits.maxDepth);
    return !parsed.is_discarded() && this->message(id, it->second, parsed, nowMs);
}

bool TabTable::message(BrowserId id, Browser& browser, const Json& parsed, std::int64_t nowMs) {
    const std::string* type = text(parsed, "t", 32);
    if (type == nullptr) {
        return false;
    }
    // The bridge speaks first, once; then the extension says hello, once.
    if (!browser.bridged) {
        const Json* proto = member(parsed, "proto");
        if (*type != "bridge" || proto == nullptr || *proto != kProtocol ||
            text(parsed, "origin", 256) == nullptr) {
            return false;
        }
        browser.bridged = true;
        return true;
    }
    if (*type == "hello") {
        return !browser.greeted && hello(id, browser, parsed, nowMs);
    }
    if (!browser.greeted) {
        return false;
    }
    // What a browser says of its tabs is checked and, where a page could
    // have spoilt it, left out: a page must never cut its browser off.
    if (*type == "tab") {
        tab(id, browser, parsed, nowMs);
        return true;
    }
    if (*type == "gone" || *type == "closeFailed") {
        const Json* value = member(parsed, "id");
        const auto tab = value != nullptr ? tabId(*value) : std::nullopt;
        if (!tab) {
            leaveOut("a report of a tab without a valid id was left out");
        } else if (*type == "gone") {
            gone(browser, *tab);
        } else {
            closeFailed(browser, *tab);
        }
        return true;
    }
    // What the extension sent together: each as if it came alone.
    if (*type == "batch") {
        const Json* batch = member(parsed, "of");
        if (batch == nullptr || !batch->is_array()) {
            return false;
        }
        return std::all_of(batch->begin(), batch->end(), [&](const Json& one) {
            const std::string* inner = text(one, "t", 32);
            return inner != nullptr && *inner != "batch" && message(id, browser, one, nowMs);
        });
    }
    if (*type == "ask") {
        asked(parsed);
        return true;
    }
    if (*type == "synced") {
        const Json* ids = member(parsed, "ids");
        if (ids == nullptr || !ids->is_array() || ids->size() > m_limits.maxTabs ||
            !std::all_of(ids->begin(), ids->end(),
                         [](const Json& value) { return tabId(value).has_value(); })) {
            return false;
        }
        synced(browser, *ids);
        return true;
    }
    // A later extension may say more than this Veltrax knows.
    return true;
}

bool TabTable::hello(BrowserId id, Browser& browser, const Json& parsed, std::int64_t nowMs) {
    const Json* proto = member(parsed, "proto");
    const std::string* name = text(parsed, "browser", m_limits.maxName);
    const std::string* version = text(parsed, "version", m_limits.maxName);
    const std::string* instance = text(parsed, "instance", kMaxInstance);
    if (proto == nullptr || *proto != kProtocol || name == nullptr || name->empty() ||
        version == nullptr || instance == nullptr || !instanceName(*instance)) {
        return false;
    }
    // The same browser again (its bridge restarted) while its old connection
    // lingers: the new one takes over.
    for (auto& [otherId, other] : m_browsers) {
        if (otherId != id && other.greeted && !other.replaced && other.instance == *instance) {
            for (const auto& [tabId, tab] : other.tabs) {
                m_windows.erase(tab.handle);
            }
            other.tabs.clear();
            other.replaced = true;
            m_replaced.push_back(otherId);
        }
    }
    browser.greeted = true;
    // Whether the user lets the extension see private windows; older
    // extensions do not say.
    const Json* privateWindows = member(parsed, "private");
    browser.privateWindows =
        privateWindows == nullptr || !privateWindows->is_boolean() || privateWindows->get<bool>();
    browser.name = version->empty() ? *name : *name + " " + *version;
    browser.instance = *instance;
    m_instances[*instance].goneAtMs.reset();
    prune(nowMs);
    sendPolicy(id, browser, nowMs);
    return true;
}

void TabTable::tab(BrowserId browserId, Browser& browser, const Json& parsed, std::int64_t nowMs) {
    const Json* idValue = member(parsed, "id");
    const auto id = idValue != nullptr ? tabId(*idValue) : std::nullopt;
    const Json* url = member(parsed, "url");
    const Json* title = member(parsed, "title");
    const Json* opener = member(parsed, "opener");
    const std::string* docName = text(parsed, "doc", 16);
    const Json* type = member(parsed, "type");
    if (!id || url == nullptr || !url->is_string() || title == nullptr || !title->is_string() ||
        opener == nullptr || !opener->is_boolean() || docName == nullptr || type == nullptr ||
        !type->is_string()) {
        leaveOut("a report of a tab that our extension does not send was left out");
        return;
    }
    static const std::map<std::string, Doc> kDocs = {
        {"pending", Doc::Pending},     {"blank", Doc::Blank}, {"response", Doc::Response},
        {"committed", Doc::Committed}, {"held", Doc::Held},   {"failed", Doc::Failed},
        {"download", Doc::Download}};
    const auto doc = kDocs.find(*docName);
    if (doc == kDocs.end()) {
        leaveOut("a report of a tab that our extension does not send was left out");
        return;
    }
    auto it = browser.tabs.find(*id);
    if (it == browser.tabs.end()) {
        if (browser.tabs.size() >= m_limits.maxTabs) {
            leaveOut("tabs beyond " + std::to_string(m_limits.maxTabs) +
                     " in one browser were left out");
            return;
        }
        Tab fresh;
        fresh.handle = handleFor(browser.instance, *id);
        fresh.order = m_nextOrder++;
        fresh.undecidedSinceMs = nowMs;
        it = browser.tabs.emplace(*id, std::move(fresh)).first;
        m_windows[it->second.handle] = {browserId, *id};
    }
    const auto& urlText = url->get_ref<const std::string&>();
    const auto& titleText = title->get_ref<const std::string&>();
    const auto& typeText = type->get_ref<const std::string&>();
    if (urlText.size() > m_limits.maxUrl) {
        leaveOut("an address longer than Veltrax reads was cut");
    }
    if (titleText.size() > m_limits.maxTitle) {
        leaveOut("a title longer than Veltrax reads was cut");
    }
    if (typeText.size() > kMaxType) {
        leaveOut("a document type longer than Veltrax reads was taken as unknown");
    }
    Tab& tab = it->second;
    const std::string media = typeText.size() > kMaxType ? std::string() : lastMediaType(typeText);
    std::string address = clipped(urlText, m_limits.maxUrl);
    const bool news = tab.url != address || tab.doc != doc->second || tab.type != media;
    const bool undecided = doc->second == Doc::Pending || doc->second == Doc::Blank;
    const bool wasUndecided = tab.doc == Doc::Pending || tab.doc == Doc::Blank;
    if (undecided && !wasUndecided) {
        // What it showed until now is what it shows while it waits.
        if (tab.doc == Doc::Committed || tab.doc == Doc::Response) {
            tab.shownType = tab.type;
        }
        tab.undecidedSinceMs = nowMs;
    }
    tab.url = std::move(address);
    tab.title = clipped(titleText, m_limits.maxTitle);
    tab.opener = opener->get<bool>();
    if (doc->second != Doc::Held) {
        tab.releasing = false;
    }
    tab.doc = doc->second;
    tab.type = media;
    // A pop-up's address or document that a pass should see at once.
    if (news && tab.opener && !undecided && !tab.closing) {
        m_passWanted = true;
    }
    if (tab.doc == Doc::Held) {
        releaseIfSpared(browserId, *id, tab);
    }
}

void TabTable::gone(Browser& browser, std::int64_t tabId) {
    const auto it = browser.tabs.find(tabId);
    if (it == browser.tabs.end()) {
        return;
    }
    m_windows.erase(it->second.handle);
    m_instances[browser.instance].handles.erase(tabId);
    const std::string url = std::move(it->second.url);
    browser.tabs.erase(it);
    if (m_tabGone) {
        m_tabGone(url);
    }
}

void TabTable::synced(Browser& browser, const Json& ids) {
    std::set<std::int64_t> present;
    for (const auto& value : ids) {
        present.insert(*tabId(value));
    }
    std::vector<std::int64_t> stale;
    for (const auto& [id, tab] : browser.tabs) {
        if (present.count(id) == 0) {
            stale.push_back(id);
        }
    }
    for (const auto id : stale) {
        gone(browser, id);
    }
    // Handles kept from before the browser reconnected, of tabs it no longer has.
    auto& handles = m_instances[browser.instance].handles;
    for (auto it = handles.begin(); it != handles.end();) {
        it = present.count(it->first) == 0 ? handles.erase(it) : ++it;
    }
    if (!browser.synced) {
        browser.synced = true;
        m_browsersChanged = true;
        // What it shows now was open before Veltrax could see it.
        for (auto& [id, tab] : browser.tabs) {
            tab.joined = true;
        }
        m_joined = true;
    }
}

void TabTable::closeFailed(Browser& browser, std::int64_t tabId) {
    // The browser would not close it (a tab being dragged): a later pass may.
    if (const auto it = browser.tabs.find(tabId); it != browser.tabs.end()) {
        it->second.closing = false;
    }
}

void TabTable::asked(const Json& parsed) {
    // A person clicks a few times a second: more waiting than this is no person.
    constexpr std::size_t kMostWaiting = 32;
    static const std::map<std::string, BrowserRequest::Kind> kKinds = {
        {"allowAddress", BrowserRequest::Kind::AllowAddress},
        {"allowSite", BrowserRequest::Kind::AllowSite},
        {"enable", BrowserRequest::Kind::EnableBlocking},
        {"disable", BrowserRequest::Kind::DisableBlocking}};
    const std::string* what = text(parsed, "what", 32);
    const auto kind = what != nullptr ? kKinds.find(*what) : kKinds.end();
    const std::string* value = text(parsed, "text", m_limits.maxUrl);
    if (kind == kKinds.end() || m_requests.size() >= kMostWaiting) {
        leaveOut("a request from the browser that Veltrax does not know was left out");
        return;
    }
    m_requests.push_back({kind->second, value != nullptr ? *value : std::string()});
}

void TabTable::leaveOut(const std::string& what) {
    if (m_leftOut.insert(what).second) {
        m_browsersChanged = true;
    }
}

std::string TabTable::leftOut() const {
    std::string out;
    for (const auto& what : m_leftOut) {
        out += (out.empty() ? "" : "; ") + what;
    }
    return out;
}

WindowHandle TabTable::handleFor(const std::string& instance, std::int64_t tabId) {
    auto& handles = m_instances[instance].handles;
    auto [it, added] = handles.try_emplace(tabId, 0);
    if (added) {
        it->second = m_nextHandle++;
    }
    return it->second;
}

void TabTable::setPolicy(const PopupPolicy& policy, std::int64_t nowMs) {
    if (!m_policy || m_policy->whitelist != policy.whitelist ||
        m_policy->exclusions != policy.exclusions) {
        ++m_lists;
        m_policyFits = listsSize(policy) <= m_limits.maxPolicy;
    }
    m_policy = policy;
    m_quietUntilMs = nowMs + policy.hotKeyQuietMs;
    const std::set<WindowHandle> good(policy.goodWindows.begin(), policy.goodWindows.end());
    for (auto& [id, browser] : m_browsers) {
        if (browser.greeted && !browser.replaced) {
            sendPolicy(id, browser, nowMs);
            for (auto& [tabId, tab] : browser.tabs) {
                tab.joined = tab.joined && good.count(tab.handle) == 0;
                releaseIfSpared(id, tabId, tab);
            }
        }
    }
}

void TabTable::sendPolicy(BrowserId id, Browser& browser, std::int64_t nowMs) {
    if (!m_policy) {
        return;
    }
    Json message = {{"t", "policy"},
                    {"hold", m_hold && m_policyFits},
                    {"enabled", m_policy->enabled},
                    {"quietMs", std::max<std::int64_t>(0, m_quietUntilMs - nowMs)}};
    // This Veltrax takes what the extension sends in one turn as one message.
    message["batches"] = true;
    if (m_stamps) {
        message["stamps"] = true;
    }
    Json good = Json::array();
    for (const auto handle : m_policy->goodWindows) {
        if (const auto where = find(handle); where && where->first == id) {
            good.push_back(where->second);
        }
    }
    message["good"] = std::move(good);
    // The lists only when they changed since this browser got them.
    if (m_policyFits && browser.sentLists != m_lists) {
        message["whitelist"] = m_policy->whitelist;
        message["exclusions"] = m_policy->exclusions;
        browser.sentLists = m_lists;
    }
    queue(id, message);
}

void TabTable::releaseIfSpared(BrowserId id, std::int64_t tabId, Tab& tab) {
    if (tab.doc != Doc::Held || tab.releasing || tab.closing) {
        return;
    }
    if (m_policy && !m_policy->spares({true, tab.opener, tab.url, tab.handle})) {
        return;
    }
    tab.releasing = true;
    queue(id, {{"t", "release"}, {"id", tabId}});
}

void TabTable::queue(BrowserId id, const Json& message) {
    // Texts come from the browser; any that are not UTF-8 must not throw here.
    m_outgoing.emplace_back(id, message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::vector<std::pair<TabTable::BrowserId, std::string>> TabTable::takeOutgoing() {
    return std::exchange(m_outgoing, {});
}

std::vector<TabTable::BrowserId> TabTable::takeReplaced() {
    return std::exchange(m_replaced, {});
}

std::vector<std::string> TabTable::browserNames() const {
    std::vector<std::string> names;
    for (const auto& [id, browser] : m_browsers) {
        if (browser.synced && !browser.replaced) {
            names.push_back(browser.name);
        }
    }
    return names;
}

std::vector<std::string> TabTable::withoutPrivateWindows() const {
    std::vector<std::string> names;
    for (const auto& [id, browser] : m_browsers) {
        if (browser.synced && !browser.replaced && !browser.privateWindows) {
            names.push_back(browser.name);
        }
    }
    return names;
}

std::optional<std::pair<TabTable::BrowserId, std::int64_t>> TabTable::find(
    WindowHandle handle) const {
    const auto it = m_windows.find(handle);
    if (it == m_windows.end()) {
        return std::nullopt;
    }
    return it->second;
}

const TabTable::Tab* TabTable::liveTab(WindowHandle handle) const {
    const auto where = find(handle);
    if (!where) {
        return nullptr;
    }
    const auto browser = m_browsers.find(where->first);
    if (browser == m_browsers.end()) {
        return nullptr;
    }
    const auto tab = browser->second.tabs.find(where->second);
    if (tab == browser->second.tabs.end() || tab->second.closing) {
        return nullptr;
    }
    return &tab->second;
}

std::vector<WindowHandle> TabTable::windows() const {
    // Pop-ups first, newest first; then the user's own, oldest first.
    std::vector<std::pair<std::int64_t, WindowHandle>> ordered;
    for (const auto& [id, browser] : m_browsers) {
        if (!browser.synced || browser.replaced) {
            continue;
        }
        for (const auto& [tabId, tab] : browser.tabs) {
            if (!tab.closing) {
                const auto order = static_cast<std::int64_t>(tab.order);
                ordered.emplace_back(tab.opener ? -order : order, tab.handle);
            }
        }
    }
    std::sort(ordered.begin(), ordered.end());
    std::vector<WindowHandle> out;
    out.reserve(ordered.size());
    for (const auto& [order, handle] : ordered) {
        out.push_back(handle);
    }
    return out;
}

bool TabTable::isOpen(WindowHandle handle) const {
    return liveTab(handle) != nullptr;
}

Result<std::string> TabTable::url(WindowHandle handle) const {
    const Tab* tab = liveTab(handle);
    if (tab == nullptr) {
        return failure("the window is gone");
    }
    return tab->url;
}

Result<std::string> TabTable::title(WindowHandle handle) const {
    const Tab* tab = liveTab(handle);
    if (tab == nullptr) {
        return failure("the window is gone");
    }
    return tab->title;
}

Result<bool> TabTable::hasOpener(WindowHandle handle) const {
    const Tab* tab = liveTab(handle);
    if (tab == nullptr) {
        return failure("the window is gone");
    }
    return tab->opener;
}

bool TabTable::openedByUser(WindowHandle handle) const {
    const Tab* tab = liveTab(handle);
    return tab != nullptr && !tab->opener;
}

Result<DocumentKind> TabTable::document(WindowHandle handle, std::int64_t nowMs) const {
    const Tab* tab = liveTab(handle);
    if (tab == nullptr) {
        return failure("the window is gone");
    }
    if (tab->releasing || tab->joined) {
        return DocumentKind::Pending;
    }
    const auto kindOf = [](const std::string& type) {
        if (type.empty()) {
            return DocumentKind::Unknown;
        }
        return isPageType(type) ? DocumentKind::Html : DocumentKind::NotHtml;
    };
    // A response whose type the browser will only know from its body is as
    // undecided as one on its way.
    const bool undecided = tab->doc == Doc::Pending || tab->doc == Doc::Blank ||
                           (tab->doc == Doc::Response && tab->type.empty());
    if (undecided) {
        const std::int64_t waitMs = m_policy ? m_policy->undecidedMs : PopupPolicy{}.undecidedMs;
        if (!tab->opener || nowMs - tab->undecidedSinceMs < waitMs) {
            return DocumentKind::Pending;
        }
        // Waited long enough: what it shows now. A new window that never
        // showed another document shows its empty page, a page all the same.
        return tab->shownType ? kindOf(*tab->shownType) : DocumentKind::Html;
    }
    switch (tab->doc) {
        case Doc::Failed:
            return DocumentKind::Unanswered;
        case Doc::Download:
            return DocumentKind::NotHtml;
        case Doc::Held:
            return DocumentKind::Html;
        default:
            return kindOf(tab->type);
    }
}

void TabTable::close(WindowHandle handle) {
    const auto where = find(handle);
    if (!where) {
        return;
    }
    auto& browser = m_browsers.at(where->first);
    auto& tab = browser.tabs.at(where->second);
    if (tab.closing) {
        return;
    }
    tab.closing = true;
    Json message = {{"t", "close"}, {"id", where->second}};
    if (m_stamps) {
        message["vx"] = wallMs();
    }
    queue(where->first, message);
}

}  // namespace veltrax::platform::extension
