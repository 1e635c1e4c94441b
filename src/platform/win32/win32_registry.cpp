/*
 * Implements Win32Registry on top of the ANSI registry functions, converting names and text data
 * between UTF-8 and the system code page at that boundary. A RegKey is an HKEY cast to a number,
 * and back again for each call. openKey and createKey accept only the predefined roots. readRaw
 * grows its buffer until a value fits; fromRegistry and toRegistry convert the text types and keep
 * their trailing zeros. queryValue answers like RegQueryValueEx, with ERROR_MORE_DATA and the size
 * needed. listValues enumerates the names and reads each value through the same path.
 */
#include "platform/win32/win32_registry.h"

#include <windows.h>

#include "platform/win32/text_encoding.h"

namespace veltrax::platform::win32 {
namespace {

// Going through LONG extends the high bit, so on 64-bit builds 0x80000001 becomes
// 0xFFFFFFFF80000001, the value HKEY_CURRENT_USER has as a handle.
HKEY rootKey(std::uint32_t root) {
    // The predefined roots are these numbers, sign-extended, as handles.
    return reinterpret_cast<HKEY>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<ULONG_PTR>(static_cast<LONG>(root)));
}

HKEY keyOf(RegKey key) {
    return reinterpret_cast<HKEY>(key);  // NOLINT(performance-no-int-to-ptr)
}

bool isText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The value's data as the registry holds it, at whatever length.
LONG readRaw(HKEY key, const std::string& name, DWORD& type, std::vector<std::uint8_t>& data) {
    // Starts at 256 bytes. After ERROR_MORE_DATA the call has set `size` to the length needed, so
    // the next pass resizes and tries again; a value that grows meanwhile only costs one more
    // pass.
    DWORD size = 256;
    for (;;) {
        data.resize(size);
        const LONG status = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            continue;  // size now holds what it needs
        }
        if (status == ERROR_SUCCESS) {
            // Shrinks to the bytes actually written.
            data.resize(size);
        }
        return status;
    }
}

// Text data leaves the code page for UTF-8; its terminating zeros stay.
std::vector<std::uint8_t> fromRegistry(DWORD type, const std::vector<std::uint8_t>& raw) {
    if (!isText(type)) {
        return raw;
    }
    // Trailing zeros are counted, so that the terminators (one for REG_SZ, two for REG_MULTI_SZ)
    // come back after conversion. "ab\0" converts "ab" and appends one zero.
    std::size_t body = raw.size();
    while (body > 0 && raw[body - 1] == 0) {
        --body;
    }
    const std::string text = fromSystemCodePage(
        std::string_view(reinterpret_cast<const char*>(raw.data()), body));  // NOLINT
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.insert(data.end(), raw.size() - body, 0);
    return data;
}

std::vector<std::uint8_t> toRegistry(DWORD type, const std::vector<std::uint8_t>& data) {
    if (!isText(type)) {
        return data;
    }
    // Same split as fromRegistry, in the other direction.
    std::size_t body = data.size();
    while (body > 0 && data[body - 1] == 0) {
        --body;
    }
    const std::string text = toSystemCodePage(
        std::string_view(reinterpret_cast<const char*>(data.data()), body));  // NOLINT
    std::vector<std::uint8_t> raw(text.begin(), text.end());
    raw.insert(raw.end(), data.size() - body, 0);
    return raw;
}

}  // namespace

long Win32Registry::openKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                            RegKey& key) {
    // A root other than a predefined one is refused before any system call.
    if (!reg::isPredefinedRoot(root)) {
        return ERROR_INVALID_HANDLE;
    }
    HKEY opened = nullptr;
    const LONG status =
        RegOpenKeyExA(rootKey(root), toSystemCodePage(subKey).c_str(), 0, access, &opened);
    if (status == ERROR_SUCCESS) {
        // `key` is written only on success.
        key = reinterpret_cast<RegKey>(opened);
    }
    return status;
}

long Win32Registry::queryValue(RegKey key, const std::string& name, std::uint32_t& type,
                               std::vector<std::uint8_t>& data, std::uint32_t& size) {
    DWORD rawType = 0;
    std::vector<std::uint8_t> raw;
    const LONG status = readRaw(keyOf(key), toSystemCodePage(name), rawType, raw);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const auto value = fromRegistry(rawType, raw);
    type = rawType;
    const auto needed = static_cast<std::uint32_t>(value.size());
    // Both `size` and the buffer must be large enough. Otherwise `size` is set to the length in
    // UTF-8, which can differ from the byte count the registry holds.
    if (needed > size || needed > data.size()) {
        size = needed;
        return ERROR_MORE_DATA;
    }
    std::copy(value.begin(), value.end(), data.begin());
    size = needed;
    return ERROR_SUCCESS;
}

long Win32Registry::createKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                              RegKey& key) {
    if (!reg::isPredefinedRoot(root)) {
        return ERROR_INVALID_HANDLE;
    }
    // Default security, with a handle no child process inherits.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    // An empty class, as a writable array because the parameter is not const.
    char noClass[] = "";
    HKEY created = nullptr;
    DWORD disposition = 0;
    // The disposition is not read: opening a key that exists counts as success too.
    const LONG status =
        RegCreateKeyExA(rootKey(root), toSystemCodePage(subKey).c_str(), 0, noClass,
                        REG_OPTION_NON_VOLATILE, access, &security, &created, &disposition);
    if (status == ERROR_SUCCESS) {
        key = reinterpret_cast<RegKey>(created);
    }
    return status;
}

long Win32Registry::setValue(RegKey key, const std::string& name, std::uint32_t type,
                             const std::vector<std::uint8_t>& data) {
    // Empty data is passed as null with a length of 0.
    const auto raw = toRegistry(type, data);
    return RegSetValueExA(keyOf(key), toSystemCodePage(name).c_str(), 0, type,
                          raw.empty() ? nullptr : raw.data(), static_cast<DWORD>(raw.size()));
}

long Win32Registry::deleteValue(RegKey key, const std::string& name) {
    return RegDeleteValueA(keyOf(key), toSystemCodePage(name).c_str());
}

long Win32Registry::closeKey(RegKey key) {
    return RegCloseKey(keyOf(key));
}

long Win32Registry::listValues(RegKey key, const ValueVisitor& visit) {
    DWORD count = 0;
    DWORD longestName = 0;
    LONG status = RegQueryInfoKeyA(keyOf(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &count, &longestName, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    for (DWORD index = 0; index < count; ++index) {
        // One more than the longest name, for the terminator. nameSize goes in as the buffer's
        // size and comes back as the name's length.
        std::string name(longestName + 1, '\0');
        DWORD nameSize = longestName + 1;
        status = RegEnumValueA(keyOf(key), index, name.data(), &nameSize, nullptr, nullptr, nullptr,
                               nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;  // another program removed values meanwhile
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        // The returned length leaves out the terminator.
        name.resize(nameSize);
        DWORD type = 0;
        std::vector<std::uint8_t> raw;
        // Read by its code-page name; a value deleted since the enumeration is skipped.
        status = readRaw(keyOf(key), name, type, raw);
        if (status == ERROR_FILE_NOT_FOUND) {
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        // The visitor gets the name back in UTF-8.
        visit(fromSystemCodePage(name), type, fromRegistry(type, raw));
    }
    return ERROR_SUCCESS;
}

}  // namespace veltrax::platform::win32
