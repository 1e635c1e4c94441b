#pragma once

// The system registry's six operations, with the system's result codes.
// Key paths and value names compare without regard to letter case.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace veltrax::platform {

using RegKey = std::uintptr_t;

namespace reg {
// The seven predefined roots.
inline constexpr std::uint32_t kClassesRoot = 0x80000000;
inline constexpr std::uint32_t kCurrentUser = 0x80000001;
inline constexpr std::uint32_t kLocalMachine = 0x80000002;
inline constexpr std::uint32_t kUsers = 0x80000003;
inline constexpr std::uint32_t kPerformanceData = 0x80000004;
inline constexpr std::uint32_t kCurrentConfig = 0x80000005;
inline constexpr std::uint32_t kDynData = 0x80000006;

inline constexpr std::uint32_t kTypeString = 1;  // REG_SZ
inline constexpr std::uint32_t kTypeBinary = 3;  // REG_BINARY
inline constexpr std::uint32_t kTypeDword = 4;   // REG_DWORD

inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyDeleteAccess = 0x3F;

inline constexpr long kSuccess = 0;
inline constexpr long kFileNotFound = 2;
inline constexpr long kAccessDenied = 5;
inline constexpr long kInvalidHandle = 6;
inline constexpr long kMoreData = 234;

inline bool isPredefinedRoot(std::uint32_t root) {
    return root >= kClassesRoot && root <= kDynData;
}
}  // namespace reg

// A store found damaged and moved aside.
struct DamagedStore {
    Failure failure;
    // Where the damaged store now is; empty when it could not be moved.
    std::string keptAs;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Looks at the store before its first use. A damaged one is moved aside
    // under a dated name (never deleted), so that the next write starts a
    // fresh store. A sound, missing or merely busy store is left alone, as
    // is any store that cannot be damaged this way.
    virtual std::optional<DamagedStore> setAsideIfDamaged() { return std::nullopt; }

    // 0 when the key exists and is opened; close it with closeKey.
    virtual long openKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                         RegKey& key) = 0;
    // data holds `size` bytes on entry. On success size is the number of bytes
    // stored (a text's terminating zero included); when they do not fit the
    // answer is kMoreData and size is the number needed.
    virtual long queryValue(RegKey key, const std::string& name, std::uint32_t& type,
                            std::vector<std::uint8_t>& data, std::uint32_t& size) = 0;
    // Opens the key, creating it and every key on its path when missing.
    virtual long createKey(std::uint32_t root, const std::string& subKey, std::uint32_t access,
                           RegKey& key) = 0;
    virtual long setValue(RegKey key, const std::string& name, std::uint32_t type,
                          const std::vector<std::uint8_t>& data) = 0;
    virtual long deleteValue(RegKey key, const std::string& name) = 0;
    virtual long closeKey(RegKey key) = 0;
};

}  // namespace veltrax::platform
