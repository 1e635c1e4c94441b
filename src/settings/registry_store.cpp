/*
 * Reads, writes and deletes registry values for the settings; every call opens its own key and
 * closes it before returning. readValueText reads into a first buffer, reads again at the reported
 * size when that is too small, and turns the bytes into text. A number becomes zero-padded
 * decimal; other data loses its last byte, the terminator that RegSetValueText appends.
 * RegistryStore adds the log lines, and logonEntryData builds the program path stored in the logon
 * entry.
 */
#include "settings/registry_store.h"

#include <algorithm>
#include <cstdio>

#include "platform/runtime.h"

namespace veltrax {
namespace {

// The buffer a first read goes through; longer values are read again at their size.
constexpr std::uint32_t kFirstReadSize = 255;

// Decodes no more than the first four bytes, fewer when size is smaller; %03u pads to three
// digits, so 7 becomes "007" while 1234 stays "1234".
std::string dwordText(const std::vector<std::uint8_t>& data, std::uint32_t size) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%03u",
                  dwordValue({data.begin(), data.begin() + std::min<std::uint32_t>(size, 4)}));
    return buffer;
}

}  // namespace

// Low byte first: bytes {0x10, 0x27} give 0x2710, which is 10000; absent bytes count as zero, so
// an empty vector gives 0.
std::uint32_t dwordValue(const std::vector<std::uint8_t>& data) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < data.size(); ++i) {
        value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    }
    return value;
}

std::optional<std::string> readValueText(platform::Registry& registry, std::uint32_t root,
                                         const std::string& path, const std::string& name,
                                         bool& keyOpened) {
    // Reset first so that every early return reports the key as not opened.
    keyOpened = false;
    if (!platform::reg::isPredefinedRoot(root)) {
        return std::nullopt;
    }
    platform::RegKey key = 0;
    if (registry.openKey(root, path, platform::reg::kKeyRead, key) != platform::reg::kSuccess) {
        return std::nullopt;
    }
    keyOpened = true;
    std::uint32_t type = 0;
    // size goes in as the buffer's length and comes back as the value's; on kMoreData it holds the
    // length needed, so the second read fits.
    std::uint32_t size = kFirstReadSize;
    std::vector<std::uint8_t> data(size);
    long status = registry.queryValue(key, name, type, data, size);
    if (status == platform::reg::kMoreData) {
        data.resize(size);
        status = registry.queryValue(key, name, type, data, size);
    }
    std::optional<std::string> result;
    // A failed second read leaves result empty, and the key is still closed below.
    if (status == platform::reg::kSuccess) {
        if (type == platform::reg::kTypeDword) {
            result = dwordText(data, size);
        } else {
            // size counts the terminating zero byte, so size - 1 drops it; size 0 gives an empty
            // string and does not underflow.
            result =
                size == 0 ? std::string() : std::string(data.begin(), data.begin() + (size - 1));
        }
    }
    registry.closeKey(key);
    return result;
}

std::string RegistryStore::keyText(std::uint32_t root, const std::string& path,
                                   const std::string& name) const {
    // The root is printed as a signed 32-bit number.
    return std::to_string(static_cast<std::int32_t>(root)) + "\\" + path + "\\" + name;
}

std::string RegistryStore::RegGetValueText(std::uint32_t root, const std::string& path,
                                           const std::string& name) {
    bool keyOpened = false;
    auto value = readValueText(m_registry, root, path, name, keyOpened);
    // Logged only once the key opened: a missing key writes nothing, while a missing value inside
    // an existing key is still logged.
    if (keyOpened) {
        m_log.WriteLog(
            "Veltrax - RegGetValue$: reading registry key (" + keyText(root, path, name) + ")", 3);
    }
    return value.value_or(std::string());
}

void RegistryStore::RegSetValueText(std::uint32_t root, const std::string& path,
                                    const std::string& name, const std::string& text) {
    platform::RegKey key = 0;
    if (m_registry.createKey(root, path, platform::reg::kKeyWrite, key) !=
        platform::reg::kSuccess) {
        return;
    }
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    m_registry.setValue(key, name, platform::reg::kTypeString, data);
    m_registry.closeKey(key);
    m_log.WriteLog(
        "Veltrax - RegSetValue$: settinng registry key (" + keyText(root, path, name) + ")", 2);
}

long RegistryStore::RegDelValue(std::uint32_t root, const std::string& path,
                                const std::string& name) {
    platform::RegKey key = 0;
    // The open's own code is returned, so a caller can tell a key that failed to open from a
    // failed deletion.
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
    // Quoted only when the path holds a blank; otherwise it is stored bare.
    if (path.find(' ') != std::string::npos) {
        return "\"" + path + "\"";
    }
    return path;
}

}  // namespace veltrax
