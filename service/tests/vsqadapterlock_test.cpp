// labels: unit
// The store lock's bounded wait on the monotonic clock: a lock another
// process keeps is waited for, said once in the log, and given up at the
// limit, here on a test clock whose sleeps take no real time.
#include "global.h"
#include "vsqadapter.h"

#include "support/fakeclock.h"
#include "support/loglines.h"
#include "support/sandbox.h"

#include <QDir>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <numeric>
#include <sys/wait.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

constexpr char kLock[] = "/opt/zuv/tmp/qmxrest.lock";

class StoreLock : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath("/opt/zuv/tmp"));
        CGlobal::initTempDirectory();
    }
    void TearDown() override
    {
        CVSQAdapter::setLockWaitLimit(CVSQAdapter::kLockWaitLimitMs);
        if (m_holder > 0) {
            ::kill(m_holder, SIGKILL);
            ::waitpid(m_holder, nullptr, 0);
        }
    }
    // Another process takes the lock and keeps it.
    void holdLock()
    {
        m_holder = ::fork();
        ASSERT_GE(m_holder, 0);
        if (m_holder == 0) {
            // The lock dies with this process: no child of its own keeps it.
            const int fd = ::open(kLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        for (int i = 0; i < 500 && std::system("flock -n /opt/zuv/tmp/qmxrest.lock true") == 0; ++i)
            ::usleep(10000);
        ASSERT_NE(std::system("flock -n /opt/zuv/tmp/qmxrest.lock true"), 0) << "the holder has the lock";
    }
    zuvtest::LogLines log;
    pid_t m_holder = -1;
};

TEST_F(StoreLock, WaitEndsAtItsFiveMinutesInNoRealTime)
{
    CVSQAdapter adapter("", false, true);
    holdLock();
    zuvtest::FakeClock clock;
    EXPECT_EQ(1, adapter.getTPMState());
    const std::vector<int> &sleeps = clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    const long long slept = std::accumulate(sleeps.begin(), sleeps.end(), 0LL);
    EXPECT_GE(slept, CVSQAdapter::kLockWaitLimitMs);
    EXPECT_LT(slept, CVSQAdapter::kLockWaitLimitMs + 1000);
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "INFO Waiting for the store lock " + std::string(kLock)));
    EXPECT_TRUE(zuvtest::hasLine(lines, "ERROR Gave up waiting for the store lock " + std::string(kLock) +
                                            " after 300 seconds"));
    EXPECT_TRUE(zuvtest::hasLine(lines, "ERROR Unable to lock qmxrest.lock"));
}

TEST_F(StoreLock, FreeLockIsTakenWithoutWaiting)
{
    CVSQAdapter adapter("", false, true);
    zuvtest::FakeClock clock;
    adapter.getTPMState(); // no processor here: what counts is the lock
    const std::vector<std::string> lines = log.lines();
    EXPECT_FALSE(zuvtest::anyLineHas(lines, "Waiting for the store lock"));
    EXPECT_FALSE(zuvtest::hasLine(lines, "ERROR Unable to lock qmxrest.lock"));
}

} // namespace
