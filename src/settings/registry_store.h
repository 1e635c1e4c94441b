#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/activity_log.h"
#include "platform/registry.h"

namespace veltrax {

inline constexpr const char* kVeltraxKey = "Software\\Veltrax";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValue = "Veltrax";
inline constexpr const char* kBrowserMainKey = "Software\\Microsoft\\Internet Explorer\\Main";

// A value as the program reads it: text as stored, a number as decimal with at
// least three digits. Nothing when the root is not predefined, the key or the
// value is missing. Reads values of any length.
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
    // Stores text as a string value, creating the key path. Failures are silent.
    void RegSetValueText(std::uint32_t root, const std::string& path, const std::string& name,
                         const std::string& text);
    // The system's result code of the deletion, or of opening the key.
    long RegDelValue(std::uint32_t root, const std::string& path, const std::string& name);

private:
    std::string keyText(std::uint32_t root, const std::string& path, const std::string& name) const;

    ActivityLog& m_log;
    platform::Registry& m_registry;
};

// The logon entry's data for a program in this folder, in double quotes when
// the path holds a blank, so that it is never run as its first word.
std::string logonEntryData(const std::string& programFolder);

}  // namespace veltrax
