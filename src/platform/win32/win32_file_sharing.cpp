#include "platform/win32/win32_file_sharing.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <string_view>

#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_user.h"

namespace veltrax::platform::win32 {
namespace {

// Accounts that may get at every file anyway, and the stand-ins that mean
// the file's own maker or owner (this user).
constexpr std::array<std::wstring_view, 5> kTrusted = {
    L"S-1-5-18",                                                        // SYSTEM
    L"S-1-5-32-544",                                                    // the administrators
    L"S-1-3-0",                                                         // CREATOR OWNER
    L"S-1-3-4",                                                         // OWNER RIGHTS
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
};

constexpr DWORD kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
constexpr DWORD kFileChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC |
                                    WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// In a folder: adding a file, removing one, or moving the folder itself.
constexpr DWORD kFolderChangeRights = FILE_ADD_FILE | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::wstring sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || ConvertSidToStringSidW(sid, &text) == 0) {
        return {};
    }
    std::wstring copy = text;
    LocalFree(text);
    return copy;
}

bool trusted(const std::wstring& sid, const std::wstring& me) {
    if (!me.empty() && sid == me) {
        return true;
    }
    for (const auto& known : kTrusted) {
        if (sid == known) {
            return true;
        }
    }
    return false;
}

// A file's or folder's owner and permissions, as the system holds them.
class Security {
public:
    explicit Security(const std::wstring& path) {
        m_status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &m_owner, nullptr, &m_dacl, nullptr, &m_descriptor);
    }
    ~Security() {
        if (m_descriptor != nullptr) {
            LocalFree(m_descriptor);
        }
    }
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;

    DWORD status() const { return m_status; }

    // Adds what other accounts may do, by the permissions that apply to the
    // object itself or by those a new file in it takes.
    void addSharing(FileSharing& sharing, const std::wstring& me, DWORD changeRights,
                    bool forNewFiles) const {
        if (!forNewFiles && !trusted(sidText(m_owner), me)) {
            // An owner may grant itself anything at any time.
            sharing = {true, true};
            return;
        }
        if (m_dacl == nullptr) {
            // No permissions at all: everyone may do everything.
            sharing = {true, true};
            return;
        }
        for (DWORD i = 0; i < m_dacl->AceCount; ++i) {
            void* entry = nullptr;
            if (GetAce(m_dacl, i, &entry) == 0) {
                continue;
            }
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                continue;
            }
            const bool inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
            const bool toFiles = (header->AceFlags & OBJECT_INHERIT_ACE) != 0;
            if (forNewFiles ? !toFiles : inheritOnly) {
                continue;
            }
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            if (trusted(sidText(const_cast<DWORD*>(&allowed->SidStart)), me)) {  // NOLINT
                continue;
            }
            sharing.othersMayRead |= (allowed->Mask & kReadRights) != 0;
            sharing.othersMayChange |= (allowed->Mask & changeRights) != 0;
        }
    }

private:
    DWORD m_status = ERROR_SUCCESS;
    PSID m_owner = nullptr;
    PACL m_dacl = nullptr;
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
};

std::wstring folderOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return L".";
    }
    std::wstring folder = path.substr(0, slash);
    // "C:" alone is the drive's current folder, not its root.
    if (folder.size() == 2 && folder[1] == L':') {
        folder += L'\\';
    }
    return folder;
}

std::optional<FileSharing> sharingOf(const std::string& path) {
    const std::wstring me = currentUserSid();
    const std::wstring file = widen(path);
    const Security folder(folderOf(file));
    if (folder.status() != ERROR_SUCCESS) {
        return std::nullopt;
    }
    FileSharing sharing;
    // Who may replace the file: through the folder.
    FileSharing throughFolder;
    folder.addSharing(throughFolder, me, kFolderChangeRights, false);
    sharing.othersMayChange = throughFolder.othersMayChange;

    const Security own(file);
    if (own.status() == ERROR_SUCCESS) {
        own.addSharing(sharing, me, kFileChangeRights, false);
    } else if (own.status() == ERROR_FILE_NOT_FOUND) {
        folder.addSharing(sharing, me, kFileChangeRights, true);
    } else {
        return std::nullopt;
    }
    return sharing;
}

}  // namespace

SharingProbe securityProbe() {
    return sharingOf;
}

bool makePrivateFolder(const std::string& path) {
    const std::wstring wide = widen(path);
    const std::wstring me = currentUserSid();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!me.empty()) {
        // This user, SYSTEM and the administrators; folders and files made in
        // it take the same.
        const std::wstring sddl = L"D:P(A;OICI;FA;;;" + me + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr);
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const BOOL made = CreateDirectoryW(wide.c_str(), descriptor != nullptr ? &attributes : nullptr);
    const DWORD error = GetLastError();
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    return made != 0 || error == ERROR_ALREADY_EXISTS;
}

}  // namespace veltrax::platform::win32
