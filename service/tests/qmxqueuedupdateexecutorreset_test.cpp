// labels: sim
// The queued-update executor's server reset with the real reboot executor,
// over the simulated store and the fake hypervisor at a fixed wall clock: who
// asked for the update, whether the queue's item or the run allows the reset,
// the management product's request state before and after the 30 s wait
// (Tarvel moving it through its page meanwhile), and an unreadable uptime;
// the reboot as the fake esxcli recorded it, the boot time kept, the
// MessageID, the request state kept with code 112 and the result.
#include "qmxqueuedupdateexecutor.h"

#include "dwotoolsapplication.h"
#include "global.h"
#include "rebootcommandexecutor.h"

#include "support/capture.h"
#include "support/fakeclock.h"
#include "support/fakeesxihost.h"
#include "support/qtprinters.h"
#include "support/queuedupdateprobe.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <QDateTime>
#include <QFileInfo>

#include <functional>
#include <memory>

// Seeds the simulated metadata with a requestor, a request status and a fake uptime, then calls
// resetServer on a probe executor that holds a real reboot executor. The result code, the fake
// host's pending reboot, the recorded waits, the console and the stored pages are then compared
// with the case's row. The wait function is replaced by a recorder, so the 30 s wait takes no time
// and is also the moment at which a case can change Tarvel's page. The recorder's list and hook
// are globals of the file, so the fixture resets them before each case and detaches them
// afterwards.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::CQueuedUpdateProbe;
using zuvtest::compactJson;
using zuvtest::jqDocument;
using zuvtest::parseJson;

std::vector<int> g_waits;
// Called from inside the replaced wait, between the executor's two looks at the request state. It
// stays empty in cases where nothing moves; the hook a case puts here refers to locals of the test
// body, so it must not outlive that case.
std::function<void()> g_duringWait;
void recordResetWait(int milliseconds)
{
    g_waits.push_back(milliseconds);
    if (g_duringWait)
        g_duringWait();
}

// The expected boot time is counted back from here: 09:30:00 less 7200 s is 07:30:00, stored as
// 20260314073000.
const QDateTime kWall(QDate(2026, 3, 14), QTime(9, 30, 0));
// In microseconds, as the scenario key says: 7200000000 / 1000000 = 7200 s, the same two hours the
// test takes off kWall. Change both together.
const char *const kUptime = "7200000000";

// Tarvel's baseline page holding a request in the given install state.
std::string tarvelPage(const std::string &state)
{
    Json::Value page = parseJson(R"({
        "@odata.type": "#DwoServerSettings.v1_0_0.DwoServerSettings", "Name": "Baseline", "Type": "Baseline",
        "ApplianceUri": "https://tarvel.example", "BaselineUri": "None",
        "BaselineUriTimestamp": "2026-12-26T10:00:00Z", "Modified": "2026-12-26T10:00:00Z",
        "ForceInstall": false, "InstallType": "FirmwareOnly", "EnableQmxQueuedUpdates": true,
        "InstallState": {"State": "", "MessageID": "", "AdditionalMessageIDs": [],
                         "InstalledStateTimestamp": "", "UpdateSubOperationAllowed": "Ignore",
                         "InstallOrStageOccurredViaMode": ""}})");
    // Set on the parsed page instead of pasted into the text, so the JSON writer does the quoting.
    page["InstallState"]["State"] = state;
    return compactJson(page);
}

struct ResetCase
{
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char *name;
    // The queue item's permission, handed to resetServer; rebootAllowed is the run's, handed to
    // the constructor. One of them is enough: true/false and false/true both reboot in the table,
    // false/false ends with 1.
    bool overrideReboot;
    bool rebootAllowed;
    const char *requestor;
    const char *requestStatus;
    const char *tarvelMovesTo; // the state Tarvel writes while the agent waits, or nullptr
    // Goes to the fake as it stands, except that "refuses" is replaced by kUptime and a failing
    // reboot status. With "error" the test expects an empty boot time.
    const char *uptime;        // the fake's answer; "refuses": it reboots nothing
    int result;
    bool rebooted;
    bool waited;
    const char *messageId;     // Settings "MessageID" afterwards
    const char *statusAfter;   // Settings "RequestStatus" afterwards
    // In the table 86 goes together with the message QmxQueuedUpdateRebootRequired, and 1 with
    // each of the other messages.
    int queueStatus;
    const char *console; // a line the run shows
};

// googletest finds this by the argument's type; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const ResetCase &c, std::ostream *os) { *os << c.name; }

class ServerReset : public zuvtest::ZuvMetadataSim, public testing::WithParamInterface<ResetCase>
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        g_waits.clear();
        g_duringWait = nullptr;
        // The reboot keeps its console output there.
        ASSERT_EQ(0, zuvtest::runShell("mkdir -p /opt/zuv/tmp/stagingdirectory"));
        m_meta->setString("DWOZUV", "StagingDirectory", "/opt/zuv/tmp/stagingdirectory");
        // Has to be in place before an executor runs, so that its wait lands in the recorder,
        // which returns at once.
        CDWOTOOLSApplication::setWaitFunction(recordResetWait);
    }

    void TearDown() override
    {
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        g_duringWait = nullptr;
        ZuvMetadataSim::TearDown();
    }

    // An accepted reboot leaves its delay and message with the fake.
    static bool rebootPending(const zuvtest::FakeEsxiHost &host)
    {
        // The file is looked for apart from the result code, so a reboot that was only reported
        // and one the host accepted can be told apart: HostRefusesTheReboot returns 55 and leaves
        // no file.
        return QFileInfo::exists(QString::fromStdString(host.scenario().file("reboot-pending")));
    }
};

TEST_P(ServerReset, RebootsOnlyWhenAskedAndAllowed)
{
    const ResetCase &c = GetParam();
    zuvtest::FakeClock clock(kWall);
    zuvtest::FakeEsxiHost host;
    // A host that refuses still needs a readable uptime, or the case would end as UptimeUnreadable
    // does, before a reboot is tried.
    const bool refuses = std::string(c.uptime) == "refuses";
    host.setScenario("uptime-us", refuses ? kUptime : c.uptime);
    if (refuses)
        host.setScenario("reboot-status", "1");
    m_meta->setString("DWOZUV", "OperationRequestor", c.requestor);
    m_meta->setString("Settings", "RequestStatus", c.requestStatus);
    // A known start value: a row that expects "None" shows that the reset left MessageID as it
    // was.
    m_meta->setString("Settings", "MessageID", "None");
    // Case is ignored because the table spells the requestor both "Fyx Tarvel" and "fyx tarvel".
    // The page starts with the same state as Settings.
    if (QString(c.requestor).contains("tarvel", Qt::CaseInsensitive))
        tarvelPut("baseline", tarvelPage(c.requestStatus));
    if (c.tarvelMovesTo) {
        // The patch reaches the page only, not Settings, so the InstalledPendingReboot expected in
        // Settings afterwards must have been carried over from the page by the executor.
        g_duringWait = [&] {
            s_sim.ctlOut({"redfish-tarvel", "patch", "baseline",
                          std::string(R"({"InstallState": {"State": ")") + c.tarvelMovesTo + "\"}}"});
        };
    }
    QSharedPointer<CCommandExecutor> reboot(new CRebootCommandExecutor(false, false, m_meta.get(), false, true));
    CQueuedUpdateProbe executor(m_meta.get(), m_adapter.get(), c.rebootAllowed, false, QString(), reboot);
    zuvtest::OutputCapture capture(1);
    EXPECT_EQ(c.result, executor.resetServer(c.overrideReboot));
    const std::string console = capture.finish();
    EXPECT_EQ(c.rebooted, rebootPending(host)) << console;
    // The whole list is compared, so a second wait or one of another length fails as well.
    EXPECT_EQ(c.waited ? std::vector<int>{30000} : std::vector<int>{}, g_waits);
    const std::string boot = std::string(c.uptime) == "error"
                                 ? std::string()
                                 : kWall.addSecs(-7200).toString("yyyyMMddhhmmss").toStdString();
    // The boot time must stand both in the CZUVData document and on the root page; the jq answer
    // keeps its JSON quotes, hence the added ones.
    EXPECT_EQ("\"" + boot + "\"", jqDocument("CZUVData", ".LastBootUptime"));
    EXPECT_EQ(boot, pageBody(kRoot)["LastBootUptime"].asString());
    const Json::Value settings = pageBody(kSettings);
    EXPECT_EQ(c.messageId, settings["MessageID"].asString());
    EXPECT_EQ(c.statusAfter, settings["RequestStatus"].asString());
    EXPECT_EQ(c.queueStatus, executor.queueStatus());
    // The newline pins the end of the line: other text may come before the expected words, but
    // none after them.
    EXPECT_NE(std::string::npos, console.find(std::string(c.console) + "\n")) << console;
}

// Result 33 goes with an accepted reboot, 55 with a host that refuses and 1 with a reset that was
// not carried out. The state Installing leads to a wait only when Tarvel is the requestor; under
// "OS Administrator" the same state reboots at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerReset,
    testing::Values(
        ResetCase{"AdministratorAndAllowed", false, true, "OS Administrator", "Installing", nullptr, kUptime, 33, true,
                  false, "QmxQueuedUpdateRebootRequired", "Installing", 86,
                  "Processing reset server request"},
        ResetCase{"OtherRequestorAndTheQueuesItem", true, false, "Someone", "Pending", nullptr, kUptime, 33, true,
                  false, "QmxQueuedUpdateRebootRequired", "Pending", 86,
                  "System is going to be rebooted in 10 seconds"},
        ResetCase{"NeitherAskedNorAllowed", false, false, "OS Administrator", "Installing", nullptr, kUptime, 1,
                  false, false, "QmxQueuedUpdateRebootRequired", "Installing", 86,
                  "Set the zuv service mode to autodeployreboot using command zuv -set mode=autodeployreboot or issue "
                  "zuv -deployreboot ondemand command"},
        ResetCase{"TarvelNotAllowedEither", false, false, "Fyx Tarvel", "InstalledPendingReboot", nullptr, kUptime, 1,
                  false, false, "QmxQueuedUpdateRebootRequired", "InstalledPendingReboot", 86,
                  "Reset server request is not processed by ZUV"},
        ResetCase{"TarvelPendingReboot", true, false, "fyx tarvel", "InstalledPendingReboot", nullptr, kUptime, 33,
                  true, false, "None", "InstalledPendingReboot", 1,
                  "Operation requestor is fyx tarvel and state is InstalledPendingReboot continue processing reset "
                  "server request"},
        ResetCase{"TarvelStillInstalling", true, false, "fyx tarvel", "Installing", nullptr, kUptime, 1, false, true,
                  "RebootCouldNotBeHonored", "Installing", 1,
                  "Operation requestor is fyx tarvel and state is Installing, could not honor the reset server "
                  "request"},
        ResetCase{"TarvelMovesItMeanwhile", false, true, "Fyx Tarvel", "Installing", "InstalledPendingReboot",
                  kUptime, 33, true, true, "", "InstalledPendingReboot", 1,
                  "Current state is Installing, ZUV will Wait for 30 seconds for the state to be moved to "
                  "InstalledPendingReboot by Tarvel."},
        ResetCase{"HostRefusesTheReboot", false, true, "OS Administrator", "Installing", nullptr, "refuses", 55,
                  false, false, "QmxQueuedUpdateRebootRequired", "Installing", 86, "Reboot Failed"},
        ResetCase{"UptimeUnreadable", true, true, "OS Administrator", "Installing", nullptr, "error", 1, false, false,
                  "None", "Installing", 1,
                  "Reset server request is not processed by ZUV as server uptime is empty or cannot be read"}),
    [](const testing::TestParamInfo<ResetCase> &info) { return std::string(info.param.name); });

} // namespace
