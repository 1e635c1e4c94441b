/*
 * Checks the POSIX peer checks. isThisUsersProcess and isCopyOfThisProgram take a process ID, and
 * signalCopyOfThisProgram signals a process only when it is a copy of this program. peerOfThisUser
 * reads a connected Unix socket's peer and accepts it only when it runs as this user. The last
 * test connects from children running under another account, so that both the real and effective
 * users are tested.
 */
#include "platform/posix/peer_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/other_user.h"

namespace veltrax::platform::posix {
namespace {

using ::testing::HasSubstr;

TEST(PeerCheckTest, ThisProcessIsACopyOfThisProgramAndNothingElseIs) {
    EXPECT_TRUE(isThisUsersProcess(::getpid()));
    EXPECT_TRUE(isCopyOfThisProgram(::getpid()));
    // As kill arguments, 0 and -1 mean the process group and every process, and 1 is the first
    // process. None of them may pass as a copy.
    for (const pid_t none : {0, -1, 1}) {
        EXPECT_FALSE(isCopyOfThisProgram(none)) << none;
        EXPECT_FALSE(signalCopyOfThisProgram(none, 0)) << none;
    }
    EXPECT_TRUE(signalCopyOfThisProgram(::getpid(), 0));
}

TEST(PeerCheckTest, PeerOfTheUsersOwnSocketIsThisProcess) {
    int ends[2];
    // Both ends of the pair live in this process, so the peer found on one end is this process's
    // own ID.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const auto peer = peerOfThisUser(ends[0]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(*peer, ::getpid());
    ::close(ends[0]);
    ::close(ends[1]);
    // Once the descriptor is closed, the lookup fails rather than reporting a process.
    EXPECT_FALSE(peerOfThisUser(ends[0]));
}

// A socket with no file (the abstract namespace) that any account may reach.
// The kernel's record of a peer holds its effective user alone: a set-user-ID
// program of this user's, started by another account, has this user there
// and another as its real user. It is not this user's.
TEST(PeerCheckTest, PeerRunningAsAnotherUserIsRefused) {
    VELTRAX_NEEDS_OTHER_USER(nobody);
    struct Identity {
        const char* what;
        uid_t real;
        uid_t effective;
    };
    // In the second and third cases, this account's effective user is paired with another
    // account's user.
    const uid_t self = ::geteuid();
    for (const Identity& identity :
         {Identity{"another user", nobody.uid, nobody.uid},
          Identity{"set-user-ID of this user, run by another", nobody.uid, self},
          Identity{"set-user-ID of another user, run by this one", self, nobody.uid}}) {
        SCOPED_TRACE(identity.what);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The process ID in the name keeps parallel runs from binding the same address.
        const std::string name = "veltrax-peer-test-" + std::to_string(::getpid());
        // sun_path[0] stays zero from the value-initialisation above, and that leading zero is
        // what places the name in the abstract namespace.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        // The length covers the family field, the leading zero and the name bytes only. Abstract
        // names end at this length, not at a terminating zero.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        // Each identity gets its own child, and the child must exit before the next identity runs.
        const pid_t child = ::fork();
        if (child == 0) {
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // The group must change first: once setresuid drops the privileged user, setresgid
            // would fail.
            const bool ok =
                ::setresgid(nobody.gid, nobody.gid, nobody.gid) == 0 &&
                ::setresuid(identity.real, identity.effective, identity.effective) == 0 &&
                ::connect(s, reinterpret_cast<sockaddr*>(&address), length) == 0;
            // The blocking read keeps the child alive, so its process ID stays valid while the
            // parent checks it.
            char byte = 0;
            (void)!::read(s, &byte, 1);  // until the other end closes
            ::_exit(ok ? 0 : 1);
        }
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        // All three identities are refused here. Each one has another account as either its real
        // or its effective user.
        EXPECT_FALSE(isThisUsersProcess(child));
        const auto peer = peerOfThisUser(accepted);
        EXPECT_FALSE(peer);
        if (!peer) {
            EXPECT_THAT(peer.failure().description, HasSubstr("another user"));
        }
        ::close(accepted);
        ::close(listener);
        int status = 0;
        // The child exits 0 only if every ID change and the connect succeeded. Otherwise the
        // refusal above could come from a failed setup rather than from the check.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

}  // namespace
}  // namespace veltrax::platform::posix
