/*
 * Reads, appends to and replaces files named by UTF-8 paths, passing file bytes through the
 * system-code-page conversions of text_encoding. Folders missing above a file written are made top
 * down, each with a protected list of entries that grants only the current user and SYSTEM. A
 * replacement is written to a uniquely named file beside the target, then flushed and closed, then
 * moved over the target; if commit does not finish, the destructor deletes that file. Writes,
 * flushes and moves go through FileCalls, whose real() set calls Win32 directly.
 */
#include "platform/win32/win32_files.h"

#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/win32/system_error.h"
#include "platform/win32/text_encoding.h"

namespace veltrax::platform::win32 {
namespace {

[[noreturn]] void fail(DWORD error) {
    throw Error(systemFailure(error));
}

// "C:\a\b.txt" gives "C:\a", "C:\a" gives "C:", and a bare "b.txt" gives an empty string.
std::wstring parentFolder(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Closes a handle when it goes out of scope.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    // The result of CloseHandle; true when there was nothing to close.
    bool close() {
        // The handle is swapped out first, so the destructor's later close finds nothing and
        // returns true.
        const HANDLE handle = std::exchange(m_handle, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

// A security descriptor that lets the current user alone in (and the system
// itself, which every folder of the user's grants).
class PrivateSecurity {
public:
    PrivateSecurity() {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
            return;
        }
        DWORD size = 0;
        // This first call only reports the size needed; a size of 0 means it failed.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        m_user.resize(size);
        const bool haveUser =
            size != 0 && GetTokenInformation(token, TokenUser, m_user.data(), size, &size) != 0;
        CloseHandle(token);
        if (!haveUser) {
            return;
        }
        // The user's SID points into m_user's buffer.
        PSID sid = reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid;
        m_system.resize(SECURITY_MAX_SID_SIZE);
        DWORD systemSize = static_cast<DWORD>(m_system.size());
        if (CreateWellKnownSid(WinLocalSystemSid, nullptr, m_system.data(), &systemSize) == 0) {
            return;
        }
        // Sized for the header, two ACE records and both SIDs.
        m_acl.resize(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid) + systemSize);
        auto* acl = reinterpret_cast<ACL*>(m_acl.data());
        // Both entries pass to files and to subfolders made inside.
        constexpr DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        // The chain stops at the first failing call, so m_ready is true only when every step
        // worked; SE_DACL_PROTECTED keeps the parent's inheritable entries out.
        m_ready =
            InitializeAcl(acl, static_cast<DWORD>(m_acl.size()), ACL_REVISION) != 0 &&
            AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, GENERIC_ALL, sid) != 0 &&
            AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, GENERIC_ALL, m_system.data()) != 0 &&
            InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) != 0 &&
            SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE) != 0 &&
            SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
        m_attributes.nLength = sizeof m_attributes;
        // m_attributes points at m_descriptor, which points into m_acl, so the object is used in
        // place for the CreateDirectoryW call.
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }

    // Nothing when the descriptor could not be built: the folder then takes
    // what its parent hands down.
    SECURITY_ATTRIBUTES* attributes() { return m_ready ? &m_attributes : nullptr; }

private:
    std::vector<unsigned char> m_user;
    std::vector<unsigned char> m_system;
    std::vector<unsigned char> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_ready = false;
};

// Writes all bytes through the given call; false with GetLastError set on failure.
bool writeAll(const FileCalls& calls, HANDLE file, std::string_view bytes) {
    // A write may take fewer bytes than asked: 10000 bytes may go as 8192 and then 1808.
    while (!bytes.empty()) {
        unsigned long written = 0;
        if (!calls.write(file, bytes.data(), static_cast<unsigned long>(bytes.size()), written)) {
            return false;
        }
        // A write that succeeds with 0 bytes would loop forever, so it is reported as a full disk.
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

class Win32ReplacingWrite final : public ReplacingWrite {
public:
    Win32ReplacingWrite(const FileCalls& calls, const std::string& path)
        : m_calls(calls), m_path(widen(path)) {
        if (const DWORD error = createPrivateFolders(parentFolder(m_path)); error != 0) {
            fail(error);
        }
        // A name of our own beside the target; CREATE_NEW never takes over another's file.
        const std::wstring stem = m_path + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
        // The loop stops on success or on any error but ERROR_FILE_EXISTS; after 1000 taken names
        // the last error is thrown. Share mode 0 keeps anyone else from opening the file
        // meanwhile.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            m_temporary = stem + std::to_wstring(attempt) + L".tmp";
            m_file = CreateFileW(m_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
                break;
            }
        }
        if (m_file == INVALID_HANDLE_VALUE) {
            fail(GetLastError());
        }
    }

    ~Win32ReplacingWrite() override {
        if (m_file != INVALID_HANDLE_VALUE) {
            CloseHandle(m_file);
        }
        // Until commit has moved the file, the target stays untouched and the temporary file is
        // removed, whether an exception or an early release ended the write.
        if (!m_committed) {
            DeleteFileW(m_temporary.c_str());
        }
    }

    Win32ReplacingWrite(const Win32ReplacingWrite&) = delete;
    Win32ReplacingWrite& operator=(const Win32ReplacingWrite&) = delete;

    void write(std::string_view bytes) override {
        // Only what convert returns is written now; what finish returns is written at commit.
        if (!writeAll(m_calls, m_file, m_text.convert(bytes))) {
            fail(GetLastError());
        }
    }

    void commit() override {
        // Each step throws on failure, so m_committed is set only after the move has succeeded.
        if (!writeAll(m_calls, m_file, m_text.finish()) || !m_calls.flush(m_file)) {
            fail(GetLastError());
        }
        // The handle is taken out first, so the destructor does not close it a second time, even
        // if CloseHandle fails.
        const HANDLE file = std::exchange(m_file, INVALID_HANDLE_VALUE);
        if (CloseHandle(file) == 0) {
            fail(GetLastError());
        }
        if (!m_calls.replace(m_temporary, m_path)) {
            fail(GetLastError());
        }
        m_committed = true;
    }

private:
    const FileCalls& m_calls;
    std::wstring m_path;
    std::wstring m_temporary;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    SystemCodePageStream m_text;
    bool m_committed = false;
};

}  // namespace

FileCalls FileCalls::real() {
    return {[](void* file, const void* data, unsigned long size, unsigned long& written) {
                DWORD done = 0;
                const bool ok = WriteFile(file, data, size, &done, nullptr) != 0;
                written = done;
                return ok;
            },
            [](void* file) { return FlushFileBuffers(file) != 0; },
            [](const std::wstring& from, const std::wstring& to) {
                // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk.
                return MoveFileExW(from.c_str(), to.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            }};
}

unsigned long createPrivateFolders(const std::wstring& folder) {
    // Returns 0 when the folder exists or was made, else the Win32 error. The existence check
    // stops the recursion at the first existing ancestor.
    if (folder.empty() || GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    // A drive ("C:") or a share root cannot be created; leave it to the file's own open.
    const std::wstring parent = parentFolder(folder);
    if (parent.empty() || folder.back() == L':') {
        return 0;
    }
    if (const unsigned long error = createPrivateFolders(parent); error != 0) {
        return error;
    }
    PrivateSecurity security;
    // ERROR_ALREADY_EXISTS is accepted because another process may make the folder between the
    // check and this call.
    if (CreateDirectoryW(folder.c_str(), security.attributes()) == 0 &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        return GetLastError();
    }
    return 0;
}

Result<void> Win32Files::readAll(const std::string& path, std::string& content) {
    // Cleared first, so a failed open leaves content empty.
    content.clear();
    // The share flags let others keep reading, writing and deleting the file while it is read.
    FileHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return systemFailure(GetLastError());
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) == 0) {
            // What was read before the failure is kept.
            const DWORD error = GetLastError();
            content = fromSystemCodePage(bytes);
            return systemFailure(error);
        }
        // A read of 0 bytes with success is the end of the file.
        if (got == 0) {
            break;
        }
        bytes.append(buffer, got);
    }
    content = fromSystemCodePage(bytes);
    return {};
}

bool Win32Files::exists(const std::string& path) {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void> Win32Files::append(const std::string& path, std::string_view bytes) {
    const std::wstring wide = widen(path);
    if (const DWORD error = createPrivateFolders(parentFolder(wide)); error != 0) {
        return systemFailure(error);
    }
    // With only FILE_APPEND_DATA, each write lands at the end of the file; OPEN_ALWAYS makes the
    // file when it is missing.
    FileHandle file(CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return systemFailure(GetLastError());
    }
    if (!writeAll(m_calls, file.get(), toSystemCodePage(bytes))) {
        return systemFailure(GetLastError());
    }
    // The close is checked here so that its failure is reported; the destructor then has nothing
    // left to close.
    if (!file.close()) {
        return systemFailure(GetLastError());
    }
    return {};
}

std::unique_ptr<ReplacingWrite> Win32Files::replace(const std::string& path) {
    // Nothing reaches path until the returned writer's commit.
    return std::make_unique<Win32ReplacingWrite>(m_calls, path);
}

}  // namespace veltrax::platform::win32
