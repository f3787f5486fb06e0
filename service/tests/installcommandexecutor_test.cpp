// labels: sim
// The deploy executor over the real metadata interface, the simulated store
// and the stand-in update manager, with stand-ins for its stage, activate,
// register and verify collaborators: the gate, the frame of the deployment,
// the preparation before the install run, the post-deploy handling by the
// update manager's result in both layouts, and runs that did not end.
#include "commandexecutorfactory.h"
#include "constants.h"
#include "dwodravadapter.h"
#include "dwotoolsapplication.h"
#include "global.h"
#include "installcommandexecutor.h"
#include "securityutility.h"
#include "securityutilitylinux.h"

#include "support/baseline.h"
#include "support/capture.h"
#include "support/dravservice.h"
#include "support/fakedrav.h"
#include "support/fakeesxihost.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simjson.h"
#include "support/stagesim.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Drives CInstallCommandExecutor from the gate to the recorded result. Each test arranges the
// store's pages, the agent's documents and a fake update manager's scenario, calls deploy(), and
// then reads back the exit code, the console, the states sent to the store and the runs the fake
// saw. The Deploy fixture holds the collaborators and resets the file-wide hooks for the run
// limit. Most groups are tables whose rows change one condition at a time. Tests that clear the
// request log do so after arranging, so that it holds the deploy's own writes.
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::DravService;
namespace fs = std::filesystem;
using zuvtest::FakeDrav;
using zuvtest::readFile;
using zuvtest::runShell;
using zuvtest::writeFile;

// A collaborator that answers with a fixed result, doing what it is told first.
class StandIn : public CCommandExecutor
{
public:
    explicit StandIn(int result) : CCommandExecutor(false, true, nullptr), m_result(result) {}
    int execute() override
    {
        // Counted before the action runs, so a test can tell that the collaborator was reached
        // whatever the action does.
        ++runs;
        if (action)
            action();
        return m_result;
    }
    bool isCommandAllowed() override { return true; }
    void setResult(int result) { m_result = result; }
    int runs = 0;
    std::function<void()> action;

private:
    int m_result;
};

// Answers every check with 0 unless a test sets a result, and keeps the paths it was asked about,
// so that tests can see which file was checked and how often.
class StandInSecurity : public CSecurityUtility
{
public:
    int verifyComponents(const QString &) override { return 0; }
    int verifyRpmChecksig(const QString &file) override
    {
        checked << file;
        return checksigResult;
    }
    // The staged update manager's checks answer dravResults in turn (the
    // last for every later one).
    int verifyDRAVFiles(const QString &directory) override
    {
        dravChecked << directory;
        // The index stops at the last entry. With {0, 1} the first check answers 0, the second 1
        // and a third again 1; with an empty list every check answers 0.
        const size_t index = static_cast<size_t>(dravChecked.size() - 1);
        return dravResults.empty() ? 0 : dravResults.at(std::min(index, dravResults.size() - 1));
    }
    int importKnownKeys() override { return 0; }
    int verifyRpmSignerKey(const QString &) override { return 0; }
    int checksigResult = 0;
    QStringList checked;
    std::vector<int> dravResults;
    QStringList dravChecked;
};

// The update manager's files that a complete staging directory holds besides the programs.
const char *const kNewLayoutFiles[] = {"dwooncfg", "libdwooncfg64.so", "qmxrest", "qmxrest_kvar.so",
                                       "redfish.conf", "drav800_b12.txt"};
// The old layout has its own, shorter set. setUpLayout writes each name with a dummy content, so
// these files are there to be found, not to be run.
const char *const kOldLayoutFiles[] = {"dwooncfg", "libdwooncfg64.so", "dwodrav700_b12.txt"};

// Builds the install-details document the fake update manager leaves behind. The node's return
// code is what moves the request on in these tests; the component count is fixed at 2, and the
// results element is left out when no components are given.
std::string details(int nodeReturnCode, const std::string &components = std::string())
{
    return "<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>"
           "<HasOmittedComponents>false</HasOmittedComponents><NodeReturnCode>" +
           std::to_string(nodeReturnCode) + "</NodeReturnCode><ComponentCount>2</ComponentCount>" +
           (components.empty() ? std::string() : "<ComponentResults>" + components + "</ComponentResults>") +
           "</InstallDetails>";
}

// One component's entry, with the file name doubling as its description. ResultCode is 0 for both
// outcomes, so a failure shows only in IsComponentSuccess and ComponentReturnCode.
std::string component(const std::string &file, bool success)
{
    return "<Component><ComponentName>" + file + "</ComponentName><ComponentDescription>" + file +
           "</ComponentDescription><InstalledVersion>2.0</InstalledVersion><PreviousVersion>1.0</PreviousVersion>"
           "<ResultCode>0</ResultCode><IsComponentSuccess>" +
           (success ? "true" : "false") + "</IsComponentSuccess><ComponentReturnCode>" +
           (success ? "Success" : "InstallFailed") + "</ComponentReturnCode></Component>";
}

// The run-limit hook is a plain function without access to the fixture, so its state lives at file
// scope. setUpLayout resets all three, or one test's short limit would cut off the install run of
// the next.
std::vector<int> s_runLimits;
std::function<void()> s_beforeRun;
int s_shortLimitMs = 0;

// Called with the limit the adapter is about to use for a run. It records that limit, gives the
// test a last chance to change the files, and may answer a shorter limit: with s_shortLimitMs at
// 1500, 21600000 is recorded and 1500 goes back.
int recordRunLimit(int limitMs)
{
    s_runLimits.push_back(limitMs);
    if (s_beforeRun)
        s_beforeRun();
    return s_shortLimitMs > 0 ? s_shortLimitMs : limitMs;
}

// The shared fixture. After setUpLayout the request is Staged, the mode is ondemand, the
// sub-operation is Ignore and the fake reports success, so an unchanged deploy() goes through and
// ends with 33. A test then changes just the condition it is about.
class Deploy : public zuvtest::StageSim
{
public:
    CZUVMetadataInterface *meta() { return m_meta.get(); }
    FakeDrav &drav() { return *m_drav; }
    std::string staging() const { return m_drav->dravDirectory().toStdString(); }

protected:
    static void SetUpTestSuite()
    {
        StageSim::SetUpTestSuite();
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    }

    void SetUp() override { setUpLayout(true); }

    // Kept apart from SetUp so that a test can choose the layout. It builds on StageSim::SetUp, so
    // a test that wants the other layout after SetUp has run must call TearDown first.
    void setUpLayout(bool newLayout)
    {
        StageSim::SetUp();
        // Clears what an earlier test may have left, install details and logs among it. Stale
        // details could otherwise be taken for the result of this test's run.
        ASSERT_EQ(0, runShell("mkdir -p /var/log/drav /var/dwo && find /var/log/drav /var/dwo -mindepth 1 -delete && rm -rf /tmp/DWODRAV /opt/zuv/tmp/logs && mkdir -p "
                              "/var/log/drav/localhost /var/dwo/log/localhost /opt/zuv/tmp/logs"));
        m_newLayout = newLayout;
        m_drav = std::make_unique<FakeDrav>(newLayout);
        if (newLayout)
            for (const char *name : kNewLayoutFiles)
                writeFile(staging() + "/" + name, "x");
        else
            for (const char *name : kOldLayoutFiles)
                writeFile(staging() + "/" + name, "x");
        // What a stage left: one staged component with its pending reboot.
        zuvtest::writeVital("CSystemInventory", "{\"ComponentInventory\":[{\"ComponentFileName\":\"cp0.zip\","
                                                "\"DeploymentResult\":\"SuccessRebootRequired\"}]}");
        // The metadata interface is made again after the inventory document was written, so that
        // it starts from that document. inventory() keeps the same order.
        makeMetadata();
        // The scenario names the file that the next line supplies. Tests that want another result
        // mostly replace details.xml and leave the scenario as it is.
        m_drav->setScenario("install-details details.xml\n");
        m_drav->writeScenarioFile("details.xml", details(0));
        m_meta->setString("DWOZUV", "StagingDirectory", m_drav->dravDirectory());
        m_meta->setString("Settings", "RequestStatus", "Staged");
        m_meta->setString("Settings", "UpdateSubOperationAllowed", "Ignore");
        // cp0.zip from the inventory above is never written to the staging directory. A direct
        // deploy does not ask for it; with the flag off, the deploy would end with 78 for a
        // missing component.
        m_meta->setBool("Settings", "DirectDeploy", true);
        m_meta->setString("DWOZUV", "Mode", "ondemand");
        // The defaults let a deploy go through: 33 from the stage and the verify executor, 0 from
        // the activate and the register executor. Tests change them with setResult.
        m_stage.reset(new StandIn(33));
        m_reboot.reset(new StandIn(0));
        m_register.reset(new StandIn(0));
        m_verify.reset(new StandIn(33));
        m_security.reset(new StandInSecurity());
        m_checker = m_security;
        s_runLimits.clear();
        s_beforeRun = nullptr;
        s_shortLimitMs = 0;
        CDWODRAVAdapter::setRunLimitFunction(recordRunLimit);
        // Comes after all the writes above, so that a state set during the preparation is not
        // taken for one the deploy sent.
        clearRequestLog();
        m_log.clear();
    }

    // The run limit and the wall clock are static hooks that outlive the fixture, so they are
    // taken out here before the fake and the simulator go. A test that installs a clock need not
    // remove it itself.
    void TearDown() override
    {
        CDWODRAVAdapter::setRunLimitFunction(nullptr);
        CGlobal::setWallClock(nullptr);
        m_drav.reset();
        StageSim::TearDown();
    }

    std::string detailsFile() const
    {
        return CDWODRAVAdapter::getInstallDetailsFilePath(m_newLayout).toStdString();
    }

    // Runs one deployment and returns its exit code. A new executor is built for each call, while
    // the metadata and the collaborators stay, so a second call in the same test starts from the
    // state the first one left. Standard output is captured just around execute(), and is handed
    // out only if the caller asks for it.
    int deploy(std::string *console = nullptr, bool rebootAfterDeploy = false, bool veltrax = false,
               bool serviceMode = false)
    {
        CInstallCommandExecutor executor(serviceMode, false, m_meta.get(), m_adapter.get(), m_vsq.get(), m_stage,
                                         m_reboot, m_register, m_verify, m_checker, rebootAfterDeploy, veltrax);
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        const std::string text = capture.finish();
        if (console)
            *console = text;
        return result;
    }

    // The request states the store's Settings page was sent, in order.
    std::vector<std::string> statesSent() const
    {
        std::vector<std::string> states;
        for (const Json::Value &entry : requestLog()) {
            const QString path = QString::fromStdString(entry["path"].asString());
            // The path is compared without regard to case and by its start. Writes to the page
            // that carry no RequestStatus are skipped, so changing a message alone does not count
            // as a new state.
            if (path.startsWith(kSettings, Qt::CaseInsensitive) && entry["json"].isMember("RequestStatus"))
                states.push_back(entry["json"]["RequestStatus"].asString());
        }
        return states;
    }
    bool sent(const std::string &state) const
    {
        const std::vector<std::string> states = statesSent();
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    // The fake keeps one directory per run, and the version query is among them. Reading the
    // recorded operation is what tells an install from such a query.
    size_t installRuns() const
    {
        size_t count = 0;
        for (const std::string &run : m_drav->runs())
            if (readFile(run + "/operation") == "install\n")
                ++count;
        return count;
    }
    // Reads one member of an entry of the page's additional messages. MessageArgs is an array and
    // comes back as compact JSON, for example ["a.zip,b.zip"] in its brackets; the other members
    // come back as plain text. An entry that is not there reads as an empty string, so the
    // comparison fails rather than the access.
    std::string additional(int index, const char *member = "MessageID") const
    {
        const Json::Value entry = settings()["AdditionalMessageIDs"][index];
        return std::string(member) == "MessageArgs" ? zuvtest::compactJson(entry["MessageArgs"])
                                                    : entry[member].asString();
    }

    bool logHas(const std::string &text) const
    {
        for (const std::string &line : m_log.lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    bool m_newLayout = true;
    std::unique_ptr<FakeDrav> m_drav;
    QSharedPointer<StandIn> m_stage;
    QSharedPointer<StandIn> m_reboot;
    QSharedPointer<StandIn> m_register;
    QSharedPointer<StandIn> m_verify;
    QSharedPointer<StandInSecurity> m_security;
    // The package verification the executor is given: the stand-in unless a test says otherwise.
    QSharedPointer<CSecurityUtility> m_checker;
};

// ---- The gate ----

// Allowed rows reach the staging-directory check, which a missing directory fails.
const int kAllowed = 50;

// One row sets the environment (veltrax), the stored modes and states, and what the refusal must
// look like. For a row with kAllowed the last two fields are not looked at.
struct GateCase
{
    const char *name;
    bool veltrax;
    const char *operationMode;
    const char *requestStatus;
    bool rebootAfterDeploy;
    bool dravRunning;
    const char *mode;
    const char *subOperation;
    int result;
    const char *console;   // the gate's message ("" for none)
    const char *messageId; // the Settings page's MessageID afterwards ("" : not checked)
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

class DeployGate : public Deploy, public testing::WithParamInterface<GateCase>
{
};

TEST_P(DeployGate, AllowsOrRefusesWithItsMessage)
{
    const GateCase &c = GetParam();
    // No row may get as far as an install. With this directory a request that passes the gate
    // fails at the next check with 50, which tells it from every refusal in the table.
    m_meta->setString("DWOZUV", "StagingDirectory", "/opt/zuv/tmp/nostaging");
    m_meta->setString("Settings", "OperationMode", c.operationMode);
    m_meta->setString("Settings", "RequestStatus", c.requestStatus);
    m_meta->setString("DWOZUV", "Mode", c.mode);
    m_meta->setString("Settings", "UpdateSubOperationAllowed", c.subOperation);
    // A known marker, so that the allowed rows can show whether the deploy changed it: an offline
    // one turns it into noVerify, an online one leaves it.
    m_meta->setString("DWOZUV", "Verify", "autoVerify");
    // No other row expects 61, so this result shows that the activate executor was run and its
    // answer passed on.
    m_reboot->setResult(61);
    // The service lives until the end of the test. The next line checks both directions, because
    // an update manager left running by something else would make the other rows fail for the
    // wrong reason.
    std::unique_ptr<DravService> drav(c.dravRunning ? new DravService() : nullptr);
    ASSERT_EQ(c.dravRunning, CGlobal::isUpdateManagerServiceRunning());
    clearRequestLog();
    std::string console;
    EXPECT_EQ(c.result, deploy(&console, c.rebootAfterDeploy, c.veltrax));
    if (c.result == kAllowed) {
        EXPECT_EQ("StagingDirectoryValidationFailed", settings()["MessageID"].asString());
        // jqDocument gives the value as JSON, with its quotes. The text is cut from position 1,
        // for 8 characters to match noVerify and 10 to match autoVerify.
        EXPECT_EQ(c.veltrax ? "noVerify" : "autoVerify",
                  zuvtest::jqDocument("CZUVData", ".Verify").substr(1, c.veltrax ? 8 : 10));
        return;
    }
    // The whole output is compared, so a row without a message demands an empty console and not
    // merely the absence of a known text.
    EXPECT_EQ(*c.console ? std::string(c.console) + "\n" : std::string(), console);
    EXPECT_FALSE(sent("Installing"));
    EXPECT_EQ(0, m_stage->runs);
    if (*c.messageId) {
        EXPECT_EQ(c.messageId, settings()["MessageID"].asString());
        // A refusal may record a message, but the request keeps the state it had, so it can be
        // tried again later.
        EXPECT_EQ(c.requestStatus, settings()["RequestStatus"].asString());
    }
    if (c.dravRunning) {
        EXPECT_EQ(messageId(49), additional(0));
    }
}

const char *const kOnlineInOffline = "Mode is recognised as Online but Environment is Offline. Command will not proceed";
const char *const kOfflineInOnline =
    "Mode is recognised as Offline, but the Environment is Online. Command will not proceed";

// The rows pin how case is treated. A lower-case "offline" is not taken as Offline: the offline
// environment refuses it with 14 and the online one lets it pass. The request state and the
// sub-operation are matched in any case, as sTAGED and ignore show. An empty sub-operation ends
// autodeploy with 14 but ondemand with 33.
INSTANTIATE_TEST_SUITE_P(
    Table, DeployGate,
    testing::Values(
        GateCase{"OnlineStaged", false, "Online", "Staged", false, false, "ondemand", "Ignore", kAllowed, "", ""},
        GateCase{"OfflineEnvironmentOnlineMode", true, "Online", "Staged", false, false, "ondemand", "Ignore", 14,
                 kOnlineInOffline, ""},
        GateCase{"OfflineEnvironmentLowerCaseOffline", true, "offline", "Staged", false, false, "ondemand",
                 "Ignore", 14, kOnlineInOffline, ""},
        GateCase{"OfflineEnvironmentOffline", true, "Offline", "Staged", false, false, "ondemand", "Ignore",
                 kAllowed, "", ""},
        GateCase{"OnlineEnvironmentOffline", false, "Offline", "Staged", true, false, "ondemand", "Ignore", 14,
                 kOfflineInOnline, ""},
        GateCase{"OnlineEnvironmentLowerCaseOfflineIsOnline", false, "offline", "Staged", false, false,
                 "ondemand", "Ignore", kAllowed, "", ""},
        GateCase{"Idle", false, "Online", "Idle", false, false, "ondemand", "Ignore", 14,
                 "Current deploy status is Idle. Deployment not allowed", ""},
        GateCase{"StagedInAnyCase", false, "Online", "sTAGED", false, false, "ondemand", "Ignore", kAllowed, "",
                 ""},
        GateCase{"ScheduledWithoutMark", false, "Online", "Scheduled", false, false, "ondemand", "Ignore",
                 kAllowed, "", ""},
        GateCase{"PendingRebootForDeploy", false, "Online", "InstalledPendingReboot", false, false, "ondemand",
                 "Ignore", 14, "Current deploy status is InstalledPendingReboot. Deployment not allowed", ""},
        GateCase{"PendingRebootForDeployReboot", false, "Online", "InstalledPendingReboot", true, false,
                 "ondemand", "Ignore", 61, "", ""},
        GateCase{"DravRunning", false, "Online", "Staged", false, true, "ondemand", "Ignore", 49,
                 "An instance of DRAV is already running. Deployment not allowed", ""},
        GateCase{"AutostageWithDeploy", false, "Online", "Staged", false, false, "autostage", "Deploy", 14, "",
                 "HigherZUVModeIsNeeded"},
        GateCase{"AutostageWithStage", false, "Online", "Staged", false, false, "AutoStage", "stage", 14, "",
                 "HigherZUVModeIsNeeded"},
        GateCase{"AutodeployWithStageDeploy", false, "Online", "Staged", false, false, "autodeploy",
                 "StageDeploy", kAllowed, "", ""},
        GateCase{"AutodeployWithIgnore", false, "Online", "Staged", false, false, "autodeploy", "ignore",
                 kAllowed, "", ""},
        GateCase{"AutodeployWithNothing", false, "Online", "Staged", false, false, "autodeploy", "", 14, "",
                 "WaitingForUpdateManagerInstruction"},
        GateCase{"OndemandWithNothing", false, "Online", "Staged", false, false, "ondemand", "", 33, "", ""}));

// ---- The frame ----

struct FrameCase
{
    const char *name;
    const char *requestStatus;
    bool retryMark;
    int stageResult;
    const char *stageLeaves; // the state the stage records ("" : none)
    const char *subOperation;
    bool scheduleWaiting;
    int result;
    int stageRuns;
    bool installing;
    const char *finalState;
    const char *console; // a text the console holds ("" : none)
    size_t gatherlogs;
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class DeployFrame : public Deploy, public testing::WithParamInterface<FrameCase>
{
};

// Checks the frame around the install run: whether a stage comes first, whether Installing is
// sent, the state at the end and whether the logs were gathered.
TEST_P(DeployFrame, RunsTheStageWhenNeededAndGoesOnOnlyFromStagedOrScheduled)
{
    const FrameCase &c = GetParam();
    m_meta->setString("Settings", "RequestStatus", c.requestStatus);
    m_meta->setString("Settings", "UpdateSubOperationAllowed", c.subOperation);
    // With SaveLogs on, the number of gatherlogs runs becomes part of the result. The row that
    // stops at the sub-operation expects none, while a failed stage still expects one.
    m_meta->setBool("Settings", "SaveLogs", true);
    if (c.retryMark) {
        HSharedPtr mark(new CHIntent());
        // The retry mark is stored in lower case and its row still expects a stage run, so the
        // message ID has to be matched without regard to case.
        mark->setString(QStringLiteral("MessageID"), QString::fromStdString(messageId(70)).toLower());
        m_meta->setHIntentList("Settings", "AdditionalMessageIDs", HIntentList{mark});
    }
    if (c.scheduleWaiting)
        m_meta->setScheduleState(4);
    m_stage->setResult(c.stageResult);
    std::string firstMessageAtStage;
    // Runs inside the deployment, at the moment of the stage. The first additional message is read
    // here because later steps may replace it; then the state is written that a real stage would
    // leave for the executor to read.
    m_stage->action = [&] {
        firstMessageAtStage = additional(0);
        if (*c.stageLeaves)
            m_meta->setString("Settings", "RequestStatus", c.stageLeaves);
    };
    clearRequestLog();
    std::string console;
    EXPECT_EQ(c.result, deploy(&console));
    EXPECT_EQ(c.stageRuns, m_stage->runs);
    // The stage must find message 113 in first place. For the row with the retry mark this also
    // shows that message 70 no longer stands there when the stage starts.
    if (c.stageRuns) {
        EXPECT_EQ(messageId(113), firstMessageAtStage);
    }
    EXPECT_EQ(c.installing, sent("Installing"));
    // Installing and the install run go together: a request that never says Installing must not
    // have started one, and one that does starts exactly one.
    EXPECT_EQ(c.installing ? 1u : 0u, installRuns());
    EXPECT_EQ(c.finalState, settings()["RequestStatus"].asString());
    if (*c.console) {
        EXPECT_NE(console.find(c.console), std::string::npos) << console;
    }
    EXPECT_EQ(c.gatherlogs, m_drav->gatherlogsRuns().size());
}

// StageFoundNothingToUpdate is the row to keep in mind: the stage answers 33 as a successful one
// does, but leaves Activated, and no install follows. The result alone therefore does not decide;
// the state must be Staged or Scheduled as well. A waiting schedule only adds a message and does
// not hold the deploy back.
INSTANTIATE_TEST_SUITE_P(
    Table, DeployFrame,
    testing::Values(
        FrameCase{"PendingStagesFirst", "Pending", false, 33, "Staged", "Ignore", false, 33, 1, true, "Activated",
                  "Deployment successful", 1},
        FrameCase{"StagedDoesNotStage", "Staged", false, 33, "", "Ignore", false, 33, 0, true, "Activated", "", 1},
        FrameCase{"ScheduledWithRetryMarkStages", "Scheduled", true, 33, "Scheduled", "Ignore", false, 33, 1, true,
                  "Activated", "", 1},
        FrameCase{"ScheduledWithoutMarkDoesNot", "Scheduled", false, 33, "", "Ignore", false, 33, 0, true,
                  "Activated", "", 1},
        FrameCase{"StageFailure", "Pending", false, 44, "StageFailed", "Ignore", false, 44, 1, false, "StageFailed",
                  "Staging failed; could not proceed to deploy", 1},
        FrameCase{"StageFoundNothingToUpdate", "Pending", false, 33, "Activated", "Ignore", false, 33, 1, false,
                  "Activated", "", 1},
        FrameCase{"SubOperationStageOnly", "Staged", false, 33, "", "Stage", false, 33, 0, false, "Staged", "", 0},
        FrameCase{"WaitingScheduleOnTheCommandLine", "Staged", false, 33, "", "Deploy", true, 33, 0, true,
                  "Activated",
                  "There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand deploy will "
                  "start.",
                  1}));

// The table row for the same sub-operation checks that the request stays Staged. This one checks
// the message that tells the user why nothing was installed.
TEST_F(Deploy, SubOperationWithoutIgnoreOrDeployRecordsWaiting)
{
    m_meta->setString("Settings", "UpdateSubOperationAllowed", "Stage");
    EXPECT_EQ(33, deploy());
    EXPECT_EQ("WaitingForUpdateManagerInstruction", settings()["MessageID"].asString());
}

// setup is a shell command that makes the directory the row names. It finds the fake's staging
// directory in ZUV_DRAV_DIR, so the copies start as complete trees and each differs in one point.
struct DirectoryCase
{
    const char *name;
    const char *directory;
    const char *setup;   // shell run first, "" for none
    const char *console; // in the console's text
};

void PrintTo(const DirectoryCase &c, std::ostream *os) { *os << c.name; }

class DeployStagingDirectory : public Deploy, public testing::WithParamInterface<DirectoryCase>
{
};

// Every row ends in the same way: 50, InstallFailed, and the directory as the argument of message
// 51. What tells the rows apart is the reason in the console.
TEST_P(DeployStagingDirectory, FailsWith50AndTheDirectoryAsArgument)
{
    const DirectoryCase &c = GetParam();
    // The environment variable is set before the shell starts, because the command inherits it.
    // Rows that need no directory of their own skip both.
    if (*c.setup) {
        ::setenv("ZUV_DRAV_DIR", staging().c_str(), 1);
        ASSERT_EQ(0, runShell(c.setup));
    }
    // Written after the setup ran, which used the fake's own directory and not this setting.
    m_meta->setString("DWOZUV", "StagingDirectory", c.directory);
    std::string console;
    EXPECT_EQ(50, deploy(&console));
    EXPECT_EQ("InstallFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("StagingDirectoryValidationFailed", settings()["MessageID"].asString());
    EXPECT_EQ(messageId(51), additional(0));
    // The argument is the path as it was configured: for "//." the page must show ["//."] and not
    // a shortened form.
    EXPECT_EQ(std::string("[\"") + c.directory + "\"]", additional(0, "MessageArgs"));
    EXPECT_NE(console.find(c.console), std::string::npos) << console;
    EXPECT_NE(console.find("deploy failed"), std::string::npos) << console;
    EXPECT_EQ(0u, installRuns());
}

// A staged tree the agent did not make is never run: another user's, one
// open to all, one without the marker, one reached through a link.
INSTANTIATE_TEST_SUITE_P(
    Directories, DeployStagingDirectory,
    testing::Values(
        DirectoryCase{"Missing", "/opt/zuv/tmp/nostaging", "", "Staging directory does not exists; deploy failed"},
        DirectoryCase{"Empty", "", "", "staging directory path cannot be empty"},
        DirectoryCase{"Root", "/", "", "staging directory cannot be the root directory"},
        DirectoryCase{"RootSpelledLonger", "//.", "", "cannot contain . or .. components"},
        DirectoryCase{"OfAnotherUser", "/opt/zuv/tmp/theirs",
                      "rm -rf /opt/zuv/tmp/theirs && cp -a \"$ZUV_DRAV_DIR\" /opt/zuv/tmp/theirs && "
                      "chown -R nobody /opt/zuv/tmp/theirs",
                      "(owner nobody (uid 65534)) is not used: it is owned by another user"},
        DirectoryCase{"OpenToAll", "/opt/zuv/tmp/open",
                      "rm -rf /opt/zuv/tmp/open && cp -a \"$ZUV_DRAV_DIR\" /opt/zuv/tmp/open && chmod 0777 "
                      "/opt/zuv/tmp/open",
                      "it can be written by group or others"},
        DirectoryCase{"WithoutTheMarker", "/opt/zuv/tmp/copied",
                      "rm -rf /opt/zuv/tmp/copied && cp -a \"$ZUV_DRAV_DIR\" /opt/zuv/tmp/copied && rm "
                      "/opt/zuv/tmp/copied/.zuv-staging",
                      "it holds files the agent did not put there"},
        DirectoryCase{"ThroughALink", "/opt/zuv/tmp/link",
                      "rm -f /opt/zuv/tmp/link && ln -s \"$ZUV_DRAV_DIR\" /opt/zuv/tmp/link", "it is a symbolic link"}),
    [](const testing::TestParamInfo<DirectoryCase> &info) { return std::string(info.param.name); });

// With rebootAfterDeploy set, a request whose install is already done goes straight to the
// activate executor. The 0 returned is that executor's answer, and neither a new install run nor
// the state Installing may appear.
TEST_F(Deploy, DeployRebootFromPendingRebootRunsTheActivateExecutorOnly)
{
    m_meta->setString("Settings", "RequestStatus", "InstalledPendingReboot");
    m_reboot->setResult(0);
    EXPECT_EQ(0, deploy(nullptr, true));
    EXPECT_EQ(1, m_reboot->runs);
    EXPECT_EQ(0u, installRuns());
    EXPECT_FALSE(sent("Installing"));
}

// ---- Preparation ----

struct PreparationCase
{
    const char *name;
    // Gets the fixture before the deploy. The rows that call inventory() cast it to
    // DeployPreparation, which holds because the one test that uses these rows runs on that class.
    std::function<void(Deploy &)> arrange;
    int result;
    const char *messageId;
    const char *console;
    bool installRun;
};

void PrintTo(const PreparationCase &c, std::ostream *os) { *os << c.name; }

class DeployPreparation : public Deploy, public testing::WithParamInterface<PreparationCase>
{
public:
    // Replaces the inventory with components of the given file names. The metadata interface is
    // rebuilt to read it, and DirectDeploy is switched off so that the deploy looks for each file
    // in the staging directory. A row that wants a direct deploy must set the flag after this
    // call.
    void inventory(const std::vector<std::string> &files)
    {
        std::string records;
        for (const std::string &file : files)
            records += std::string(records.empty() ? "" : ",") + "{\"ComponentFileName\":\"" + file + "\"}";
        zuvtest::writeVital("CSystemInventory", "{\"ComponentInventory\":[" + records + "]}");
        makeMetadata();
        m_meta->setBool("Settings", "DirectDeploy", false);
    }
};

// The install run count matters as much as the code: a check that fails has to stop the deploy
// before the update manager installs something.
TEST_P(DeployPreparation, ChecksBeforeTheInstallRun)
{
    const PreparationCase &c = GetParam();
    c.arrange(*this);
    clearRequestLog();
    std::string console;
    EXPECT_EQ(c.result, deploy(&console));
    EXPECT_EQ(c.messageId, settings()["MessageID"].asString());
    if (*c.console) {
        EXPECT_NE(console.find(c.console), std::string::npos) << console;
    }
    EXPECT_EQ(c.installRun ? 1u : 0u, installRuns());
}

// A processor in High Security answers only a session with credentials.
void highSecurity(Deploy &d)
{
    // An ASSERT in a helper ends the helper and not the test, so after a failure here the deploy
    // still runs, and its own checks fail as well. The user is added before the security level is
    // raised.
    ASSERT_TRUE(zuvtest::StageSim::s_sim.ctl({"security", "user", "admin", "pw", "255"}));
    ASSERT_TRUE(zuvtest::StageSim::s_sim.ctl({"set", "security", "4"}));
    d.meta()->applyQmxCredentials("admin", "pw");
}

const char *const kMissingFiles = "Deployment failed due to missing DRAV files/components in the staging directory";

// Pairs of rows differ in one detail. A component missing from the staging directory ends with 78,
// and the same inventory passes once cp1.zip is written. The version rows do the same around the
// limit for High Security: 8.0.9 ends with 107 and 8.1.0 goes through.
INSTANTIATE_TEST_SUITE_P(
    Table, DeployPreparation,
    testing::Values(
        PreparationCase{"DravFileMissing", [](Deploy &d) { fs::remove(d.staging() + "/redfish.conf"); }, 78,
                        "InstallFailedDueToMissingFiles", kMissingFiles, false},
        PreparationCase{"ComponentMissing",
                        [](Deploy &d) { static_cast<DeployPreparation &>(d).inventory({"cp1.zip"}); }, 78,
                        "InstallFailedDueToMissingFiles", kMissingFiles, false},
        PreparationCase{"ComponentMissingInADirectDeploy",
                        [](Deploy &d) {
                            static_cast<DeployPreparation &>(d).inventory({"cp1.zip"});
                            // Has to follow inventory(), which has just switched the flag off.
                            // With the order reversed this row would repeat the one above it and
                            // end with 78.
                            d.meta()->setBool("Settings", "DirectDeploy", true);
                        },
                        33, "Success", "", true},
                        PreparationCase{"ComponentStaged",
                        [](Deploy &d) {
                            static_cast<DeployPreparation &>(d).inventory({"cp1.zip"});
                            writeFile(d.staging() + "/cp1.zip", "c");
                        },
                        33, "Success", "", true},
        PreparationCase{"CompletedSelfUpdatePackageNotCounted",
                        [](Deploy &d) {
                            // The self-update package is listed but never written to the staging
                            // directory. Since that update is Completed, its absence does not
                            // count, and cp1.zip is enough for 33.
                            static_cast<DeployPreparation &>(d).inventory({"cp1.zip", "zuv-2.7.3-1.rpm"});
                            writeFile(d.staging() + "/cp1.zip", "c");
                            d.meta()->setString("DWOZUV", "SelfUpdateStatus", "Completed");
                            d.meta()->setString("DWOZUV", "ZUVCompName", "zuv-2.7.3-1.rpm");
                        },
                        33, "Success", "", true},
        PreparationCase{"PendingSelfUpdatePackageCounted",
                        [](Deploy &d) {
                            // The same inventory and files as in the row above, but with the
                            // self-update still Pending. The package now counts as missing and the
                            // deploy ends with 78.
                            static_cast<DeployPreparation &>(d).inventory({"cp1.zip", "zuv-2.7.3-1.rpm"});
                            writeFile(d.staging() + "/cp1.zip", "c");
                            d.meta()->setString("DWOZUV", "SelfUpdateStatus", "Pending");
                            d.meta()->setString("DWOZUV", "ZUVCompName", "zuv-2.7.3-1.rpm");
                        },
                        78, "InstallFailedDueToMissingFiles", kMissingFiles, false},
        PreparationCase{"DravDoesNotRun",
                        [](Deploy &d) {
                            // Linux does not execute a file without any execute bit, not even for
                            // root, so removing all permissions makes the start fail whoever runs
                            // the test.
                            fs::permissions(d.drav().programDirectory() + "/drav_bin_x64", fs::perms::none);
                        },
                        100,
                        "DRAVExecutionError", "Unable to execute DRAV to verify DRAV version; Deploy Failed", false},
        PreparationCase{"DravBelow74",
                        [](Deploy &d) {
                            d.drav().setScenario("version-output Vantic Update Manager 7.3.0\n");
                        },
                        48, "DWODRAVVersionMismatch",
                        "Version of DRAV in the baseline ISO is lower than 7.4; Deploy Failed", false},
        PreparationCase{"DravBelow81InHighSecurity",
                        [](Deploy &d) {
                            highSecurity(d);
                            d.drav().setScenario("install-details details.xml\n"
                                                 "version-output Vantic Update Manager 8.0.9\n");
                        },
                        107, "DRAVVersionMismatchInHighSecurityMode",
                        "in higher security modes, the minimum required version of DRAV is 8.1.0; Deploy Failed",
                        false},
        PreparationCase{"Drav81InHighSecurity",
                        [](Deploy &d) {
                            highSecurity(d);
                            d.drav().setScenario("install-details details.xml\n"
                                                 "version-output Vantic Update Manager 8.1.0\n");
                        },
                        33, "Success", "", true}));

// The staged update manager is checked again right before each of its runs,
// the version check and the install run: the stage that checked it may be days
// old. Files that no longer verify run nothing: InstallFailed with 72, and the
// log gathering after it (which runs Drav's own script) is skipped as well.
struct RecheckCase
{
    const char *name;
    // The answers of the staged-file check in order. {1} fails ahead of the version query; {0, 1}
    // lets that query run and fails ahead of the install.
    std::vector<int> checks;
    size_t dravRuns;
};

void PrintTo(const RecheckCase &c, std::ostream *os) { *os << c.name; }

class DeployRecheck : public Deploy, public testing::WithParamInterface<RecheckCase>
{
};

// Follows both rows to the same end: 72, InstallFailed and no install run. The row's dravRuns is 0
// or 1, the one being the version query that was still allowed.
TEST_P(DeployRecheck, UnverifiedStagedFilesRunNothing)
{
    const RecheckCase &c = GetParam();
    m_security->dravResults = c.checks;
    m_meta->setBool("Settings", "SaveLogs", true);
    std::string console;
    EXPECT_EQ(72, deploy(&console));
    EXPECT_NE(console.find("Signature verification of DRAV files failed; Deploy Failed"), std::string::npos)
        << console;
    EXPECT_EQ("InstallFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("DRAVSecurityVerficationFailed", settings()["MessageID"].asString());
    EXPECT_EQ(c.dravRuns, m_drav->runs().size());
    EXPECT_EQ(0u, installRuns());
    EXPECT_TRUE(m_drav->gatherlogsRuns().empty());
    // One check more than the row lists: after the failure the log gathering asks again and gets
    // the last answer, a failure too. {1} thus gives two checks and {0, 1} three.
    EXPECT_EQ(c.checks.size() + 1, static_cast<size_t>(m_security->dravChecked.size()));
    for (const QString &directory : m_security->dravChecked)
        EXPECT_EQ(QString::fromStdString(staging()), directory);
}

INSTANTIATE_TEST_SUITE_P(Table, DeployRecheck,
                         testing::Values(RecheckCase{"BeforeTheVersionCheck", {1}, 0},
                                         RecheckCase{"BeforeTheInstallRun", {0, 1}, 1}),
                         [](const testing::TestParamInfo<RecheckCase> &info) { return std::string(info.param.name); });

TEST_F(Deploy, OldLayoutDravThatDoesNotRunIs45)
{
    // SetUp has already built the new layout, so it is taken down before the old one is built.
    // gtest calls TearDown once more at the end, for this second fixture.
    TearDown();
    setUpLayout(false);
    fs::permissions(m_drav->programDirectory() + "/dwodrav_bin_x64", fs::perms::none);
    // The old layout has its own code and message for a program that does not run: 45 here, where
    // the new layout gives 100.
    EXPECT_EQ(45, deploy());
    EXPECT_EQ("DWODRAVExecutionError", settings()["MessageID"].asString());
}

// Calls the reporting step directly with a code of 3. It must answer 1 and send no state, so the
// request stays as it was.
TEST_F(Deploy, AnotherVersionCodeEndsWith1AndKeepsTheState)
{
    CInstallCommandExecutor executor(false, true, m_meta.get(), m_adapter.get(), m_vsq.get(), m_stage, m_reboot,
                                     m_register, m_verify, m_security, false, false);
    m_meta->setString("Settings", "RequestStatus", "Installing");
    clearRequestLog();
    EXPECT_EQ(1, executor.reportDravVersionFailure(3));
    EXPECT_TRUE(statesSent().empty());
}

// The old install details (and the execution details beside them) on a
// read-only mount: the install is never run on them.
TEST_F(Deploy, OldInstallDetailsThatCannotBeDeletedFailTheDeploy)
{
    writeFile(detailsFile(), details(0));
    // Supplies the error code that the failed deploy must show: DRAV-E-0042 is expected as the
    // first additional message.
    writeFile("/var/log/drav/DRAV_Execution_Details_1.xml",
              "<executiondetails><startuperror>true</startuperror><errorreport><errorcode>DRAV-E-0042</errorcode>"
              "</errorreport></executiondetails>");
    // The directory is first bound onto itself and then remounted read-only, because Linux ignores
    // the read-only flag in the call that makes the bind. Changed permissions would not do, since
    // root can delete files in spite of them.
    ASSERT_EQ(0, ::mount("/var/log/drav", "/var/log/drav", nullptr, MS_BIND, nullptr));
    ASSERT_EQ(0, ::mount(nullptr, "/var/log/drav", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr));
    std::string console;
    // The result is kept so that the mount can be undone before anything is checked. Left in
    // place, it would stop the next test from clearing this directory.
    const int result = deploy(&console);
    ::umount("/var/log/drav");
    EXPECT_EQ(102, result);
    EXPECT_EQ("DRAVDeploymentFailed", settings()["MessageID"].asString());
    EXPECT_EQ("DRAV-E-0042", additional(0));
    EXPECT_NE(console.find("Deployment Failed"), std::string::npos);
    EXPECT_EQ(0u, installRuns());
}

// Goes through the same deployment twice, first without the catalogue and then with it. The
// journal files have to survive the first pass and be gone after the second, in the subdirectory
// as well, while the database file beside them stays both times.
TEST_F(Deploy, JournalsAreRemovedOnlyWhenTheCatalogueIsStaged)
{
    for (const bool catalogue : {false, true}) {
        fs::create_directories("/tmp/DWODRAV/sub");
        fs::create_directories(staging() + "/db");
        writeFile("/tmp/DWODRAV/BaselineDB.pdb-wal", "w");
        writeFile("/tmp/DWODRAV/sub/BaselineDB.pdb-shm", "s");
        writeFile("/tmp/DWODRAV/BaselineDB.pdb", "d");
        if (catalogue)
            writeFile(staging() + "/db/BaselineDB.pdb", "db");
        // The first pass leaves the request Activated, so it is set back to Staged for the second
        // to be allowed.
        m_meta->setString("Settings", "RequestStatus", "Staged");
        EXPECT_EQ(33, deploy());
        EXPECT_EQ(!catalogue, fs::exists("/tmp/DWODRAV/BaselineDB.pdb-wal")) << catalogue;
        EXPECT_EQ(!catalogue, fs::exists("/tmp/DWODRAV/sub/BaselineDB.pdb-shm")) << catalogue;
        EXPECT_TRUE(fs::exists("/tmp/DWODRAV/BaselineDB.pdb"));
    }
}

// ---- Post-deploy handling by the update manager's result ----

struct PostCase
{
    // Each row runs in both layouts. result is -1 where the layouts fail with different codes, and
    // in that case messageId is not used. The three run counts say which collaborators the outcome
    // must reach.
    const char *name;
    std::string details; // "" : no install-details file
    bool veltrax;
    bool rebootAfterDeploy;
    const char *mode;
    const char *subOperation;
    const char *verifyMarker;
    int verifyResult;
    int result;
    const char *finalState;
    const char *messageId;
    bool activating;
    int verifyRuns;
    int registerRuns;
    int rebootRuns;
    std::vector<std::string> console; // texts the console holds
};

void PrintTo(const PostCase &c, std::ostream *os) { *os << c.name; }

class DeployPostDeploy : public Deploy, public testing::WithParamInterface<std::tuple<PostCase, bool>>
{
protected:
    // The second part of the parameter selects the layout, which has to be known before the
    // staging directory is filled. That is why the choice is made in SetUp and not in the test
    // body.
    void SetUp() override { setUpLayout(std::get<1>(GetParam())); }
};

const std::string kResultsFile = "/opt/zuv/tmp/logs/zuv_deploy_results.txt";

TEST_P(DeployPostDeploy, MovesTheRequestOnByTheResult)
{
    const PostCase &c = std::get<0>(GetParam());
    // The fake then ends with 0 but writes no details file. The deploy must call that a failure,
    // because a good exit code says nothing about what was installed.
    if (c.details.empty())
        m_drav->setScenario("exit 0\n");
    else
        m_drav->writeScenarioFile("details.xml", c.details);
    // An offline deploy needs the matching mode in the store; with Online the gate would refuse it
    // with 14 before any of this is reached.
    if (c.veltrax)
        m_meta->setString("Settings", "OperationMode", "Offline");
    m_meta->setString("DWOZUV", "Mode", c.mode);
    m_meta->setString("Settings", "UpdateSubOperationAllowed", c.subOperation);
    m_meta->setString("DWOZUV", "Verify", c.verifyMarker);
    m_verify->setResult(c.verifyResult);
    m_reboot->setResult(0);
    s_sleeps.clear();
    clearRequestLog();
    std::string console;
    // -1: the failure of the layout.
    const bool failure = c.result == -1;
    // A missing result is 102 in the new layout and 47 in the old one, and the message below
    // changes with it.
    const int expected = failure ? (m_newLayout ? 102 : 47) : c.result;
    EXPECT_EQ(expected, deploy(&console, c.rebootAfterDeploy, c.veltrax));
    EXPECT_EQ(c.finalState, settings()["RequestStatus"].asString());
    EXPECT_EQ(failure ? (m_newLayout ? "DRAVDeploymentFailed" : "DWODRAVDeploymentFailed") : c.messageId,
              settings()["MessageID"].asString());
    EXPECT_EQ(c.activating, sent("Activating"));
    EXPECT_EQ(c.verifyRuns, m_verify->runs);
    EXPECT_EQ(c.registerRuns, m_register->runs);
    EXPECT_EQ(c.rebootRuns, m_reboot->runs);
    // Each listed text has to occur somewhere in the output; their order is not checked.
    for (const std::string &text : c.console)
        EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
    // Compares both directions: the registration line must be printed when the register executor
    // was run, and must be absent when it was not.
    EXPECT_EQ(c.registerRuns > 0,
              console.find("Registering ZUV service for autoVerification") != std::string::npos);
    if (c.veltrax) {
        // The offline client's wait: WaitTimeInSeconds of the store's Settings page (none set here).
        EXPECT_TRUE(s_sleeps.empty());
        EXPECT_TRUE(logHas("Waiting for 0 seconds for the client to read system inventory results"));
    }
}

// The full hint, used when the results file could be written. The test of writeDeployResultsFile
// also covers the short form without the file name.
const std::string kReview = "For more details use zuv -status command or review " + kResultsFile;

// Ten rows in two layouts make 20 tests. Online, a details code of 0 or 3 leads through Activating
// to one verify run, and a failed verify turns into 73. Code 1 stops at InstalledPendingReboot,
// and autoVerify then decides whether the service is registered. Offline ends as Activated without
// sending Activating or running verify, with 0 after a success and 33 when a reboot is required.
INSTANTIATE_TEST_SUITE_P(
    Table, DeployPostDeploy,
    testing::Combine(
        testing::Values(
            PostCase{"Success", details(0), false, false, "ondemand", "Ignore", "autoVerify", 33, 33, "Activated",
                     "Success", true, 1, 0, 0, {"Deployment successful", kReview}},
            PostCase{"SuccessVerifyFails", details(0), false, false, "ondemand", "Ignore", "autoVerify", 46, 73,
                     "ActivateFailed", "DWODRAVInventoryFailed", true, 1, 0, 0, {"Deployment successful"}},
            PostCase{"RebootRequired", details(1), false, false, "ondemand", "Ignore", "autoVerify", 33, 33,
                     "InstalledPendingReboot", "Success", false, 0, 1, 0,
                     {"Deployment successful", "Reboot required", kReview}},
            PostCase{"RebootRequiredNoAutoVerify", details(1), false, false, "ondemand", "Ignore", "noAutoVerify",
                     33, 33, "InstalledPendingReboot", "Success", false, 0, 0, 0, {"Reboot required"}},
            PostCase{"RebootRequiredAutodeployWithReboot", details(1), false, false, "autodeploy", "DeployReboot",
                     "autoVerify", 33, 33, "InstalledPendingReboot", "HigherZUVModeIsNeeded", false, 0, 0, 0,
                     {"Deployment successful", "Reboot required"}},
            PostCase{"RebootRequiredDeployReboot", details(1), false, true, "ondemand", "Ignore", "autoVerify", 33,
                     0, "InstalledPendingReboot", "Success", false, 0, 1, 1, {"Reboot required"}},
            PostCase{"UpToDate", details(3), false, false, "ondemand", "Ignore", "autoVerify", 33, 33, "Activated",
                     "Success", true, 1, 0, 0, {}},
            PostCase{"NoDetailsFile", "", false, false, "ondemand", "Ignore", "autoVerify", 33, -1,
                     "InstallFailed", "", false, 0, 0, 0, {"Failed to update deploy results", "Deployment Failed"}},
            PostCase{"OfflineRebootRequired", details(1), true, false, "ondemand", "Ignore", "autoVerify", 33, 33,
                     "Activated", "Success", false, 0, 0, 0, {"Deployment successful", "Reboot required"}},
            PostCase{"OfflineSuccess", details(0), true, false, "ondemand", "Ignore", "autoVerify", 33, 0,
                     "Activated", "Success", false, 0, 0, 0, {}}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<PostCase, bool>> &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "New" : "Old");
    });

// Two of three components fail. The message's argument is one string with their names joined by a
// comma, in the order of the details document, and ok.zip is not in it.
TEST_F(Deploy, AComponentFailureNamesTheFailedComponents)
{
    m_drav->writeScenarioFile("details.xml",
                              details(-3, component("a.zip", false) + component("ok.zip", true) +
                                              component("b.zip", false)));
    EXPECT_EQ(102, deploy());
    EXPECT_EQ("InstallFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("DRAVDeploymentFailed", settings()["MessageID"].asString());
    EXPECT_EQ(messageId(7), additional(0));
    EXPECT_EQ("[\"a.zip,b.zip\"]", additional(0, "MessageArgs"));
    // The failed list is handed on, never stored.
    EXPECT_EQ("null", zuvtest::jqDocument("CSystemInventory", ".FailedComponents"));
    EXPECT_FALSE(pageBody(kInventory).isMember("FailedComponents"));
}

// The verify executor's own 46 must not come through as the result of the deploy; it is replaced
// by 73 and the request ends as ActivateFailed.
TEST_F(Deploy, AFailedVerifyWithAKeyedCodeIs73)
{
    m_verify->setResult(46);
    EXPECT_EQ(73, deploy());
    EXPECT_EQ("ActivateFailed", settings()["RequestStatus"].asString());
}

TEST_F(Deploy, TheOfflineClientIsWaitedForInPieces)
{
    m_meta->setString("Settings", "OperationMode", "Offline");
    Json::Value page = settings();
    // 3000000 seconds are 3000000000 milliseconds, more than the 2147483647 a 32-bit int can hold.
    // A wait computed in one int would overflow, so this value shows that it is split up.
    page["WaitTimeInSeconds"] = 3000000;
    putPage(kSettings, zuvtest::compactJson(page));
    // The page was changed directly in the store, so the metadata interface is made again for the
    // deploy to see the new wait.
    makeMetadata();
    s_sleeps.clear();
    EXPECT_EQ(0, deploy(nullptr, false, true));
    long long total = 0;
    // Each piece must be above zero and at most an hour. One way to reach the sum is 833 pieces of
    // 3600000 and a last one of 1200000; the test checks the bounds and the sum, not the split.
    for (const int piece : s_sleeps) {
        EXPECT_GT(piece, 0);
        EXPECT_LE(piece, 3600000);
        total += piece;
    }
    EXPECT_EQ(3000000LL * 1000, total);
}

// A wait of -5 seconds must lead to no sleep at all, rather than to a negative or a wrapped, very
// long one. The deploy still ends with 0.
TEST_F(Deploy, ANegativeWaitIsNoWait)
{
    m_meta->setString("Settings", "OperationMode", "Offline");
    Json::Value page = settings();
    page["WaitTimeInSeconds"] = -5;
    putPage(kSettings, zuvtest::compactJson(page));
    makeMetadata();
    s_sleeps.clear();
    EXPECT_EQ(0, deploy(nullptr, false, true));
    EXPECT_TRUE(s_sleeps.empty());
}

TEST_F(Deploy, TheInstallRunIsLimitedBySixHoursOnlineAndOneHourOffline)
{
    EXPECT_EQ(33, deploy());
    // Six hours are 21600000 milliseconds. The list has a single entry, which shows that the
    // version query before the install does not ask this hook for its limit.
    EXPECT_EQ(std::vector<int>{21600000}, s_runLimits);
    s_runLimits.clear();
    // The first deploy ended as Activated, so the request is staged again before the offline one.
    // That one must get an hour, 3600000 milliseconds.
    m_meta->setString("Settings", "RequestStatus", "Staged");
    m_meta->setString("Settings", "OperationMode", "Offline");
    EXPECT_EQ(0, deploy(nullptr, false, true));
    EXPECT_EQ(std::vector<int>{3600000}, s_runLimits);
}

// ---- Runs that did not end ----

struct UnendedCase
{
    const char *name;
    const char *scenario;
    // May be nullptr when the scenario alone is enough; the test asks before it calls it.
    std::function<void(Deploy &)> arrange;
    bool ran;
};

void PrintTo(const UnendedCase &c, std::ostream *os) { *os << c.name; }

class DeployUnended : public Deploy, public testing::WithParamInterface<UnendedCase>
{
};

// The details file offered here reports success, and still every row must end with 102 and without
// a verify run. A result file counts only if the run that wrote it came to its own end.
TEST_P(DeployUnended, IsAFailedInstallWhateverFileItLeft)
{
    const UnendedCase &c = GetParam();
    m_drav->setScenario(c.scenario);
    m_drav->writeScenarioFile("details.xml", details(0));
    if (c.arrange)
        c.arrange(*this);
    std::string console;
    EXPECT_EQ(102, deploy(&console));
    EXPECT_EQ("InstallFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("DRAVDeploymentFailed", settings()["MessageID"].asString());
    EXPECT_EQ(0, m_verify->runs);
    EXPECT_EQ(c.ran ? 1u : 0u, installRuns());
    // Every run the fake saw: the version query, and the install when it started.
    EXPECT_EQ(c.ran ? 2u : 1u, m_drav->runs().size());
    EXPECT_NE(console.find("Deployment Failed"), std::string::npos);
}

// Each row breaks the install run and leaves the version query intact. The hanging run is cut off
// by a limit of 1500 milliseconds instead of six hours. In the last row a directory takes the
// place of the input file, so opening that file for writing fails.
INSTANTIATE_TEST_SUITE_P(
    Table, DeployUnended,
    testing::Values(
        UnendedCase{"HangsAfterASuccessfulDetailsFile", "install-details details.xml\n[install]\nhang\n",
                    [](Deploy &) { s_shortLimitMs = 1500; }, true},
        UnendedCase{"CannotStart", "install-details details.xml\n",
                    [](Deploy &d) {
                        const std::string program = d.drav().programDirectory() + "/drav_bin_x64";
                        // The program loses its permissions from within the run-limit hook, after
                        // the version query and right before the install. Taking them away in
                        // advance would end the deploy earlier, with 100.
                        s_beforeRun = [program] { fs::permissions(program, fs::perms::none); };
                    },
                    false},
        UnendedCase{"EndedBySigkill", "install-details details.xml\n[install]\nsignal 9\n", nullptr, true},
        UnendedCase{"InputFileCannotBeWritten", "install-details details.xml\n",
                    [](Deploy &d) { fs::create_directories(d.staging() + "/deployinputfile.txt"); }, false}));

// Uses the adapter without the executor, as the deploy tests do not reach these two operations.
// Directories stand where the input files belong. Both calls must answer 5, report that no run
// ended, and leave the fake without a single run.
TEST_F(Deploy, AnInputFileThatCannotBeWrittenStartsNoStageOrVerifyRun)
{
    fs::create_directories(staging() + "/stageinputfile.txt");
    fs::create_directories(staging() + "/verifyinputfile.txt");
    CDWODRAVAdapter adapter(m_drav->dravDirectory(), m_drav->dravDirectory(), m_meta.get(), false, true);
    HIntentList components;
    EXPECT_EQ(5, adapter.stage(&components, nullptr, nullptr, 60000));
    EXPECT_FALSE(adapter.lastRunEnded());
    EXPECT_EQ(5, adapter.verify(&components));
    EXPECT_FALSE(adapter.lastRunEnded());
    EXPECT_TRUE(m_drav->runs().empty());
}

// ---- The settings restore after the install run ----

// The installed layout: the log directory and the settings backup's folder
// beside the program's directory, private to this process, so the backup the
// deploy writes is the one the restore looks for.
class DeployRestore : public Deploy, public testing::WithParamInterface<bool>
{
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the one in Deploy, and gtest calls just the one it finds
        // here, so the base's preparation has to be called by hand.
        Deploy::SetUpTestSuite();
        const std::string error = zuvtest::privateDirectoriesBesideProgram({"config", "tmp"});
        ASSERT_EQ("", error);
    }

    void SetUp() override
    {
        Deploy::SetUp();
        // The log directory is a global that other tests use too. It is saved here and put back in
        // TearDown before the base fixture is taken down.
        m_savedLogDirectory = g_logDirectory.path();
        g_logDirectory.setPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../tmp"));
    }

    void TearDown() override
    {
        g_logDirectory.setPath(m_savedLogDirectory);
        Deploy::TearDown();
    }

    QString m_savedLogDirectory;
};

// The update manager ends with success and a reboot required; the agent's
// provider is deleted while it installs, or stays.
TEST_P(DeployRestore, UsesUpTheBackupAndKeepsTheDocuments)
{
    const bool providerDeleted = GetParam();
    const std::string backup = CDWOTOOLSApplication::installingBackupPath().toStdString();
    m_drav->writeScenarioFile("details.xml", details(1));
    // The install run stops at the point "installing" until the test releases it. That holds the
    // deployment in the middle of the install while the provider is deleted.
    m_drav->setScenario("install-details details.xml\n[install]\nwait installing\n");
    bool backupDuringTheRun = false;
    std::string deleteAnswer;
    // deploy() blocks the main thread, so the work during the install is done in a second one. Its
    // two results are plain variables, which is fine because they are read after the join.
    std::thread during([&] {
        // If the point is not reached within 20 seconds, the thread ends without a release.
        // backupDuringTheRun then stays false and the check further down reports it.
        if (!m_drav->waitForPoint("installing", 20000))
            return;
        backupDuringTheRun = fs::is_regular_file(backup);
        if (providerDeleted) {
            zuvtest::TempDir dir;
            writeFile(dir.file("delete.http"), "DELETE /redfish/v1/Providers/1 HTTP/1.1\r\nHost: qmx\r\n\r\n");
            s_sim.ctl({"redfish-request", dir.file("delete.http"), dir.file("delete.out"), "channel"});
            // The first 23 characters are the status line "HTTP/1.1 204 No Content"; the headers
            // after it are of no interest.
            deleteAnswer = readFile(dir.file("delete.out")).substr(0, 23);
        }
        m_drav->releasePoint("installing");
    });
    const int result = deploy();
    // Joined before the first check. A std::thread destroyed while still joinable ends the whole
    // process.
    during.join();
    EXPECT_TRUE(backupDuringTheRun) << backup;
    // The backup must be gone in both cases, also when the provider stayed and nothing had to be
    // imported.
    EXPECT_FALSE(fs::exists(backup));
    // The documents hold what the run wrote: the staging directory the
    // results were read with, and those results.
    EXPECT_EQ("\"" + staging() + "\"", zuvtest::jqDocument("CZUVData", ".StagingDirectory"));
    EXPECT_EQ("true", zuvtest::jqDocument("CSystemInventory", ".IsInstallerSuccess"));
    EXPECT_EQ("\"SuccessRebootRequired\"", zuvtest::jqDocument("CSystemInventory", ".NodeStatus"));
    const std::string attempt = "Importing settings from backup " + backup;
    // With the provider still there, the deploy ends as a normal one with a pending reboot, and
    // the log must not mention an import.
    if (!providerDeleted) {
        EXPECT_EQ(33, result);
        EXPECT_EQ("InstalledPendingReboot", settings()["RequestStatus"].asString());
        EXPECT_FALSE(logHas(attempt));
        return;
    }
    EXPECT_EQ("HTTP/1.1 204 No Content", deleteAnswer);
    EXPECT_TRUE(logHas(attempt));
    // Outside a self-update the import refuses a deployment's "Installing".
    EXPECT_TRUE(logHas("Current deploy status is Installing. ImportConfig command is not allowed"));
    // The agent's pages came back from its documents.
    EXPECT_EQ(staging(), pageBody(kRoot)["StagingDirectory"].asString());
    EXPECT_TRUE(pageBody(kInventory)["IsInstallerSuccess"].asBool());
}

INSTANTIATE_TEST_SUITE_P(Provider, DeployRestore, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "DeletedDuringTheInstall" : "Kept");
                         });

// ---- Results ----

QDateTime s_now;
// The wall-clock hook takes a plain function, so the time it returns is kept at file scope, where
// the test can move it on.
QDateTime fixedNow() { return s_now; }

TEST_F(Deploy, TotalDeployTimeIsWholeSecondsFromTheStart)
{
    // From 10:00:00 to 10:59:59.900 are 3599.9 seconds. The fraction is cut off, not rounded up to
    // 3600. An empty start time gives 0.
    EXPECT_EQ(3599, CInstallCommandExecutor::deployDurationSeconds(
                        "20261227100000", QDateTime::fromString("20261227105959900", "yyyyMMddhhmmsszzz")));
    EXPECT_EQ(0, CInstallCommandExecutor::deployDurationSeconds(
                     "", QDateTime::fromString("20261227105959900", "yyyyMMddhhmmsszzz")));

    s_now = QDateTime::fromString("20261227100000000", "yyyyMMddhhmmsszzz");
    CGlobal::setWallClock(fixedNow);
    m_drav->setScenario("install-details details.xml\n[install]\nwait running\n");
    // The clock moves on while the install run is held at "running". The start time has been taken
    // by then, and the end time is read after the release, so the two differ by exactly this step.
    std::thread release([this] {
        if (m_drav->waitForPoint("running", 20000)) {
            s_now = QDateTime::fromString("20261227105959900", "yyyyMMddhhmmsszzz");
            m_drav->releasePoint("running");
        }
    });
    EXPECT_EQ(33, deploy());
    release.join();
    EXPECT_EQ("3599", zuvtest::jqDocument("CSystemInventory", ".TotalDeployTimeInSecs"));
    EXPECT_EQ("\"20261227100000\"", zuvtest::jqDocument("CSystemInventory", ".DeployStartTime"));
    EXPECT_EQ("\"20261227105959\"", zuvtest::jqDocument("CSystemInventory", ".DeployEndTime"));
    EXPECT_EQ(3599, pageBody(kInventory)["TotalDeployTimeInSecs"].asInt64());
    // This inventory holds no stage time: none is made up for it.
    EXPECT_EQ("null", zuvtest::jqDocument("CSystemInventory", ".TotalStageTimeInSecs"));
    EXPECT_FALSE(pageBody(kInventory).isMember("TotalStageTimeInSecs"));
}

TEST_F(Deploy, TheResultsMessageNamesTheFileOnlyWhenItWasWritten)
{
    QString message;
    CInstallCommandExecutor::writeDeployResultsFile(m_meta.get(), &message);
    EXPECT_EQ(QString::fromStdString(kReview), message);
    EXPECT_TRUE(fs::is_regular_file(kResultsFile));
    // Without the directory the file cannot be written, and the second message must not send the
    // user to it.
    fs::remove_all("/opt/zuv/tmp/logs");
    CInstallCommandExecutor::writeDeployResultsFile(m_meta.get(), &message);
    EXPECT_EQ(QStringLiteral("For more details use zuv -status command"), message);
}

// The details document names a.zip and b.zip, while the inventory began with cp0.zip. After the
// deploy the records and the count come from the details, and cp0.zip is gone.
TEST_F(Deploy, ADirectDeployCountsItsComponentRecords)
{
    m_drav->writeScenarioFile("details.xml", details(0, component("a.zip", true) + component("b.zip", true)));
    EXPECT_EQ(33, deploy());
    EXPECT_EQ("2", zuvtest::jqDocument("CSystemInventory", ".ComponentCount"));
    EXPECT_EQ("0", zuvtest::jqDocument("CSystemInventory", ".FirmwareComponentCount"));
    EXPECT_EQ(2, pageBody(kInventory)["ComponentCount"].asInt());
    EXPECT_EQ("[\"a.zip\",\"b.zip\"]",
              zuvtest::jqDocument("CSystemInventory", "[.ComponentInventory[].ComponentFileName]"));
}

// ---- Boot time ----

TEST_F(Deploy, AnUnreadableUptimeSavesNoBootTime)
{
    zuvtest::FakeEsxiHost host;
    // An old value is stored first. A failed reading has to clear it, because a boot time from
    // before would be taken for the present one.
    m_meta->setString("DWOZUV", "LastBootUptime", "20200101000000");
    // Below a second the reading counts as failed.
    host.setScenario("uptime-us", "5");
    CInstallCommandExecutor::saveLastBootUptime(m_meta.get());
    EXPECT_EQ("\"\"", zuvtest::jqDocument("CZUVData", ".LastBootUptime"));
    // 86400000000 microseconds are one day, a plausible uptime.
    host.setScenario("uptime-us", "86400000000");
    CInstallCommandExecutor::saveLastBootUptime(m_meta.get());
    // 14 digits in the form yyyyMMddhhmmss and the two quotes of the JSON text make 16. The digits
    // depend on the current time, so only the length is compared.
    EXPECT_EQ(16u, zuvtest::jqDocument("CZUVData", ".LastBootUptime").size());
}

// ---- Self-update hand-off ----

TEST_F(Deploy, ASelfUpdateHandsOverWithoutRunningDrav)
{
    m_meta->setBool("DWOZUV", "IsSelfUpdate", true);
    m_meta->setString("DWOZUV", "SelfUpdateStatus", "Pending");
    m_meta->setString("DWOZUV", "ZUVCompName", "zuv-2.7.3-1.linux.x86_64.rpm");
    m_meta->setBool("Settings", "SaveLogs", true);
    std::string console;
    EXPECT_EQ(0, deploy(&console));
    // Exactly one file is checked, under its full path in the staging directory. The request stays
    // Staged, so the deployment can go on after the hand-off.
    EXPECT_EQ(QStringList{m_drav->dravDirectory() + "/zuv-2.7.3-1.linux.x86_64.rpm"}, m_security->checked);
    EXPECT_EQ("\"InProgress\"", zuvtest::jqDocument("CZUVData", ".SelfUpdateStatus"));
    EXPECT_EQ("Staged", settings()["RequestStatus"].asString());
    EXPECT_NE(console.find("ZUV will now exit for self-update"), std::string::npos);
    EXPECT_TRUE(m_drav->runs().empty());
    EXPECT_TRUE(m_drav->gatherlogsRuns().empty());

    // A second DEPLOY changes nothing.
    clearRequestLog();
    EXPECT_EQ(0, deploy());
    // Still one, so the second deploy did not check the package again: it saw the update
    // InProgress and ended with 0.
    EXPECT_EQ(1, m_security->checked.size());
    EXPECT_TRUE(statesSent().empty());
}

TEST_F(Deploy, ASelfUpdatePackageThatFailsItsCheckIs79)
{
    m_meta->setBool("DWOZUV", "IsSelfUpdate", true);
    m_meta->setString("DWOZUV", "SelfUpdateStatus", "Pending");
    m_meta->setString("DWOZUV", "ZUVCompName", "zuv-2.7.3-1.linux.x86_64.rpm");
    m_security->checksigResult = 1;
    std::string console;
    EXPECT_EQ(79, deploy(&console));
    EXPECT_EQ("InstallFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("CompSecurityVerficationFailed", settings()["MessageID"].asString());
    EXPECT_EQ("\"Pending\"", zuvtest::jqDocument("CZUVData", ".SelfUpdateStatus"));
    EXPECT_NE(console.find("Signature verification of components failed; Staging Failed"), std::string::npos);
    // A name that would leave the staging directory is never checked.
    m_meta->setString("Settings", "RequestStatus", "Staged");
    // The stored name is not trusted as a path. With ".." in it the deploy must fail with 79
    // before the checker is asked, so the list of checked files stays empty.
    m_meta->setString("DWOZUV", "ZUVCompName", "../zuv.rpm");
    m_security->checked.clear();
    EXPECT_EQ(79, deploy());
    EXPECT_TRUE(m_security->checked.isEmpty());
    // One that starts with ":" is the staging directory's file.
    m_meta->setString("Settings", "RequestStatus", "Staged");
    // Qt reads a path that starts with ":" as one of its built-in resources. The name must
    // therefore be joined to the staging directory before it is used, and the checker sees the
    // joined path.
    m_meta->setString("DWOZUV", "ZUVCompName", ":zuv.rpm");
    EXPECT_EQ(79, deploy());
    EXPECT_EQ(QStringList{m_drav->dravDirectory() + "/:zuv.rpm"}, m_security->checked);
}

// ---- Self-update hand-off with rpm's own signature check ----

const char *const kAgentPackage = "zuv-2.7.3-1.linux.x86_64.rpm";

// Runs a tool and shows its output if it fails. The ASSERT returns from this function only, so the
// caller carries on after a failure.
void runTool(const std::vector<std::string> &argv)
{
    std::string output;
    ASSERT_EQ(0, zuvtest::runProgram(argv, &output)) << argv.front() << ": " << output;
}

// Signed again by a key the agent's rpm database has never seen.
void signByStranger(const std::string &package)
{
    // The key is made in a home directory of its own, which goes away with the TempDir and leaves
    // the user's keys untouched. gpg complains about a home that others can open, hence the
    // permissions.
    zuvtest::TempDir home;
    fs::permissions(home.path(), fs::perms::owner_all);
    runTool({"gpg", "--homedir", home.path(), "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
             "Stranger <stranger@example.com>", "rsa2048", "sign", "never"});
    // Tells the gpg that rpmsign starts where the new key is. It is set just around that call, so
    // later tools use the usual home again.
    setenv("GNUPGHOME", home.path().c_str(), 1);
    runTool({"rpmsign", "--define", "__gpg /usr/bin/gpg", "--define", "_gpg_name Stranger", "--addsign", package});
    unsetenv("GNUPGHOME");
    // gpg leaves an agent running for this home; it is stopped before the directory is removed.
    zuvtest::runProgram({"gpgconf", "--homedir", home.path(), "--kill", "all"});
}

// One byte of the signed payload changed.
void changePayloadByte(const std::string &package)
{
    std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-16, std::ios::end);
    // XOR with a value other than zero changes the byte whatever it was, so the package is sure to
    // differ from the signed one while its length stays the same.
    const char byte = static_cast<char>(file.get() ^ 0x5a);
    // Reading the byte moved the position on by one, and a file stream needs a seek between
    // reading and writing. The second seek serves both.
    file.seekp(-16, std::ios::end);
    file.put(byte);
}

// spoil works on the staged copy of the package and may be nullptr; result is the deploy's code, 0
// for a hand-over and 79 for a refusal.
struct SignatureCase
{
    const char *name;
    std::function<void(const std::string &package)> spoil; // nullptr: as the maker signed it
    int result;
};

void PrintTo(const SignatureCase &c, std::ostream *os) { *os << c.name; }

class DeploySelfUpdateSignature : public Deploy, public testing::WithParamInterface<SignatureCase>
{
};

// The newer agent as the stage leaves it, signed by the maker's key that the
// agent's rpm database trusts (as IMPORTKEYS leaves it), checked by rpm itself.
TEST_P(DeploySelfUpdateSignature, HandsOverOnlyAPackageSignedByATrustedKey)
{
    const SignatureCase &c = GetParam();
    // Version 2.7.3 and build 1 give the package the file name held in kAgentPackage, under which
    // it is copied below.
    const zuvtest::BuiltBaseline baseline =
        zuvtest::buildBaseline(R"({"agentPackages": [{"version": "2.7.3", "build": 1}]})");
    ASSERT_TRUE(baseline.isValid());
    zuvtest::acceptMakerKey();
    const std::string package = staging() + "/" + kAgentPackage;
    // A copy is staged, so the changes made by spoil do not reach the package in the built
    // baseline.
    fs::copy_file(baseline.packageRoot() + "/" + kAgentPackage, package);
    if (c.spoil)
        c.spoil(package);
    m_checker = QSharedPointer<CSecurityUtilityLinux>::create();
    m_meta->setBool("DWOZUV", "IsSelfUpdate", true);
    m_meta->setString("DWOZUV", "SelfUpdateStatus", "Pending");
    m_meta->setString("DWOZUV", "ZUVCompName", kAgentPackage);
    clearRequestLog();
    std::string console;
    EXPECT_EQ(c.result, deploy(&console));
    // Whether the package is accepted or refused, the update manager must not be started.
    EXPECT_TRUE(m_drav->runs().empty());
    if (c.result == 0) {
        // The new status is looked up in the agent's document and on its page in the store, since
        // a hand-off recorded in one of them alone would leave the two at odds.
        EXPECT_EQ("\"InProgress\"", zuvtest::jqDocument("CZUVData", ".SelfUpdateStatus"));
        EXPECT_EQ("InProgress", pageBody(kRoot)["SelfUpdateStatus"].asString());
        EXPECT_EQ("Staged", settings()["RequestStatus"].asString());
        EXPECT_TRUE(statesSent().empty());
        EXPECT_NE(console.find("Another version of ZUV is about to get deployed. ZUV will now exit for self-update. "
                               "Use status command after sometime to know the deployment status"),
                  std::string::npos)
            << console;
        // A second DEPLOY finds the self-update running and changes nothing.
        clearRequestLog();
        EXPECT_EQ(0, deploy(&console));
        EXPECT_TRUE(statesSent().empty());
        EXPECT_EQ("\"InProgress\"", zuvtest::jqDocument("CZUVData", ".SelfUpdateStatus"));
        return;
    }
    EXPECT_EQ("InstallFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("CompSecurityVerficationFailed", settings()["MessageID"].asString());
    // A refused package leaves the self-update Pending in both places, so it is not mistaken for
    // one under way.
    EXPECT_EQ("\"Pending\"", zuvtest::jqDocument("CZUVData", ".SelfUpdateStatus"));
    EXPECT_EQ("Pending", pageBody(kRoot)["SelfUpdateStatus"].asString());
    EXPECT_NE(console.find("Signature verification of components failed; Staging Failed"), std::string::npos)
        << console;
    EXPECT_TRUE(logHas("RPM Checksig verification failed for rpm : [" + package + "]"));
}

// One package passes and three fail for different reasons: no signature, a sound signature by a
// key that is not trusted, and a trusted signature over content that has changed.
INSTANTIATE_TEST_SUITE_P(
    Packages, DeploySelfUpdateSignature,
    testing::Values(SignatureCase{"SignedByTheTrustedKey", nullptr, 0},
                    SignatureCase{"Unsigned",
                                  [](const std::string &package) { runTool({"rpmsign", "--delsign", package}); },
                                  79},
                    SignatureCase{"SignedByAnUnknownKey", signByStranger, 79},
                    SignatureCase{"PayloadByteChanged", changePayloadByte, 79}),
    [](const testing::TestParamInfo<SignatureCase> &info) { return std::string(info.param.name); });

// ---- The factory's rows ----

struct RowCase
{
    // index selects the factory's row and parameters are the names given to it, in order.
    // verifyBefore differs from verifyAfter in all rows but the last, so that a missing write is
    // noticed.
    const char *name;
    int index;
    std::vector<const char *> parameters;
    bool veltrax;
    const char *verifyBefore;
    const char *verifyAfter;
    bool rebootAfterDeploy;
    bool builtVeltrax;
};

void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class DeployFactoryRow : public Deploy, public testing::WithParamInterface<RowCase>
{
};

TEST_P(DeployFactoryRow, WritesTheVerificationMarkerAndSetsTheFlags)
{
    const RowCase &c = GetParam();
    m_meta->setString("DWOZUV", "Verify", c.verifyBefore);
    QList<QSharedPointer<CHIntent>> parameters;
    for (const char *name : c.parameters) {
        QSharedPointer<CHIntent> parameter(new CHIntent());
        // The factory gets each parameter as an object whose parameter_name holds the word, so the
        // plain names of the table are wrapped here.
        parameter->setString(QStringLiteral("parameter_name"), QLatin1String(name));
        parameters << parameter;
    }
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, c.veltrax, true, false);
    QSharedPointer<CCommandExecutor> out;
    ASSERT_TRUE(factory.createCommandExecutor(c.index, parameters, &out, false));
    // The cast gives null for any other kind of executor, so the assertion checks that the row
    // builds a deploy executor before its flags are read.
    const auto *built = dynamic_cast<CInstallCommandExecutor *>(out.data());
    ASSERT_TRUE(built);
    EXPECT_EQ(c.rebootAfterDeploy, built->rebootAfterDeploy());
    EXPECT_EQ(c.builtVeltrax, built->veltraxFlag());
    EXPECT_EQ(std::string("\"") + c.verifyAfter + "\"", zuvtest::jqDocument("CZUVData", ".Verify"));
    EXPECT_EQ(c.verifyAfter, pageBody(kRoot)["Verify"].asString());
}

// Row 4 accepts NoAutoVerify in second place; row 5 looks at the first, and with another word
// there it leaves the marker alone. The word counts in any case. The offline flag reaches the
// executor of row 4, whereas row 5 builds one without it even when the factory has it set.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeployFactoryRow,
    testing::Values(RowCase{"Deploy", 4, {}, false, "noVerify", "autoVerify", false, false},
                    RowCase{"DeployOffline", 4, {}, true, "noVerify", "autoVerify", false, true},
                    RowCase{"DeployNoAutoVerify", 4, {"x", "NoAutoVerify"}, false, "autoVerify", "noAutoVerify",
                            false, false},
                    RowCase{"DeployReboot", 5, {}, true, "noVerify", "autoVerify", true, false},
                    RowCase{"DeployRebootNoAutoVerify", 5, {"noautoverify"}, false, "autoVerify", "noAutoVerify",
                            true, false},
                    RowCase{"DeployRebootOtherFirstParameter", 5, {"x", "noautoverify"}, false, "noVerify",
                            "noVerify", true, false}));

} // namespace
