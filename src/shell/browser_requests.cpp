#include "shell/browser_requests.h"

#include <algorithm>

#include "engine/url_lists.h"
#include "shell/main_window.h"
#include "tray/enable_state.h"

namespace veltrax {
namespace {

// Host names as a browser writes them (IDNs in their ASCII form), and an
// address in brackets; a name of more than two characters, as the exclusion
// list counts names.
bool hostName(const std::string& host) {
    return host.size() > 2 && host.size() <= 253 &&
           std::all_of(host.begin(), host.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                      c == '[' || c == ']' || c == ':';
           });
}

// Whether Veltrax closed a pop-up at this host.
bool closedAt(const platform::ListBox& blocked, const std::string& host) {
    for (int i = 0; i < blocked.count(); ++i) {
        const std::string address = blocked.item(i);
        const auto start = address.find("://");
        if (start == std::string::npos) {
            continue;
        }
        const auto from = start + 3;
        const auto end = address.find_first_of("/?#", from);
        std::string authority = address.substr(from, end == std::string::npos ? end : end - from);
        authority.erase(0, authority.find('@') == std::string::npos ? 0 : authority.find('@') + 1);
        std::transform(authority.begin(), authority.end(), authority.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        if (authority == host || authority.rfind(host + ":", 0) == 0) {
            return true;
        }
    }
    return false;
}

void allowAddress(Program& program, const std::string& address) {
    auto& c = program.controls;
    // Only an address Veltrax closed a pop-up at.
    if (address.empty() || !isInList(program.log, program.runtime, c.lstBlockedUrls, address)) {
        program.log.WriteLog("Veltrax - BrowserRequest: not a closed pop-up's address: " + address,
                             2);
        return;
    }
    if (!isInList(program.log, program.runtime, c.lstWhiteList, address)) {
        c.lstWhiteList.addItem(address);
    }
}

void allowSite(Program& program, const std::string& host) {
    auto& c = program.controls;
    if (!hostName(host) || !closedAt(c.lstBlockedUrls, host)) {
        program.log.WriteLog("Veltrax - BrowserRequest: not a closed pop-up's site: " + host, 2);
        return;
    }
    std::string text = c.Text2.text();
    if (excluded(text, host)) {
        return;
    }
    // As the user would type it: after a separator, and closed by one.
    if (!text.empty() && text.back() != ';') {
        text += ';';
    }
    c.Text2.setText(text + host + ";");
    Text2_Change(program);
}

}  // namespace

void browserAsked(Program& program, const platform::BrowserRequest& request) {
    using Kind = platform::BrowserRequest::Kind;
    switch (request.kind) {
        case Kind::AllowAddress:
            allowAddress(program, request.text);
            break;
        case Kind::AllowSite:
            allowSite(program, request.text);
            break;
        case Kind::EnableBlocking:
            mnuEnable_Click(program.trayContext);
            break;
        case Kind::DisableBlocking:
            mnuDisable_Click(program.trayContext);
            break;
    }
}

}  // namespace veltrax
