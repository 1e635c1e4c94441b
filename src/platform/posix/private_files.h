#pragma once

// One place that makes, or checks before reuse, a folder for its user alone,
// and one that opens a file in it. What Veltrax and its helpers keep (the
// settings, the log, the lock, the browser's socket) must be out of other
// accounts' reach, and whatever stands where they expect their own folder or
// file must be the user's own: not another account's, not a planted link.

#include <string>

#include "platform/failure.h"

namespace veltrax::platform::posix {

enum class FolderLink {
    Refuse,     // the folder itself must not be a symbolic link
    FollowOwn,  // a link of the user's own to a folder of the user's own is followed
};

// Makes `folder` and its missing parents (each only its owner may use), or
// checks the one that is there: it must be the user's own, and one that the
// user alone may enter (a folder open to others is closed, mode 0700). No
// folder on the way may let another account swap what lies below it (see
// checkTrustedFolder). A relative path is taken from the current folder.
Result<void> makePrivateFolder(const std::string& folder, FolderLink link = FolderLink::FollowOwn);

// Whether what lies in `folder` stays as its user leaves it: the folder and
// every folder above it belong to root or to the user, and no other account
// may write any of them, unless its sticky bit (as /tmp has) keeps others
// from renaming or removing what is not theirs. The folder must exist.
Result<void> checkTrustedFolder(const std::string& folder);

// Opens a file of the user's alone, with open(2)'s flags, close-on-exec. It
// is never opened through a symbolic link; a new one is created 0600; one
// that exists must be a plain file of the user's own, and any access of
// other accounts is taken from it. The caller closes the descriptor.
Result<int> openPrivateFile(const std::string& path, int flags);

}  // namespace veltrax::platform::posix
