#pragma once

// A registry in memory, with the system's rules: case-insensitive keys and
// names, the seven predefined roots, and the system's result codes.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace veltrax::platform::fake {

class MemoryRegistry final : public Registry {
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

    // For tests: put a value in place as another program would.
    void put(std::uint32_t root, const std::string& path, const std::string& name,
             std::uint32_t type, std::vector<std::uint8_t> data);
    void putText(std::uint32_t root, const std::string& path, const std::string& name,
                 const std::string& text);
    bool hasKey(std::uint32_t root, const std::string& path) const;
    // The stored text without its terminating zero; nothing when missing.
    std::optional<std::string> text(std::uint32_t root, const std::string& path,
                                    const std::string& name) const;
    // Every (path\name) that has been written, in order, for tests that check what a run wrote.
    const std::vector<std::string>& writes() const { return m_writes; }
    void clearWrites() { m_writes.clear(); }
    int openHandles() const { return static_cast<int>(m_handles.size()); }

    std::optional<DamagedStore> setAsideIfDamaged() override { return std::exchange(damage, {}); }

    long failCreateWith = 0;
    // Every open (and so every read and write) answers this, as a busy store does.
    long failOpenWith = 0;
    // Found by the next check of the store, as a damaged file would be.
    std::optional<DamagedStore> damage;

private:
    using KeyId = std::pair<std::uint32_t, std::string>;  // root, lower-cased path
    struct Value {
        std::string name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };

    static KeyId keyId(std::uint32_t root, const std::string& path);

    std::set<KeyId> m_keys;
    std::map<KeyId, std::map<std::string, Value>> m_values;
    std::map<RegKey, std::pair<KeyId, std::string>> m_handles;  // id, original path
    RegKey m_nextHandle = 0x100;
    std::vector<std::string> m_writes;
};

}  // namespace veltrax::platform::fake
