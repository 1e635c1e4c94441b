#include "platform/cdp/user_action.h"

#include <cctype>

namespace veltrax::platform::cdp {
namespace {

constexpr std::size_t kMostDigits = 15;

bool isNumber(std::string_view text) {
    if (text.empty() || text.size() > kMostDigits || text.front() == '0') {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// An absolute address as the browser writes a link's: a scheme, a colon, and
// no blank or control character.
bool isAddress(std::string_view url) {
    if (url.empty() || url.size() > kMaxUserActionUrl ||
        std::isalpha(static_cast<unsigned char>(url.front())) == 0) {
        return false;
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string userActionScript() {
    // Registered at window in the capture phase before any script of the
    // page, so that no handler of the page comes first. The press is told at
    // once, before the link opens anything; whether a handler of the page
    // stopped the link is known only once every handler has run, so that is
    // told from a task of its own. A message channel's task, unlike a timer,
    // is not slowed in a tab the new one has hidden.
    return std::string(R"JS((() => {
  const binding = ')JS") +
           std::string(kUserActionBinding) + R"JS(';
  const most = )JS" +
           std::to_string(kMaxUserActionUrl) + R"JS(;
  let presses = 0;
  const tell = (text) => {
    const send = globalThis[binding];
    if (typeof send === 'function') {
      try { send(text); } catch (e) {}
    }
  };
  const linkOf = (event) => {
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) &&
          node.hasAttribute('href')) {
        return node;
      }
    }
    return null;
  };
  addEventListener('click', (event) => {
    if (!event.isTrusted) return;
    const link = linkOf(event);
    const url = link ? link.href : '';
    if (typeof url !== 'string' || url.length === 0 || url.length > most) return;
    const number = ++presses;
    tell('press ' + number + ' ' + url);
    const after = new MessageChannel();
    after.port1.onmessage = () => {
      tell((event.defaultPrevented ? 'revoke ' : 'confirm ') + number);
      after.port1.close();
    };
    after.port2.postMessage(null);
  }, true);
})();
)JS";
}

std::optional<UserAction> readUserAction(std::string_view payload) {
    const auto space = payload.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view kind = payload.substr(0, space);
    std::string_view rest = payload.substr(space + 1);
    UserAction action;
    if (kind == "press") {
        const auto next = rest.find(' ');
        if (next == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view url = rest.substr(next + 1);
        rest = rest.substr(0, next);
        if (!isAddress(url)) {
            return std::nullopt;
        }
        action.kind = UserAction::Kind::Press;
        action.url = std::string(url.substr(0, url.find('#')));
    } else if (kind == "confirm") {
        action.kind = UserAction::Kind::Confirm;
    } else if (kind == "revoke") {
        action.kind = UserAction::Kind::Revoke;
    } else {
        return std::nullopt;
    }
    if (!isNumber(rest)) {
        return std::nullopt;
    }
    for (const char c : rest) {
        action.number = action.number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return action;
}

}  // namespace veltrax::platform::cdp
