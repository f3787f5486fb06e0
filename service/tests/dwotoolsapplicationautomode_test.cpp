// labels: unit
// The automatic-mode pass against a state access in memory: the queued-update
// status, mode, requestor and request state decide which executor the factory
// is asked for (or the log line written instead); the reboot options reset
// after a completed queue; the recovery marker; the recovery of an interrupted
// stage or deployment and when it ends the pass; an executor the program lacks
// taken as a failed creation; the state-driven pass that nothing calls. This
// file has its own main: the application object is the process's one
// QCoreApplication.
#include "dwotoolsapplication.h"

#include "global.h"
#include "support/fakeapplicationstate.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/testapplication.h"
#include "zuvrebootoptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

// Drives runAutoMode and its variants on one shared application object while a fixture's
// FakeApplicationState answers in place of the real metadata and executor factory. A case seeds
// the fake's status, strings and executor results, runs a pass, and then judges it by the calls
// the fake recorded and by the text of the log file. SetUp hooks the state into the application
// and TearDown unhooks it, so no case inherits another's data. The parameter tables supply the
// rows for the TEST_P bodies, and main has to set the application before the tests start.
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::readFile;
using zuvtest::runShell;

// Borrowed from the unique_ptr in main, which outlives the test run. The fixtures dereference it
// without a check, so it must be set before RUN_ALL_TESTS.
CDWOTOOLSApplication *g_application = nullptr;

// Holds the lines of the current case alone, because SetUp empties the directory and then starts a
// new logger.
std::string serviceLog() { return readFile("/opt/zuv/tmp/zuvservice_1.log"); }

class AutoMode : public testing::Test
{
protected:
    void SetUp() override
    {
        // The old logger goes before its files are deleted and the new one comes after, so the
        // lines of this case land in a file that serviceLog can read.
        CGlobal::deleteGlobalLoggerIfPresent();
        runShell("rm -rf /opt/zuv/tmp/* /opt/zuv/vital/* /usr/local/zuv/*");
        CGlobal::createGlobalLogger(QStringLiteral("zuvservice"));
        g_application->setMetadataAccess(&state);
        state.documents = {"CZUVData", "CZUVSettingsData", "CSystemInventory"};
        state.strings["DWOZUV/ServiceState"] = "Stopped";
        // Keyed by executor index, the value is what execute returns. An index without an entry
        // makes the creation fail, so an executor a test expects to run needs one here.
        state.results[4] = 0;
        state.results[5] = 0;
        state.results[16] = 0;
        // 27 is the result for nothing to recover, which lets the pass go on. A 0 copied from the
        // lines above would not say the same.
        state.results[18] = 27;
    }
    void TearDown() override
    {
        // The state is a member of the fixture and dies with it, so the application must let go of
        // it first or keep a dangling pointer.
        g_application->setMetadataAccess(nullptr);
        CGlobal::deleteGlobalLoggerIfPresent();
    }

    // The executor indices the pass asked the factory for, with their flags.
    QStringList created() const { return state.calls.filter(QStringLiteral("create ")); }

    // The framework builds a new fixture object for every test, so recorded calls and seeded
    // values start afresh.
    zuvtest::FakeApplicationState state;
};

// One row of the table: the first five fields are the input, the others what the pass must leave
// behind.
struct PassCase
{
    const char *name;
    int status;
    const char *mode;
    const char *requestor;
    const char *requestState;
    const char *created;      // "create N flags", or "" for no executor
    const char *logged;       // a line the log holds
    const char *serviceState; // as written
    // The default lets rows leave the field out; a row that expects the reset has to say so.
    bool requestReset = false;
};

// The framework finds this overload by the argument's namespace and prints the row's name in a
// failure instead of its raw bytes.
void PrintTo(const PassCase &c, std::ostream *os) { *os << c.name; }

// AutoMode already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Pass : public AutoMode, public testing::WithParamInterface<PassCase>
{
};

TEST_P(Pass, StatusModeRequestorAndStateChooseTheExecutor)
{
    const PassCase &c = GetParam();
    state.queuedStatus = c.status;
    state.strings["DWOZUV/Mode"] = c.mode;
    state.strings["DWOZUV/OperationRequestor"] = c.requestor;
    state.strings["Settings/RequestStatus"] = c.requestState;
    g_application->runAutoMode();
    // The recovery runs first, outside the statuses the queued-update executor owns.
    QStringList expected = *c.created ? QStringList{QString::fromLatin1(c.created)} : QStringList();
    // The lists are compared in order, hence prepend. Status 84 without a deployment expects just
    // executor 18, while status 86 with autodeploy expects just executor 4.
    if (c.status < 85 || c.status > 88)
        expected.prepend(QStringLiteral("create 18 service"));
    EXPECT_EQ(created(), expected) << state.calls.join('\n').toStdString();
    // Creating the executor is not enough, it must also run. For "create 4 service queued" the
    // second word is 4, so the call looked for is "execute 4".
    if (*c.created) {
        EXPECT_TRUE(state.calls.contains(QStringLiteral("execute %1").arg(QString(c.created).split(' ').at(1))));
    }
    const std::string log = serviceLog();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // The full stop closes the number, so status 1 cannot be satisfied by a line about a status
    // that merely begins with 1.
    EXPECT_NE(log.find("Mode of update is detected as " + std::to_string(c.status) + "."), std::string::npos);
    // SetUp seeds "Stopped", which no row expects, so a match proves that the pass wrote the state
    // itself.
    EXPECT_EQ(state.strings.value("DWOZUV/ServiceState"), QString::fromLatin1(c.serviceState));
    EXPECT_EQ(state.calls.contains(QStringLiteral("resetRequestStatus")), c.requestReset);
    // The full sync comes before the status, in every case.
    EXPECT_LT(state.calls.indexOf(QStringLiteral("syncFromVSQ 1111")),
              state.calls.indexOf(QStringLiteral("checkQueuedUpdateStatus")));
}

// The text follows the fake's call format: the index, then the flags of the request. Index 4
// belongs to autodeploy and index 5 to autodeployreboot.
const char kDeploy[] = "create 4 service queued";
const char kDeployReboot[] = "create 5 service queued";

// Neighbouring rows differ in few inputs to show what decides. With status 87 and
// InstalledPendingReboot, autodeploy is refused and autodeployreboot gets executor 5. The
// mixed-case mode, the lower-case "installing" and the two spellings of the administrator show
// that letter case does not matter in these inputs.
const PassCase kPasses[] = {
    {"OnDemandIsDisabledAndNotAuto", 85, "ondemand", "Tarvel", "Staged", "", "Mode is not auto mode, exiting",
     "Disabled"},
    {"MixedCaseAutoDeployInstalling", 86, "AutoDeploy", "Tarvel", "installing", kDeploy, "Performing deployment",
     "Running"},
    {"AutoStageDeploysNothing", 85, "autostage", "Tarvel", "Staged", "", "auto mode is autostage : nothing to be done",
     "Running"},
    {"AutoDeployRefusesPendingReboot", 87, "autodeploy", "Tarvel", "InstalledPendingReboot", "",
     "Operation Requestor is Tarvel and Request state is InstalledPendingReboot, not starting deployment",
     "Running"},
    {"AutoDeployRebootTakesPendingReboot", 87, "autodeployreboot", "Tarvel", "InstalledPendingReboot", kDeployReboot,
     "Performing deployment", "Running"},
    // The administrator's own request runs whatever its state, and a pending
    // one has its request status reset first.
    {"AdministratorPendingIsReset", 85, "autodeploy", "os administrator", "Pending", kDeploy,
     "Performing deployment", "Running", true},
    {"AdministratorInProgressIsNotReset", 87, "autodeploy", "OS Administrator", "Pending", kDeploy,
     "Performing deployment", "Running"},
    {"UnknownAutoMode", 85, "autofoo", "Tarvel", "Staged", "", "Unknown Auto mode : autofoo", "Running"},
    {"LegacyRequestSkipped", 84, "autodeploy", "Tarvel", "Staged", "",
     "A legacy update is initiated on a VMWare system. Skipping the request", "Running"},
    {"EmptyQueue", 83, "autodeploy", "Tarvel", "Staged", "",
     "No action needed, firmware deployment request is empty and Qmx queue is empty.", "Running"},
    {"CompletedQueue", 88, "autodeployreboot", "Tarvel", "Staged", "",
     "No action needed, Qmx queued firmware/software update is completed.", "Running"},
    {"UnknownStatus", 1, "autodeploy", "Tarvel", "Staged", "", "Not able to determine the update mode", "Running"},
};
// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Pass, testing::ValuesIn(kPasses),
                         [](const testing::TestParamInfo<PassCase> &info) { return std::string(info.param.name); });

TEST_F(AutoMode, QueuedStatusesSyncTarvelsPageButTheLegacyAndUnknownOnesDoNot)
{
    // This mode deploys nothing, so the loop needs no executor beyond the recovery that SetUp
    // already provides for.
    state.strings["DWOZUV/Mode"] = "autostage";
    for (int status : {1, 83, 84, 85, 86, 87, 88, 99}) {
        // The state is shared by all rounds of the loop; without the clear, a sync from an earlier
        // status would count for a later one.
        state.calls.clear();
        state.queuedStatus = status;
        g_application->runAutoMode();
        const bool synced = state.calls.contains(QStringLiteral("syncKELBToDWOTools 1"));
        // True for 83, 85, 86, 87 and 88, false for 1, 84 and 99. The status is streamed out
        // because a bare failure would not tell which round it was.
        EXPECT_EQ(synced, status >= 83 && status <= 88 && status != 84) << status;
    }
}

// A factory that throws while it builds (an index outside its table): the
// pass takes it as a failed creation and goes on.
TEST_F(AutoMode, ExecutorThatCannotBeBuiltIsAFailedCreation)
{
    state.queuedStatus = 86;
    state.strings["DWOZUV/Mode"] = "autodeploy";
    state.strings["Settings/RequestStatus"] = "Staged";
    // The result for index 4 is still 0 from SetUp, so the 1 expected below can come from the
    // failed creation and not from an executor that ran.
    state.throwing = {4};
    // The direct call shows the return value, which runAutoMode does not hand to the test; the
    // full pass after it shows that the exception does not escape.
    EXPECT_EQ(g_application->runAutoModeDeployment(), 1);
    g_application->runAutoMode();
    const std::string log = serviceLog();
    EXPECT_NE(log.find("Failed to initialize command execution object; unsupported command"), std::string::npos);
    // The log covers both calls above, so neither may announce a deployment before it has an
    // executor.
    EXPECT_EQ(log.find("Performing deployment"), std::string::npos);
}

TEST_F(AutoMode, DeploymentResultIsTheExecutorsAndTheVeltraxFlagIsPassedOn)
{
    state.strings["DWOZUV/Mode"] = "autodeployreboot";
    state.strings["Settings/RequestStatus"] = "Scheduled";
    // A value other than the usual 0 or 1 shows that the executor's own result comes back
    // unchanged.
    state.results[5] = 7;
    EXPECT_EQ(g_application->runAutoModeDeployment(), 7);
    // Fatal on purpose: first() on an empty list is not allowed, so the test must stop here when
    // no request was made.
    ASSERT_EQ(state.requests.size(), 1);
    EXPECT_TRUE(state.requests.first().parameters.isEmpty());
    EXPECT_FALSE(state.requests.first().silent);
    EXPECT_FALSE(state.requests.first().fromInstaller);
    EXPECT_EQ(state.requests.first().veltraxFlag, g_application->veltraxFlag());
}

// ---- Reboot options after a completed queue ----

struct RebootCase
{
    const char *name;
    const char *action; // nullptr: no options object
    // Whether the pass writes the options back; a row without stored options must not gain any.
    bool rewritten;
};

void PrintTo(const RebootCase &c, std::ostream *os) { *os << c.name; }

class RebootOptions : public AutoMode, public testing::WithParamInterface<RebootCase>
{
};

// Covers three outcomes in turn: no options stay absent, "IfNeeded" and "No" stay untouched, and
// another action has the action, delay and message replaced together.
TEST_P(RebootOptions, CompletedQueueResetsAllButTheTwoExactActions)
{
    const RebootCase &c = GetParam();
    if (c.action) {
        HSharedPtr options(new CZUVRebootOptions());
        options->setString("Action", c.action);
        // The delay and message differ from the defaults, so a reset that touched the action alone
        // would be noticed.
        options->setInt("DelaySeconds", 5);
        options->setString("RebootMessage", "Soon");
        state.nested["Settings/RebootOptions"] = options;
    }
    // Status 88 is the completed queue. It also keeps the recovery executor out of the pass.
    state.queuedStatus = 88;
    state.strings["DWOZUV/Mode"] = "autodeploy";
    g_application->runAutoMode();
    EXPECT_EQ(state.calls.contains(QStringLiteral("setHIntent Settings/RebootOptions")), c.rewritten);
    // A missing key gives a null pointer, which is what the row without options checks for.
    const HSharedPtr options = state.nested.value("Settings/RebootOptions");
    if (!c.action) {
        EXPECT_FALSE(options);
        return;
    }
    if (!c.rewritten) {
        ASSERT_TRUE(options);
        EXPECT_EQ(options->getString("Action"), QString::fromLatin1(c.action));
        EXPECT_EQ(options->getInt("DelaySeconds"), 5);
        return;
    }
    ASSERT_TRUE(options);
    // For the "ifneeded" row the action changes in spelling only, but the delay goes from 5 to 60
    // and "Soon" gives way to the default text.
    EXPECT_EQ(options->getString("Action"), QStringLiteral("IfNeeded"));
    EXPECT_EQ(options->getInt("DelaySeconds"), 60);
    EXPECT_EQ(options->getString("RebootMessage"), QStringLiteral("Rebooting this server"));
}

// The names say which action is stored. The two rows marked false are the exact spellings that
// protect the administrator's delay and message.
const RebootCase kReboots[] = {
    {"Always", "Always", true},
    // The comparison is exact: a lower-case spelling is rewritten too.
    {"LowerCaseIfNeeded", "ifneeded", true},
    {"IfNeeded", "IfNeeded", false},
    {"No", "No", false},
    {"NoOptionsStored", nullptr, false},
};
INSTANTIATE_TEST_SUITE_P(Actions, RebootOptions, testing::ValuesIn(kReboots),
                         [](const testing::TestParamInfo<RebootCase> &info) { return std::string(info.param.name); });

// ---- Recovery marker ----

TEST_F(AutoMode, RecoveryMarkerRunsTheRecoveryWhoseFailureEndsThePass)
{
    // Written after SetUp has emptied the directories, so the marker exists in this test and not
    // in its neighbours.
    zuvtest::writeFile(CDWOTOOLSApplication::kRecoveryMarker, "1");
    state.queuedStatus = 83;
    state.results[16] = 1;
    g_application->runAutoMode();
    // The failed executor 16 is the sole one asked for: executor 18 would follow it, and the
    // status read comes later still.
    EXPECT_EQ(created(), QStringList{QStringLiteral("create 16 service")});
    EXPECT_FALSE(state.calls.contains(QStringLiteral("checkQueuedUpdateStatus")));

    state.calls.clear();
    // The second pass meets the same marker, since the fake executor does not remove it, and
    // differs only in the success of executor 16.
    state.results[16] = 0;
    g_application->runAutoMode();
    EXPECT_EQ(created(), (QStringList{QStringLiteral("create 16 service"), QStringLiteral("create 18 service")}));
    EXPECT_TRUE(state.calls.contains(QStringLiteral("checkQueuedUpdateStatus")));
}

// ---- Recovery of an interrupted stage or deployment ----

struct RecoverCase
{
    const char *name;
    int status;
    int result;    // of the recover executor; -1: the factory refuses it
    bool recovers; // the recover executor is asked for
    bool goesOn;   // the pass reaches its status actions
};

void PrintTo(const RecoverCase &c, std::ostream *os) { *os << c.name; }

class Recovery : public AutoMode, public testing::WithParamInterface<RecoverCase>
{
};

TEST_P(Recovery, RunsOutsideTheQueuedStatusesAndAFailureEndsThePass)
{
    const RecoverCase &c = GetParam();
    state.queuedStatus = c.status;
    state.strings["DWOZUV/Mode"] = "autodeploy";
    state.strings["Settings/RequestStatus"] = "Staged";
    // A negative result is the table's sign for a creation that throws; it is never stored as an
    // executor result.
    if (c.result < 0)
        state.throwing = {18};
    else
        state.results[18] = c.result;
    g_application->runAutoMode();
    EXPECT_EQ(state.calls.contains(QStringLiteral("create 18 service")), c.recovers);
    // The page sync serves as the sign of progress, since the pass makes it for every status in
    // this table once the recovery lets it through.
    EXPECT_EQ(state.calls.contains(QStringLiteral("syncKELBToDWOTools 1")), c.goesOn);
    EXPECT_EQ(serviceLog().find("ZUV Recovery failed") != std::string::npos, !c.goesOn);
}

// Results 27, 56 and 57 let the pass go on; 1 and 16 end it. The last four rows carry a failing 1
// but still go on, which shows that the executor is not consulted for those statuses.
const RecoverCase kRecoveries[] = {
    {"NothingToRecover", 83, 27, true, true},
    {"StageRecovered", 83, 56, true, true},
    {"InstallRecovered", 83, 57, true, true},
    {"RecoveryFailed", 83, 1, true, false},
    {"RecoveryStateNotRecorded", 83, 16, true, false},
    {"RecoverCannotBeBuilt", 83, -1, true, false},
    {"PendingTask", 85, 1, false, true},
    {"ResetRequired", 86, 1, false, true},
    {"InProgress", 87, 1, false, true},
    {"Completed", 88, 1, false, true},
};
INSTANTIATE_TEST_SUITE_P(Results, Recovery, testing::ValuesIn(kRecoveries),
                         [](const testing::TestParamInfo<RecoverCase> &info) { return std::string(info.param.name); });

// ---- The state-driven pass (nothing calls it) ----

struct StateCase
{
    const char *name;
    int recoverResult;
    const char *mode;
    const char *requestState;
    // Answers whether a schedule is waiting; when it is, that outweighs the mode and the request
    // state.
    bool scheduleWaiting;
    const char *created; // the last executor asked for
};

void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class StatePass : public AutoMode, public testing::WithParamInterface<StateCase>
{
};

TEST_P(StatePass, RecoveryThenModeAndStateChooseTheExecutor)
{
    const StateCase &c = GetParam();
    state.results.clear();
    // Lets whichever executor is chosen succeed, so the row's recovery result is the one thing
    // that can stop the pass early.
    for (int index : {3, 4, 5, 12, 17, 21})
        state.results[index] = 0;
    state.results[18] = c.recoverResult;
    state.strings["DWOZUV/Mode"] = c.mode;
    state.strings["Settings/RequestStatus"] = c.requestState;
    state.scheduleWaiting = c.scheduleWaiting;
    g_application->runAutoModeStatePass();
    const QStringList asked = created();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.first(), QStringLiteral("create 18 service"));
    // Checks the final choice, not the steps between. When the recovery fails, the first and the
    // last request are the same one.
    EXPECT_EQ(asked.last(), QString::fromLatin1(c.created)) << asked.join(", ").toStdString();
}

// The flags lack "queued" here, unlike in the queued-update pass. ScheduleWaiting and
// StagedIsDeployed share mode and request state, yet the waiting schedule turns executor 4 into
// 21.
const StateCase kStates[] = {
    {"RecoveryFailedStops", 1, "autodeploy", "Staged", false, "create 18 service"},
    {"ScheduleWaiting", 56, "autodeploy", "Staged", true, "create 21 service"},
    {"PendingIsStaged", 57, "autostage", "Pending", false, "create 3 service"},
    {"StagedIsDeployed", 27, "autodeploy", "Staged", false, "create 4 service"},
    {"ScheduledIsDeployedWithReboot", 56, "autodeployreboot", "Scheduled", false, "create 5 service"},
    {"PendingRebootWithoutARebootActivates", 56, "autodeployreboot", "InstalledPendingReboot", false,
     "create 12 service"},
};
INSTANTIATE_TEST_SUITE_P(States, StatePass, testing::ValuesIn(kStates),
                         [](const testing::TestParamInfo<StateCase> &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv)
{
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    // Owns the application until main returns; RUN_ALL_TESTS is evaluated before the pointer is
    // destroyed.
    const std::unique_ptr<CDWOTOOLSApplication> application = zuvtest::makeTestApplication();
    g_application = application.get();
    // Done before the tests, which write their markers and logs under the agent's paths; a failure
    // ends the program without running a case.
    if (!zuvtest::makeAgentDirectories())
        return 1;
    return RUN_ALL_TESTS();
}
