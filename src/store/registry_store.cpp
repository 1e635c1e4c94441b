#include "store/registry_store.h"

#include <algorithm>
#include <cstdio>

#include "platform/runtime.h"

namespace veltrax {
namespace {

// The buffer a first read goes through; longer values are read again at their size.
constexpr std::uint32_t kFirstReadSize = 255;

std::string dwordText(const std::vector<std::uint8_t>& data, std::uint32_t size) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%03u",
                  dwordValue({data.begin(), data.begin() + std::min<std::uint32_t>(size, 4)}));
    return buffer;
}

}  // namespace

std::uint32_t dwordValue(const std::vector<std::uint8_t>& data) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < data.size(); ++i) {
        value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    }
    return value;
}

ValueText readValue(platform::Registry& registry, std::uint32_t root, const std::string& path,
                    const std::string& name) {
    using Outcome = ValueText::Outcome;
    ValueText result;
    if (!platform::reg::isPredefinedRoot(root)) {
        return result;
    }
    platform::RegKey key = 0;
    if (const long opened = registry.openKey(root, path, platform::reg::kKeyRead, key);
        opened != platform::reg::kSuccess) {
        if (opened != platform::reg::kFileNotFound) {
            result.outcome = Outcome::Failed;
            result.status = opened;
        }
        return result;
    }
    result.keyOpened = true;
    std::uint32_t type = 0;
    std::uint32_t size = kFirstReadSize;
    std::vector<std::uint8_t> data(size);
    long status = registry.queryValue(key, name, type, data, size);
    if (status == platform::reg::kMoreData) {
        data.resize(size);
        status = registry.queryValue(key, name, type, data, size);
    }
    if (status == platform::reg::kSuccess) {
        result.outcome = Outcome::Found;
        if (type == platform::reg::kTypeDword) {
            result.text = dwordText(data, size);
        } else if (size > 0) {
            result.text.assign(data.begin(), data.begin() + (size - 1));
        }
    } else if (status != platform::reg::kFileNotFound) {
        result.outcome = Outcome::Failed;
        result.status = status;
    }
    registry.closeKey(key);
    return result;
}

std::optional<std::string> readValueText(platform::Registry& registry, std::uint32_t root,
                                         const std::string& path, const std::string& name,
                                         bool& keyOpened) {
    auto value = readValue(registry, root, path, name);
    keyOpened = value.keyOpened;
    if (value.outcome != ValueText::Outcome::Found) {
        return std::nullopt;
    }
    return std::move(value.text);
}

std::string RegistryStore::keyText(std::uint32_t root, const std::string& path,
                                   const std::string& name) const {
    return std::to_string(static_cast<std::int32_t>(root)) + "\\" + path + "\\" + name;
}

std::optional<std::string> RegistryStore::RegGetValueChecked(std::uint32_t root,
                                                             const std::string& path,
                                                             const std::string& name,
                                                             long* status) {
    auto value = readValue(m_registry, root, path, name);
    if (value.keyOpened) {
        m_log.WriteLog(
            "Veltrax - RegGetValue$: reading registry key (" + keyText(root, path, name) + ")", 3);
    }
    if (value.outcome == ValueText::Outcome::Failed) {
        if (status != nullptr) {
            *status = value.status;
        }
        return std::nullopt;
    }
    return std::move(value.text);
}

std::string RegistryStore::RegGetValueText(std::uint32_t root, const std::string& path,
                                           const std::string& name) {
    return RegGetValueChecked(root, path, name).value_or(std::string());
}

long RegistryStore::RegSetValueText(std::uint32_t root, const std::string& path,
                                    const std::string& name, const std::string& text) {
    platform::RegKey key = 0;
    if (const long created = m_registry.createKey(root, path, platform::reg::kKeyWrite, key);
        created != platform::reg::kSuccess) {
        return created;
    }
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    const long written = m_registry.setValue(key, name, platform::reg::kTypeString, data);
    m_registry.closeKey(key);
    m_log.WriteLog(
        "Veltrax - RegSetValue$: settinng registry key (" + keyText(root, path, name) + ")", 2);
    return written;
}

long RegistryStore::RegDelValue(std::uint32_t root, const std::string& path,
                                const std::string& name) {
    platform::RegKey key = 0;
    if (const long opened = m_registry.openKey(root, path, platform::reg::kKeyDeleteAccess, key);
        opened != platform::reg::kSuccess) {
        return opened;
    }
    const long deleted = m_registry.deleteValue(key, name);
    m_registry.closeKey(key);
    return deleted;
}

std::string logonEntryData(const std::string& programFolder) {
#ifdef _WIN32
    std::string path = platform::joinPath(programFolder, "veltrax.exe");
#else
    std::string path = platform::joinPath(programFolder, "veltrax");
#endif
    if (path.find(' ') != std::string::npos) {
        return "\"" + path + "\"";
    }
    return path;
}

}  // namespace veltrax
