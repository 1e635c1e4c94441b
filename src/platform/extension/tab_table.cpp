#include "platform/extension/tab_table.h"

#include <algorithm>

#include "platform/extension/protocol.h"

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

// "text/html; charset=utf-8" -> "text/html".
std::string mediaType(const std::string& type) {
    std::string out = type.substr(0, type.find(';'));
    out.erase(out.find_last_not_of(" \t") + 1);
    out.erase(0, std::min(out.size(), out.find_first_not_of(" \t")));
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// The lists as the browsers get them, escapes and all.
std::size_t listsSize(const PopupPolicy& policy) {
    return Json{{"whitelist", policy.whitelist}, {"exclusions", policy.exclusions}}
        .dump(-1, ' ', false, Json::error_handler_t::replace)
        .size();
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
    if (*type == "tab") {
        return tab(id, browser, parsed);
    }
    if (*type == "gone") {
        const Json* value = member(parsed, "id");
        const auto tab = value != nullptr ? tabId(*value) : std::nullopt;
        if (!tab) {
            return false;
        }
        gone(browser, *tab);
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
    browser.name = version->empty() ? *name : *name + " " + *version;
    browser.instance = *instance;
    m_instances[*instance].goneAtMs.reset();
    prune(nowMs);
    sendPolicy(id, browser, nowMs);
    return true;
}

bool TabTable::tab(BrowserId browserId, Browser& browser, const Json& parsed) {
    const Json* idValue = member(parsed, "id");
    const auto id = idValue != nullptr ? tabId(*idValue) : std::nullopt;
    const std::string* url = text(parsed, "url", kMaxFromBrowser);
    const std::string* title = text(parsed, "title", m_limits.maxTitle);
    const Json* opener = member(parsed, "opener");
    const std::string* docName = text(parsed, "doc", 16);
    const std::string* type = text(parsed, "type", kMaxType);
    if (!id || url == nullptr || title == nullptr || opener == nullptr || !opener->is_boolean() ||
        docName == nullptr || type == nullptr) {
        return false;
    }
    static const std::map<std::string, Doc> kDocs = {{"pending", Doc::Pending},
                                                     {"response", Doc::Response},
                                                     {"committed", Doc::Committed},
                                                     {"held", Doc::Held},
                                                     {"failed", Doc::Failed}};
    const auto doc = kDocs.find(*docName);
    if (doc == kDocs.end()) {
        return false;
    }
    auto it = browser.tabs.find(*id);
    if (it == browser.tabs.end()) {
        if (browser.tabs.size() >= m_limits.maxTabs) {
            return false;
        }
        Tab fresh;
        fresh.handle = handleFor(browser.instance, *id);
        fresh.order = m_nextOrder++;
        it = browser.tabs.emplace(*id, std::move(fresh)).first;
        m_windows[it->second.handle] = {browserId, *id};
    }
    Tab& tab = it->second;
    const std::string media = mediaType(*type);
    const bool news = tab.url != *url || tab.doc != doc->second || tab.type != media;
    tab.url = *url;
    tab.title = *title;
    tab.opener = opener->get<bool>();
    if (doc->second != Doc::Held) {
        tab.releasing = false;
    }
    tab.doc = doc->second;
    tab.type = media;
    // A pop-up's address or document that a pass should see at once.
    if (news && tab.opener && tab.doc != Doc::Pending && !tab.closing) {
        m_passWanted = true;
    }
    if (tab.doc == Doc::Held) {
        releaseIfSpared(browserId, *id, tab);
    }
    return true;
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
    }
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
    for (auto& [id, browser] : m_browsers) {
        if (browser.greeted && !browser.replaced) {
            sendPolicy(id, browser, nowMs);
            for (auto& [tabId, tab] : browser.tabs) {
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
    std::vector<std::pair<std::uint64_t, WindowHandle>> ordered;
    for (const auto& [id, browser] : m_browsers) {
        for (const auto& [tabId, tab] : browser.tabs) {
            if (!tab.closing) {
                ordered.emplace_back(tab.order, tab.handle);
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

Result<DocumentKind> TabTable::document(WindowHandle handle) const {
    const Tab* tab = liveTab(handle);
    if (tab == nullptr) {
        return failure("the window is gone");
    }
    if (tab->releasing) {
        return DocumentKind::Pending;
    }
    switch (tab->doc) {
        case Doc::Pending:
            return DocumentKind::Pending;
        case Doc::Failed:
            return DocumentKind::Unanswered;
        case Doc::Response:
        case Doc::Committed:
        case Doc::Held:
            break;
    }
    if (tab->type.empty()) {
        return DocumentKind::Unanswered;
    }
    return tab->type == "text/html" || tab->type == "application/xhtml+xml" ? DocumentKind::Html
                                                                            : DocumentKind::NotHtml;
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
    queue(where->first, {{"t", "close"}, {"id", where->second}});
}

}  // namespace veltrax::platform::extension
