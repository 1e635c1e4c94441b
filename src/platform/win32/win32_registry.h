#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace veltrax::platform::win32 {

// The system registry through its 8-bit functions (RegOpenKeyExA and the
// rest). Key paths, value names and text data are UTF-8 in the program and
// the system code page in the registry; values of any length are read.
class Win32Registry final : public Registry {
public:
    long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                 RegKey& key) override;
    long queryValue(RegKey key, const std::string& name, std::uint32_t& type,
                    std::vector<std::uint8_t>& data, std::uint32_t& size) override;
    long createKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                   RegKey& key) override;
    long setValue(RegKey key, const std::string& name, std::uint32_t type,
                  const std::vector<std::uint8_t>& data) override;
    long deleteValue(RegKey key, const std::string& name) override;
    long closeKey(RegKey key) override;

    using ValueVisitor =
        std::function<void(std::string name, std::uint32_t type, std::vector<std::uint8_t> data)>;
    // Every value of an open key, in the registry's order, converted as a query converts it.
    long listValues(RegKey key, const ValueVisitor& visit);
};

}  // namespace veltrax::platform::win32
