#pragma once

// Who is at the other end: a process this program may talk to or signal
// must run as the same user, and one it asks to come forward must be a copy
// of this very program, not whatever process now has a number a file named.

#include <sys/types.h>

#include "platform/failure.h"

namespace veltrax::platform::posix {

// Whether the process runs as this user (real and effective user both).
bool isThisUsersProcess(pid_t pid);

// Whether the process runs this program (a program file of the same name)
// as this user.
bool isCopyOfThisProgram(pid_t pid);

// The process at the other end of a connected Unix socket, when it runs as
// this user (real and effective user both); a failure that says so when it
// does not, or when that cannot be told.
Result<pid_t> peerOfThisUser(int socket);

// The same for the user `user`.
Result<pid_t> peerOfUser(int socket, uid_t user);

// Sends a signal to a copy of this program run by this user, and to nothing
// else: no other process, no group. The check and the signal reach the same
// process even if the number is reused meanwhile. Whether it was sent.
bool signalCopyOfThisProgram(pid_t pid, int signal);

}  // namespace veltrax::platform::posix
