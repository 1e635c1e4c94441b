#pragma once

// The per-user registry as one SQLite file. The database is opened when a key
// is opened and closed with the key, so nothing is held between the
// program's calls and other programs may change values at any time.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace veltrax::platform::sqlite {

// What the system answers when the store itself cannot be read or written.
inline constexpr long kCannotRead = 1012;
inline constexpr long kCannotWrite = 1013;

struct StoredValue {
    std::string name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
};

class SqliteRegistry final : public Registry {
public:
    explicit SqliteRegistry(std::string databasePath);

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
    // Damaged: not a database, a folder, damaged pages, or tables the program
    // cannot read. It is renamed to "<name>.damaged-YYYYMMDD-HHMMSS".
    std::optional<DamagedStore> setAsideIfDamaged() override;

    // Every value of an open key, in name order.
    long listValues(RegKey key, std::vector<StoredValue>& values);

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace veltrax::platform::sqlite
