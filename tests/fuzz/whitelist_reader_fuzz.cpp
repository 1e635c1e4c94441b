// Feeds arbitrary bytes to the whitelist reader, then checks that whatever it
// read is saved and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/whitelist_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> entries;
    for (auto& field : veltrax::readWhitelistFields(input)) {
        if (!field.empty()) {
            entries.push_back(std::move(field));
        }
    }
    std::string saved;
    for (const auto& entry : entries) {
        saved += veltrax::whitelistLine(entry) + "\r\n";
    }
    if (veltrax::readWhitelistFields(saved) != entries) {
        __builtin_trap();
    }
    return 0;
}
