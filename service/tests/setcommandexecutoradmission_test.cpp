// labels: sim
// SET's admission rules as one table: a key and its value against the stored
// request state, requestor, mode and IsSelfUpdate, the update task queue of
// the simulator, and the self-update flag (an ISSELFUPDATE=true earlier in the
// same list) -> admitted (result 0), or refused with 14 or 15 and exactly the
// console text of the refusal (none where the rule prints none).
#include "commandexecutorfactory.h"
#include "setcommandexecutor.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/setcommandsim.h"

#include <ostream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::SetState;

// Rows are built by position, so a new field in the middle would shift the values of each table
// below. The first four fields set the scene, the last two say what must come out of it.
struct AdmissionRow
{
    // Becomes the last part of the test's full name, for example
    // Always/SetAdmission.AdmitsOrRefusesWithItsText/Action. GoogleTest wants letters and digits
    // here and no duplicate within one suite; NoRequestor can appear twice because Baseline and
    // QueuedUpdates are separate suites.
    const char *name;
    std::string piece; // KEY=value
    SetState state;
    // Held by the executor, and separate from state.isSelfUpdate, which is part of the seeded
    // request. The Mode rows with InASelfUpdate in their names set the seeded one and leave this
    // false.
    bool selfUpdateFlag; // ISSELFUPDATE=true comes first
    // In these tables 14 stands for a refusal by state, requestor, queue, mode or key, and 15 for
    // a BASELINEURI value of the wrong form.
    int code;            // 0 admitted
    // Compared whole, final newline included. With a nonzero code an empty string demands a silent
    // refusal; with code 0 the field is not read.
    std::string refusal; // the console of a refusal
};

// GoogleTest finds this through the namespace of AdmissionRow and prints the row's name on a
// failure; without it the parameter would be shown as raw bytes.
void PrintTo(const AdmissionRow &row, std::ostream *os) { *os << row.name; }

class SetAdmission : public zuvtest::SetCommandSim, public testing::WithParamInterface<AdmissionRow>
{
};

// Each row gets its own factory and executor, so a self-update flag raised for one row cannot
// reach the next. The order is: raise the flag if asked, seed the stored state, run the single
// piece, then compare code and console.
TEST_P(SetAdmission, AdmitsOrRefusesWithItsText)
{
    const AdmissionRow &row = GetParam();
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, false, false, false);
    // One executor serves both runs of a flagged row. A second one for the row's piece would not
    // have met ISSELFUPDATE=true.
    const QSharedPointer<CSetCommandExecutor> executor = factory.createSetExecutor({}, false);
    // The flag arrives in a list and a run of its own. Seeding only after that run makes row.state
    // the last thing set up before the piece under test, whatever the first run stored.
    if (row.selfUpdateFlag) {
        // The flag outlives the run that met it; the state is seeded afterwards.
        executor->setParameterList(parameters({"ISSELFUPDATE=true"}));
        // A separate capture keeps the output of this preparing run out of the console text
        // compared below.
        zuvtest::OutputCapture capture(1);
        ASSERT_EQ(0, executor->execute());
        capture.finish();
        // Some flagged rows expect the same result as without the flag: QMXCERTIFICATE gives a
        // silent 14 either way. Without this check such a row would pass even if the flag had
        // never been raised.
        ASSERT_TRUE(executor->isSelfUpdate());
    }
    seed(row.state);
    executor->setParameterList(parameters({row.piece}));
    // Started after the seeding, so the exact comparison sees only what execute() prints.
    zuvtest::OutputCapture capture(1);
    const int code = executor->execute();
    // Finished before the expectations, because GoogleTest reports failures on standard output too
    // and they would otherwise land in the captured text.
    const std::string console = capture.finish();
    EXPECT_EQ(row.code, code) << console;
    // A refusal must match to the last character, so extra output fails the row as well.
    if (row.code != 0) {
        EXPECT_EQ(row.refusal, console);
    } else {
        // An admitted run may print other things, so only fragments of the refusal texts are ruled
        // out. The search is case-sensitive and covers the whole output: echoing the requestor
        // DWOTarvel would already fail a row. A refusal with new wording needs a fragment of its
        // own here to be noticed.
        for (const char *refusal : {"cannot be", "not allowed", "Mode cannot", "Argument value", "Tarvel"})
            EXPECT_EQ(console.find(refusal), std::string::npos) << console;
    }
}

// The defaults describe a request that blocks little: an administrator, on demand, no self-update,
// an empty queue. A row therefore names just what matters to its rule. The arguments are
// positional, so a queue count needs all those before it, as in at("Idle", "OS Administrator",
// "ondemand", false, 1).
SetState at(const char *status, const char *requestor = "OS Administrator", const char *mode = "ondemand",
            bool isSelfUpdate = false, int queue = 0)
{
    SetState state;
    state.requestStatus = status;
    state.requestor = requestor;
    state.mode = mode;
    state.isSelfUpdate = isSelfUpdate;
    state.queueEntries = queue;
    return state;
}

const char *const kTarvel = "DWOTarvel";
// Expected for an empty requestor too, not just for DWOTarvel.
const std::string kTarvelBaseline =
    "Failed to set Baseline URI: Server is under Tarvel control, Baseline URI cannot be changed. Contact your Tarvel "
    "administrator to change baseline\n";

// The three parts are inserted with their letters unchanged: the stored mode, the value as given
// in the piece, and the stored status. ("ondemand", "AutoStage", "Installing") gives "Mode cannot
// be set from ondemand to AutoStage in the Installing state" and a newline.
std::string modeWarning(const char *from, const char *to, const char *state)
{
    return std::string("Mode cannot be set from ") + from + " to " + to + " in the " + state + " state\n";
}

// Keys that neither status nor requestor holds back. The rows combine DWOTarvel with Staging, or
// Installing for ACTION, since those are the values that get other keys refused: FORCE fails while
// staging and BASELINEURI fails for DWOTarvel. If one of these keys gains a rule of that kind, its
// row here fails.
INSTANTIATE_TEST_SUITE_P(
    Always, SetAdmission,
    testing::Values(
        AdmissionRow{"PollingWhileStagingForTarvel", "POLLINGINTERVALINMINUTES=30", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"IgnoreWarnings", "IGNOREWARNINGS=true", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"Action", "ACTION=IfNeeded", at("Installing", kTarvel), false, 0, ""},
        AdmissionRow{"RebootMessage", "REBOOTMESSAGE=bye", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"RebootDelay", "REBOOTDELAY=120", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"SaveLogs", "SAVELOGS=false", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"TpmBypass", "TPMBYPASSFLAG=true", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"RebootAllowed", "REBOOTALLOWED=True", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"QmxUserName", "QMXUSERNAME=admin", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"QmxPassword", "QMXPASSWORD=secret", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"DirectDeploy", "DIRECTDEPLOY=true", at("Staging", kTarvel), false, 0, ""},
        AdmissionRow{"UpdateSubOperation", "UPDATESUBOPERATIONALLOWED=All", at("Staging", kTarvel), false, 0, ""}),
    [](const testing::TestParamInfo<AdmissionRow> &info) { return std::string(info.param.name); });

// The requestor stays the administrator, so the status decides, and each key has its own set of
// blocking states: Installing stops STAGINGDIRECTORY but not FORCE. Statuses are matched without
// regard to case, yet printed as stored, so INSTALLING is refused and appears in capitals in the
// text. STAGERETRYCOUNT and INSTALLSTAGEOCCURREDMODE are refused without a word. The last three
// rows sit in Idle, which blocks nothing else here, to show that QMXCERTIFICATE and BOGUS are
// refused whatever the status, even with the self-update flag raised.
INSTANTIATE_TEST_SUITE_P(
    ByState, SetAdmission,
    testing::Values(
        AdmissionRow{"StagingDirectoryWhileStaging", "STAGINGDIRECTORY=/tmp/stagingdirectory", at("Staging"), false, 14,
                     "Failed to set StagingDirectory: Current deploy status is Staging. Staging directory cannot be "
                     "changed in this state.\n"},
        AdmissionRow{"StagingDirectoryWhileActivating", "STAGINGDIRECTORY=/tmp/stagingdirectory", at("Activating"),
                     false, 14,
                     "Failed to set StagingDirectory: Current deploy status is Activating. Staging directory cannot be "
                     "changed in this state.\n"},
        AdmissionRow{"StagingDirectoryWhileInstallingInOtherLetters", "STAGINGDIRECTORY=/tmp/stagingdirectory",
                     at("INSTALLING"), false, 14,
                     "Failed to set StagingDirectory: Current deploy status is INSTALLING. Staging directory cannot be "
                     "changed in this state.\n"},
        AdmissionRow{"StagingDirectoryWhilePending", "STAGINGDIRECTORY=/tmp/stagingdirectory", at("Pending"), false, 0,
                     ""},
        AdmissionRow{"StagingDirectoryWhileStaged", "STAGINGDIRECTORY=/tmp/stagingdirectory", at("Staged"), false, 0,
                     ""},
        AdmissionRow{"StagingDirectoryWithoutState", "STAGINGDIRECTORY=/tmp/stagingdirectory", at(""), false, 0, ""},
        AdmissionRow{"ForceWhileStaging", "FORCE=REWRITE", at("staging"), false, 14,
                     "Failed to set ForceOptions: ForceOptions cannot be set in the staging state\n"},
        AdmissionRow{"ForceWhileInstalling", "FORCE=REWRITE", at("Installing"), false, 0, ""},
        AdmissionRow{"OptionalComponentsWhileStaging", "OPTIONALCOMPONENTS=SNMP", at("Staging"), false, 14,
                     "Failed to set OptionalComponents: OptionalComponents cannot be set in the Staging state\n"},
        AdmissionRow{"OptionalComponentsWhileStaged", "OPTIONALCOMPONENTS=SNMP", at("Staged"), false, 0, ""},
        AdmissionRow{"StageRetryCountWhileStagingSaysNothing", "STAGERETRYCOUNT=3", at("Staging"), false, 14, ""},
        AdmissionRow{"StageRetryCountWhileStaged", "STAGERETRYCOUNT=3", at("Staged"), false, 0, ""},
        AdmissionRow{"OccurredModeWhileInstallingOnlyLogs", "INSTALLSTAGEOCCURREDMODE=StagedInAutoMode",
                     at("Installing"), false, 14, ""},
        AdmissionRow{"OccurredModeWhileStaging", "INSTALLSTAGEOCCURREDMODE=StagedInAutoMode", at("Staging"), false, 14,
                     ""},
        AdmissionRow{"OccurredModeWhileStaged", "INSTALLSTAGEOCCURREDMODE=StagedInAutoMode", at("Staged"), false, 0,
                     ""},
        AdmissionRow{"CertificateNever", "QMXCERTIFICATE=/c.pem", at("Idle"), false, 14, ""},
        AdmissionRow{"CertificateNeverEvenInASelfUpdate", "QMXCERTIFICATE=/c.pem", at("Idle"), true, 14, ""},
        AdmissionRow{"IdZeroNever", "BOGUS=1", at("Idle"), true, 14, ""}),
    [](const testing::TestParamInfo<AdmissionRow> &info) { return std::string(info.param.name); });

// Keys accepted only once the executor has met ISSELFUPDATE=true. Seven of them come in pairs with
// the same piece: a silent 14 without the flag, 0 with it. REQUESTSTATUS=Staged in Idle, for
// example, differs between its two rows in the flag alone. ISSELFUPDATE=false has just the refused
// row, so the flag can be raised from outside but not lowered on its own. OPERATIONREQUESTOR is
// admitted in Staging, which shows that the flag is enough even in a busy state.
INSTANTIATE_TEST_SUITE_P(
    Internal, SetAdmission,
    testing::Values(
        AdmissionRow{"OperationRequestorAlone", "OPERATIONREQUESTOR=DWOTarvel", at("Idle"), false, 14, ""},
        AdmissionRow{"IsSelfUpdateFalseAlone", "ISSELFUPDATE=false", at("Idle"), false, 14, ""},
        AdmissionRow{"SelfUpdateStatusAlone", "SELFUPDATESTATUS=InProgress", at("Idle"), false, 14, ""},
        AdmissionRow{"CompNameAlone", "ZUVCOMPNAME=zuv.vib", at("Idle"), false, 14, ""},
        AdmissionRow{"PidAlone", "DWODRAVPID=12", at("Idle"), false, 14, ""},
        AdmissionRow{"RequestStatusAlone", "REQUESTSTATUS=Staged", at("Idle"), false, 14, ""},
        AdmissionRow{"BaselineVersionAlone", "BASELINEVERSION=1.0", at("Idle"), false, 14, ""},
        AdmissionRow{"VerifyAlone", "VERIFY=noAutoVerify", at("Idle"), false, 14, ""},
        AdmissionRow{"OperationRequestorInASelfUpdate", "OPERATIONREQUESTOR=DWOTarvel", at("Staging"), true, 0, ""},
        AdmissionRow{"SelfUpdateStatusInASelfUpdate", "SELFUPDATESTATUS=InProgress", at("Idle"), true, 0, ""},
        AdmissionRow{"CompNameInASelfUpdate", "ZUVCOMPNAME=zuv.vib", at("Idle"), true, 0, ""},
        AdmissionRow{"PidInASelfUpdate", "DWODRAVPID=12", at("Idle"), true, 0, ""},
        AdmissionRow{"RequestStatusInASelfUpdate", "REQUESTSTATUS=Staged", at("Idle"), true, 0, ""},
        AdmissionRow{"BaselineVersionInASelfUpdate", "BASELINEVERSION=1.0", at("Idle"), true, 0, ""},
        AdmissionRow{"VerifyInASelfUpdate", "VERIFY=noAutoVerify", at("Idle"), true, 0, ""}),
    [](const testing::TestParamInfo<AdmissionRow> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Baseline, SetAdmission,
    testing::Values(
        AdmissionRow{"QueueHoldsEntries", "BASELINEURI=http://depot/vrk.iso", at("Idle", "OS Administrator", "ondemand",
                                                                                  false, 1),
                     false, 14, "Set baselineuri can be set only when Qmx task queue is empty\n"},
        AdmissionRow{"NoneWithQueueEntries", "BASELINEURI=None", at("Idle", "OS Administrator", "ondemand", false, 2),
                     false, 0, ""},
        AdmissionRow{"NoneWithQueueEntriesWhileStaging", "BASELINEURI=none",
                     at("Staging", "OS Administrator", "ondemand", false, 1), false, 14,
                     "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state\n"},
        AdmissionRow{"NoneWithQueueEntriesForTarvel", "BASELINEURI=None", at("Idle", kTarvel, "ondemand", false, 1),
                     false, 14, kTarvelBaseline},
        AdmissionRow{"WhileStaging", "BASELINEURI=http://depot/vrk.iso", at("Staging"), false, 14,
                     "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state\n"},
        AdmissionRow{"WhileStagingInASelfUpdate", "BASELINEURI=http://depot/vrk.iso", at("Staging"), true, 14,
                     "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state\n"},
        AdmissionRow{"Administrator", "BASELINEURI=http://depot/vrk.iso", at("Idle"), false, 0, ""},
        AdmissionRow{"HarnoqPackInOtherLetters", "BASELINEURI=http://depot/vrk.iso", at("Idle", "qmx harnoq pack"),
                     false, 0, ""},
        AdmissionRow{"Tarvel", "BASELINEURI=http://depot/vrk.iso", at("Idle", kTarvel), false, 14, kTarvelBaseline},
        AdmissionRow{"NoRequestor", "BASELINEURI=http://depot/vrk.iso", at("Idle", ""), false, 14, kTarvelBaseline},
        AdmissionRow{"TarvelInASelfUpdate", "BASELINEURI=http://depot/vrk.iso", at("Idle", kTarvel), true, 0, ""},
        AdmissionRow{"FormNotAnImage", "BASELINEURI=http://depot/vrk.img", at("Idle"), false, 15,
                     "Argument value provided is invalid 10\n"},
        AdmissionRow{"FormOtherScheme", "BASELINEURI=ftp://depot/vrk.iso", at("Idle"), false, 15,
                     "Argument value provided is invalid 10\n"},
        AdmissionRow{"FormEmpty", "BASELINEURI=", at("Idle"), false, 15, "Argument value provided is invalid 10\n"},
        AdmissionRow{"FormInOtherLetters", "BASELINEURI=HTTPS://DEPOT/VRK.ISO", at("Idle"), false, 0, ""},
        AdmissionRow{"StateBeforeForm", "BASELINEURI=ftp://depot/vrk.img", at("Idle", kTarvel), false, 14,
                     kTarvelBaseline}),
    [](const testing::TestParamInfo<AdmissionRow> &info) { return std::string(info.param.name); });

// Only the administrator gets through, and only in Idle or Staged here. A Tarvel requestor is
// refused with a text that repeats its stored spelling, such as "fyx tarvel". Other requestors,
// the empty one included, get the state wording even though the state is not the cause: Idle
// admits the administrator and refuses Qmx Harnoq Pack. BASELINEURI treats these two differently,
// admitting the pack and giving the empty requestor the Tarvel text.
INSTANTIATE_TEST_SUITE_P(
    QueuedUpdates, SetAdmission,
    testing::Values(
        AdmissionRow{"AdministratorIdle", "ENABLEQMXQUEUEDUPDATES=true", at("Idle"), false, 0, ""},
        AdmissionRow{"AdministratorStaged", "ENABLEQMXQUEUEDUPDATES=false", at("Staged"), false, 0, ""},
        AdmissionRow{"AdministratorPending", "ENABLEQMXQUEUEDUPDATES=true", at("Pending"), false, 14,
                     "Setting enable Qmx queued update flag is not allowed in state Pending\n"},
        AdmissionRow{"AdministratorStaging", "ENABLEQMXQUEUEDUPDATES=true", at("Staging"), false, 14,
                     "Setting enable Qmx queued update flag is not allowed in state Staging\n"},
        AdmissionRow{"AdministratorInstalling", "ENABLEQMXQUEUEDUPDATES=true", at("installing"), false, 14,
                     "Setting enable Qmx queued update flag is not allowed in state installing\n"},
        AdmissionRow{"DwoTarvel", "ENABLEQMXQUEUEDUPDATES=true", at("Idle", kTarvel), false, 14,
                     "Setting enable Qmx queued update flag is not allowed when system is under DWOTarvel control. "
                     "Contact your Tarvel administrator to change the flag\n"},
        AdmissionRow{"FyxTarvelInOtherLetters", "ENABLEQMXQUEUEDUPDATES=true", at("Idle", "fyx tarvel"), false, 14,
                     "Setting enable Qmx queued update flag is not allowed when system is under fyx tarvel control. "
                     "Contact your Tarvel administrator to change the flag\n"},
        AdmissionRow{"HarnoqPack", "ENABLEQMXQUEUEDUPDATES=true", at("Idle", "Qmx Harnoq Pack"), false, 14,
                     "Setting enable Qmx queued update flag is not allowed in state Idle\n"},
        AdmissionRow{"NoRequestor", "ENABLEQMXQUEUEDUPDATES=true", at("Idle", ""), false, 14,
                     "Setting enable Qmx queued update flag is not allowed in state Idle\n"}),
    [](const testing::TestParamInfo<AdmissionRow> &info) { return std::string(info.param.name); });

// The stored mode, third argument of at(), selects the rule; the same mode in other letters passes
// even while staging. From ondemand, Staging and Installing block, and a stored IsSelfUpdate lifts
// only Installing. From autostage, the deploy modes are open even during Staging or Installing,
// while ondemand is refused in Staging. InstalledPendingReboot lets autodeploy go to ondemand but
// holds autodeployreboot. A mode outside these four, such as disabled, may change in Idle but not
// in Staged. DWOTarvel appears in many admitted rows, so the requestor does not block a mode
// change.
INSTANTIATE_TEST_SUITE_P(
    Mode, SetAdmission,
    testing::Values(
        AdmissionRow{"SameModeWhileStaging", "MODE=AutoDeploy", at("Staging", kTarvel, "autodeploy"), false, 0, ""},
        AdmissionRow{"OnDemandWhilePending", "MODE=autostage", at("Pending"), false, 0, ""},
        AdmissionRow{"OnDemandWhileStaged", "MODE=autodeploy", at("Staged"), false, 0, ""},
        AdmissionRow{"OnDemandWithoutState", "MODE=autodeploy", at(""), false, 0, ""},
        AdmissionRow{"OnDemandWhileInstalling", "MODE=AutoStage", at("Installing"), false, 14,
                     modeWarning("ondemand", "AutoStage", "Installing")},
        AdmissionRow{"OnDemandWhileInstallingInASelfUpdate", "MODE=autostage",
                     at("Installing", "OS Administrator", "ondemand", true), false, 0, ""},
        AdmissionRow{"OnDemandWhileStagingInASelfUpdate", "MODE=autostage",
                     at("Staging", "OS Administrator", "ondemand", true), false, 14,
                     modeWarning("ondemand", "autostage", "Staging")},
        AdmissionRow{"AutoStageToDeployWhileStaging", "MODE=autodeploy", at("Staging", kTarvel, "autostage"), false, 0,
                     ""},
        AdmissionRow{"AutoStageToDeployRebootWhileInstalling", "MODE=autodeployreboot",
                     at("Installing", kTarvel, "autostage"), false, 0, ""},
        AdmissionRow{"AutoStageToOnDemandWhileStaging", "MODE=ondemand", at("Staging", kTarvel, "autostage"), false, 14,
                     modeWarning("autostage", "ondemand", "Staging")},
        AdmissionRow{"AutoStageToOnDemandWhileInstalling", "MODE=ondemand", at("Installing", kTarvel, "autostage"),
                     false, 0, ""},
        AdmissionRow{"AutoDeployAnyWhileIdle", "MODE=autostage", at("Idle", kTarvel, "autodeploy"), false, 0, ""},
        AdmissionRow{"AutoDeployToOnDemandPendingReboot", "MODE=ondemand",
                     at("InstalledPendingReboot", kTarvel, "autodeploy"), false, 0, ""},
        AdmissionRow{"AutoDeployToRebootScheduleFailed", "MODE=autodeployreboot",
                     at("ScheduleFailed", kTarvel, "autodeploy"), false, 0, ""},
        AdmissionRow{"AutoDeployToStageWhileStaging", "MODE=autostage", at("Staging", kTarvel, "autodeploy"), false, 14,
                     modeWarning("autodeploy", "autostage", "Staging")},
        AdmissionRow{"AutoDeployToOnDemandWhileStaged", "MODE=ondemand", at("Staged", kTarvel, "autodeploy"), false, 14,
                     modeWarning("autodeploy", "ondemand", "Staged")},
        AdmissionRow{"AutoDeployWhileInstallingInASelfUpdate", "MODE=ondemand",
                     at("Installing", kTarvel, "autodeploy", true), false, 0, ""},
        AdmissionRow{"AutoDeployRebootToOnDemandPendingReboot", "MODE=ondemand",
                     at("InstalledPendingReboot", kTarvel, "autodeployreboot"), false, 14,
                     modeWarning("autodeployreboot", "ondemand", "InstalledPendingReboot")},
        AdmissionRow{"AutoDeployRebootToDeployActivateFailed", "MODE=autodeploy",
                     at("activatefailed", kTarvel, "autodeployreboot"), false, 0, ""},
        AdmissionRow{"AutoDeployRebootToStageWhilePending", "MODE=autostage",
                     at("Pending", kTarvel, "AutoDeployReboot"), false, 0, ""},
        AdmissionRow{"OtherModeWhileIdle", "MODE=ondemand", at("Idle", kTarvel, "disabled"), false, 0, ""},
        AdmissionRow{"OtherModeWhileStaged", "MODE=ondemand", at("Staged", kTarvel, "disabled"), false, 14,
                     modeWarning("disabled", "ondemand", "Staged")}),
    [](const testing::TestParamInfo<AdmissionRow> &info) { return std::string(info.param.name); });

} // namespace
