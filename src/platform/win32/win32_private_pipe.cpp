/*
 * Makes and checks the private pipe between veltrax.exe and its bridges. The token helpers read a
 * process's user SID and integrity level. pipePeerOfThisUser acts by end: the server end checks
 * only that the client runs as this account, through processOfThisUser. The client end gathers
 * PipeServerFacts and has trustPipeServer compare accounts, integrity levels and the pipe's owner.
 * createPrivatePipe makes an instance whose access list grants this SID alone, and
 * connectPrivatePipe opens the pipe and closes it again unless the check passes. Failures carry a
 * readable description, and kPipeAlreadyServed or kPipeNobodyThere where a caller must tell those
 * cases apart.
 */
#include "platform/win32/win32_private_pipe.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/win32/system_error.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_user.h"

namespace veltrax::platform::win32 {
namespace {

// The number is -1 unless a caller passes a kPipe constant; the system's own errors go through
// systemFailure instead.
Failure failure(std::string description, long number = -1) {
    return {number, std::move(description), "Veltrax"};
}

// Skips both "no handle" values Win32 returns, null and INVALID_HANDLE_VALUE.
struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The TOKEN_USER of a process's token.
Result<std::vector<unsigned char>> tokenUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return systemFailure(GetLastError());
    }
    const OwnedHandle owned(token);
    DWORD size = 0;
    // This first call only asks for the size; it fails and fills in `size`. A size of 0 means the
    // question itself failed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return systemFailure(GetLastError());
    }
    // TOKEN_USER is followed in the same buffer by the SID it points to, so the whole buffer is
    // kept.
    std::vector<unsigned char> user(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        return systemFailure(GetLastError());
    }
    return user;
}

// The SID points into `user`, so it is good only while that vector lives.
PSID sidOf(std::vector<unsigned char>& user) {
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

// Any failure gives an empty string, which the callers treat as an unreadable account.
std::wstring sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || !IsValidSid(sid) || !ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// The account a process runs as, and its integrity level.
struct ProcessAccount {
    std::wstring account;
    DWORD integrity = 0;
};

// The token is opened twice: once inside tokenUser for the account, once here for the label.
Result<ProcessAccount> accountOf(HANDLE process) {
    auto user = tokenUser(process);
    if (!user) {
        return user.failure();
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return systemFailure(GetLastError());
    }
    const OwnedHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    // A size smaller than the label structure means the size query failed.
    if (size < sizeof(TOKEN_MANDATORY_LABEL)) {
        return systemFailure(GetLastError());
    }
    std::vector<unsigned char> label(size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, label.data(), size, &size)) {
        return systemFailure(GetLastError());
    }
    // The level is the label SID's last sub-authority, the RID that integrityName names.
    const PSID level = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
    if (level == nullptr || !IsValidSid(level) || *GetSidSubAuthorityCount(level) == 0) {
        return failure("the process's integrity level cannot be read");
    }
    ProcessAccount out{sidText(sidOf(*user)),
                       *GetSidSubAuthority(level, *GetSidSubAuthorityCount(level) - 1U)};
    // An unreadable user SID would be an empty account; it is refused here, so it is never passed
    // on.
    if (out.account.empty()) {
        return failure("the process's account cannot be read");
    }
    return out;
}

// Used only in messages. Levels without a name print in hex, e.g. 0x1234; 16 bytes hold "0x",
// eight digits and the terminator.
std::string integrityName(DWORD level) {
    switch (level) {
        case SECURITY_MANDATORY_UNTRUSTED_RID:
            return "untrusted";
        case SECURITY_MANDATORY_LOW_RID:
            return "low";
        case SECURITY_MANDATORY_MEDIUM_RID:
            return "medium";
        case SECURITY_MANDATORY_HIGH_RID:
            return "high";
        case SECURITY_MANDATORY_SYSTEM_RID:
            return "system";
        default: {
            char text[16];
            std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(level));
            return text;
        }
    }
}

}  // namespace

std::wstring bridgePipeName() {
    // One name per account, so users of the same machine each get a pipe of their own.
    return L"\\\\.\\pipe\\veltrax-bridge-" + currentUserSid();
}

std::wstring chosenBridgePipe() {
    const wchar_t* chosen = _wgetenv(L"VELTRAX_BRIDGE_PIPE");
    if (chosen != nullptr && std::wstring(chosen).rfind(L"\\\\.\\pipe\\", 0) == 0) {
        return chosen;
    }
    return bridgePipeName();
}

Result<void> processOfThisUser(DWORD pid) {
    const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        return failure("cannot ask who runs process " + std::to_string(pid) + ": " +
                       errorDescription(GetLastError()));
    }
    auto theirs = tokenUser(process.get());
    auto ours = tokenUser(GetCurrentProcess());
    if (!theirs || !ours) {
        return failure("cannot ask who runs process " + std::to_string(pid));
    }
    // Compares the SIDs of the two token users, not account names.
    if (!EqualSid(sidOf(*theirs), sidOf(*ours))) {
        return failure("process " + std::to_string(pid) + " runs as another account");
    }
    return {};
}

Result<void> pipePeerOfThisUser(HANDLE pipe, bool serverEnd) {
    // The client end gets the stricter checks of trustPipeServer. The server end checks the
    // client's account only.
    if (!serverEnd) {
        auto facts = pipeServerFacts(pipe);
        if (!facts) {
            return facts.failure();
        }
        return trustPipeServer(*facts);
    }
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid)) {
        return failure("cannot tell which process is at the other end of the pipe: " +
                       errorDescription(GetLastError()));
    }
    return processOfThisUser(pid);
}

Result<PipeServerFacts> pipeServerFacts(HANDLE pipe) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) {
        return failure("cannot tell which process serves the pipe: " +
                       errorDescription(GetLastError()));
    }
    const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        return failure("cannot ask who runs process " + std::to_string(pid) + ": " +
                       errorDescription(GetLastError()));
    }
    auto server = accountOf(process.get());
    if (!server) {
        return failure("cannot ask who runs process " + std::to_string(pid) + ": " +
                       server.failure().description);
    }
    auto own = accountOf(GetCurrentProcess());
    if (!own) {
        return failure("cannot tell who runs this process: " + own.failure().description);
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The owner is read from the pipe object itself, not from the process serving it.
    const DWORD read = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        return failure("cannot tell who owns the pipe: " + errorDescription(read));
    }
    // sidText copies the owner before LocalFree, since `owner` points inside `descriptor`.
    PipeServerFacts facts{server->account, server->integrity, sidText(owner), own->account,
                          own->integrity};
    LocalFree(descriptor);
    return facts;
}

Result<void> trustPipeServer(const PipeServerFacts& facts) {
    // The checks run in this order, and the first that fails names the reason. A server at low
    // integrity is refused by a client at medium, because its RID is smaller.
    if (facts.ownAccount.empty() || facts.serverAccount != facts.ownAccount) {
        return failure("the process serving the pipe runs as another account");
    }
    if (facts.serverIntegrity < facts.ownIntegrity) {
        return failure("the process serving the pipe runs at a lower integrity level (" +
                       integrityName(facts.serverIntegrity) + ") than this one (" +
                       integrityName(facts.ownIntegrity) + ")");
    }
    // Compared as SID text. An unreadable owner is empty: it fails here and shows as "none".
    if (facts.pipeOwner != facts.ownAccount) {
        return failure("the pipe belongs to another account (" +
                       (facts.pipeOwner.empty() ? std::string("none") : narrow(facts.pipeOwner)) +
                       ")");
    }
    return {};
}

Result<HANDLE> createPrivatePipe(const std::wstring& name, bool first) {
    const std::wstring sid = currentUserSid();
    if (sid.empty()) {
        return failure("cannot tell which account this is");
    }
    // Owned by this account, protected (no inherited entries): full access
    // for this account alone.
    const std::wstring descriptor = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                              &security, nullptr)) {
        return systemFailure(GetLastError());
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    // Creation then fails if any instance of the name exists, whoever made it.
    if (first) {
        open |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    }
    // Byte mode, 64 KiB buffers each way, and unlimited instances so that each bridge gets one.
    // PIPE_REJECT_REMOTE_CLIENTS refuses connections over the network.
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), open,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, &attributes);
    // Saved before LocalFree, which may change the last error.
    const DWORD error = GetLastError();
    LocalFree(security);
    if (pipe == INVALID_HANDLE_VALUE) {
        // Both errors are read as another process serving the name: access is denied to an
        // instance owned by someone else, or the name is busy.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
            return failure("another program serves " + narrow(name), kPipeAlreadyServed);
        }
        return systemFailure(error);
    }
    return pipe;
}

Result<HANDLE> connectPrivatePipe(const std::wstring& name, const PipePeerCheck& check) {
    // SECURITY_IDENTIFICATION: the server may learn who we are, not act as us.
    HANDLE pipe = CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    // Busy (every instance taken) is reported like an absent server, so the caller tries again
    // later.
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY) {
            return failure("nobody serves " + narrow(name), kPipeNobodyThere);
        }
        return failure("cannot open " + narrow(name) + ": " + errorDescription(error));
    }
    // The check runs before any byte passes; a refused pipe is closed here.
    auto checked = check ? check(pipe, false) : pipePeerOfThisUser(pipe, false);
    if (!checked) {
        CloseHandle(pipe);
        return failure("refused " + narrow(name) + ": " + checked.failure().description);
    }
    return pipe;
}

}  // namespace veltrax::platform::win32
