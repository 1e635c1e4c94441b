#pragma once

// Named pipes that only the user's own account can open, for veltrax.exe and
// its browsers' bridges: the pipe's name carries the user's SID, its access
// list grants that SID alone, remote clients are refused, and each end checks
// the account of the process at the other end before it trusts a byte.

#include <windows.h>

#include <functional>
#include <string>

#include "platform/failure.h"

namespace veltrax::platform::win32 {

// Failure numbers a caller tells apart.
inline constexpr long kPipeNobodyThere = 1;    // nothing serves (yet): try again later
inline constexpr long kPipeAlreadyServed = 2;  // another process serves the pipe

// \\.\pipe\veltrax-bridge-<SID>: where veltrax.exe serves its bridges.
std::wstring bridgePipeName();

// The pipe veltrax.exe serves and its bridges connect to:
// %VELTRAX_BRIDGE_PIPE% when it names a pipe (tests run their own; every
// check holds all the same), else bridgePipeName().
std::wstring chosenBridgePipe();

// Whether the process at the other end of a connected pipe runs as this
// user; `serverEnd` says which end `pipe` is (then the client is checked).
// A server must also be trusted by trustPipeServer.
using PipePeerCheck = std::function<Result<void>(HANDLE pipe, bool serverEnd)>;
Result<void> pipePeerOfThisUser(HANDLE pipe, bool serverEnd);

// What a client learns of the process serving its pipe, and of itself.
// Accounts are SIDs in their text form; integrity levels the last part of a
// token's mandatory label (SECURITY_MANDATORY_LOW_RID, _MEDIUM_RID, ...).
struct PipeServerFacts {
    std::wstring serverAccount;
    DWORD serverIntegrity = 0;
    std::wstring pipeOwner;
    std::wstring ownAccount;
    DWORD ownIntegrity = 0;
};

// Reads them for the server at the other end of the client end `pipe`.
Result<PipeServerFacts> pipeServerFacts(HANDLE pipe);

// Whether a server is one to hand the user's tabs to: it runs as this user,
// at an integrity level no lower than this process's (a sandboxed program of
// the user's runs lower, and may make the pipe first while Veltrax is not
// running), and the pipe is an object of the user's own.
Result<void> trustPipeServer(const PipeServerFacts& facts);

// Whether process `pid` runs as this user.
Result<void> processOfThisUser(DWORD pid);

// A new instance of the pipe `name` for overlapped I/O, owned by this user
// (an elevated process's objects are otherwise the Administrators group's),
// open to this user's SID only and to local clients only. `first`: fails with kPipeAlreadyServed
// when an instance exists already (someone else serves the name).
Result<HANDLE> createPrivatePipe(const std::wstring& name, bool first);

// Connects to the pipe `name` for overlapped I/O, when the process serving
// it runs as this user (checked by `check`, the real check unless a test
// says otherwise). Fails with kPipeNobodyThere when nobody serves it.
Result<HANDLE> connectPrivatePipe(const std::wstring& name, const PipePeerCheck& check = {});

}  // namespace veltrax::platform::win32
