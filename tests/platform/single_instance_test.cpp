#include "platform/posix/single_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/other_user.h"
#include "support/temp_folder.h"

namespace veltrax::platform::posix {
namespace {

std::atomic<int> g_asked{0};

class Bystander;

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest() {
        struct sigaction action {};
        action.sa_handler = [](int) { ++g_asked; };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, &m_previous);
        g_asked = 0;
    }
    ~SingleInstanceTest() override { sigaction(SIGUSR2, &m_previous, nullptr); }

    std::string lockFile() const { return folder.file("profile/veltrax.lock"); }
    // Holds the claim, then makes the lock file name `text` instead of this process.
    std::unique_ptr<PosixSingleInstance> holdNaming(const std::string& text) {
        auto holder = std::make_unique<PosixSingleInstance>(lockFile(), SIGUSR2);
        EXPECT_EQ(holder->claim(), InstanceClaim::First);
        test::writeFile(lockFile(), text);
        return holder;
    }
    // Whether a second start asks `process`, when the lock file names it.
    bool secondStartAsks(const Bystander& process);

    test::TempFolder folder;
    struct sigaction m_previous {};
};

TEST_F(SingleInstanceTest, SecondClaimAsksTheFirstToComeForwardUntilTheFirstEnds) {
    {
        PosixSingleInstance first(lockFile(), SIGUSR2);
        ASSERT_EQ(first.claim(), InstanceClaim::First);
        EXPECT_EQ(test::readFile(lockFile()), std::to_string(getpid()) + "\n");
        struct stat info {};
        ASSERT_EQ(stat(folder.file("profile").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700U);
        ASSERT_EQ(stat(lockFile().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U);

        PosixSingleInstance second(lockFile(), SIGUSR2);
        EXPECT_EQ(second.claim(), InstanceClaim::AlreadyRunning);
        for (int i = 0; i < 100 && g_asked == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(g_asked, 1);
    }
    PosixSingleInstance next(lockFile(), SIGUSR2);
    EXPECT_EQ(next.claim(), InstanceClaim::First);
}

TEST_F(SingleInstanceTest, PlantedLinkIsNotFollowedAndTheProgramRunsAnyway) {
    std::filesystem::create_directory(folder.file("profile"));
    test::writeFile(folder.file("elsewhere"), "keep");
    std::filesystem::create_symlink(folder.file("elsewhere"), lockFile());
    PosixSingleInstance instance(lockFile(), SIGUSR2);
    EXPECT_EQ(instance.claim(), InstanceClaim::Unavailable);
    EXPECT_EQ(test::readFile(folder.file("elsewhere")), "keep");
    EXPECT_EQ(g_asked, 0);
}

// A process that keeps SIGUSR2 blocked: a signal sent to it stays pending,
// where /proc shows it the moment kill() has returned.
class Bystander {
public:
    enum class Runs { ThisProgram, AnotherProgram };

    Bystander(Runs runs, std::optional<test::OtherUser> as = std::nullopt) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            sigset_t usr2;
            sigemptyset(&usr2);
            sigaddset(&usr2, SIGUSR2);
            sigprocmask(SIG_BLOCK, &usr2, nullptr);
            if (as && (::setgid(as->gid) != 0 || ::setuid(as->uid) != 0)) {
                ::_exit(1);
            }
            if (runs == Runs::AnotherProgram) {
                // The mask outlives exec; the pipe closes with it.
                ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
                ::_exit(1);
            }
            ::close(ready[1]);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char byte = 0;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    ~Bystander() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    pid_t pid() const { return m_pid; }
    bool asked() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        unsigned long long pending = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
                pending |= std::stoull(line.substr(7), nullptr, 16);
            }
        }
        return (pending & (1ULL << (SIGUSR2 - 1))) != 0;
    }

private:
    pid_t m_pid = -1;
};

bool SingleInstanceTest::secondStartAsks(const Bystander& process) {
    auto holder = holdNaming(std::to_string(process.pid()) + "\n");
    PosixSingleInstance second(lockFile(), SIGUSR2);
    EXPECT_EQ(second.claim(), InstanceClaim::AlreadyRunning);
    return process.asked();
}

TEST_F(SingleInstanceTest, RunningCopyOfThisProgramIsAsked) {
    Bystander copy(Bystander::Runs::ThisProgram);
    ASSERT_GT(copy.pid(), 0);
    EXPECT_TRUE(secondStartAsks(copy));
}

TEST_F(SingleInstanceTest, ProcessThatIsNotThisProgramIsNeverSignalled) {
    Bystander other(Bystander::Runs::AnotherProgram);
    ASSERT_GT(other.pid(), 0);
    EXPECT_FALSE(secondStartAsks(other));
}

TEST_F(SingleInstanceTest, CopyRunByAnotherUserIsNeverSignalled) {
    VELTRAX_NEEDS_OTHER_USER(nobody);
    Bystander theirs(Bystander::Runs::ThisProgram, nobody);
    ASSERT_GT(theirs.pid(), 0);
    EXPECT_FALSE(secondStartAsks(theirs));
}

TEST_F(SingleInstanceTest, LockNamingNoProcessOrGarbageSignalsNothing) {
    // A copy that a sloppy reading of the garbage around its number would reach.
    Bystander copy(Bystander::Runs::ThisProgram);
    ASSERT_GT(copy.pid(), 0);
    const std::string pid = std::to_string(copy.pid());
    // Pid 0 would be this process's whole group, -1 every process there is.
    for (const std::string& text :
         {std::string("0\n"), std::string("-1\n"), std::string("1\n"), std::string(),
          std::string("abc\n"), pid + "abc\n", " " + pid + "\n", pid + " 7\n", "+" + pid + "\n",
          pid + "0000000000000000000\n", std::string("2147483647\n")}) {
        SCOPED_TRACE(text);
        auto holder = holdNaming(text);
        PosixSingleInstance second(lockFile(), SIGUSR2);
        EXPECT_EQ(second.claim(), InstanceClaim::AlreadyRunning);
        EXPECT_EQ(g_asked, 0);
        EXPECT_FALSE(copy.asked());
    }
}

TEST_F(SingleInstanceTest, LockFileOfAnotherUserIsNotUsed) {
    VELTRAX_NEEDS_OTHER_USER(nobody);
    std::filesystem::create_directories(folder.file("profile"));
    ::chmod(folder.file("profile").c_str(), 0700);
    test::writeFile(lockFile(), std::to_string(getpid()) + "\n");
    ASSERT_TRUE(test::giveTo(nobody, lockFile()));
    PosixSingleInstance instance(lockFile(), SIGUSR2);
    EXPECT_EQ(instance.claim(), InstanceClaim::Unavailable);
    EXPECT_EQ(test::readFile(lockFile()), std::to_string(getpid()) + "\n");
    EXPECT_EQ(g_asked, 0);
}

}  // namespace
}  // namespace veltrax::platform::posix
