#pragma once

#include "platform/sqlite/sqlite_registry.h"
#include "tools/settings_tool.h"

namespace veltrax::tools {

// Lists a key's values straight from the SQLite store.
class SqliteValueLister final : public ValueLister {
public:
    explicit SqliteValueLister(platform::sqlite::SqliteRegistry& store) : m_store(store) {}

    long listValues(std::uint32_t root, const std::string& subKey,
                    std::vector<ListedValue>& values) override {
        platform::RegKey key = 0;
        const long opened = m_store.openKey(root, subKey, platform::reg::kKeyRead, key);
        if (opened != platform::reg::kSuccess) {
            return opened;
        }
        std::vector<platform::sqlite::StoredValue> stored;
        const long listed = m_store.listValues(key, stored);
        m_store.closeKey(key);
        for (auto& value : stored) {
            values.push_back({std::move(value.name), value.type, std::move(value.data)});
        }
        return listed;
    }

    std::string storeName() const override { return m_store.path(); }

private:
    platform::sqlite::SqliteRegistry& m_store;
};

}  // namespace veltrax::tools
