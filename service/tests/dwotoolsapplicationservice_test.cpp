// labels: unit
// The service loop's passes and waits against a state access in memory, on a
// clock of the test's own: the automatic-mode pass on the first pass and then
// per polling interval (10 minutes while a schedule waits and the interval is
// longer than 14), the self-update wait with its re-check and its 6-hour
// limit, failing steps logged while the loop goes on, and the stop flag
// ending a wait after its tick. This file has its own main: the application
// object is the process's one QCoreApplication.
#include "dwotoolsapplication.h"

#include "dwotools.h"
#include "global.h"
#include "support/fakeapplicationstate.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/testapplication.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::readFile;
using zuvtest::runShell;

CDWOTOOLSApplication *g_application = nullptr;

// The loop's clock: a tick's sleep moves it on by g_tickMs.
qint64 g_now = 0;
qint64 g_tickMs = 5000;
int g_ticks = 0;
// The tick at which a stop signal arrives during the sleep (-1: none).
int g_signalAtTick = -1;

qint64 testClock() { return g_now; }

void testTickSleep(int)
{
    ++g_ticks;
    if (g_ticks == g_signalAtTick)
        std::raise(SIGTERM);
    g_now += g_tickMs;
}

// The fake state of the dispatch tests, with the times at which the
// automatic-mode pass ran and knobs for failures and the self-update.
class LoopState : public zuvtest::FakeApplicationState
{
public:
    int checkQueuedUpdateStatus() override
    {
        runTimes.push_back(g_now);
        return FakeApplicationState::checkQueuedUpdateStatus();
    }
    int syncFromVSQ(bool tools, bool kelb, bool taskQueue, bool requestor) override
    {
        if (tools && !kelb && !taskQueue && !requestor) {
            recheckTimes.push_back(g_now);
            if (selfUpdateEndsAt >= 0 && g_now >= selfUpdateEndsAt)
                strings["DWOZUV/SelfUpdateStatus"] = "Completed";
        }
        if (kelb && failingRuns > 0) {
            --failingRuns;
            throw std::runtime_error("Failed to read the page DWOZUV");
        }
        return FakeApplicationState::syncFromVSQ(tools, kelb, taskQueue, requestor);
    }
    qint64 getInt(const QString &ns, const QString &key) override
    {
        if (key == QLatin1String("PollingIntervalInMinutes") && intervalThrows == 1)
            throw std::runtime_error("Failed to read PollingIntervalInMinutes");
        if (key == QLatin1String("PollingIntervalInMinutes") && intervalThrows == 2)
            throw 7;
        return FakeApplicationState::getInt(ns, key);
    }

    std::vector<qint64> runTimes;
    std::vector<qint64> recheckTimes;
    qint64 selfUpdateEndsAt = -1;
    int failingRuns = 0;
    int intervalThrows = 0;
};

std::string serviceLog() { return readFile("/opt/zuv/tmp/zuvservice_1.log"); }

size_t count(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

class Loop : public testing::Test
{
protected:
    void SetUp() override
    {
        CGlobal::deleteGlobalLoggerIfPresent();
        runShell("rm -rf /opt/zuv/tmp/* /opt/zuv/vital/* /usr/local/zuv/*");
        CGlobal::createGlobalLogger(QStringLiteral("zuvservice"));
        g_application->setMetadataAccess(&state);
        CDWOTOOLSApplication::setServiceClock(testClock);
        CDWOTOOLSApplication::setTickSleepFunction(testTickSleep);
        CDWOTOOLSApplication::resetServiceLoopState();
        g_now = 1000000;
        g_tickMs = 5000;
        g_ticks = 0;
        g_signalAtTick = -1;
        state.documents = {"CZUVData", "CZUVSettingsData", "CSystemInventory"};
        state.ints["DWOZUV/PollingIntervalInMinutes"] = 5;
        state.strings["DWOZUV/SelfUpdateStatus"] = "None";
        state.strings["DWOZUV/Mode"] = "autodeploy";
        state.queuedStatus = 83;
    }
    void TearDown() override
    {
        g_application->setMetadataAccess(nullptr);
        CDWOTOOLSApplication::setServiceClock(nullptr);
        CDWOTOOLSApplication::setTickSleepFunction(nullptr);
        CDWOTOOLSApplication::resetServiceLoopState();
        CGlobal::deleteGlobalLoggerIfPresent();
    }

    // Passes and waits as the service runs them, until the clock has moved on by ms.
    void runFor(qint64 ms)
    {
        const qint64 end = g_now + ms;
        while (g_now < end && !g_application->isStopRequested()) {
            g_application->pollOnce();
            g_application->waitForNextPoll();
        }
    }

    // When the automatic-mode pass ran, in seconds from the start.
    std::vector<qint64> runSeconds() const
    {
        std::vector<qint64> seconds;
        for (qint64 at : state.runTimes)
            seconds.push_back((at - 1000000) / 1000);
        return seconds;
    }

    LoopState state;
};

// ---- When the automatic-mode pass runs ----

struct IntervalCase
{
    const char *name;
    int minutes;
    bool schedulePending;
    qint64 gapSeconds; // between two automatic-mode passes
};

void PrintTo(const IntervalCase &c, std::ostream *os) { *os << c.name; }

class Interval : public Loop, public testing::WithParamInterface<IntervalCase>
{
};

// The first pass runs it; later ones once the time since it ended, as read at
// the end of the previous pass, reaches the limit: one tick after the limit.
TEST_P(Interval, AutoModePassRunsOnTheFirstPassAndThenPerLimit)
{
    const IntervalCase &c = GetParam();
    state.ints["DWOZUV/PollingIntervalInMinutes"] = c.minutes;
    state.scheduleWaiting = c.schedulePending;
    runFor(2 * c.gapSeconds * 1000 + 1000);
    EXPECT_EQ(runSeconds(), (std::vector<qint64>{0, c.gapSeconds, 2 * c.gapSeconds}));
    const std::string log = serviceLog();
    EXPECT_EQ(count(log, "Running automode on service start"), 1u);
    EXPECT_EQ(count(log, QStringLiteral("PollingIntervalInMinutes=%1 minutes").arg(c.minutes).toStdString()), 1u);
    EXPECT_EQ(count(log, "Running automode\n"), 2u);
    EXPECT_EQ(count(log, "there is a schedule deploy pending, sync will happen in every 10 minutes.") > 0,
              c.schedulePending && c.minutes > 14);
}

const IntervalCase kIntervals[] = {
    {"FiveMinutes", 5, false, 305},
    {"SixtyMinutes", 60, false, 3605},
    {"SixtyMinutesWithAScheduleEveryTen", 60, true, 605},
    {"FifteenMinutesWithAScheduleEveryTen", 15, true, 605},
    // The shortened interval applies only above 14 minutes.
    {"FourteenMinutesWithAScheduleKeepsIt", 14, true, 845},
    // A day (its wait eighteen ticks): the monotonic clock lets it fire, where
    // a time of day would wrap first.
    {"ADay", 1440, false, 86490},
};
INSTANTIATE_TEST_SUITE_P(Limits, Interval, testing::ValuesIn(kIntervals),
                         [](const testing::TestParamInfo<IntervalCase> &info) { return std::string(info.param.name); });

// The wait's bound is the interval times 60 in milliseconds: one tick up to
// 83 minutes, eighteen ticks for a day.
TEST_F(Loop, WaitLastsOneTickUpTo83MinutesAndEighteenForADay)
{
    for (const auto &minutesAndTicks : std::vector<std::pair<int, int> >{{2, 1}, {83, 1}, {84, 2}, {1440, 18}}) {
        state.ints["DWOZUV/PollingIntervalInMinutes"] = minutesAndTicks.first;
        g_ticks = 0;
        g_application->waitForNextPoll();
        EXPECT_EQ(g_ticks, minutesAndTicks.second) << minutesAndTicks.first;
    }
}

// ---- Failures inside a pass ----

// A pass whose store sync throws logs the error; the service goes on and the
// next interval's pass runs.
TEST_F(Loop, ExceptionOutOfTheAutoModePassIsLoggedAndTheNextPassRuns)
{
    state.failingRuns = 1;
    runFor(700 * 1000);
    // The failed first pass ended before its status was read.
    EXPECT_EQ(runSeconds(), (std::vector<qint64>{305, 610}));
    const std::string log = serviceLog();
    EXPECT_EQ(count(log, "Application error: Failed to read the page DWOZUV"), 1u) << log;
    EXPECT_EQ(count(log, "Running automode on service start"), 1u);
    EXPECT_EQ(count(log, "Running automode\n"), 2u);
}

// An interval that cannot be read: 2 minutes for the pass, 5 minutes (a
// standard exception) or none (any other) for the wait.
TEST_F(Loop, UnreadableIntervalUsesTwoMinutesForThePass)
{
    state.intervalThrows = 1;
    runFor(300 * 1000);
    EXPECT_EQ(runSeconds(), (std::vector<qint64>{0, 125, 250}));
    const std::string log = serviceLog();
    EXPECT_NE(log.find("PollingIntervalInMinutes=2 minutes"), std::string::npos);
    EXPECT_NE(log.find("Application error: Failed to read PollingIntervalInMinutes"), std::string::npos);

    state.intervalThrows = 2;
    g_ticks = 0;
    g_application->waitForNextPoll();
    EXPECT_EQ(g_ticks, 1);
    EXPECT_NE(serviceLog().find("Unknown application error"), std::string::npos);
}

// A missing interval reads as 0 through the state access; the pass then
// keeps to the setting's lowest value instead of running at every tick.
TEST_F(Loop, IntervalBelowTheSettingsRulesKeepsTwoMinutes)
{
    state.ints["DWOZUV/PollingIntervalInMinutes"] = 0;
    runFor(200 * 1000);
    EXPECT_EQ(runSeconds(), (std::vector<qint64>{0, 125}));
}

// ---- Self-update wait ----

TEST_F(Loop, SelfUpdateOnTheFirstPassSkipsTheAutoModePassAndRechecksEveryThirtySeconds)
{
    state.strings["DWOZUV/SelfUpdateStatus"] = "InProgress";
    runFor(120 * 1000);
    EXPECT_TRUE(state.runTimes.empty());
    const std::string log = serviceLog();
    EXPECT_EQ(count(log, "Self update is in progress; skipping automode execution"), 1u);
    // Re-checks about every 30 to 35 s: the pass after 30 s have been read.
    ASSERT_GE(state.recheckTimes.size(), 3u);
    for (size_t i = 1; i < state.recheckTimes.size(); ++i)
        EXPECT_EQ(state.recheckTimes[i] - state.recheckTimes[i - 1], 35000);
    EXPECT_EQ(count(log, "Self update is in progress; waiting for completion before resuming normal auto mode "
                         "execution."),
              state.recheckTimes.size());
}

// A re-check that finds the self-update completed runs the automatic-mode
// pass in that same polling pass.
TEST_F(Loop, SelfUpdateCompletedAtTheRecheckRunsTheAutoModePassAtOnce)
{
    state.strings["DWOZUV/SelfUpdateStatus"] = "InProgress";
    state.selfUpdateEndsAt = 1000000 + 60 * 1000;
    runFor(120 * 1000);
    ASSERT_EQ(state.runTimes.size(), 1u);
    EXPECT_EQ(state.runTimes.front(), state.recheckTimes.back());
    EXPECT_NE(serviceLog().find("Self update process is completed and ZUV Service is going to resume the normal "
                                "mode of operation"),
              std::string::npos);
}

// A self-update still shown in progress after 21,599,999 ms: the wait ends
// and the regular interval applies again; no second wait begins while the
// same self-update is shown, but one does once it has ended and another runs.
TEST_F(Loop, SelfUpdateWaitEndsAfterSixHours)
{
    state.strings["DWOZUV/SelfUpdateStatus"] = "InProgress";
    g_tickMs = 60000;
    runFor(21599999 - 60000);
    EXPECT_TRUE(state.runTimes.empty());
    runFor(20 * 60 * 1000);
    ASSERT_EQ(state.runTimes.size(), 3u);
    EXPECT_GT(state.runTimes.front() - 1000000, 21599999);
    EXPECT_EQ(state.runTimes[1] - state.runTimes[0], 360000);

    state.strings["DWOZUV/SelfUpdateStatus"] = "None";
    runFor(60000);
    state.strings["DWOZUV/SelfUpdateStatus"] = "InProgress";
    state.runTimes.clear();
    runFor(20 * 60 * 1000);
    EXPECT_TRUE(state.runTimes.empty());
}

// ---- Stopping ----

// A stop signal during the sleep ends the wait after that tick, also when the
// wait would take eighteen ticks.
TEST_F(Loop, StopSignalEndsTheWaitAfterItsTick)
{
    CDWOTOOLSApplication::setTickSleepFunction(testTickSleep);
    g_application->installSignalHandlers();
    state.ints["DWOZUV/PollingIntervalInMinutes"] = 1440;
    g_signalAtTick = 3;
    g_application->waitForNextPoll();
    EXPECT_EQ(g_ticks, 3);
    EXPECT_TRUE(g_application->isStopRequested());
    EXPECT_EQ(count(serviceLog(), "In killSignalHandler(); received kill signal"), 1u);
    // Logged once per signal, not at each reading of the flag.
    EXPECT_TRUE(g_application->isStopRequested());
    EXPECT_EQ(count(serviceLog(), "In killSignalHandler(); received kill signal"), 1u);
}

} // namespace

int main(int argc, char **argv)
{
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    const std::unique_ptr<CDWOTOOLSApplication> application = zuvtest::makeTestApplication();
    g_application = application.get();
    if (!zuvtest::makeAgentDirectories())
        return 1;
    return RUN_ALL_TESTS();
}
