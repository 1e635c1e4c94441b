// Feeds arbitrary messages from a "browser" to the table of targets, asking
// it everything a pass asks after each one. Messages are separated by NUL; a
// message that begins with 0x01 is one too large to read, of which the table
// gets only its first bytes. Nothing may throw or crash, and what it holds
// must stay consistent.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "platform/cdp/target_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using veltrax::platform::cdp::TargetTable;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TargetTable table(veltrax::platform::cdp::TableLimits{.maxTargets = 64});
    std::int64_t now = 1000;
    table.connectionOpened(now);
    std::size_t notes = 0;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('\0', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const auto message = input.substr(start, end - start);
        start = end + 1;
        now += static_cast<std::int64_t>(message.size() % 700);
        const bool read = message.empty() || message.front() != '\x01'
                              ? table.receive(message, now)
                              : table.skipped(message.size() * 1000, message.substr(1), now);
        if (!read || !table.poll(now)) {
            table.connectionLost(now);
            table.connectionOpened(now);
            notes = 0;
        }
        (void)table.takeOutgoing();
        (void)table.takePassWanted();
        notes += table.takeNotes().size();
        if (notes > 4) {
            __builtin_trap();  // each thing left out is said once per connection
        }
        std::set<veltrax::platform::WindowHandle> seen;
        for (const auto& [handle, id] : table.windows()) {
            if (handle == 0 || !seen.insert(handle).second) {
                __builtin_trap();  // handles are non-zero and unique
            }
            (void)table.url(id);
            (void)table.title(id);
            (void)table.hasOpener(id);
            (void)table.document(id, now);
            if (message.size() % 5 == 1) {
                table.stop(id, now);
                table.close(id, now);
            }
        }
        if (table.size() > 64) {
            __builtin_trap();
        }
    }
    return 0;
}
