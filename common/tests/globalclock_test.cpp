// labels: unit
// CGlobal's clocks and sleep behind their seams: the boot time from the
// uptime on the wall clock, the stage timer on the monotonic clock as a copy
// with a time-out reads it, a retry's pauses in no real time; without a seam
// the real clocks.
#include "global.h"

#include "support/fakeclock.h"
#include "support/fakeplatform.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <gtest/gtest.h>
#include <ostream>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::FakeClock;
using zuvtest::FakePlatform;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

const QDateTime kNow(QDate(2024, 5, 1), QTime(10, 15, 0));

// ---- the boot time from the uptime ----

struct UptimeCase
{
    const char *name;
    const char *uptimeUs;
    bool result;
    QDateTime boot; // invalid: left as it was
};

void PrintTo(const UptimeCase &c, std::ostream *os) { *os << c.name; }

class BootTime : public testing::TestWithParam<UptimeCase>
{
protected:
    void SetUp() override
    {
        CGlobal::initLogAndTempDirectories();
        mkdir("/opt/zuv/tmp", 0755);
    }
    FakePlatform platform;
    FakeClock clock{kNow};
};

TEST_P(BootTime, IsTheWallClockLessTheUptime)
{
    platform.set("uptime-us", GetParam().uptimeUs);
    const QDateTime before(QDate(1999, 1, 1), QTime(0, 0));
    QDateTime boot = before;
    EXPECT_EQ(CGlobal::getSystemUptime(boot), GetParam().result);
    EXPECT_EQ(boot, GetParam().boot.isValid() ? GetParam().boot : before);
}

INSTANTIATE_TEST_SUITE_P(
    Uptimes, BootTime,
    testing::Values(UptimeCase{"TwoHoursAndAHalfSecond", "7200500000\n", true, kNow.addSecs(-7200)},
                    UptimeCase{"FourSeconds", "4000000", true, QDateTime(QDate(2024, 5, 1), QTime(10, 14, 56))},
                    UptimeCase{"OneSecond", "1000000", true, kNow.addSecs(-1)},
                    UptimeCase{"UnderOneSecondIsNowAndFails", "999999", false, kNow},
                    UptimeCase{"ZeroIsNowAndFails", "0", false, kNow},
                    UptimeCase{"GarbageIsNowAndFails", "twelve o'clock", false, kNow},
                    UptimeCase{"ErrorLeavesIt", "error", false, QDateTime()}),
    [](const testing::TestParamInfo<UptimeCase> &info) { return std::string(info.param.name); });

TEST(BootTimeFromTheSandbox, FollowsTheBootEpoch)
{
    CGlobal::initLogAndTempDirectories();
    mkdir("/opt/zuv/tmp", 0755);
    FakePlatform platform;
    // The host booted a minute before the wall clock's now.
    const qint64 nowUs = QDateTime::currentDateTime().toMSecsSinceEpoch() * 1000;
    mkdir("/var/vqz", 0755);
    writeFile("/var/vqz/boot-epoch", std::to_string(nowUs - 60000000) + "\n");
    FakeClock clock{kNow};
    QDateTime boot;
    EXPECT_TRUE(CGlobal::getSystemUptime(boot));
    // The uptime is read after now was taken: a minute, or a second more.
    EXPECT_LE(boot, kNow.addSecs(-60));
    EXPECT_GE(boot, kNow.addSecs(-61));
    ::unlink("/var/vqz/boot-epoch");
}

// ---- the stage timer ----

TEST(StageTimer, RunsOnTheMonotonicClockFromItsRestart)
{
    FakeClock clock;
    CGlobal::restartStageTimer();
    EXPECT_TRUE(CGlobal::isStageTimerStarted());
    EXPECT_EQ(CGlobal::stageTimerElapsed(), 0);
    clock.advance(7200000);
    EXPECT_EQ(CGlobal::stageTimerElapsed(), 7200000);
    // The wall clock set back does not move it.
    clock.setWall(kNow.addDays(-1));
    EXPECT_EQ(CGlobal::stageTimerElapsed(), 7200000);
    CGlobal::restartStageTimer();
    EXPECT_EQ(CGlobal::stageTimerElapsed(), 0);
}

struct CopyTimeCase
{
    const char *name;
    qint64 elapsed;
    int timeout;
    int files;   // in the source
    int copied;
    const char *line; // nullptr: none
    bool whole;       // the copy's answer: false once the stage time has run out
};

void PrintTo(const CopyTimeCase &c, std::ostream *os) { *os << c.name; }

class CopyWithTimeOut : public testing::TestWithParam<CopyTimeCase> {};

TEST_P(CopyWithTimeOut, ReadsTheStageTimer)
{
    const CopyTimeCase &c = GetParam();
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(q(dir.file("src"))));
    for (int i = 0; i < c.files; ++i)
        writeFile(dir.file("src/f" + std::to_string(100 + i)), "x");
    zuvtest::GlobalLogCapture log;
    FakeClock clock;
    CGlobal::restartStageTimer();
    clock.advance(c.elapsed);
    EXPECT_EQ(CGlobal::copyDirectoryTree(q(dir.file("src")), q(dir.file("dst")), {}, false, false, false, {},
                                         c.timeout),
              c.whole);
    EXPECT_EQ(QDir(q(dir.file("dst"))).entryList(QDir::Files).size(), c.copied);
    const std::string text = log.text();
    if (c.line)
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    else
        EXPECT_EQ(text.find("Time elapsed"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, CopyWithTimeOut,
    testing::Values(
        CopyTimeCase{"PastTheStageBudget", 7200001, 7200000, 15, 10, "Count  =10 Time elapsed = 7200001, TimeOut = 7200000",
                     false},
        CopyTimeCase{"AtTheStageBudget", 7200000, 7200000, 15, 15, "Count  =10 Time elapsed = 7200000, TimeOut = 7200000",
                     true},
        CopyTimeCase{"NoTimeOut", 7200001, 0, 15, 15, nullptr, true},
        CopyTimeCase{"FewerThanTenFiles", 7200001, 7200000, 9, 9, nullptr, true}),
    [](const testing::TestParamInfo<CopyTimeCase> &info) { return std::string(info.param.name); });

// ---- the sleep ----

TEST(SleepSeam, RetryPausesTakeNoRealTime)
{
    TempDir dir;
    writeFile(dir.file("source"), "x");
    FakeClock clock;
    const qint64 start = CGlobal::monotonicMilliseconds();
    // A destination directory that is not there: every attempt fails.
    EXPECT_FALSE(CGlobal::copyFileWithRetry(q(dir.file("source")), q(dir.file("none/target")), false));
    EXPECT_EQ(clock.sleeps(), std::vector<int>({2000, 2000}));
    EXPECT_EQ(CGlobal::monotonicMilliseconds() - start, 4000);
}

TEST(SleepSeam, APollEndsAtItsLimit)
{
    FakeClock clock;
    // A five-minute poll at one-second steps, as the executors' waits are written.
    const qint64 start = CGlobal::monotonicMilliseconds();
    int polls = 0;
    while (CGlobal::monotonicMilliseconds() - start < 299999) {
        ++polls;
        EXPECT_EQ(CGlobal::sleepMilliseconds(1000), 0);
    }
    EXPECT_EQ(polls, 300);
    EXPECT_EQ(clock.sleeps().size(), 300u);
}

TEST(RealClocks, WithoutSeams)
{
    const qint64 before = CGlobal::monotonicMilliseconds();
    const QDateTime wallBefore = QDateTime::currentDateTime();
    EXPECT_EQ(CGlobal::sleepMilliseconds(50), 0);
    EXPECT_GE(CGlobal::monotonicMilliseconds() - before, 50);
    EXPECT_GE(CGlobal::currentDateTime(), wallBefore);
    EXPECT_EQ(CGlobal::sleepMilliseconds(0), 0);
    EXPECT_EQ(CGlobal::sleepMilliseconds(-5), 0);
}

// ---- An interruptible command's sleeps ----

// A child that sleeps for ten minutes inside an interruptible section (or
// outside one) with the signal handler of an interruptible command; the
// parent signals it once, or twice.
struct InterruptCase
{
    const char *name;
    bool interruptible;
    int signal;
    int count;
    // "thrown" ends with 40 + the signal; "default" dies of the signal.
    const char *end;
};

void PrintTo(const InterruptCase &c, std::ostream *os) { *os << c.name; }

class InterruptedSleep : public testing::TestWithParam<InterruptCase>
{
};

void interruptHandler(int signal) { CGlobal::noteInterrupt(signal); }

TEST_P(InterruptedSleep, EndsWithinASecond)
{
    const InterruptCase &c = GetParam();
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction action {};
        action.sa_handler = interruptHandler;
        sigemptyset(&action.sa_mask);
        ::sigaction(c.signal, &action, nullptr);
        if (c.interruptible)
            CGlobal::beginInterruptible();
        (void)!::write(ready[1], "r", 1);
        try {
            // A second signal comes while the first waits to be taken (a
            // step between two waits, which looks at nothing).
            if (c.count > 1) {
                ::pause();
                struct timespec step {2, 0};
                ::nanosleep(&step, nullptr);
            }
            CGlobal::sleepMilliseconds(600000);
        } catch (const CInterrupted &interrupted) {
            ::_exit(40 + interrupted.signal);
        }
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ::usleep(200000);
    const qint64 sent = CGlobal::monotonicMilliseconds();
    for (int i = 0; i < c.count; ++i) {
        ::kill(child, c.signal);
        ::usleep(100000);
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && CGlobal::monotonicMilliseconds() - sent < 5000)
        ::usleep(10000);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the sleep went on after the signal";
    }
    EXPECT_LT(CGlobal::monotonicMilliseconds() - sent, 1500);
    if (std::string(c.end) == "thrown") {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(40 + c.signal, WEXITSTATUS(status));
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(c.signal, WTERMSIG(status));
    }
    ::close(ready[0]);
    ::close(ready[1]);
}

// With the signals taken by a thread of their own, a signal cuts no system
// call short: a blocking read gets its data, the next look throws; a second
// signal ends the process at once.
TEST(InterruptSignalsWatched, AReadGoesOnAndTheNextLookThrows)
{
    for (const int count : {1, 2}) {
        int ready[2];
        int data[2];
        ASSERT_EQ(0, ::pipe(ready));
        ASSERT_EQ(0, ::pipe(data));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CGlobal::beginInterruptible();
            CGlobal::watchInterruptSignals();
            (void)!::write(ready[1], "r", 1);
            char byte = 0;
            const ssize_t got = ::read(data[0], &byte, 1);
            if (got != 1)
                ::_exit(3);
            try {
                CGlobal::checkInterrupt();
            } catch (const CInterrupted &interrupted) {
                ::_exit(40 + interrupted.signal);
            }
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(1, ::read(ready[0], &byte, 1));
        for (int i = 0; i < count; ++i) {
            ::kill(child, SIGTERM);
            ::usleep(200000);
        }
        (void)!::write(data[1], "d", 1);
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        if (count == 1) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(40 + SIGTERM, WEXITSTATUS(status));
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(SIGTERM, WTERMSIG(status));
        }
        for (int fd : {ready[0], ready[1], data[0], data[1]})
            ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedSleep,
    testing::Values(InterruptCase{"Sigint", true, SIGINT, 1, "thrown"},
                    InterruptCase{"Sigterm", true, SIGTERM, 1, "thrown"},
                    InterruptCase{"Sighup", true, SIGHUP, 1, "thrown"},
                    InterruptCase{"SecondSignalEndsAtOnce", true, SIGINT, 2, "default"},
                    InterruptCase{"OutsideTheSection", false, SIGINT, 1, "default"}),
    [](const testing::TestParamInfo<InterruptCase> &info) { return std::string(info.param.name); });

} // namespace
