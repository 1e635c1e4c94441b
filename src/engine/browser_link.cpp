#include "engine/browser_link.h"

namespace veltrax {

std::string browserLinkText(const platform::BrowserLink& link) {
    using State = platform::BrowserLink::State;
    switch (link.state) {
        case State::Connected:
            return "connected to the browser at " + link.where;
        case State::Refused:
            return "address refused: not loopback: " + link.where +
                   " (Veltrax only talks to a browser on this machine)";
        case State::NoBrowser:
            break;
    }
    return "no browser" + (link.reason.empty() ? std::string() : ": " + link.reason) +
           "; start one with veltrax-browser";
}

void logBrowserLink(ActivityLog& log, const platform::BrowserLink& link) {
    log.WriteLog("Veltrax - BrowserLink: " + browserLinkText(link), 1);
}

}  // namespace veltrax
