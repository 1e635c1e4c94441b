// The files and folders Veltrax keeps for its user: what it makes is the
// user's alone, and what it finds and reuses must be the user's and closed to
// others, never a link planted where a file or folder is expected.
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/private_files.h"
#include "support/other_user.h"
#include "support/temp_folder.h"

namespace veltrax::platform::posix {
namespace {

using ::testing::HasSubstr;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Sets the process's file-creation mask for the test's lifetime.
class Umask {
public:
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_previous;
};

class PosixFilesTest : public ::testing::Test {
protected:
    std::string log() const { return folder.file("state/Veltrax.Log"); }
    void makeFolder(const std::string& name, mode_t mode) {
        ASSERT_TRUE(std::filesystem::create_directories(folder.file(name)));
        ASSERT_EQ(::chmod(folder.file(name).c_str(), mode), 0);
    }
    bool replaceWith(const std::string& path, const std::string& content) {
        return replaceWhole(files, path, content).ok();
    }

    test::TempFolder folder;
    PosixFiles files;
};

TEST_F(PosixFilesTest, LogIsCreatedPrivateEvenInAFolderVeltraxDidNotMake) {
    makeFolder("state", 0755);
    const Umask open(0);
    ASSERT_TRUE(files.append(log(), "line\r\n"));
    EXPECT_EQ(modeOf(log()), 0600U);
    ASSERT_TRUE(files.append(log(), "next\r\n"));
    EXPECT_EQ(test::readFile(log()), "line\r\nnext\r\n");
}

TEST_F(PosixFilesTest, FoldersVeltraxMakesAreItsUsersAlone) {
    const Umask open(0);
    ASSERT_TRUE(files.append(folder.file("a/b/c/Veltrax.Log"), "x"));
    for (const char* made : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(modeOf(folder.file(made)), 0700U) << made;
    }
}

TEST_F(PosixFilesTest, LogThatIsASymbolicLinkIsNotFollowed) {
    makeFolder("state", 0700);
    test::writeFile(folder.file("shell-start-up"), "keep\n");
    std::filesystem::create_symlink(folder.file("shell-start-up"), log());
    const auto written = files.append(log(), "Veltrax - line\r\n");
    EXPECT_FALSE(written);
    EXPECT_EQ(test::readFile(folder.file("shell-start-up")), "keep\n");
    EXPECT_THAT(written.failure().description, HasSubstr("link"));
}

TEST_F(PosixFilesTest, ReusedFolderOpenToOthersIsClosedFirst) {
    makeFolder("state", 0777);
    ASSERT_TRUE(files.append(log(), "x"));
    EXPECT_EQ(modeOf(folder.file("state")), 0700U);
    ASSERT_EQ(::chmod(log().c_str(), 0666), 0);
    ASSERT_TRUE(files.append(log(), "y"));
    EXPECT_EQ(modeOf(log()), 0600U);
    // Open to its group alone is open all the same: the group may hold others.
    for (const mode_t mode : {0750, 0770, 0710, 0701}) {
        const std::string name = "group-" + std::to_string(mode);
        makeFolder(name, mode);
        ASSERT_TRUE(makePrivateFolder(folder.file(name), FolderLink::Refuse)) << name;
        EXPECT_EQ(modeOf(folder.file(name)), 0700U) << name;
    }
}

// Whoever may write a folder on the way can swap what lies below it.
TEST_F(PosixFilesTest, FolderBelowOneThatOthersMayWriteIsRefused) {
    makeFolder("shared", 0777);
    EXPECT_FALSE(files.append(folder.file("shared/veltrax/Veltrax.Log"), "x"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("shared/veltrax")));
    EXPECT_FALSE(replaceWith(folder.file("shared/veltrax/Whitelst.txt"), "x"));

    // A shared folder with the sticky bit (like /tmp) keeps others' hands off
    // what is not theirs: a folder of the user's own in it is fine.
    makeFolder("tmp", 01777);
    EXPECT_TRUE(files.append(folder.file("tmp/veltrax/Veltrax.Log"), "x"));
}

// Where every user has a group of their own (a creation mask of 002), the
// folders the user makes are writable by that group: they are still theirs.
// A group of others is another matter.
TEST_F(PosixFilesTest, FolderOnTheWayWritableByTheUsersOwnGroupIsAccepted) {
    makeFolder("home", 0775);
    ASSERT_EQ(::chown(folder.file("home").c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_TRUE(files.append(folder.file("home/veltrax/Veltrax.Log"), "x"));
    EXPECT_TRUE(replaceWith(folder.file("home/veltrax/Whitelst.txt"), "x"));
    EXPECT_TRUE(checkTrustedFolder(folder.file("home/veltrax")));

    const auto other = test::otherUser();
    if (!other || other->gid == ::getegid()) {
        GTEST_SKIP() << "only root can give a folder to another group";
    }
    makeFolder("shared", 0775);
    ASSERT_EQ(::chown(folder.file("shared").c_str(), ::geteuid(), other->gid), 0);
    EXPECT_FALSE(files.append(folder.file("shared/veltrax/Veltrax.Log"), "x"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("shared/veltrax")));
    EXPECT_FALSE(checkTrustedFolder(folder.file("shared")));
}

TEST_F(PosixFilesTest, FolderOrFileOfAnotherUserIsRefused) {
    VELTRAX_NEEDS_OTHER_USER(nobody);
    makeFolder("state", 0700);
    ASSERT_TRUE(test::giveTo(nobody, folder.file("state")));
    auto written = files.append(log(), "x");
    ASSERT_FALSE(written);
    EXPECT_THAT(written.failure().description, HasSubstr("another user"));
    EXPECT_FALSE(std::filesystem::exists(log()));
    EXPECT_FALSE(replaceWith(folder.file("state/Whitelst.txt"), "x"));

    makeFolder("mine", 0700);
    const std::string theirs = folder.file("mine/Veltrax.Log");
    test::writeFile(theirs, "theirs\n");
    ASSERT_TRUE(test::giveTo(nobody, theirs));
    EXPECT_FALSE(files.append(theirs, "x"));
    EXPECT_EQ(test::readFile(theirs), "theirs\n");
    // Nor is the user's own file under a folder of another user's on the way.
    makeFolder("held", 0755);
    makeFolder("held/veltrax", 0700);
    ASSERT_TRUE(test::giveTo(nobody, folder.file("held")));
    EXPECT_FALSE(files.append(folder.file("held/veltrax/Veltrax.Log"), "x"));
}

TEST_F(PosixFilesTest, ReplacedDataFileKeepsOnlyReadAndWriteBits) {
    makeFolder("config", 0700);
    const std::string path = folder.file("config/Whitelst.txt");
    test::writeFile(path, "old\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 06755), 0);
    ASSERT_TRUE(replaceWith(path, "new\r\n"));
    EXPECT_EQ(modeOf(path), 0644U);
    ASSERT_EQ(::chmod(path.c_str(), 01640), 0);
    ASSERT_TRUE(replaceWith(path, "newer\r\n"));
    EXPECT_EQ(modeOf(path), 0640U);
    EXPECT_EQ(test::readFile(path), "newer\r\n");
}

// The whitelist may be a link the user made to a file kept elsewhere; it is
// written at the link's target, but never into another user's file or folder.
TEST_F(PosixFilesTest, LinkedFileIsReplacedAtItsTargetOnlyWhenTheTargetIsTheUsers) {
    VELTRAX_NEEDS_OTHER_USER(nobody);
    makeFolder("config", 0700);
    makeFolder("elsewhere", 0755);
    const std::string path = folder.file("config/Whitelst.txt");
    const std::string target = folder.file("elsewhere/list.txt");
    test::writeFile(target, "old\r\n");
    std::filesystem::create_symlink(target, path);
    ASSERT_TRUE(replaceWith(path, "mine\r\n"));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::readFile(target), "mine\r\n");

    ASSERT_TRUE(test::giveTo(nobody, target));
    EXPECT_FALSE(replaceWith(path, "again\r\n"));
    EXPECT_EQ(test::readFile(target), "mine\r\n");

    ASSERT_EQ(::lchown(target.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(folder.file("elsewhere").c_str(), 0777), 0);
    EXPECT_FALSE(replaceWith(path, "again\r\n"));
    EXPECT_EQ(test::readFile(target), "mine\r\n");
}

// The socket's folder must be the very folder the client checks: no link.
// Folders of the user's settings may be links the user made (to a folder of
// dotfiles, say), when both ends are the user's own.
TEST_F(PosixFilesTest, LinkInAFoldersPlaceIsFollowedOnlyWhereAllowedAndOnlyToTheUsersOwn) {
    makeFolder("real", 0755);
    std::filesystem::create_symlink(folder.file("real"), folder.file("linked"));
    const auto refused = makePrivateFolder(folder.file("linked"), FolderLink::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.failure().description, HasSubstr("symbolic link"));
    EXPECT_EQ(modeOf(folder.file("real")), 0755U);

    ASSERT_TRUE(makePrivateFolder(folder.file("linked"), FolderLink::FollowOwn));
    EXPECT_EQ(modeOf(folder.file("real")), 0700U);
    EXPECT_TRUE(files.append(folder.file("linked/Veltrax.Log"), "x"));
    EXPECT_EQ(test::readFile(folder.file("real/Veltrax.Log")), "x");

    // A link to a folder below one that others may change is no better.
    makeFolder("open", 0777);
    makeFolder("open/real", 0700);
    std::filesystem::create_symlink(folder.file("open/real"), folder.file("through-open"));
    EXPECT_FALSE(makePrivateFolder(folder.file("through-open")));
}

TEST_F(PosixFilesTest, LinkToAFolderOfAnotherUserIsNotFollowed) {
    VELTRAX_NEEDS_OTHER_USER(nobody);
    makeFolder("theirs", 0700);
    ASSERT_TRUE(test::giveTo(nobody, folder.file("theirs")));
    std::filesystem::create_symlink(folder.file("theirs"), folder.file("linked"));
    EXPECT_FALSE(makePrivateFolder(folder.file("linked")));
    EXPECT_FALSE(files.append(folder.file("linked/Veltrax.Log"), "x"));
}

// Whoever owns a link may point it elsewhere at any time, whatever it points
// to now: another user's link on the way is refused even when it leads to a
// folder of the user's own; the user's own link there is followed.
TEST_F(PosixFilesTest, LinkOfAnotherUserOnTheWayIsRefusedWhereItLeads) {
    VELTRAX_NEEDS_OTHER_USER(nobody);
    makeFolder("real", 0700);
    std::filesystem::create_symlink(folder.file("real"), folder.file("mine"));
    EXPECT_TRUE(makePrivateFolder(folder.file("mine/veltrax")));
    EXPECT_TRUE(checkTrustedFolder(folder.file("mine/veltrax")));

    std::filesystem::create_symlink(folder.file("real"), folder.file("theirs"));
    ASSERT_TRUE(test::giveTo(nobody, folder.file("theirs")));
    for (const char* below : {"theirs/veltrax", "theirs/other"}) {
        const auto made = makePrivateFolder(folder.file(below));
        ASSERT_FALSE(made) << below;
        EXPECT_THAT(made.failure().description, HasSubstr("link of another user"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("real/other")));
    EXPECT_FALSE(makePrivateFolder(folder.file("theirs")));  // nor as the folder itself
    EXPECT_FALSE(checkTrustedFolder(folder.file("theirs/veltrax")));
    EXPECT_FALSE(files.append(folder.file("theirs/veltrax/Veltrax.Log"), "x"));
    EXPECT_FALSE(replaceWith(folder.file("theirs/veltrax/Whitelst.txt"), "x"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("real/veltrax/Veltrax.Log")));
}

// A pipe in the log's place would hold the writer until someone read it.
TEST_F(PosixFilesTest, PipeInAFilesPlaceIsRefusedWithoutWaiting) {
    makeFolder("state", 0700);
    ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
    EXPECT_FALSE(files.append(log(), "x"));
    const auto opened = openPrivateFile(log(), O_RDWR);
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.failure().description, HasSubstr("not a plain file"));
}

TEST_F(PosixFilesTest, PrivateFileIsOpenedForWhatWasAskedAndBlocksAsUsual) {
    const std::string path = folder.file("lock");
    auto opened = openPrivateFile(path, O_RDWR | O_CREAT);
    ASSERT_TRUE(opened);
    EXPECT_EQ(::fcntl(*opened, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR);
    EXPECT_NE(::fcntl(*opened, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::write(*opened, "1\n", 2), 2);
    ::close(*opened);
    EXPECT_EQ(modeOf(path), 0600U);
    EXPECT_FALSE(openPrivateFile(folder.file("missing"), O_RDONLY));
}

}  // namespace
}  // namespace veltrax::platform::posix
