/*
 * A registry held in maps. m_keys lists the keys that exist, by root and lower-cased path.
 * m_values holds each key's values, by lower-cased name. m_handles maps each open handle to its
 * key and to the path as the caller spelled it. Values are read and written through handles from
 * openKey or createKey. put and putText seed values directly, and text reads them back without a
 * handle.
 */
#include "platform/fake/memory_registry.h"

#include <algorithm>
#include <cctype>

namespace veltrax::platform::fake {
namespace {

// Each byte goes through unsigned char so that bytes above 127 never give std::tolower a negative
// value.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

MemoryRegistry::KeyId MemoryRegistry::keyId(std::uint32_t root, const std::string& path) {
    return {root, lower(path)};
}

bool MemoryRegistry::hasKey(std::uint32_t root, const std::string& path) const {
    // An empty path is the root itself, so opening "" succeeds on any predefined root.
    return path.empty() || m_keys.contains(keyId(root, path));
}

long MemoryRegistry::openKey(std::uint32_t root, const std::string& subKey, std::uint32_t,
                             RegKey& key) {
    // failOpenWith wins over every other check, including a bad root.
    if (failOpenWith != 0) {
        return failOpenWith;
    }
    if (!reg::isPredefinedRoot(root)) {
        return reg::kInvalidHandle;
    }
    if (!hasKey(root, subKey)) {
        return reg::kFileNotFound;
    }
    // Handles count up from 0x100 and are not reused after closeKey.
    key = m_nextHandle++;
    m_handles[key] = {keyId(root, subKey), subKey};
    return reg::kSuccess;
}

long MemoryRegistry::queryValue(RegKey key, const std::string& name, std::uint32_t& type,
                                std::vector<std::uint8_t>& data, std::uint32_t& size) {
    auto handle = m_handles.find(key);
    if (handle == m_handles.end()) {
        return reg::kInvalidHandle;
    }
    // operator[] gives a key with no values an empty map, so a missing name answers kFileNotFound.
    const auto& values = m_values[handle->second.first];
    auto it = values.find(lower(name));
    if (it == values.end()) {
        return reg::kFileNotFound;
    }
    type = it->second.type;
    const auto needed = static_cast<std::uint32_t>(it->second.data.size());
    // The type is set even when the value does not fit. For example, a 6-byte value with size 4
    // sets size to 6 and answers kMoreData, so the caller can enlarge the buffer and retry.
    if (needed > size || needed > data.size()) {
        size = needed;
        return reg::kMoreData;
    }
    std::copy(it->second.data.begin(), it->second.data.end(), data.begin());
    size = needed;
    return reg::kSuccess;
}

long MemoryRegistry::createKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                               RegKey& key) {
    if (failCreateWith != 0) {
        return failCreateWith;
    }
    if (!reg::isPredefinedRoot(root)) {
        return reg::kInvalidHandle;
    }
    // Each ancestor is created too: "A\\B\\C" inserts "a", then "a\\b", and finally "a\\b\\c"
    // below.
    for (std::size_t at = subKey.find('\\'); at != std::string::npos;
         at = subKey.find('\\', at + 1)) {
        m_keys.insert(keyId(root, subKey.substr(0, at)));
    }
    if (!subKey.empty()) {
        m_keys.insert(keyId(root, subKey));
    }
    return openKey(root, subKey, access, key);
}

long MemoryRegistry::setValue(RegKey key, const std::string& name, std::uint32_t type,
                              const std::vector<std::uint8_t>& data) {
    auto handle = m_handles.find(key);
    if (handle == m_handles.end()) {
        return reg::kInvalidHandle;
    }
    auto& values = m_values[handle->second.first];
    // A rewrite keeps the name as first spelled. Setting "Foo" and then "FOO" keeps "Foo" and
    // replaces only the type and data.
    auto [it, inserted] = values.try_emplace(lower(name), Value{name, type, data});
    if (!inserted) {
        it->second.type = type;
        it->second.data = data;
    }
    // m_writes records the path as opened and the name as given, not lower-cased.
    m_writes.push_back(handle->second.second + "\\" + name);
    return reg::kSuccess;
}

long MemoryRegistry::deleteValue(RegKey key, const std::string& name) {
    auto handle = m_handles.find(key);
    if (handle == m_handles.end()) {
        return reg::kInvalidHandle;
    }
    return m_values[handle->second.first].erase(lower(name)) == 1 ? reg::kSuccess
                                                                  : reg::kFileNotFound;
}

long MemoryRegistry::closeKey(RegKey key) {
    return m_handles.erase(key) == 1 ? reg::kSuccess : reg::kInvalidHandle;
}

void MemoryRegistry::put(std::uint32_t root, const std::string& path, const std::string& name,
                         std::uint32_t type, std::vector<std::uint8_t> data) {
    RegKey key = 0;
    // put stores the value straight into m_values, so it does not appear in m_writes.
    createKey(root, path, reg::kKeyWrite, key);
    auto& values = m_values[keyId(root, path)];
    // Unlike setValue, assignment here also replaces the stored spelling of the name.
    values[lower(name)] = Value{name, type, std::move(data)};
    closeKey(key);
}

void MemoryRegistry::putText(std::uint32_t root, const std::string& path, const std::string& name,
                             const std::string& text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    // String data is stored with a terminating zero.
    data.push_back(0);
    put(root, path, name, reg::kTypeString, std::move(data));
}

std::optional<std::string> MemoryRegistry::text(std::uint32_t root, const std::string& path,
                                                const std::string& name) const {
    auto key = m_values.find(keyId(root, path));
    if (key == m_values.end()) {
        return std::nullopt;
    }
    auto it = key->second.find(lower(name));
    if (it == key->second.end()) {
        return std::nullopt;
    }
    const auto& data = it->second.data;
    // Only one trailing zero is removed: "abc\0" gives "abc". Data without a trailing zero, or
    // empty data, is returned whole.
    return std::string(data.begin(), data.end() - (data.empty() || data.back() != 0 ? 0 : 1));
}

}  // namespace veltrax::platform::fake
