#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/activity_log.h"
#include "platform/registry.h"
#include "store/stored_values.h"

namespace veltrax {

// One value as the program reads it: text as stored, a number as decimal
// with at least three digits. Reads values of any length.
struct ValueText {
    // Missing: the root is not predefined, or the key or the value does not
    // exist. Failed: the store itself could not be read (busy, damaged,
    // refused); `status` then holds its answer.
    enum class Outcome { Found, Missing, Failed };
    Outcome outcome = Outcome::Missing;
    std::string text;
    long status = platform::reg::kSuccess;
    bool keyOpened = false;
};
ValueText readValue(platform::Registry& registry, std::uint32_t root, const std::string& path,
                    const std::string& name);

// The text of a value that was found; nothing when it is missing or unreadable.
std::optional<std::string> readValueText(platform::Registry& registry, std::uint32_t root,
                                         const std::string& path, const std::string& name,
                                         bool& keyOpened);

// A number value's bytes (low byte first) as the number they hold.
std::uint32_t dwordValue(const std::vector<std::uint8_t>& data);

// The three routines every setting goes through. Each opens, uses and closes
// its key; nothing is held between calls.
class RegistryStore {
public:
    RegistryStore(ActivityLog& log, platform::Registry& registry)
        : m_log(log), m_registry(registry) {}

    // The value's text; "" when it is missing or cannot be read.
    std::string RegGetValueText(std::uint32_t root, const std::string& path,
                                const std::string& name);
    // The same, logged the same way, but nothing when the store itself could
    // not be read (its answer then in *status): a missing value is "", an
    // unreadable one is not.
    std::optional<std::string> RegGetValueChecked(std::uint32_t root, const std::string& path,
                                                  const std::string& name, long* status = nullptr);
    // Stores text as a string value, creating the key path. Failures are
    // silent; the store's answer (0 when written) is there for the few
    // callers that must not lose a value.
    long RegSetValueText(std::uint32_t root, const std::string& path, const std::string& name,
                         const std::string& text);
    // The system's result code of the deletion, or of opening the key.
    long RegDelValue(std::uint32_t root, const std::string& path, const std::string& name);

    std::optional<platform::DamagedStore> setAsideIfDamaged() {
        return m_registry.setAsideIfDamaged();
    }

private:
    std::string keyText(std::uint32_t root, const std::string& path, const std::string& name) const;

    ActivityLog& m_log;
    platform::Registry& m_registry;
};

// The logon entry's data for a program in this folder, in double quotes when
// the path holds a blank, so that it is never run as its first word.
std::string logonEntryData(const std::string& programFolder);

}  // namespace veltrax
