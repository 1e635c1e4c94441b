// veltrax-bridge.exe as a browser starts it, against a pipe the test serves
// in Veltrax's place; and the private pipe both ends meet on.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/extension/extension_source.h"
#include "platform/extension/message_frame.h"
#include "platform/extension/protocol.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_pipe_links.h"
#include "platform/win32/win32_private_pipe.h"
#include "platform/win32/win32_user.h"

namespace veltrax::platform::win32 {
namespace {

using extension::frame;
using extension::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Long enough for a bridge under Wine on a busy machine; only a hang guard.
constexpr DWORD kPatience = 60000;

// Flips each '/' to '\' and puts the result under drive Z:, the drive on which Wine by default
// shows the host's root. For example, "/build/veltrax-bridge.exe" becomes
// "Z:\build\veltrax-bridge.exe". This relies on the built path being a Unix path.
std::wstring windowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return widen("Z:" + path);
}

// The process id keeps test runs that happen at the same time off each other's pipes. The word
// `what` keeps this file's tests apart from one another.
std::wstring testPipeName(const char* what) {
    return L"\\\\.\\pipe\\veltrax-bridge-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           widen(what);
}

// A message of exactly `length` bytes: one JSON object.
std::string messageOfLength(std::size_t length) {
    // The head is 16 bytes and the tail 2, so the padding is length - 18 bytes. `length` must be
    // at least 18. For example, 0x001A0A0D (1706509) gives 1706491 'a's.
    const std::string head = R"({"t":"pad","x":")";
    const std::string tail = R"("})";
    return head + std::string(length - head.size() - tail.size(), 'a') + tail;
}

// Copies the integer's four bytes in the machine's own order, as native messaging length prefixes
// are. On little-endian x86, 0x10 becomes 10 00 00 00.
std::string lengthBytes(std::uint32_t length) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &length, 4);
    return out;
}

// Overlapped reads and writes on the test's end of the private pipe, waited for.
bool pipeRead(HANDLE pipe, char* into, DWORD size) {
    // The event is manual-reset, so it stays signalled until reset. The loop exists because a
    // byte-mode pipe may hand back fewer bytes than asked, so reads repeat until `size` bytes have
    // come.
    OVERLAPPED done{};
    done.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD total = 0;
    bool ok = true;
    while (ok && total < size) {
        DWORD got = 0;
        // Without this reset the event would still be signalled from the last completion, and the
        // wait would return before the new read finished.
        ResetEvent(done.hEvent);
        // A read that completes at once also signals the event, so both outcomes go through the
        // same wait. Any other error, such as a broken pipe after the far end closed, gives false
        // at once. Several tests read that as "nothing more will come".
        if (!ReadFile(pipe, into + total, size - total, nullptr, &done) &&
            GetLastError() != ERROR_IO_PENDING) {
            ok = false;
        } else if (WaitForSingleObject(done.hEvent, kPatience) != WAIT_OBJECT_0 ||
                   !GetOverlappedResult(pipe, &done, &got, FALSE)) {
            // On timeout the pending read is cancelled, so it cannot later write into `into` or
            // signal an event that is about to be closed.
            CancelIo(pipe);
            ok = false;
        }
        // `got` stays 0 when the result failed, so `total` counts only bytes that really arrived.
        total += got;
    }
    CloseHandle(done.hEvent);
    return ok;
}

// Succeeds only if the whole buffer is written within kPatience. A megabyte-sized frame stays
// pending until the bridge drains it, which is why the result is waited for.
bool pipeWrite(HANDLE pipe, const std::string& bytes) {
    OVERLAPPED done{};
    done.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    bool ok = WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &done) ||
              GetLastError() == ERROR_IO_PENDING;
    ok = ok && WaitForSingleObject(done.hEvent, kPatience) == WAIT_OBJECT_0 &&
         GetOverlappedResult(pipe, &done, &written, FALSE) && written == bytes.size();
    CloseHandle(done.hEvent);
    return ok;
}

// One framed message, its length prefix included.
std::string readFrame(const std::function<bool(char*, DWORD)>& read) {
    // Reads the 4-byte prefix, then exactly that many bytes. Any short read gives an empty string,
    // which callers treat as "nothing came". For example, prefix 0D 0A 1A 00 yields 4 + 1706509
    // bytes.
    char length[4];
    if (!read(length, 4)) {
        return {};
    }
    std::uint32_t size = 0;
    std::memcpy(&size, length, 4);
    // The prefix is kept in front, so a result can be compared byte for byte with what frame()
    // produced.
    std::string out(length, 4);
    out.resize(4 + size);
    return read(out.data() + 4, size) ? out : std::string();
}

// Reads one frame from the test's end of a private pipe, with each read bounded by kPatience.
std::string pipeFrame(HANDLE pipe) {
    return readFrame([pipe](char* into, DWORD size) { return pipeRead(pipe, into, size); });
}

// A pipe of the name, for this account as createPrivatePipe makes it, but
// owned by the Administrators group: not one of the user's own.
HANDLE pipeOwnedByAdministrators(const std::wstring& name) {
    // "O:BA" makes the builtin Administrators group the owner. "D:P" is a protected DACL with a
    // single allow-all entry for this user, so the test can still open it even though the owner is
    // not this account.
    PSECURITY_DESCRIPTOR security = nullptr;
    const std::wstring sddl = L"O:BAD:P(A;;GA;;;" + currentUserSid() + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &security, nullptr)) {
        return INVALID_HANDLE_VALUE;
    }
    // The descriptor is used while the pipe is created and is freed once the call returns.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    // One instance in overlapped duplex byte mode, closed to remote clients, so the bridge can
    // connect to it like any served pipe.
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 * 1024,
                                   64 * 1024, 0, &attributes);
    LocalFree(security);
    return pipe;
}

// The pipe served in Veltrax's place, waiting for one bridge.
struct FakeVeltrax {
    // If creation fails, `pipe` stays INVALID_HANDLE_VALUE, and the tests assert on that before
    // going on.
    explicit FakeVeltrax(std::wstring pipeName) : name(std::move(pipeName)) {
        auto made = createPrivatePipe(name, true);
        if (made) {
            pipe = *made;
        }
    }
    // Takes a handle made elsewhere. From then on the destructor closes it like its own.
    FakeVeltrax(std::wstring pipeName, HANDLE made) : name(std::move(pipeName)), pipe(made) {}
    // Tests that close `pipe` themselves set it back to INVALID_HANDLE_VALUE, so it is not closed
    // twice.
    ~FakeVeltrax() {
        if (pipe != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe);
        }
    }
    // ERROR_PIPE_CONNECTED means the bridge connected between creation and this call, which counts
    // as success. ERROR_IO_PENDING waits up to kPatience for a bridge to arrive.
    bool accept() {
        OVERLAPPED done{};
        done.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bool ok = ConnectNamedPipe(pipe, &done) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            ok = WaitForSingleObject(done.hEvent, kPatience) == WAIT_OBJECT_0 &&
                 GetOverlappedResult(pipe, &done, &ignored, FALSE);
        }
        CloseHandle(done.hEvent);
        return ok;
    }
    std::wstring name;
    HANDLE pipe = INVALID_HANDLE_VALUE;
};

// veltrax-bridge.exe started as a browser starts it, with pipes for its
// standard input and output.
class Bridge {
public:
    // Two anonymous pipes are made: the child reads the first and writes the second. Our own ends
    // are made non-inheritable. Otherwise the child would hold a write end of its own standard
    // input, and closeInput() would never give it end of input.
    Bridge(const std::wstring& pipeName, const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr;
        HANDLE childOut = nullptr;
        CreatePipe(&childIn, &m_toBridge, &inherit, 0);
        CreatePipe(&m_fromBridge, &childOut, &inherit, 0);
        SetHandleInformation(m_toBridge, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_fromBridge, HANDLE_FLAG_INHERIT, 0);
        // CreateProcessW with a null environment passes this process's environment on. The name is
        // set just for this start and then removed, so later processes do not see it.
        SetEnvironmentVariableW(L"VELTRAX_BRIDGE_PIPE", pipeName.c_str());
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = childIn;
        start.hStdOutput = childOut;
        // The bridge's error output goes to the test's own, so its diagnostics appear in the test
        // log.
        start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        // The program path is quoted, then the arguments come as a browser gives them.
        // Chromium-style tests pass the extension origin, sometimes followed by --parent-window.
        // Firefox-style tests pass a manifest path, then the extension id.
        std::wstring command = L"\"" + windowsPath(VELTRAX_BRIDGE_PROGRAM) + L"\" " + arguments;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &start, &process)) {
            m_process = process.hProcess;
            // Only the process handle is kept; the thread handle is not needed.
            CloseHandle(process.hThread);
        }
        SetEnvironmentVariableW(L"VELTRAX_BRIDGE_PIPE", nullptr);
        // Closing the child's ends leaves the child as their only holder. Its exit then breaks
        // receive(), and closeInput() gives it end of input.
        CloseHandle(childIn);
        CloseHandle(childOut);
    }
    // Closes input first, then terminates whatever is still running, and only after that drops the
    // output end.
    ~Bridge() {
        closeInput();
        kill();
        CloseHandle(m_fromBridge);
    }
    // Ends it the hard way, as a crash would.
    void kill() {
        if (m_process != nullptr) {
            // Waiting for the end makes sure the process is gone before its handle is closed. This
            // lets tests that kill a bridge then watch its pipe break.
            TerminateProcess(m_process, 9);
            WaitForSingleObject(m_process, kPatience);
            CloseHandle(m_process);
            m_process = nullptr;
        }
    }
    // False when CreateProcessW failed, for example when the program path does not resolve.
    bool started() const { return m_process != nullptr; }

    // A blocking write on the anonymous pipe. For large frames it returns only once the bridge has
    // taken the bytes the buffer cannot hold.
    bool send(const std::string& bytes) {
        DWORD written = 0;
        return WriteFile(m_toBridge, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) &&
               written == bytes.size();
    }
    // Blocks with no timeout until a whole frame arrives. It yields an empty string once the
    // bridge has exited. Callers that must not block check waiting() first.
    std::string receive() {
        return readFrame([this](char* into, DWORD size) {
            DWORD total = 0;
            while (total < size) {
                DWORD got = 0;
                if (!ReadFile(m_fromBridge, into + total, size - total, &got, nullptr) ||
                    got == 0) {
                    return false;
                }
                total += got;
            }
            return true;
        });
    }
    // Bytes written to the browser and not read yet.
    DWORD waiting() const {
        DWORD available = 0;
        PeekNamedPipe(m_fromBridge, nullptr, 0, nullptr, &available, nullptr);
        return available;
    }
    // The bridge sees the end of its standard input as the browser closing the port. The null
    // check lets this run again from the destructor harmlessly.
    void closeInput() {
        if (m_toBridge != nullptr) {
            CloseHandle(m_toBridge);
            m_toBridge = nullptr;
        }
    }
    // Its exit status once it ended, -1 if it did not end in time.
    long exitCode() {
        DWORD code = 0;
        const bool ended = WaitForSingleObject(m_process, kPatience) == WAIT_OBJECT_0;
        if (ended && GetExitCodeProcess(m_process, &code)) {
            CloseHandle(m_process);
            m_process = nullptr;
            return static_cast<long>(code);
        }
        return -1;
    }

private:
    // Null until CreateProcessW succeeds, and null again after kill() or a successful exitCode().
    HANDLE m_process = nullptr;
    // The write end of the bridge's standard input; null once closeInput() ran.
    HANDLE m_toBridge = nullptr;
    // The read end of the bridge's standard output, closed only by the destructor.
    HANDLE m_fromBridge = nullptr;
};

// Wine's ntdll exports wine_get_version and Windows' does not. Tests use this to skip checks that
// Wine does not honour.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The origin string a Chromium browser passes first, with its trailing slash.
std::wstring chromiumOrigin() {
    return widen("chrome-extension://" + std::string(extension::kChromiumExtensionId) + "/");
}

// Drops the 4-byte prefix and parses with exceptions off. Malformed JSON therefore gives a
// discarded value instead of throwing. A frame under 4 bytes, such as the empty string from a
// failed read, gives a null Json, and neither equals an expected message.
Json messageOf(const std::string& framed) {
    return framed.size() < 4 ? Json() : Json::parse(framed.substr(4), nullptr, false);
}

// The bridge's first words go to the pipe (its hello with its origin), and only then does it tell
// the browser Veltrax is up.
TEST(Win32BridgeTest, RelaysBinaryLengthsUnchangedBothWays) {
    FakeVeltrax veltrax(testPipeName("binary"));
    ASSERT_NE(veltrax.pipe, INVALID_HANDLE_VALUE);
    Bridge bridge(veltrax.name, chromiumOrigin() + L" --parent-window=0");
    ASSERT_TRUE(bridge.started());
    ASSERT_TRUE(veltrax.accept());

    const Json hello = messageOf(pipeFrame(veltrax.pipe));
    EXPECT_EQ(hello.value("t", ""), "bridge");
    EXPECT_EQ(hello.value("origin", ""),
              "chrome-extension://" + std::string(extension::kChromiumExtensionId) + "/");
    EXPECT_EQ(messageOf(bridge.receive()), Json({{"t", "veltrax"}, {"up", true}}));

    // Lengths whose bytes are CR, LF and Ctrl-Z: text mode would turn CR LF
    // into LF and stop at Ctrl-Z.
    const std::uint32_t fromBrowser = 0x001A0A0D;
    // 0x001A0A0D is 1706509 bytes. Its little-endian prefix is 0D 0A 1A 00, which the assert below
    // confirms.
    const std::string up = frame(messageOfLength(fromBrowser));
    ASSERT_EQ(up.substr(0, 4), std::string("\x0D\x0A\x1A\x00", 4));
    ASSERT_TRUE(bridge.send(up));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both megabyte-sized strings.
    EXPECT_TRUE(pipeFrame(veltrax.pipe) == up);

    // 0x000D0A1A is 854554 bytes, with prefix 1A 0A 0D 00.
    const std::uint32_t toBrowser = 0x000D0A1A;
    const std::string down = frame(messageOfLength(toBrowser));
    ASSERT_EQ(down.substr(0, 4), std::string("\x1A\x0A\x0D\x00", 4));
    ASSERT_TRUE(pipeWrite(veltrax.pipe, down));
    EXPECT_TRUE(bridge.receive() == down);

    // The browser closes the port: the bridge ends, and so does its link.
    bridge.closeInput();
    // End of input is the bridge's normal end, so its status is 0.
    EXPECT_EQ(bridge.exitCode(), 0);
    char left = 0;
    // The read fails at once because the bridge's end closed with its exit. If any byte were still
    // relayed, the read would succeed instead.
    EXPECT_FALSE(pipeRead(veltrax.pipe, &left, 1));
}

TEST(Win32BridgeTest, BadInputEndsTheBridgeWithAReason) {
    {
        // Not our extension: the bridge does not run at all.
        Bridge stranger(testPipeName("stranger"), L"chrome-extension://someoneelse/");
        ASSERT_TRUE(stranger.started());
        // Status 2 marks an origin that is not ours. No pipe of this name is ever served here.
        EXPECT_EQ(stranger.exitCode(), 2);
    }
    // The cases are a zero length, a 64 MiB declared length with no body, a JSON array instead of
    // an object, and cut-off JSON. Each is expected to end the bridge with status 1.
    for (const std::string& bad : {lengthBytes(0), lengthBytes(std::uint32_t{64} * 1024 * 1024),
                                   frame("[1,2,3]"), frame("{\"t\":")}) {
        FakeVeltrax veltrax(testPipeName("bad"));
        Bridge bridge(veltrax.name, chromiumOrigin());
        ASSERT_TRUE(bridge.started());
        ASSERT_TRUE(veltrax.accept());
        // The hello is read off first, so the later one-byte read can only see something relayed
        // from `bad`.
        ASSERT_FALSE(pipeFrame(veltrax.pipe).empty());
        // Even with the browser gone at once, what it sent is judged first.
        ASSERT_TRUE(bridge.send(bad));
        bridge.closeInput();
        // The size in the failure message tells which of the four inputs failed.
        EXPECT_EQ(bridge.exitCode(), 1) << bad.size();
        // Veltrax heard nothing of it.
        char left = 0;
        EXPECT_FALSE(pipeRead(veltrax.pipe, &left, 1));
    }
}

// No server exists under this name yet, and the bridge is expected to start anyway. The arguments
// are Firefox's: a manifest path, then the extension id.
TEST(Win32BridgeTest, WaitsQuietlyForVeltraxAndLinksWhenItComes) {
    const std::wstring name = testPipeName("later");
    Bridge bridge(name, L"C:\\manifest.json " + widen(std::string(extension::kFirefoxExtensionId)));
    ASSERT_TRUE(bridge.started());
    // The extension's news goes nowhere meanwhile, and the bridge says nothing.
    ASSERT_TRUE(bridge.send(frame(R"({"t":"hello","proto":1})")));
    // Checked right after the send. Any byte here would mean the bridge answered the browser
    // before Veltrax was there.
    EXPECT_EQ(bridge.waiting(), 0U);

    FakeVeltrax veltrax(name);
    ASSERT_TRUE(veltrax.accept());
    // For Firefox the origin sent on is the bare extension id, with no scheme.
    EXPECT_EQ(messageOf(pipeFrame(veltrax.pipe)).value("origin", ""),
              std::string(extension::kFirefoxExtensionId));
    // The first word the browser hears is that Veltrax is there.
    EXPECT_EQ(messageOf(bridge.receive()), Json({{"t", "veltrax"}, {"up", true}}));

    // Veltrax goes; the bridge stays, tells the extension, and links again.
    CloseHandle(veltrax.pipe);
    // Cleared so the destructor does not close the handle again.
    veltrax.pipe = INVALID_HANDLE_VALUE;
    EXPECT_EQ(messageOf(bridge.receive()), Json({{"t", "veltrax"}, {"up", false}}));
    // A fresh server of the same name. The bridge connects to it again and greets it as before.
    FakeVeltrax again(name);
    ASSERT_TRUE(again.accept());
    EXPECT_EQ(messageOf(pipeFrame(again.pipe)).value("t", ""), "bridge");
    EXPECT_EQ(messageOf(bridge.receive()), Json({{"t", "veltrax"}, {"up", true}}));
}

TEST(Win32PrivatePipeTest, IsOpenToThisAccountAloneAndServedOnce) {
    const std::wstring name = testPipeName("private");
    auto served = createPrivatePipe(name, true);
    ASSERT_TRUE(served) << served.failure().description;

    // The access list: one entry, this account's SID, nothing inherited.
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `acl` points inside `descriptor`, so the descriptor is freed only after the entry and SID
    // have been read.
    ASSERT_EQ(GetSecurityInfo(*served, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &entry));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    wchar_t* sid = nullptr;
    // SidStart is where the SID begins inside the entry.
    ASSERT_TRUE(ConvertSidToStringSidW(&allowed->SidStart, &sid));
    EXPECT_EQ(std::wstring(sid), currentUserSid());
    LocalFree(sid);
    LocalFree(descriptor);
    // The bridge's pipe name ends in the user's SID, so each account meets on a name of its own.
    EXPECT_EQ(bridgePipeName(), L"\\\\.\\pipe\\veltrax-bridge-" + currentUserSid());

    // A second server of the same name is someone else's: refused (Wine
    // does not keep the first instance apart; Windows does).
    auto second = createPrivatePipe(name, true);
    // On Wine a second server may succeed; its handle is then closed so it does not linger.
    if (!underWine()) {
        ASSERT_FALSE(second);
        EXPECT_EQ(second.failure().number, kPipeAlreadyServed);
    } else if (second) {
        CloseHandle(*second);
    }

    // Nobody there is told apart from a refusal.
    auto nobody = connectPrivatePipe(testPipeName("nobody"));
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.failure().number, kPipeNobodyThere);
    CloseHandle(*served);
}

TEST(Win32PrivatePipeTest, EachEndChecksTheAccountAtTheOther) {
    const std::wstring name = testPipeName("peer");
    auto served = createPrivatePipe(name, true);
    ASSERT_TRUE(served);
    // The real check at both ends: this process is this account.
    auto client = connectPrivatePipe(name);
    ASSERT_TRUE(client) << client.failure().description;
    EXPECT_TRUE(pipePeerOfThisUser(*served, true));
    CloseHandle(*client);
    CloseHandle(*served);

    // A server that runs as another account is refused, and so is a client.
    served = createPrivatePipe(name, true);
    ASSERT_TRUE(served);
    // An injected check that fails for every handle, so connectPrivatePipe has to turn its failure
    // into a refusal.
    const PipePeerCheck otherAccount = [](HANDLE, bool) -> Result<void> {
        return Failure{-1, "process 42 runs as another account", "test"};
    };
    auto refused = connectPrivatePipe(name, otherAccount);
    ASSERT_FALSE(refused);
    // A refusal is numbered apart from kPipeNobodyThere, and its description carries the check's
    // own text.
    EXPECT_NE(refused.failure().number, kPipeNobodyThere);
    EXPECT_THAT(refused.failure().description, HasSubstr("another account"));
    CloseHandle(*served);

    // A process that is not there has no account to trust.
    EXPECT_FALSE(processOfThisUser(0x7FFFFFF0));
    EXPECT_TRUE(processOfThisUser(GetCurrentProcessId()));
}

// What a bridge reads of the server at the other end, served here by this
// very process: this account, this process's integrity level, and a pipe
// of this account's own.
TEST(Win32PrivatePipeTest, TheServersAccountIntegrityAndPipeOwnerAreRead) {
    const std::wstring name = testPipeName("facts");
    auto served = createPrivatePipe(name, true);
    ASSERT_TRUE(served);
    auto client = connectPrivatePipe(name);
    ASSERT_TRUE(client) << client.failure().description;
    // Read from the client handle: who serves the pipe, at what integrity, who owns the pipe
    // object, and this process's own account and integrity.
    const auto facts = pipeServerFacts(*client);
    ASSERT_TRUE(facts) << facts.failure().description;
    EXPECT_EQ(facts->serverAccount, currentUserSid());
    EXPECT_EQ(facts->ownAccount, currentUserSid());
    EXPECT_EQ(facts->pipeOwner, currentUserSid());
    EXPECT_GE(facts->ownIntegrity, DWORD{SECURITY_MANDATORY_LOW_RID});
    EXPECT_EQ(facts->serverIntegrity, facts->ownIntegrity);
    CloseHandle(*client);
    CloseHandle(*served);

    // A pipe another account owns is not Veltrax's, whoever serves it.
    const std::wstring theirs = testPipeName("theirs");
    // A pipe this account can open, but one whose owner is not this account.
    HANDLE planted = pipeOwnedByAdministrators(theirs);
    ASSERT_NE(planted, INVALID_HANDLE_VALUE);
    auto refused = connectPrivatePipe(theirs);
    EXPECT_FALSE(refused);
    // If the connection was let through anyway, its handle is closed so the pipe can go.
    if (refused) {
        CloseHandle(*refused);
    } else {
        EXPECT_THAT(refused.failure().description, HasSubstr("belongs to another account"));
    }
    CloseHandle(planted);
}

// The bridge hands every tab's address and title to its server, and closes
// tabs at its word: only a server of this account, at no lower integrity
// than the bridge's own, on a pipe of this account's, gets them.
TEST(Win32PrivatePipeTest, AServerIsTrustedAsThisAccountAtNoLowerIntegrityOnAPipeOfItsOwn) {
    // trustPipeServer judges from these values alone, so made-up SIDs need no real accounts. The
    // fields run: server account, server integrity, pipe owner, own account, own integrity.
    const std::wstring me = L"S-1-5-21-1-2-3-1001";
    const PipeServerFacts usual{me, SECURITY_MANDATORY_MEDIUM_RID, me, me,
                                SECURITY_MANDATORY_MEDIUM_RID};
    EXPECT_TRUE(trustPipeServer(usual));
    auto elevated = usual;
    elevated.serverIntegrity = SECURITY_MANDATORY_HIGH_RID;
    EXPECT_TRUE(trustPipeServer(elevated)) << "Veltrax run as administrator";
    auto plus = usual;
    // Medium is 0x2000, so this is 0x2100. Anything at or above the bridge's own level is
    // accepted.
    plus.serverIntegrity = SECURITY_MANDATORY_MEDIUM_RID + 0x100;  // medium plus
    EXPECT_TRUE(trustPipeServer(plus));

    struct Case {
        const char* what;
        PipeServerFacts facts;
        const char* why;
    };
    const std::wstring other = L"S-1-5-21-1-2-3-1002";
    // The "one step below" case is 0x1FFF, just under medium, so levels are compared by number
    // rather than by name. The last case, where the server and own accounts are both empty, is
    // still refused: empty accounts never count as a match.
    for (const Case& refused : {
             Case{"a sandboxed program of this account",
                  {me, SECURITY_MANDATORY_LOW_RID, me, me, SECURITY_MANDATORY_MEDIUM_RID},
                  "lower integrity level (low) than this one (medium)"},
             Case{"one step below", {me, 0x1FFF, me, me, SECURITY_MANDATORY_MEDIUM_RID}, "lower"},
             Case{"untrusted",
                  {me, SECURITY_MANDATORY_UNTRUSTED_RID, me, me, SECURITY_MANDATORY_LOW_RID},
                  "lower"},
             Case{"an ordinary server to an elevated bridge",
                  {me, SECURITY_MANDATORY_MEDIUM_RID, me, me, SECURITY_MANDATORY_HIGH_RID},
                  "(medium) than this one (high)"},
             Case{"another account's server",
                  {other, SECURITY_MANDATORY_HIGH_RID, other, me, SECURITY_MANDATORY_MEDIUM_RID},
                  "another account"},
             Case{"a pipe the administrators own",
                  {me, SECURITY_MANDATORY_HIGH_RID, L"S-1-5-32-544", me,
                   SECURITY_MANDATORY_MEDIUM_RID},
                  "belongs to another account (S-1-5-32-544)"},
             Case{"a pipe of another account",
                  {me, SECURITY_MANDATORY_MEDIUM_RID, other, me, SECURITY_MANDATORY_MEDIUM_RID},
                  "belongs to another account"},
             Case{"a pipe without an owner",
                  {me, SECURITY_MANDATORY_MEDIUM_RID, L"", me, SECURITY_MANDATORY_MEDIUM_RID},
                  "belongs to another account (none)"},
             Case{"no account of its own known",
                  {L"", SECURITY_MANDATORY_MEDIUM_RID, L"", L"", SECURITY_MANDATORY_MEDIUM_RID},
                  "another account"},
         }) {
        // Names the case in any failure, since one loop runs all of them.
        SCOPED_TRACE(refused.what);
        const auto trusted = trustPipeServer(refused.facts);
        ASSERT_FALSE(trusted);
        EXPECT_THAT(trusted.failure().description, HasSubstr(refused.why));
    }
}

// Runs the thread's message loop until `done`; false if that never came.
bool runLoopUntil(const std::function<bool()>& done) {
    // Each round waits up to 20 ms, or until input is queued, and then dispatches everything
    // queued. done() is checked between rounds, so a condition met by a dispatched message is seen
    // within one round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    return true;
}

// Records what the source reports. `passes` counts windowsChanged calls, and `links` keeps every
// link report in order, so tests read the latest with back().
struct LinkNews final : BrowserEvents {
    void windowsChanged() override { ++passes; }
    void linkChanged(const BrowserLink& link) override { links.push_back(link); }
    int passes = 0;
    std::vector<BrowserLink> links;
};

// A committed text/html tab with a fixed title. `opener` says whether the tab was opened by
// another page.
Json tab(std::int64_t id, const std::string& url, bool opener) {
    return {{"t", "tab"},       {"id", id},           {"url", url},         {"title", "t"},
            {"opener", opener}, {"doc", "committed"}, {"type", "text/html"}};
}

// A hello followed by a "synced" with an empty id list, framed and joined so that one send carries
// both.
std::string greeting(const std::string& browser, const std::string& instance) {
    return frame(Json{{"t", "hello"},
                      {"proto", 1},
                      {"browser", browser},
                      {"version", "1.0"},
                      {"instance", instance}}
                     .dump()) +
           frame(Json{{"t", "synced"}, {"ids", Json::array()}}.dump());
}

// Veltrax's side of the pipe on the message loop, with real bridges.
class Win32PipeSourceTest : public ::testing::Test {
protected:
    // The source listens on this test's own pipe name. Events are set before the collection is
    // made, so no early report is lost.
    void SetUp() override {
        source = std::make_unique<extension::ExtensionSource>(pipeBridgeLinks(name));
        source->setEvents(&news);
        auto made = source->createCollection();
        ASSERT_TRUE(made);
        collection = std::move(*made);
    }
    void TearDown() override { source.reset(); }

    // Walks the collection as it is now and reads each window's address. The order is not fixed,
    // so tests compare it unordered.
    std::vector<std::string> urls() {
        std::vector<std::string> out;
        auto windows = collection->walk();
        for (auto& window : *windows) {
            out.push_back(*window->locationUrl());
        }
        return out;
    }
    // The next message of type `type` the bridge hands its browser, with
    // the loop running meanwhile (Veltrax's side lives on it).
    static Json next(Bridge& bridge, const std::string& type) {
        for (;;) {
            if (!runLoopUntil([&] { return bridge.waiting() > 0; })) {
                return {};
            }
            const std::string framed = bridge.receive();
            if (framed.empty()) {
                return {};
            }
            const Json message = messageOf(framed);
            if (message.value("t", "") == type) {
                return message;
            }
        }
    }

    std::wstring name = testPipeName("source");
    LinkNews news;
    std::unique_ptr<extension::ExtensionSource> source;
    std::unique_ptr<BrowserWindows> collection;
};

TEST_F(Win32PipeSourceTest, TwoBrowsersAtOnceAreWatchedAndToldApart) {
    // Before any bridge comes, the source reports an extension link with no browser.
    ASSERT_TRUE(runLoopUntil([&] { return !news.links.empty(); }));
    EXPECT_EQ(news.links.back().kind, BrowserLink::Kind::Extension);
    EXPECT_EQ(news.links.back().state, BrowserLink::State::NoBrowser);

    // Both bridges meet on the same name, so the source has to serve more than one at once.
    Bridge chromium(name, chromiumOrigin());
    Bridge firefox(name, L"C:\\m.json " + widen(std::string(extension::kFirefoxExtensionId)));
    ASSERT_EQ(next(chromium, "veltrax")["up"], true);
    ASSERT_EQ(next(firefox, "veltrax")["up"], true);
    ASSERT_TRUE(chromium.send(greeting("Chromium", "c") +
                              frame(tab(1, "http://news.test/", false).dump()) +
                              frame(tab(2, "http://ads.test/", true).dump())));
    ASSERT_TRUE(
        firefox.send(greeting("Firefox", "f") + frame(tab(1, "http://mail.test/", false).dump())));
    // The loop alone brings their news, and asks for a pass.
    ASSERT_TRUE(runLoopUntil([&] { return news.passes >= 1 && source->browsers().size() == 2; }));
    ASSERT_TRUE(runLoopUntil([&] { return urls().size() == 3; }));
    EXPECT_THAT(urls(),
                UnorderedElementsAre("http://news.test/", "http://ads.test/", "http://mail.test/"));
    EXPECT_THAT(source->browsers(), UnorderedElementsAre("Chromium 1.0", "Firefox 1.0"));
    EXPECT_EQ(news.links.back().state, BrowserLink::State::Connected);
    EXPECT_THAT(news.links.back().browsers, UnorderedElementsAre("Chromium 1.0", "Firefox 1.0"));

    // Closing a window reaches its own browser only.
    auto windows = collection->walk();
    for (auto& window : *windows) {
        if (*window->locationUrl() == "http://ads.test/") {
            ASSERT_TRUE(window->quit());
        }
    }
    const Json close = next(chromium, "close");
    EXPECT_EQ(close["id"], 2);
    // Checked right after Chromium's close arrived, with no loop run in between.
    EXPECT_EQ(firefox.waiting(), 0U);
}

TEST_F(Win32PipeSourceTest, AKilledBridgeLeavesAndItsBrowserComesBack) {
    {
        Bridge chromium(name, chromiumOrigin());
        ASSERT_TRUE(chromium.send(greeting("Chromium", "c") +
                                  frame(tab(7, "http://news.test/", false).dump())));
        ASSERT_TRUE(runLoopUntil([&] { return urls().size() == 1; }));
        // The hard end breaks the pipe. The source has to notice that alone and drop the browser's
        // windows.
        chromium.kill();
        ASSERT_TRUE(runLoopUntil([&] { return urls().empty(); }));
        EXPECT_EQ(news.links.back().state, BrowserLink::State::NoBrowser);
    }
    // The browser starts its bridge again and tells its tabs again: the
    // same window keeps its handle.
    Bridge again(name, chromiumOrigin());
    ASSERT_TRUE(
        again.send(greeting("Chromium", "c") + frame(tab(7, "http://news.test/", false).dump())));
    ASSERT_TRUE(runLoopUntil([&] { return urls().size() == 1; }));
    EXPECT_EQ(news.links.back().state, BrowserLink::State::Connected);
}

// Whoever made the pipe first while Veltrax was not running hears nothing
// of the browser from a bridge that does not trust it.
TEST(Win32BridgeTest, APipeThatIsNotTheUsersOwnHearsNothingOfTheBrowser) {
    const std::wstring name = testPipeName("planted");
    // Made before any Veltrax runs, owned by Administrators, yet open to this account.
    FakeVeltrax planted(name, pipeOwnedByAdministrators(name));
    ASSERT_NE(planted.pipe, INVALID_HANDLE_VALUE);
    Bridge bridge(name, chromiumOrigin());
    ASSERT_TRUE(bridge.started());
    // The browser's news, a bank address included, is queued before the bridge has connected.
    ASSERT_TRUE(bridge.send(greeting("Chromium", "c") +
                            frame(tab(1, "http://bank.test/account", false).dump())));
    // The bridge connects, finds the owner is not this account, and leaves without writing. The
    // read then fails.
    ASSERT_TRUE(planted.accept());
    char first = 0;
    EXPECT_FALSE(pipeRead(planted.pipe, &first, 1)) << "the bridge spoke to it";
    EXPECT_EQ(bridge.waiting(), 0U) << "the bridge told the browser Veltrax was there";
}

TEST(Win32PipeSourceRefusalTest, ABridgeOfAnotherAccountIsRefused) {
    const std::wstring name = testPipeName("refused");
    // Fails only when called for the server end, so the bridge's own check of Veltrax passes and
    // it connects. The refusal comes from the source's side.
    const PipePeerCheck otherAccount = [](HANDLE, bool serverEnd) -> Result<void> {
        if (!serverEnd) {
            return {};
        }
        return Failure{-1, "process 4242 runs as another account", "test"};
    };
    LinkNews news;
    extension::ExtensionSource source(pipeBridgeLinks(name, otherAccount));
    source.setEvents(&news);
    Bridge bridge(name, chromiumOrigin());
    // The source reports the refusal as a link state, and its reason comes from the check's text.
    ASSERT_TRUE(runLoopUntil([&] {
        return !news.links.empty() && news.links.back().state == BrowserLink::State::Refused;
    }));
    EXPECT_THAT(news.links.back().reason, HasSubstr("another account"));
    EXPECT_TRUE(source.browsers().empty());
}

// Runs a program to its end; its exit status, or -1.
long run(std::wstring command) {
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &start, &process)) {
        return -1;
    }
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, kPatience) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return ended ? static_cast<long>(code) : -1;
}

// A null value name reads the key's default value, and `size` is in bytes. A missing key or a
// non-string value gives an empty string, which the tests read as "no entry".
std::wstring defaultValueOf(const std::wstring& key) {
    wchar_t value[4096];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

TEST(Win32BridgeRegistrationTest, TellsEachBrowserWhereItIsAndTakesBackOnlyItsOwn) {
    // A copy as the zip gives it: the bridge with its manifests beside it.
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    // One folder per process, in the user's temporary directory.
    const std::wstring folder =
        std::wstring(temporary) + L"veltrax-zip-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring bridge = folder + L"\\veltrax-bridge.exe";
    ASSERT_TRUE(CopyFileW(windowsPath(VELTRAX_BRIDGE_PROGRAM).c_str(), bridge.c_str(), FALSE));
    for (const wchar_t* kind : {L"chromium", L"firefox"}) {
        const std::wstring manifest = folder + L"\\veltrax_bridge-" + kind + L".json";
        // Empty manifest files. The test checks only where the registry points, not what the
        // manifests hold.
        CloseHandle(
            CreateFileW(manifest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    const std::wstring hosts = L"\\NativeMessagingHosts\\veltrax_bridge";
    // The per-user native messaging host keys. Chrome, Edge and Chromium point at the chromium
    // manifest, and Mozilla at the firefox one.
    const std::vector<std::pair<std::wstring, std::wstring>> keys = {
        {L"Software\\Google\\Chrome" + hosts, L"chromium"},
        {L"Software\\Microsoft\\Edge" + hosts, L"chromium"},
        {L"Software\\Chromium" + hosts, L"chromium"},
        {L"Software\\Mozilla" + hosts, L"firefox"},
    };

    // Each key's default value must be the full path of the matching manifest beside the copied
    // program.
    ASSERT_EQ(run(L"\"" + bridge + L"\" --install-for-user"), 0);
    for (const auto& [key, kind] : keys) {
        EXPECT_EQ(defaultValueOf(key), folder + L"\\veltrax_bridge-" + kind + L".json")
            << narrow(key);
    }

    // Another copy took Chromium's entry meanwhile: it stays that copy's.
    const std::wstring other = L"C:\\Elsewhere\\veltrax_bridge-chromium.json";
    // Points Chromium's key at a manifest elsewhere. The byte count includes the terminating wide
    // character.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, keys[2].first.c_str(), nullptr, REG_SZ,
                              other.c_str(), static_cast<DWORD>((other.size() + 1) * 2)),
              ERROR_SUCCESS);
    // Uninstall clears only the entries that name this copy's manifests.
    ASSERT_EQ(run(L"\"" + bridge + L"\" --uninstall-for-user"), 0);
    EXPECT_EQ(defaultValueOf(keys[0].first), L"");
    EXPECT_EQ(defaultValueOf(keys[1].first), L"");
    EXPECT_EQ(defaultValueOf(keys[2].first), other);
    EXPECT_EQ(defaultValueOf(keys[3].first), L"");

    // A copy without its manifests tells no browser of them, and says so.
    RegDeleteKeyW(HKEY_CURRENT_USER, keys[2].first.c_str());
    DeleteFileW((folder + L"\\veltrax_bridge-firefox.json").c_str());
    EXPECT_EQ(run(L"\"" + bridge + L"\" --install-for-user"), 1);
    EXPECT_EQ(defaultValueOf(keys[3].first), L"");
    EXPECT_EQ(defaultValueOf(keys[0].first), folder + L"\\veltrax_bridge-chromium.json");
    // Afterwards every key must read empty, so nothing is left for the next run.
    EXPECT_EQ(run(L"\"" + bridge + L"\" --uninstall-for-user"), 0);
    for (const auto& [key, kind] : keys) {
        EXPECT_EQ(defaultValueOf(key), L"") << narrow(key);
    }
    // Removes the remaining manifest, the program copy and the folder. Each must be empty before
    // the folder can go.
    DeleteFileW((folder + L"\\veltrax_bridge-chromium.json").c_str());
    DeleteFileW(bridge.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace veltrax::platform::win32
