#pragma once

#include <algorithm>
#include <cctype>

#include "platform/win32/win32_registry.h"
#include "tools/settings_tool.h"

namespace veltrax::tools {

// Lists a key's values from the Windows registry, in name order.
class Win32ValueLister final : public ValueLister {
public:
    explicit Win32ValueLister(platform::win32::Win32Registry& registry) : m_registry(registry) {}

    long listValues(std::uint32_t root, const std::string& subKey,
                    std::vector<ListedValue>& values) override {
        platform::RegKey key = 0;
        const long opened = m_registry.openKey(root, subKey, platform::reg::kKeyRead, key);
        if (opened != platform::reg::kSuccess) {
            return opened;
        }
        const long listed = m_registry.listValues(
            key, [&](std::string name, std::uint32_t type, std::vector<std::uint8_t> data) {
                values.push_back({std::move(name), type, std::move(data)});
            });
        m_registry.closeKey(key);
        // Names compare without regard to case, as the registry compares them.
        std::sort(values.begin(), values.end(), [](const ListedValue& a, const ListedValue& b) {
            return std::lexicographical_compare(
                a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
        });
        return listed;
    }

    std::string storeName() const override { return "the registry"; }

private:
    platform::win32::Win32Registry& m_registry;
};

}  // namespace veltrax::tools
