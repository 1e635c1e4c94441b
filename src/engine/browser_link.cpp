#include "engine/browser_link.h"

#include <vector>

namespace veltrax {

namespace {

std::string joined(const std::vector<std::string>& texts, const std::string& between) {
    std::string out;
    for (const auto& text : texts) {
        out += (out.empty() ? "" : between) + text;
    }
    return out;
}

std::string extensionText(const platform::BrowserLink& link) {
    if (link.state == platform::BrowserLink::State::Connected && !link.browsers.empty()) {
        std::string text = "connected through the extension to " + joined(link.browsers, ", ");
        if (!link.withoutPrivateWindows.empty()) {
            text += "; not in the private windows of " + joined(link.withoutPrivateWindows, ", ") +
                    " (to watch those too, allow Veltrax in private windows in the browser's "
                    "settings for extensions)";
        }
        // While connected, the reason is what the link leaves out.
        return link.reason.empty() ? text : text + "; " + link.reason;
    }
    if (!link.reason.empty()) {
        return "no browser through the extension: " + link.reason;
    }
    return "no browser has connected through the extension yet; add Veltrax's extension to "
           "your browser (see the README)";
}

}  // namespace

std::string browserLinkText(const platform::BrowserLink& link) {
    using State = platform::BrowserLink::State;
    if (link.kind == platform::BrowserLink::Kind::Extension) {
        return extensionText(link);
    }
    switch (link.state) {
        case State::Connected:
            // While connected, the reason is what the link leaves out.
            return "connected to the browser at " + link.where +
                   (link.reason.empty() ? std::string() : "; " + link.reason);
        case State::Refused:
            return "address refused: not loopback: " + link.where +
                   " (Veltrax only talks to a browser on this machine)";
        case State::Held:
            return "no browser: " + link.reason + "; Veltrax connects once that program lets go";
        case State::NoBrowser:
            break;
    }
    std::string text = "no browser" + (link.reason.empty() ? std::string() : ": " + link.reason);
    // A DevTools address is one the user chose and started a browser for;
    // otherwise Veltrax looks for the browser veltrax-browser offers.
    if (link.where.rfind("ws://", 0) == 0 || link.where.rfind("http://", 0) == 0) {
        return text + "; start the browser with its DevTools port at " + link.where;
    }
    return text + "; start one with veltrax-browser";
}

void logBrowserLink(ActivityLog& log, const platform::BrowserLink& link) {
    log.WriteLog("Veltrax - BrowserLink: " + browserLinkText(link), 1);
}

}  // namespace veltrax
