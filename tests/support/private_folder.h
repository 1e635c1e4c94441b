#pragma once

// Whether only the current user may use a folder, as each platform says it:
// mode 0700 on POSIX; on Windows an access list that grants the current user
// and the system itself, and nobody else.

#include <string>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "platform/win32/text_encoding.h"
#else
#include <sys/stat.h>
#endif

namespace veltrax::test {

#ifdef _WIN32
inline bool isOnlyTheUsers(const std::string& folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring path = platform::win32::widen(folder);
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    const PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    std::vector<unsigned char> system(SECURITY_MAX_SID_SIZE);
    DWORD systemSize = static_cast<DWORD>(system.size());
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize);

    bool only = dacl != nullptr && dacl->AceCount > 0;
    for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        const PSID sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
        only = EqualSid(sid, self) != 0 || EqualSid(sid, system.data()) != 0;
    }
    LocalFree(descriptor);
    return only;
}
#else
inline bool isOnlyTheUsers(const std::string& folder) {
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && (info.st_mode & 0777) == 0700;
}
#endif

}  // namespace veltrax::test
