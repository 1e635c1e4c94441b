#pragma once

// How a page's own window tells Veltrax that the user, not the page, followed
// a link: a small script in a world of its own in every page, which the
// page's script can neither reach nor call, sees the browser's trusted clicks
// (a click of the mouse, or Enter on a focused link) on links, before any
// handler of the page, and reports each through a binding. Only the address
// in a report comes from the page; everything else is the script's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrax::platform::cdp {

// The world the script runs in, and the binding it reports through there.
inline constexpr std::string_view kUserActionWorld = "Veltrax";
inline constexpr std::string_view kUserActionBinding = "veltraxUserAction";

// Longer link addresses are not reported, and reports of them not read.
inline constexpr std::size_t kMaxUserActionUrl = 65536;

// The script, for Page.addScriptToEvaluateOnNewDocument in that world.
std::string userActionScript();

// One report: the user pressed a link (`url`), then, once the page's
// handlers are done with that click, whether the link went on (Confirm) or a
// handler stopped it (Revoke).
struct UserAction {
    enum class Kind { Press, Confirm, Revoke };
    Kind kind = Kind::Press;
    // Counts the presses in one document; a confirmation names its press.
    std::uint64_t number = 0;
    std::string url;  // the link's absolute address, without its fragment (Press only)
};

// A binding's payload read and checked; nothing when it is not a report.
std::optional<UserAction> readUserAction(std::string_view payload);

}  // namespace veltrax::platform::cdp
