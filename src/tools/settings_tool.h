#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace veltrax::tools {

// Exit codes of veltrax-settings.
inline constexpr int kExitOk = 0;
inline constexpr int kExitMissing = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStore = 3;

// One value of a key, as `list` shows it.
struct ListedValue {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// What `list` needs beyond the six registry operations: every value of a key.
class ValueLister {
public:
    virtual ~ValueLister() = default;

    // The key's values in name order; the system's result code (kFileNotFound
    // for a missing key).
    virtual long listValues(std::uint32_t root, const std::string& subKey,
                            std::vector<ListedValue>& values) = 0;
    // The store as messages name it: a file, or the registry.
    virtual std::string storeName() const = 0;
};

// Runs veltrax-settings with its arguments (without the program name). Writes
// go through `front`, which may give some values a desktop meaning; listing
// asks `lister`.
int runSettingsTool(const std::vector<std::string>& args, ValueLister& lister,
                    platform::Registry& front, std::ostream& out, std::ostream& err);

}  // namespace veltrax::tools
