// labels: sim
// The queued-update executor's handlers of single items against the simulated
// queue: the wait for an item others carry out (finished at once or after
// some polls, with the cumulative flags; never finished within the hour; gone
// for a while and back; gone for good), on a clock the recorded waits move;
// the item the agent's own update interrupted; an item an earlier run left in
// progress; and finished items judged by their MessageId.
#include "qmxqueuedupdateexecutor.h"

#include "constants.h"
#include "dwotoolsapplication.h"
#include "global.h"
#include "install.h"
#include "vsqadapter.h"

#include "support/capture.h"
#include "support/fakeclock.h"
#include "support/qtprinters.h"
#include "support/queuedupdateprobe.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <QDir>

#include <functional>
#include <memory>

// Drives the queued-update executor's single-item handlers against a simulated processor queue and
// checks their return codes, console and log text, cumulative flags and the task they build. The
// fixture installs RecordedWaits as the application's wait function, so a wait returns at once,
// moves the fixture's clock and may run a hook that changes the queue before the next poll. In the
// wait tests the item and its faults or steps are set up first, then a probe is built and
// waitForItem called, and the recorded waits and GET counts show how often it polled. The tables
// at the end judge finished items through static functions, with no simulator.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::CQueuedUpdateProbe;
using zuvtest::hasLine;
using zuvtest::jqDocument;
using zuvtest::parseJson;
using zuvtest::runShell;

// The application's waits, recorded; each moves the test clock on and may
// change the processor's queue meanwhile (the hook gets the wait's number).
struct RecordedWaits
{
    // Borrowed from the running fixture, which sets it in SetUp and clears it in TearDown; null
    // means no clock is moved.
    static zuvtest::FakeClock *clock;
    static std::vector<int> waits;
    static std::function<void(size_t)> hook;

    // The order matters: the wait is counted and the clock moved before the hook runs, so the hook
    // sees the time at which the wait ends and a number that starts at 1. What it changes in the
    // queue is there for the poll that follows.
    static void wait(int milliseconds)
    {
        waits.push_back(milliseconds);
        if (clock)
            clock->advance(milliseconds);
        if (hook)
            hook(waits.size());
    }
};
zuvtest::FakeClock *RecordedWaits::clock = nullptr;
std::vector<int> RecordedWaits::waits;
std::function<void(size_t)> RecordedWaits::hook;

// jq's sorted compact form of a JSON text.
std::string sorted(const std::string &json)
{
    zuvtest::TempDir dir;
    zuvtest::writeFile(dir.file("in.json"), json);
    std::string out;
    // The -S option sorts the members, so two texts that differ only in member order or spacing
    // compare equal.
    EXPECT_EQ(0, runShell("jq -cS . " + dir.file("in.json"), &out)) << json;
    return out;
}

// Shared fixture: it swaps the application's wait for the recording one and gives the tests a
// probe, a way to add queue items and the path form that faults need.
class QueuedHandlers : public zuvtest::ZuvMetadataSim
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        // A fatal failure here leaves SetUp early; GoogleTest then skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        // The recorder's members are static and outlive a test, so waits left from the one before
        // would spoil the exact comparisons.
        RecordedWaits::waits.clear();
        RecordedWaits::hook = nullptr;
        RecordedWaits::clock = &m_clock;
        CDWOTOOLSApplication::setWaitFunction(RecordedWaits::wait);
    }

    void TearDown() override
    {
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        // Hooks capture locals of the test body by reference, and the clock belongs to this
        // fixture; both pointers would dangle if they stayed set after the test.
        RecordedWaits::hook = nullptr;
        RecordedWaits::clock = nullptr;
        ZuvMetadataSim::TearDown();
    }

    // The executor gets raw pointers to the fixture's metadata and adapter, so the probe must not
    // outlive the test. Each call gives a new one that shares no task or flags with an earlier
    // probe.
    std::unique_ptr<CQueuedUpdateProbe> probe(bool deployAndReboot = false, const QString &returnCode = QString())
    {
        return std::make_unique<CQueuedUpdateProbe>(m_meta.get(), m_adapter.get(), deployAndReboot, false,
                                                    returnCode);
    }

    // A queue item of the processor; its path.
    static std::string addItem(const std::string &json)
    {
        // The control's first output line is the new item's path. The request log is emptied after
        // the add, so later GET counts cover only what the executor asks for.
        std::string out;
        EXPECT_TRUE(s_sim.ctl({"redfish-task", "add", json}, &out)) << out;
        clearRequestLog();
        return out.substr(0, out.find('\n'));
    }

    // The item's path as the simulator's fault patterns name it.
    static std::string pattern(const std::string &path)
    {
        std::string lower = path;
        // The cast keeps a negative char out of tolower, where it would be undefined. The last
        // character, the path's closing slash, is then dropped.
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return lower.substr(0, lower.size() - 1);
    }

    zuvtest::FakeClock m_clock;
};

// ---- The wait for an item ----

struct WaitCase
{
    const char *name;
    const char *state;     // the state the item reaches
    const char *messageId; // of its result
    int atRead;            // the read that finds it so (1: the first poll)
    // Flags before and after the wait. The pairs show how they add up: a failure, earlier or new,
    // leaves the reboot flag off, while an earlier reboot flag survives a later success.
    bool failedBefore;
    bool rebootBefore;
    bool failedAfter;
    bool rebootAfter;
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of its raw bytes.
void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

// Only the parameter interface is added, because the fixture already brings the test base class
// and a second one would clash.
class ItemWait : public QueuedHandlers, public testing::WithParamInterface<WaitCase>
{
};

TEST_P(ItemWait, FinishedItemSetsTheFlagsByItsResult)
{
    const WaitCase &c = GetParam();
    const std::string item = addItem(R"({"Filename": "cp7.zip", "State": "InProgress", "UpdatableBy": ["Bmc"]})");
    const std::string change =
        std::string(R"({"State": ")") + c.state + R"(", "Result": {"MessageId": ")" + c.messageId + "\"}}";
    // The change is tied to a read count, not to time: with atRead 4 the first three polls still
    // see InProgress and the fourth sees the final state.
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "step", "1", change, std::to_string(c.atRead)}));
    const std::unique_ptr<CQueuedUpdateProbe> executor = probe();
    executor->setFlags(c.failedBefore, c.rebootBefore);
    zuvtest::OutputCapture capture(1);
    // The result is 0 for failed items too: it says that the item finished, and the flags say how.
    EXPECT_EQ(0, executor->waitForItem(QString::fromStdString(item), "given.zip"));
    // The name comes from the item's own Filename, not from the given.zip passed in.
    EXPECT_EQ("Component [cp7.zip] deployment completed\n", capture.finish());
    // The first poll comes without a wait, so n reads need n - 1 waits: atRead 4 gives three waits
    // of 30000 ms, 90 seconds in all.
    EXPECT_EQ(std::vector<int>(size_t(c.atRead - 1), 30000), RecordedWaits::waits);
    EXPECT_EQ(size_t(c.atRead), requests("GET", item));
    EXPECT_EQ(c.failedAfter, executor->updateFailed());
    EXPECT_EQ(c.rebootAfter, executor->rebootRequired());
}

// Complete, Exception and Expired all end the wait. A Complete item can still be a failure, as
// with UpdateFailed or an empty MessageId, and DeviceResetRequired asks for no reboot of the host.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemWait,
    testing::Values(WaitCase{"CompleteAtTheFirstPoll", "Complete", "Success", 1, false, false, false, false},
                    WaitCase{"ResetRequired", "Complete", "SystemResetRequired", 4, false, false, false, true},
                    WaitCase{"SuccessFeedback", "Complete", "SuccessFeedback", 3, false, false, false, false},
                    WaitCase{"UpdateFailed", "Exception", "UpdateFailed", 2, false, false, true, false},
                    WaitCase{"FailureClearsTheReset", "Complete", "UpdateFailed", 2, false, true, true, false},
                    WaitCase{"EmptyMessageIdIsAFailure", "Complete", "", 2, false, false, true, false},
                    WaitCase{"ExpiredWithDeviceReset", "Expired", "DeviceResetRequired", 2, false, false, false,
                             false},
                    WaitCase{"EarlierFailureKeepsBoth", "Complete", "SystemResetRequired", 2, true, false, true,
                             false},
                    WaitCase{"EarlierResetStays", "Complete", "Success", 2, false, true, false, true}),
    [](const testing::TestParamInfo<WaitCase> &info) { return std::string(info.param.name); });

TEST_F(QueuedHandlers, ItemNeverFinishedEndsAfterTheHour)
{
    const std::string item = addItem(R"({"Filename": "cp7.zip", "State": "InProgress"})");
    // How many progress lines were logged when each wait began.
    std::vector<size_t> progressAtWait;
    // The hook runs inside the wait, so it counts just the lines logged before that wait was asked
    // for.
    RecordedWaits::hook = [&](size_t) {
        size_t n = 0;
        for (const std::string &line : m_log.lines())
            n += line.find("Waited for the Qmx task queue") != std::string::npos;
        progressAtWait.push_back(n);
    };
    const std::unique_ptr<CQueuedUpdateProbe> executor = probe();
    zuvtest::OutputCapture capture(1);
    EXPECT_EQ(1, executor->waitForItem(QString::fromStdString(item), "given.zip"));
    const std::string console = capture.finish();
    // Polls at 0, 30 s, ..., 60 min; the wait after the last one passes the hour.
    EXPECT_EQ(std::vector<int>(121, 30000), RecordedWaits::waits);
    EXPECT_EQ(121u, requests("GET", item));
    ASSERT_EQ(121u, progressAtWait.size());
    // Index 18 is the 19th wait and index 19 the 20th. The ten-minute line therefore appears once
    // 19 waits, 570 seconds, are over, and before the 20th wait's hook runs.
    EXPECT_EQ(0u, progressAtWait[18]) << "nothing before the 19th wait has ended";
    EXPECT_EQ(1u, progressAtWait[19]);
    // The whole console text is compared, so six progress lines and the timeout line must be all
    // that is shown.
    std::string expected;
    for (int minutes = 10; minutes <= 60; minutes += 10)
        expected += "Waited for the Qmx task queue for " + std::to_string(minutes) + " minutes\n";
    expected += "Component cp7.zip not completed within one hour timeout period\n";
    EXPECT_EQ(expected, console);
    // A timeout is reported by the result 1 alone; it counts neither as a failed update nor as a
    // need to reboot.
    EXPECT_FALSE(executor->updateFailed());
    EXPECT_FALSE(executor->rebootRequired());
}

TEST_F(QueuedHandlers, ItemGoneOnceIsWaitedForAgain)
{
    const std::string item =
        addItem(R"({"Filename": "cp7.zip", "State": "Complete", "Result": {"MessageId": "Success"}})");
    // One poll of the executor is the adapter's three attempts.
    fault("GET", pattern(item), "404", std::to_string(CVSQAdapter::kAttempts));
    const std::unique_ptr<CQueuedUpdateProbe> executor = probe();
    zuvtest::OutputCapture capture(1);
    EXPECT_EQ(0, executor->waitForItem(QString::fromStdString(item), "given.zip"));
    capture.finish();
    // The first poll uses up the 404 answers and does not end the wait; after one wait the second
    // poll finds the item Complete.
    EXPECT_EQ(std::vector<int>{30000}, RecordedWaits::waits);
}

TEST_F(QueuedHandlers, ItemGoneAtTheHourGetsItsGrace)
{
    const std::string item = addItem(R"({"Filename": "cp7.zip", "State": "InProgress"})");
    // Wait 120 ends at 3600 seconds, so the poll at the hour finds the item gone. That earns one
    // more wait, and the poll after it, at 3630 seconds, reads the finished item. An item still
    // InProgress at the hour gets no such extra poll.
    RecordedWaits::hook = [&](size_t wait) {
        if (wait == 120)
            fault("GET", pattern(item), "404", std::to_string(CVSQAdapter::kAttempts));
        if (wait == 121) {
            // A fatal assertion in a lambda leaves only the lambda; the test goes on and then
            // fails at its later checks as well.
            ASSERT_TRUE(s_sim.ctl({"redfish-task", "set", "1",
                                   R"({"State": "Complete", "Result": {"MessageId": "SystemResetRequired"}})"}));
        }
    };
    const std::unique_ptr<CQueuedUpdateProbe> executor = probe();
    zuvtest::OutputCapture capture(1);
    EXPECT_EQ(0, executor->waitForItem(QString::fromStdString(item), "given.zip"));
    const std::string console = capture.finish();
    EXPECT_EQ(std::vector<int>(121, 30000), RecordedWaits::waits);
    EXPECT_NE(std::string::npos, console.find("Component [cp7.zip] deployment completed\n")) << console;
    EXPECT_TRUE(executor->rebootRequired());
}

TEST_F(QueuedHandlers, ItemGoneForGoodEndsWithTheNotFoundMessage)
{
    const std::string item = addItem(R"({"Filename": "cp7.zip", "State": "InProgress"})");
    // The count 0 keeps the fault on for good, so the last poll still gets a 404 and the message
    // for a vanished item replaces the timeout line's usual role.
    fault("GET", pattern(item), "404", "0");
    const std::unique_ptr<CQueuedUpdateProbe> executor = probe();
    // Cleared after the probe is built, so the search below sees only what the wait logs.
    m_log.clear();
    zuvtest::OutputCapture capture(1);
    EXPECT_EQ(1, executor->waitForItem(QString::fromStdString(item), "given.zip"));
    const std::string console = capture.finish();
    EXPECT_EQ(std::vector<int>(121, 30000), RecordedWaits::waits);
    const std::string message = "GET command for " + item +
                                " failed with return code 404, Task queue URI might have deleted. Please retry the "
                                "operation to update other pending task queue items.";
    EXPECT_NE(std::string::npos, console.find(message + "\n")) << console;
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), message));
}

TEST_F(QueuedHandlers, UnreadableLastPollNamesTheGivenFile)
{
    const std::string item = addItem(R"({"Filename": "cp7.zip", "State": "InProgress"})");
    // Only the poll at the hour fails. Earlier polls did read cp7.zip, yet the timeout line takes
    // its name from the last answer and falls back to the name passed in.
    RecordedWaits::hook = [&](size_t wait) {
        if (wait == 120)
            fault("GET", pattern(item), "503", "0");
    };
    const std::unique_ptr<CQueuedUpdateProbe> executor = probe();
    zuvtest::OutputCapture capture(1);
    EXPECT_EQ(1, executor->waitForItem(QString::fromStdString(item), "given.zip"));
    const std::string console = capture.finish();
    EXPECT_NE(std::string::npos, console.find("Component given.zip not completed within one hour timeout period\n"))
        << console;
}

// ---- The item the agent's own update interrupted ----

struct FinishCase
{
    const char *name;
    // Text handed to the executor as the update's return code. The table expects only 95 to give a
    // failure; 1, an empty text and one that is no number count as success.
    const char *returnCode;
    const char *state;
    const char *messageId;
    // The stored setting, which rebootAllowed must still give afterwards. NoCode has it false with
    // deployAndReboot true, so the two cannot be confused.
    bool rebootAllowedSetting;
    bool deployAndReboot;
};

void PrintTo(const FinishCase &c, std::ostream *os) { *os << c.name; }

class SelfUpdateFinish : public QueuedHandlers, public testing::WithParamInterface<FinishCase>
{
};

TEST_P(SelfUpdateFinish, ItemWrittenFromTheUpdatesResult)
{
    const FinishCase &c = GetParam();
    std::string log;
    // 3000 characters exceed the 2048 kept in ResultLog, and the running alphabet makes a cut at
    // the wrong place show up.
    for (int i = 0; i < 3000; ++i)
        log += char('A' + i % 26);
    QDir().mkpath("/var/vqz");
    zuvtest::writeFile(COMPONENT_UPDATE_LOG_PATH.toStdString(), "old run" + INSTALL_LOG_HEADER.toStdString() + log);
    m_meta->setBool("DWOZUV", "IsSelfUpdate", true);
    m_meta->setInteger("DWOZUV", "DWODRAVPID", 4321);
    m_meta->setBool("Settings", "RebootAllowed", c.rebootAllowedSetting);
    const std::unique_ptr<CQueuedUpdateProbe> executor = probe(c.deployAndReboot, c.returnCode);
    // A leftover member that the handler must drop: the comparison below covers the whole task, so
    // an Old that stayed would fail it.
    executor->task()->setString("Old", "x");
    HSharedPtr item(new CHIntent());
    item->setString("Filename", "zuv-2.8.0.zip");
    EXPECT_EQ(0, executor->finishSelfUpdateItem(item));

    const QString text = CInstall::readComponentUpdateLog();
    // The queue item carries just the end of the log, its last 2048 characters, while the file
    // checked at the end of this test holds the full text.
    const std::string resultLog = text.right(2048).toStdString();
    Json::Value expected(Json::objectValue);
    expected["State"] = c.state;
    expected["ResultLog"] = resultLog;
    expected["Result"]["MessageId"] = c.messageId;
    EXPECT_EQ(sorted(zuvtest::compactJson(expected)), sorted(executor->task()->toJSONString().toStdString()));
    // The self-update marks must be reset in both places, the stored document and the processor's
    // root page; 4321 becomes 0.
    EXPECT_EQ("false", jqDocument("CZUVData", ".IsSelfUpdate"));
    EXPECT_EQ("0", jqDocument("CZUVData", ".DWODRAVPID"));
    const Json::Value root = pageBody(kRoot);
    EXPECT_FALSE(root["IsSelfUpdate"].asBool());
    EXPECT_EQ(0, root["DWODRAVPID"].asInt());
    EXPECT_EQ(c.rebootAllowedSetting, executor->rebootAllowed());
    // The log's name is the item's Filename with the last extension replaced: zuv-2.8.0.zip gives
    // zuv-2.8.0.log.
    EXPECT_EQ(text.toStdString(), zuvtest::readFile("/opt/zuv/tmp/localhost/zuv-2.8.0.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateFinish,
    testing::Values(FinishCase{"Failed", "95", "Exception", "UpdateFailed", true, false},
                    FinishCase{"NoCode", "", "Complete", "Success", false, true},
                    FinishCase{"NotANumber", "abc", "Complete", "Success", true, false},
                    FinishCase{"One", "1", "Complete", "Success", false, false}),
    [](const testing::TestParamInfo<FinishCase> &info) { return std::string(info.param.name); });

TEST_F(QueuedHandlers, SelfUpdateLogThatCannotBeWrittenIsReported)
{
    const std::unique_ptr<CQueuedUpdateProbe> executor = probe(false, "0");
    HSharedPtr item(new CHIntent());
    // The name leads out of the log directory, so no log is written. That costs a warning only:
    // the handler still returns 0 and the item is still Complete.
    item->setString("Filename", "../zuv.zip");
    m_log.clear();
    EXPECT_EQ(0, executor->finishSelfUpdateItem(item));
    EXPECT_TRUE(hasLine(m_log.lines(), "WARN Writing compont log failed for component ../zuv.zip"));
    EXPECT_EQ(QString("Complete"), executor->task()->getString("State"));
}

// ---- An item an earlier run left in progress ----

TEST_F(QueuedHandlers, ItemWithTheMarkerIsAFailure)
{
    const std::unique_ptr<CQueuedUpdateProbe> executor = probe();
    executor->task()->setString("Old", "x");
    HSharedPtr item(new CHIntent());
    // The marker counts after leading spaces and in any letter case. The task is then built afresh
    // with the failure, without Old and without a ResultLog, and the result is 95.
    item->setString("resultlog", "  !zuv! rest of the log");
    EXPECT_EQ(95, executor->recoverInProgressItem(item));
    EXPECT_EQ(sorted(R"({"State": "Exception", "Result": {"MessageId": "UpdateFailed"}})"),
              sorted(executor->task()->toJSONString().toStdString()));
}

TEST_F(QueuedHandlers, ItemWithoutTheMarkerIsLeftAlone)
{
    // A marker further into the text does not count, nor does an empty or absent log. The result
    // is 1 and the task ends up empty, so Old is gone here too.
    for (const char *log : std::vector<const char *>{"log !ZUV!", "", nullptr}) {
        const std::unique_ptr<CQueuedUpdateProbe> executor = probe();
        executor->task()->setString("Old", "x");
        HSharedPtr item(new CHIntent());
        if (log)
            item->setString("resultlog", log);
        EXPECT_EQ(1, executor->recoverInProgressItem(item)) << (log ? log : "(none)");
        EXPECT_TRUE(executor->task()->getMemberNames().isEmpty());
    }
}

// ---- Finished items judged ----

struct JudgeCase
{
    const char *name;
    const char *result; // the item's "result" as JSON, or nullptr for none
    bool failed;
    bool resetRequired;
};

void PrintTo(const JudgeCase &c, std::ostream *os) { *os << c.name; }

// The judging functions are static and need only an item, so this suite runs without the simulator
// fixture.
class FinishedItem : public testing::TestWithParam<JudgeCase>
{
};

TEST_P(FinishedItem, JudgedByItsMessageId)
{
    const JudgeCase &c = GetParam();
    HSharedPtr item(new CHIntent());
    item->setString("Filename", "cp7.zip");
    if (c.result) {
        const HSharedPtr result = CHIntent::fromJSONString(c.result);
        // Stops the case if its JSON literal does not parse, which would otherwise be judged like
        // an item without a result.
        ASSERT_TRUE(result);
        item->setHIntent("result", result, true);
    }
    EXPECT_EQ(c.failed, CQMXQueuedUpdateExecutor::isItemFailed(item));
    EXPECT_EQ(c.resetRequired, CQMXQueuedUpdateExecutor::isResetRequired(item));
}

// A prefix and the letter case do not matter: fyx.1.systemresetrequired asks for a reset, but
// plain ResetRequired does not. A result whose MessageId is empty, absent or not text is a
// failure, whereas an item with no result at all is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinishedItem,
    testing::Values(JudgeCase{"Success", R"({"MessageId": "Success"})", false, false},
                    JudgeCase{"SuccessFeedback", R"({"MessageId": "Base.1.SuccessFeedback"})", false, false},
                    JudgeCase{"SystemReset", R"({"MessageId": "SystemResetRequired"})", false, true},
                    JudgeCase{"SystemResetInLowerCase", R"({"MessageId": "fyx.1.systemresetrequired"})", false, true},
                    JudgeCase{"DeviceReset", R"({"MessageId": "DeviceResetRequired"})", false, false},
                    JudgeCase{"AlreadyUpToDate", R"({"MessageId": "AlreadyUpToDate"})", false, false},
                    JudgeCase{"ResetRequired", R"({"MessageId": "ResetRequired"})", false, false},
                    JudgeCase{"TpmOverride", R"({"MessageId": "FWFlashTPMOverrideEnabled"})", false, false},
                    JudgeCase{"UpdateFailed", R"({"MessageId": "UpdateFailed"})", true, false},
                    JudgeCase{"EmptyMessageId", R"({"MessageId": ""})", true, false},
                    JudgeCase{"NoMessageId", R"({"Other": "x"})", true, false},
                    JudgeCase{"MessageIdNotText", R"({"MessageId": 5})", true, false},
                    JudgeCase{"NoResult", nullptr, false, false}),
    [](const testing::TestParamInfo<JudgeCase> &info) { return std::string(info.param.name); });

// A null item must be accepted by both functions and answered with false, without being
// dereferenced.
TEST(FinishedItemRecord, NullItemIsNeither)
{
    EXPECT_FALSE(CQMXQueuedUpdateExecutor::isItemFailed(HSharedPtr()));
    EXPECT_FALSE(CQMXQueuedUpdateExecutor::isResetRequired(HSharedPtr()));
}

} // namespace
