// labels: sim
// The queued-update executor built directly, over the real metadata interface
// and the simulated store: the construction flags, the gate as one table, the
// agent's updaters, the self-update flag, the requested reboot judged against
// the fake hypervisor's boot time at a fixed wall clock, an item's state for a
// result code, and the result log cut to its last 2048 bytes.
#include "qmxqueuedupdateexecutor.h"

#include "global.h"

#include "support/capture.h"
#include "support/dravservice.h"
#include "support/fakeclock.h"
#include "support/fakeesxihost.h"
#include "support/qtprinters.h"
#include "support/queuedupdateprobe.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <QDateTime>

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

// Checks the queued-update executor from three sides: its return codes, its console and log
// output, and the requests and messages it leaves in the simulated store. Tests on the fixture
// store their settings first and then call a probe built over the same metadata interface. The
// gate is tried alone through isCommandAllowed and again through execute, where a refusal must
// come before any request for the task queue. The reboot check combines a stored time with a fixed
// clock and a fake uptime. The static helpers take plain values, and most of their tests need no
// fixture.
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::DravService;
using zuvtest::hasLine;
using zuvtest::runShell;

using CQueuedProbe = zuvtest::CQueuedUpdateProbe;

// m_meta and m_adapter belong to the base fixture and go to each probe as raw pointers, so a probe
// must not be used after the base is torn down.
class QueuedExecutor : public zuvtest::ZuvMetadataSim
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        // A fatal failure here makes gtest skip the test body, so no executor runs without its log
        // and temporary directories.
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
    }

    // Each call builds a fresh executor, so flags and return codes never carry over between calls.
    // The second flag is the one that offlineEnvironment() reports.
    std::unique_ptr<CQueuedProbe> probe(bool deployAndReboot = false, bool veltrax = false)
    {
        return std::make_unique<CQueuedProbe>(m_meta.get(), m_adapter.get(), deployAndReboot, veltrax);
    }
};

TEST_F(QueuedExecutor, ConstructionKeepsTheFlagsAndStartsClean)
{
    CQueuedProbe plain(m_meta.get(), m_adapter.get(), false, false, "95");
    EXPECT_FALSE(plain.rebootAllowed());
    EXPECT_FALSE(plain.offlineEnvironment());
    EXPECT_FALSE(plain.rebootRequired());
    EXPECT_FALSE(plain.updateFailed());
    // A new executor already has queue status 1, before any pass has run.
    EXPECT_EQ(1, plain.queueStatus());
    EXPECT_EQ(QString("95"), plain.returnCode());
    // The task record exists from construction but has no members, so whatever a later test finds
    // in it was put there by the executor's work.
    ASSERT_TRUE(plain.task());
    EXPECT_EQ(QString("CHIntent"), plain.task()->getClassName());
    EXPECT_TRUE(plain.task()->getMemberNames().isEmpty());
    CQueuedProbe rebooting(m_meta.get(), m_adapter.get(), true, true);
    EXPECT_TRUE(rebooting.rebootAllowed());
    EXPECT_TRUE(rebooting.offlineEnvironment());
}

// ---- The gate ----

struct GateCase
{
    const char *name;
    const char *operationMode;
    // Handed to the executor as its offline-environment flag; the gate compares it with
    // operationMode.
    bool veltrax;
    bool dravRunning;
    const char *requestor;
    const char *requestStatus;
    const char *console; // nullptr: admitted
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of the struct's
// raw bytes.
void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class QueuedGate : public QueuedExecutor, public testing::WithParamInterface<GateCase>
{
};

TEST_P(QueuedGate, AdmitsOrRefusesWithItsMessage)
{
    const GateCase &c = GetParam();
    m_meta->setString("Settings", "OperationMode", c.operationMode);
    m_meta->setString("DWOZUV", "OperationRequestor", c.requestor);
    m_meta->setString("Settings", "RequestStatus", c.requestStatus);
    // Held until the end of the test, so the service is still there when the gate looks for it;
    // null when the case wants none.
    std::unique_ptr<DravService> drav(c.dravRunning ? new DravService() : nullptr);
    // Confirms the premise before the gate is asked: a service that went undetected would make the
    // case's outcome meaningless.
    ASSERT_EQ(c.dravRunning, CGlobal::isUpdateManagerServiceRunning());
    const std::unique_ptr<CQueuedProbe> executor = probe(false, c.veltrax);
    // Cleared after the executor is built, so a line from set-up or construction cannot pass for
    // the gate's message.
    m_log.clear();
    // The capture ends before the first EXPECT, because gtest reports failures on standard output
    // too and would otherwise write into it.
    zuvtest::OutputCapture capture(1);
    const bool admitted = executor->isCommandAllowed();
    const std::string console = capture.finish();
    EXPECT_EQ(c.console == nullptr, admitted);
    // The comparison is exact: a refusal prints its message and one newline, and an admitted
    // command prints nothing.
    EXPECT_EQ(c.console ? std::string(c.console) + "\n" : std::string(), console);
    if (c.console) {
        EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), c.console));
    }
}

const char *const kOfflineButOnline =
    "Deploy Command, Mode is recognised as Offline, but the Environment is Online. Command will not proceed";
const char *const kOnlineButOffline =
    "Deploy Command, Mode is recognised as Online but Environment is Offline. Command will not proceed";
const char *const kDravRunning = "An instance of DRAV is already running. Deployment not allowed";

// The mode counts as offline only in the exact spelling "Offline": "offline" passes online and is
// refused offline with the message for online mode. Requestor and state ignore letter case. "OS
// Administrator" passes with Pending and Activated, while other requestors need a staged,
// installing or scheduled state, or InstalledPendingReboot. The state is matched whole:
// StageFailed is refused although it starts like Staged, and InstalledPendingReboot is admitted
// although it contains Pending.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueuedGate,
    testing::Values(
        GateCase{"OfflineModeOnline", "Offline", false, false, "OS Administrator", "Pending", kOfflineButOnline},
        GateCase{"OfflineInLowerCaseOnline", "offline", false, false, "OS Administrator", "Pending", nullptr},
        GateCase{"OnlineModeOffline", "Online", true, false, "OS Administrator", "Pending", kOnlineButOffline},
        GateCase{"OfflineInLowerCaseOffline", "offline", true, false, "OS Administrator", "Pending",
                 kOnlineButOffline},
        GateCase{"OfflineModeOffline", "Offline", true, false, "OS Administrator", "Pending", nullptr},
        GateCase{"DravRunning", "Online", false, true, "OS Administrator", "Staged", kDravRunning},
        GateCase{"AdministratorInLowerCasePending", "Online", false, false, "os administrator", "Pending", nullptr},
        GateCase{"AdministratorActivated", "Online", false, false, "OS Administrator", "Activated", nullptr},
        GateCase{"TarvelPending", "Online", false, false, "Fyx Tarvel", "Pending",
                 "Operation Requestor is Fyx Tarvel and Request state is Pending, not starting deployment until "
                 "staged or installing or scheduled state is reached"},
        GateCase{"TarvelStaged", "Online", false, false, "Fyx Tarvel", "staged", nullptr},
        GateCase{"TarvelInstalling", "Online", false, false, "Fyx Tarvel", "Installing", nullptr},
        GateCase{"TarvelPendingReboot", "Online", false, false, "Fyx Tarvel", "InstalledPendingReboot", nullptr},
        GateCase{"TarvelScheduled", "Online", false, false, "Fyx Tarvel", "SCHEDULED", nullptr},
        GateCase{"TarvelActivated", "Online", false, false, "Fyx Tarvel", "Activated",
                 "Operation Requestor is Fyx Tarvel and Request state is Activated, not starting deployment until "
                 "staged or installing or scheduled state is reached"},
        GateCase{"OtherStageFailed", "Online", false, false, "Someone", "StageFailed",
                 "Operation Requestor is Someone and Request state is StageFailed, not starting deployment until "
                 "staged or installing or scheduled state is reached"},
        GateCase{"OtherInstalling", "Online", false, false, "Someone", "Installing", nullptr}),
    [](const testing::TestParamInfo<GateCase> &info) { return std::string(info.param.name); });

// The gate's refusal ends the pass before the lock and the queue: 14, or 49
// with its message among the additional ones while the update manager runs.
TEST_F(QueuedExecutor, RefusedGateEndsTheRunWithoutTheQueue)
{
    // The default probe has an online environment, so this mode is a mismatch and the gate
    // refuses.
    m_meta->setString("Settings", "OperationMode", "Offline");
    // Drops the traffic caused by storing the mode, so the counts below belong to execute() alone.
    clearRequestLog();
    zuvtest::OutputCapture capture(1);
    const int result = probe()->execute();
    capture.finish();
    EXPECT_EQ(14, result);
    EXPECT_EQ(0u, requests("*", "/redfish/v1/UpdateService/UpdateTaskQueue"));
    // This refusal is not recorded in the settings, unlike the one for a running update manager.
    EXPECT_EQ(0u, requests("PATCH", kSettings));
}

TEST_F(QueuedExecutor, RefusedWhileTheUpdateManagerRunsAdds49)
{
    // Mode and environment agree here, which leaves the running service as the reason for the
    // refusal.
    m_meta->setString("Settings", "OperationMode", "Online");
    DravService drav;
    clearRequestLog();
    zuvtest::OutputCapture capture(1);
    const int result = probe()->execute();
    capture.finish();
    EXPECT_EQ(49, result);
    EXPECT_EQ(0u, requests("*", "/redfish/v1/UpdateService/UpdateTaskQueue"));
    const Json::Value messages = pageBody(kSettings)["AdditionalMessageIDs"];
    ASSERT_TRUE(messages.isArray()) << messages;
    // The message list holds ten entries: the new message is at index 0, and the next entry is
    // still blank.
    ASSERT_EQ(10u, messages.size()) << messages;
    EXPECT_EQ("zuv.2.7.2.DravRunningInstanceFound", messages[0]["MessageID"].asString()) << messages;
    EXPECT_EQ("", messages[1]["MessageID"].asString()) << messages;
}

TEST_F(QueuedExecutor, RefusedWhileTheUpdateManagerRunsAndTheMessageIsNotStored)
{
    m_meta->setString("Settings", "OperationMode", "Online");
    DravService drav;
    // The settings page read back after the message is pushed on.
    fault("GET", kSettingsKey, "500", "0");
    zuvtest::OutputCapture capture(1);
    const int result = probe()->execute();
    capture.finish();
    // When the message cannot be stored, the failure code 1 takes the place of 49; the queue still
    // stays untouched.
    EXPECT_EQ(1, result);
    EXPECT_EQ(0u, requests("*", "/redfish/v1/UpdateService/UpdateTaskQueue"));
}

// ---- Shared helpers ----

TEST_F(QueuedExecutor, UpdatableByTheAgentInAnyLetterCase)
{
    // A null item and an item without the member both count as not the agent's, so a caller need
    // not test for either first.
    EXPECT_FALSE(CQMXQueuedUpdateExecutor::isUpdatableByAgent(HSharedPtr()));
    HSharedPtr record(new CHIntent());
    EXPECT_FALSE(CQMXQueuedUpdateExecutor::isUpdatableByAgent(record));
    // One matching name in the list is enough, whatever stands beside it, and both "runtimeagent"
    // and "drav/zuv" match in lower case. An empty list matches nothing.
    const std::vector<std::pair<QStringList, bool>> cases = {
        {{"Uefi", "runtimeagent"}, true}, {{"drav/zuv"}, true}, {{"Bmc", "Uefi"}, false}, {{}, false}};
    for (const auto &c : cases) {
        HSharedPtr item(new CHIntent());
        item->setStringList("updatableby", c.first);
        EXPECT_EQ(c.second, CQMXQueuedUpdateExecutor::isUpdatableByAgent(item)) << c.first.join(",").toStdString();
    }
    HSharedPtr text(new CHIntent());
    text->setString("updatableby", "RuntimeAgent");
    EXPECT_FALSE(CQMXQueuedUpdateExecutor::isUpdatableByAgent(text)) << "only a list names the updaters";
}

// The flag changes twice after the executor is built and each answer follows it, so the value is
// read at the call and not kept from construction.
TEST_F(QueuedExecutor, SelfUpdateFlagIsTheRootDocuments)
{
    const std::unique_ptr<CQueuedProbe> executor = probe();
    m_meta->setBool("DWOZUV", "IsSelfUpdate", true);
    EXPECT_TRUE(executor->isSelfUpdateSet());
    m_meta->setBool("DWOZUV", "IsSelfUpdate", false);
    EXPECT_FALSE(executor->isSelfUpdateSet());
}

// The neighbours 94 and 96, and -1 too, give "Complete": a nonzero code alone does not make an
// item an exception.
TEST(QueuedItemState, ExceptionOnlyFor95)
{
    EXPECT_EQ(QString("Exception"), CQMXQueuedUpdateExecutor::itemStateForResult(95));
    for (int code : {0, 1, 33, 94, 96, -1})
        EXPECT_EQ(QString("Complete"), CQMXQueuedUpdateExecutor::itemStateForResult(code)) << code;
}

// ---- The requested reboot ----

struct RebootCase
{
    const char *name;
    const char *lastBootUptime; // "BOOT-7" etc.: that many seconds before or after the boot time
    // Microseconds, so 3600000000 is one hour; "error" makes the query fail.
    const char *uptime;         // the fake's uptime answer
    bool performed;
};

void PrintTo(const RebootCase &c, std::ostream *os) { *os << c.name; }

class RequestedReboot : public QueuedExecutor, public testing::WithParamInterface<RebootCase>
{
};

// The boot time is the wall clock less the uptime: 09:30:00 less 3600 s gives 08:30:00. With
// BOOT-7 the recorded time is 08:29:53, and the boot is 7 s later, past the tolerance of 5, so the
// reboot counts as performed. BOOT-3 leaves only 3 s and does not.
TEST_P(RequestedReboot, PerformedWhenTheBootIsMoreThanFiveSecondsLater)
{
    const RebootCase &c = GetParam();
    const QDateTime wall(QDate(2026, 3, 14), QTime(9, 30, 0));
    zuvtest::FakeClock clock(wall);
    zuvtest::FakeEsxiHost host;
    host.setScenario("uptime-us", c.uptime);
    const QDateTime boot = wall.addSecs(-3600);
    QString recorded = QString::fromLatin1(c.lastBootUptime);
    // What follows "BOOT" is a signed number of seconds: "BOOT+3" gives 3 and "BOOT-7" gives -7.
    // Other texts are stored as they stand.
    if (recorded.startsWith("BOOT"))
        recorded = boot.addSecs(recorded.mid(4).toInt()).toString("yyyyMMddhhmmss");
    m_meta->setString("DWOZUV", "LastBootUptime", recorded);
    m_log.clear();
    EXPECT_EQ(c.performed, probe()->isRequestedRebootPerformed());
    const std::vector<std::string> lines = m_log.lines();
    // Only an empty value or "NONE" counts as not set. An unreadable time or a failed uptime query
    // also gives false, but without this line.
    EXPECT_EQ(recorded.isEmpty() || recorded == "NONE",
              hasLine(lines, "INFO Last reboot time is not set, reboot is not yet performed"));
    EXPECT_EQ(c.performed, hasLine(lines, "INFO Requested reboot is already performed"));
    if (c.performed) {
        EXPECT_TRUE(hasLine(lines, "INFO Recorded last boot time : " + recorded.toStdString()));
        EXPECT_TRUE(hasLine(lines, "INFO Actual last boot time   : " + boot.toString("yyyyMMddhhmmss").toStdString()));
    }
}

// SevenSecondsAfter shows that direction matters, since a boot earlier than the recorded time is
// never a performed reboot, however large the gap. UptimeUnreadable records a time in 2000, which
// any readable boot time here would exceed, so its false comes from the failed query.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestedReboot,
    testing::Values(RebootCase{"Empty", "", "3600000000", false},
                    RebootCase{"NoneInCapitals", "NONE", "3600000000", false},
                    RebootCase{"SevenSecondsBefore", "BOOT-7", "3600000000", true},
                    RebootCase{"ThreeSecondsBefore", "BOOT-3", "3600000000", false},
                    RebootCase{"ThreeSecondsAfter", "BOOT+3", "3600000000", false},
                    RebootCase{"SevenSecondsAfter", "BOOT+7", "3600000000", false},
                    RebootCase{"NotATime", "yesterday", "3600000000", false},
                    RebootCase{"UptimeUnreadable", "20000101000000", "error", false}),
    [](const testing::TestParamInfo<RebootCase> &info) { return std::string(info.param.name); });

// ---- The result log ----

TEST(QueuedResultLog, AsciiLogKeepsItsLast2048Bytes)
{
    std::string log;
    // The letters repeat every 26 characters, so a cut that is off by a few bytes gives a
    // different text.
    for (int i = 0; i < 5000; ++i)
        log += char('a' + i % 26);
    const QString cut = CQMXQueuedUpdateExecutor::truncateResultLog(QString::fromStdString(log));
    // 5000 less 2048 leaves the text from offset 2952 to the end.
    EXPECT_EQ(QString::fromStdString(log.substr(5000 - 2048)), cut);
    EXPECT_EQ(QString("short log"), CQMXQueuedUpdateExecutor::truncateResultLog("short log"));
    // The log ends at its first NUL character; what follows it is dropped.
    EXPECT_EQ(QString("before"), CQMXQueuedUpdateExecutor::truncateResultLog(QString("before") + QChar(0) + "after"));
}

TEST(QueuedResultLog, WideCharactersAreNeverSplitNorReplaced)
{
    // Three-byte arrows alternate with two-byte letters, 3750 bytes in all. Counted from the end,
    // 409 pairs take 2045 bytes and one more letter makes 2047. The last byte allowed would fall
    // inside an arrow, so that arrow has to go.
    QString log;
    for (int i = 0; i < 1500; ++i)
        log += (i % 2 ? QString::fromUtf8("é") : QString::fromUtf8("→"));
    const QString cut = CQMXQueuedUpdateExecutor::truncateResultLog(log);
    const QByteArray bytes = cut.toUtf8();
    EXPECT_LE(bytes.size(), 2048);
    EXPECT_GE(bytes.size(), 2046) << "at most the part of one character is dropped";
    // A split character decoded carelessly would show up as U+FFFD or as a question mark.
    EXPECT_FALSE(cut.contains(QChar(0xFFFD)));
    EXPECT_FALSE(cut.contains(QLatin1Char('?')));
    EXPECT_TRUE(log.endsWith(cut));
    // The text is valid UTF-8 as an outside reader sees it.
    zuvtest::TempDir dir;
    // iconv exits with an error on a malformed sequence, so status 0 confirms the bytes without
    // relying on Qt's own decoder.
    zuvtest::writeFile(dir.file("log"), bytes.toStdString());
    EXPECT_EQ(0, runShell("iconv -f UTF-8 -t UTF-8 " + dir.file("log") + " > /dev/null"));
}

} // namespace
