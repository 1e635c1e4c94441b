// Feeds arbitrary messages from two "bridges" to the table of the browsers'
// tabs, asking everything a pass asks after each one, with policies, closes,
// disconnections and reconnections in between. Messages are separated by
// NUL; the first byte of each says which bridge sends it. Nothing may throw
// or crash, handles must stay non-zero and unique, and what it sends must be
// JSON objects a browser takes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "platform/extension/protocol.h"
#include "platform/extension/tab_table.h"

namespace {

using namespace veltrax::platform;

bool sparesNothing(const PopupPolicy& /*policy*/, const PopupFacts& facts) {
    return facts.url.size() % 2 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    extension::TabTable table(extension::TabLimits{.maxTabs = 64});
    std::int64_t now = 1000;
    extension::TabTable::BrowserId bridges[2] = {table.connected(now), table.connected(now)};
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start < input.size()) {
        auto end = input.find('\0', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const auto piece = input.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        const auto control = static_cast<unsigned char>(piece[0]);
        auto& bridge = bridges[control & 1];
        now += control % 50;
        if (!table.receive(bridge, piece.substr(1), now) || (control & 0xF0) == 0xF0) {
            table.disconnected(bridge, now);
            bridge = table.connected(now);
        }
        if ((control & 0x0E) == 0x0E) {
            PopupPolicy policy;
            policy.enabled = (control & 0x10) != 0;
            policy.wouldClose = &sparesNothing;
            policy.whitelist = {std::string(piece.substr(1, 8))};
            policy.goodWindows = {1, 2, 3};
            table.setPolicy(policy, now);
        }
        std::set<WindowHandle> seen;
        for (const auto handle : table.windows()) {
            if (handle == 0 || !seen.insert(handle).second || !table.isOpen(handle)) {
                __builtin_trap();  // handles are non-zero, unique, and open
            }
            (void)table.url(handle);
            (void)table.title(handle);
            (void)table.hasOpener(handle);
            (void)table.document(handle, now);
            (void)table.openedByUser(handle);
            if (control % 7 == 3) {
                table.close(handle);
            }
        }
        for (const auto& [to, message] : table.takeOutgoing()) {
            if (message.size() > extension::kMaxToBrowser ||
                extension::parseObject(message).is_discarded()) {
                __builtin_trap();
            }
        }
        (void)table.takeReplaced();
        (void)table.takePassWanted();
        (void)table.takeBrowsersChanged();
        (void)table.takeJoined();
        (void)table.browserNames();
        (void)table.withoutPrivateWindows();
        (void)table.leftOut();
    }
    return 0;
}
