#pragma once

// Another local account, for tests of what Veltrax does with files and
// processes that are not its user's. Only root can hand a file or a process
// to another account, so these tests run only as root.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace veltrax::test {

struct OtherUser {
    uid_t uid;
    gid_t gid;
};

// The "nobody" account, when this process may act for it.
inline std::optional<OtherUser> otherUser() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr || entry->pw_uid == 0) {
        return std::nullopt;
    }
    return OtherUser{entry->pw_uid, entry->pw_gid};
}

// Gives a file or folder (not a link's target) to the account.
inline bool giveTo(const OtherUser& user, const std::string& path) {
    return ::lchown(path.c_str(), user.uid, user.gid) == 0;
}

}  // namespace veltrax::test

#define VELTRAX_NEEDS_OTHER_USER(user)                                               \
    const auto user##_found = ::veltrax::test::otherUser();                          \
    if (!user##_found) {                                                             \
        GTEST_SKIP() << "only root can give a file or a process to another account"; \
    }                                                                                \
    const ::veltrax::test::OtherUser user = *user##_found
