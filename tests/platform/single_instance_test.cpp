#include "platform/posix/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace veltrax::platform::posix {
namespace {

std::atomic<int> g_asked{0};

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

}  // namespace
}  // namespace veltrax::platform::posix
