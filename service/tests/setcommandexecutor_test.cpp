// labels: sim
// SET as one table: parameter lists, as the factory's SET executor (or an
// import's) takes them, against seeded documents and the simulated store ->
// the console exactly (buffers A and B as printed), both pages in the vital
// documents and the store read back with jq, the follow-up writes of a
// baseline request and a mode change, the settings backup written or not,
// the log lines, and the result code. An older server (no queued updates)
// has its own fixture.
#include "commandexecutorfactory.h"
#include "deregistercommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "registercommandexecutor.h"
#include "global.h"
#include "setcommandexecutor.h"

#include "support/capture.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/setcommandsim.h"
#include "support/tempdir.h"

#include <QFile>

#include <ostream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::anyLineHas;
using zuvtest::jqDocument;
using zuvtest::SetState;

// This path is fixed rather than handed in by a row, and only the file's presence and permission
// bits are checked. A row with backup false therefore needs the file to be absent before its run.
const char *const kBackup = "/opt/zuv/vital/backup_cfg.dat";

// A member of the root ("root") or Settings page, the same in the document and the store.
struct Check
{
    // Whatever is not exactly "root" reads the CZUVSettingsData document, but the store gets the
    // string unchanged, so the spelling "settings" matters there.
    std::string page;
    // A jq filter, not just a member name: "[.IgnoreWarnings, .SaveLogs, .TpmByPassFlag]" compares
    // three members in one check.
    std::string filter;
    // Compared as jq's output text, so a string keeps its quotes ("\"None\"") while a number or
    // boolean has none (30, true). For an object, the member order and the compact spacing count
    // too.
    std::string expected;
};

// The rows fill this aggregate by position. The fields with defaults stand last so that a row can
// stop early, but a row that sets storeWrites has to spell out backup, logged and fromImport
// before it. A new field belongs at the end with a default, or the existing rows shift.
struct SetRow
{
    // Becomes the last part of the test's name, so it must be unique within its suite and hold
    // only characters GoogleTest accepts there, such as letters and digits.
    const char *name;
    SetState state;
    std::vector<std::string> seeds; // "Namespace.Key=value", typed by the value's look
    // Handed over in this order, which matters: a key may appear twice (FORCE), and some keys
    // count only after an earlier one (ISSELFUPDATE).
    std::vector<std::string> pieces;
    // A refused key gives 14 or 15 only when nothing else in the list was accepted; one accepted
    // key beside it brings the result back to 0. A value that merely failed, such as one out of
    // range, still ends with 0.
    int code;
    // The whole output, compared exactly. The usual last "\n" is a blank line closing the run, but
    // some outputs standing alone do not get it: a mode already set, a refusal, REBOOTALLOWED, or
    // ENABLEQMXQUEUEDUPDATES when the baseline is left as it was.
    std::string console;
    std::vector<Check> checks;
    // Follows the result code: the rows ending with 0 expect a backup even if nothing was written
    // to the pages, and those ending with 14 or 15 expect none.
    bool backup = true;
    // Each entry must be found in some log line of the run. Order and additional lines are not
    // checked.
    std::vector<std::string> logged = {};
    bool fromImport = false;
    int storeWrites = -1; // writes of the run to the two pages (whole or one field), -1 not counted
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in SetRow's namespace.
// Without it a failing row would be reported as a dump of its bytes.
void PrintTo(const SetRow &row, std::ostream *os) { *os << row.name; }

class SetTable : public zuvtest::SetCommandSim, public testing::WithParamInterface<SetRow>
{
protected:
    // Splits at the first dot and the first equals sign, so both may occur again in the value.
    // "Settings.UriBaselineVersion=2024.03" has them at 8 and 27: the namespace is the first 8
    // characters, the key the 18 from position 9, and the value "2024.03" is stored as a string
    // because of its dot. The function returns void because the ASSERT macros require it.
    void seedValue(const std::string &assignment)
    {
        const size_t dot = assignment.find('.');
        const size_t equals = assignment.find('=');
        const QString ns = QString::fromStdString(assignment.substr(0, dot));
        const QString key = QString::fromStdString(assignment.substr(dot + 1, equals - dot - 1));
        const std::string value = assignment.substr(equals + 1);
        // Only the lower-case words become booleans; "TRUE" would be seeded as a string.
        if (value == "true" || value == "false") {
            ASSERT_EQ(0, m_meta->setBool(ns, key, value == "true")) << assignment;
        } else if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
            // Digits alone reach this line, so there is no sign to handle, but std::stoi throws if
            // the number does not fit an int.
            ASSERT_EQ(0, m_meta->setInteger(ns, key, std::stoi(value))) << assignment;
        } else {
            ASSERT_EQ(0, m_meta->setString(ns, key, QString::fromStdString(value))) << assignment;
        }
    }

    // Counts since the last clearRequestLog(), adding up PUT and PATCH on both pages. Reads are
    // left out, so a row expecting 0 may still fetch the pages.
    size_t storeWrites() const
    {
        size_t n = 0;
        for (const char *method : {"PUT", "PATCH"})
            n += requests(method, kRoot) + requests(method, kSettings);
        return n;
    }
};

// The order is fixed: seed the state, overlay the row's own values, clear both records, run, then
// compare. The comparisons use EXPECT, so a wrong result code still shows what the console and the
// pages held.
TEST_P(SetTable, PrintsWritesAndBacksUp)
{
    const SetRow &row = GetParam();
    seed(row.state);
    // These come after seed() so that they override what the state put there.
    for (const std::string &assignment : row.seeds)
        seedValue(assignment);
    // Clearing after the seeding keeps its requests out of storeWrites() and its log lines out of
    // the row's expected ones.
    clearRequestLog();
    m_log.clear();
    std::string console;
    EXPECT_EQ(row.code, runSet(row.pieces, &console, row.fromImport));
    EXPECT_EQ(row.console, console);
    for (const Check &check : row.checks) {
        const std::string doc = check.page == "root" ? "CZUVData" : "CZUVSettingsData";
        // The same expected text is held against the document and the store, so a change that
        // reached only one of them fails the row.
        EXPECT_EQ(check.expected, jqDocument(doc, check.filter)) << "document " << check.filter;
        EXPECT_EQ(check.expected, jqStore(check.page.c_str(), check.filter)) << "store " << check.filter;
    }
    // Checked both ways: a missing backup fails, and so does one written after a refusal.
    EXPECT_EQ(row.backup, QFile::exists(kBackup));
    if (row.backup) {
        std::string mode;
        // stat's %a prints the permission bits in octal followed by a newline, so "600\n" means
        // that only the owner may read and write the file.
        zuvtest::runShell(std::string("stat -c %a ") + kBackup, &mode);
        EXPECT_EQ("600\n", mode);
    }
    const std::vector<std::string> lines = m_log.lines();
    for (const std::string &line : row.logged)
        EXPECT_TRUE(anyLineHas(lines, line)) << line;
    // The -1 default has to be kept out of the comparison, since the size_t conversion would turn
    // it into a huge count.
    if (row.storeWrites >= 0) {
        EXPECT_EQ(size_t(row.storeWrites), storeWrites());
    }
}

// The defaults describe an on-demand system with the OS administrator as requestor. The mode is
// the last parameter, so a row that changes it must also name the requestor.
SetState at(const char *status, const char *requestor = "OS Administrator", const char *mode = "ondemand")
{
    SetState state;
    state.requestStatus = status;
    state.requestor = requestor;
    state.mode = mode;
    return state;
}

// These are std::string and not char pointers so that the rows can join them to literals with +.
const std::string kIssueStage = "Issue stage/deploy/deployreboot command for the new baseline setting to take effect\n";
const std::string kForceNext = "Force options will take effect during next stage/deploy operation\n";
const std::string kRebootNext = "RebootOptions settings will take effect during the next activation operation\n";

// Leaving ondemand, or moving between automatic modes, records ServiceState Running; going to
// ondemand records Disabled. The current mode is compared without regard to case: AutoDeploy
// against autodeploy is no change, and the console repeats the spelling given. Such a run alone
// makes 0 writes and leaves a seeded Disabled in place, but beside POLLINGINTERVALINMINUTES=30 the
// state is corrected to Running, with 2 writes in all.
INSTANTIATE_TEST_SUITE_P(
    Mode, SetTable,
    testing::Values(
        SetRow{"OnDemandToAutoStage", at("Idle"), {}, {"MODE=autostage"}, 0, "Set Mode: autostage\n\n",
               {{"root", ".Mode", "\"autostage\""}, {"root", ".ServiceState", "\"Running\""}}, true,
               {"INFO ZUV's mode of operation is changing from OnDemand to Automatic"}},
        SetRow{"AutoStageToOnDemand", at("Idle", "OS Administrator", "autostage"), {"DWOZUV.ServiceState=Running"},
               {"MODE=ondemand"}, 0, "Set Mode: ondemand\n\n",
               {{"root", ".Mode", "\"ondemand\""}, {"root", ".ServiceState", "\"Disabled\""}}, true,
               {"INFO ZUV's mode of operation is changing from Automatic to OnDemand"}},
        // On the command line the agent still reports the automatic mode running.
        SetRow{"AutoStageToAutoDeployRecordsRunning", at("Staging", "OS Administrator", "autostage"),
               {"DWOZUV.ServiceState=Disabled"}, {"MODE=autodeploy"}, 0, "Set Mode: autodeploy\n\n",
               {{"root", ".Mode", "\"autodeploy\""}, {"root", ".ServiceState", "\"Running\""}}},
        SetRow{"SameModeWritesNoPage", at("Idle", "OS Administrator", "autodeploy"),
               {"DWOZUV.ServiceState=Disabled"}, {"MODE=AutoDeploy"}, 0, "Mode already set to AutoDeploy\n",
               {{"root", ".Mode", "\"autodeploy\""}, {"root", ".ServiceState", "\"Disabled\""}}, true, {}, false, 0},
        SetRow{"SameModeBesideAnotherKeyRecordsTheState", at("Idle", "OS Administrator", "autodeploy"),
               {"DWOZUV.ServiceState=Disabled"}, {"MODE=autodeploy", "POLLINGINTERVALINMINUTES=30"}, 0,
               "Mode already set to autodeploy\nSet PollingIntervalInMinutes : 30\n\n",
               {{"root", ".PollingIntervalInMinutes", "30"}, {"root", ".ServiceState", "\"Running\""}}, true, {},
               false, 2},
        SetRow{"RefusedModeAlone", at("Installing"), {}, {"MODE=autostage"}, 14,
               "Mode cannot be set from ondemand to autostage in the Installing state\n",
               {{"root", ".Mode", "\"ondemand\""}}, false, {}, false, 0}),
    [](const testing::TestParamInfo<SetRow> &info) { return std::string(info.param.name); });

// A new URI always turns queued updates off unless it is "none". The request is a separate step:
// from Idle on the command line it sets Pending, takes over the requestor, clears the version and
// resets DirectDeploy. A run that is already Pending, or comes from an import, stores the URI but
// leaves the version alone. Credentials are masked on the console only, from the scheme up to and
// including the @, while the pages keep the URI whole. In an automatic mode only the hint on the
// console differs.
INSTANTIATE_TEST_SUITE_P(
    Baseline, SetTable,
    testing::Values(
        SetRow{"NewUriBecomesARequest", at("Idle", "Qmx Harnoq Pack"),
               {"Settings.DirectDeploy=true", "Settings.UriBaselineVersion=2024.03",
                "Settings.UpdateSubOperationAllowed=All"},
               {"BASELINEURI=http://depot/vrk.iso"}, 0,
               "Set Baseline URI: http://depot/vrk.iso\n" + kIssueStage + "\n",
               {{"settings", ".UriBaseline", "\"http://depot/vrk.iso\""},
                {"settings", ".UriBaselineVersion", "\"\""},
                {"settings", ".UpdateSubOperationAllowed", "\"Ignore\""},
                {"settings", ".EnableQmxQueuedUpdates", "false"},
                {"settings", ".RequestStatus", "\"Pending\""},
                {"settings", ".DirectDeploy", "false"},
                {"root", ".OperationRequestor", "\"OS Administrator\""}},
               true,
               {"INFO Install state set to pending", "INFO Set operation requestor to OS Administrator",
                "INFO Cleared Baseline version", "INFO Succesfully disabled enableqmxqueuedupdates flag"}},
        SetRow{"WhilePendingNoNewRequest", at("Pending", "Qmx Harnoq Pack"),
               {"Settings.DirectDeploy=true", "Settings.UriBaselineVersion=2024.03",
                "Settings.UpdateSubOperationAllowed=All"},
               {"BASELINEURI=http://depot/vrk.iso"}, 0, "Set Baseline URI: http://depot/vrk.iso\n\n",
               {{"settings", ".UriBaseline", "\"http://depot/vrk.iso\""},
                {"settings", ".UriBaselineVersion", "\"2024.03\""},
                {"settings", ".UpdateSubOperationAllowed", "\"Ignore\""},
                {"settings", ".EnableQmxQueuedUpdates", "false"},
                {"settings", ".DirectDeploy", "true"},
                {"root", ".OperationRequestor", "\"Qmx Harnoq Pack\""}}},
        SetRow{"InAnAutomaticMode", at("Idle", "OS Administrator", "AutoDeploy"), {"Settings.EnableQmxQueuedUpdates=false"},
               {"BASELINEURI=https://depot/vrk.iso"}, 0,
               "Set Baseline URI: https://depot/vrk.iso\nThe Mode is already set to Auto. Service will pick up the new "
               "baseline setting automatically\n\n",
               {{"settings", ".RequestStatus", "\"Pending\""}}},
        SetRow{"CredentialsMaskedAndStoredWhole", at("Idle"), {},
               {"BASELINEURI=https://user:pw@host/b.iso"}, 0,
               "Set Baseline URI: https://<********>host/b.iso\n" + kIssueStage + "\n",
               {{"settings", ".UriBaseline", "\"https://user:pw@host/b.iso\""}}},
        SetRow{"NoneKeepsTheQueuedUpdates", at("Idle"), {}, {"BASELINEURI=none"}, 0,
               "Set Baseline URI: none\n" + kIssueStage + "\n",
               {{"settings", ".UriBaseline", "\"none\""}, {"settings", ".EnableQmxQueuedUpdates", "true"},
                {"settings", ".RequestStatus", "\"Pending\""}}},
        SetRow{"FromAnImportNoRequest", at("Idle"), {"Settings.UriBaselineVersion=2024.03"},
               {"BASELINEURI=http://depot/vrk.iso"}, 0, "Set Baseline URI: http://depot/vrk.iso\n\n",
               {{"settings", ".RequestStatus", "\"Idle\""}, {"settings", ".UriBaselineVersion", "\"2024.03\""},
                {"settings", ".EnableQmxQueuedUpdates", "false"}},
               true, {}, true},
        SetRow{"FormRefusedAloneNoBackup", at("Idle"), {}, {"BASELINEURI=ftp://depot/vrk.iso"}, 15,
               "Argument value provided is invalid 10\n", {{"settings", ".UriBaseline", "\"None\""}}, false, {},
               false, 0}),
    [](const testing::TestParamInfo<SetRow> &info) { return std::string(info.param.name); });

// Turning the flag on drops the baseline to None without opening a request. In the second row the
// baseline key comes first and its hint is already printed, yet the run ends Idle with
// DirectDeploy still true, where a baseline request alone would leave Pending and false. Turning
// the flag off, or turning it on from an import, does not touch the baseline.
INSTANTIATE_TEST_SUITE_P(
    QueuedUpdates, SetTable,
    testing::Values(
        SetRow{"OnSetsTheBaselineToNone", at("Idle"),
               {"Settings.EnableQmxQueuedUpdates=false", "Settings.UriBaseline=http://depot/vrk.iso",
                "Settings.UpdateSubOperationAllowed=All"},
               {"ENABLEQMXQUEUEDUPDATES=true"}, 0,
               "Successfully set Enable Qmx queued update to : true\nSet Baseline URI: None\n\n",
               {{"settings", ".EnableQmxQueuedUpdates", "true"}, {"settings", ".UriBaseline", "\"None\""},
                {"settings", ".UpdateSubOperationAllowed", "\"Ignore\""}, {"settings", ".RequestStatus", "\"Idle\""}}},
        SetRow{"OnWithdrawsTheRunsBaselineRequest", at("Idle", "OS Administrator"),
               {"Settings.EnableQmxQueuedUpdates=false", "Settings.DirectDeploy=true"},
               {"BASELINEURI=http://depot/vrk.iso", "ENABLEQMXQUEUEDUPDATES=TRUE"}, 0,
               "Set Baseline URI: http://depot/vrk.iso\n" + kIssueStage +
                   "Successfully set Enable Qmx queued update to : true\nSet Baseline URI: None\n\n",
               {{"settings", ".EnableQmxQueuedUpdates", "true"}, {"settings", ".UriBaseline", "\"None\""},
                {"settings", ".RequestStatus", "\"Idle\""}, {"settings", ".DirectDeploy", "true"}}},
        SetRow{"OffKeepsTheBaseline", at("Idle"), {"Settings.UriBaseline=http://depot/vrk.iso"},
               {"ENABLEQMXQUEUEDUPDATES=false"}, 0, "Successfully set Enable Qmx queued update to : false\n",
               {{"settings", ".EnableQmxQueuedUpdates", "false"},
                {"settings", ".UriBaseline", "\"http://depot/vrk.iso\""}}},
        SetRow{"OnFromAnImportKeepsTheBaseline", at("Idle"),
               {"Settings.EnableQmxQueuedUpdates=false", "Settings.UriBaseline=http://depot/vrk.iso"},
               {"ENABLEQMXQUEUEDUPDATES=true"}, 0, "Successfully set Enable Qmx queued update to : true\n",
               {{"settings", ".EnableQmxQueuedUpdates", "true"},
                {"settings", ".UriBaseline", "\"http://depot/vrk.iso\""}},
               true, {}, true}),
    [](const testing::TestParamInfo<SetRow> &info) { return std::string(info.param.name); });

// FORCE words add up across repeated keys and within a comma list until None clears them, in
// either case. The ranges include their ends: 2 and 10 are stored, 1441 and 11 are not. "ten" is
// read as 0 and so fails the lower bound of 2 with the ordinary range message. REBOOTMESSAGE=a=b
// shows that a parameter splits at its first equals sign. A failed value leaves the old one, and
// the run still ends with 0. The hint after FORCE depends on the status: Pending prints none,
// staged asks for the stage command again.
INSTANTIATE_TEST_SUITE_P(
    Options, SetTable,
    testing::Values(
        SetRow{"ForceWordsAddUp", at("Idle"), {}, {"FORCE=REWRITE", "FORCE=downgrade"}, 0,
               "Set ForceOptions: REWRITE\n" + kForceNext + "Set ForceOptions: downgrade\n" + kForceNext + "\n",
               {{"settings", ".InstallationOptions",
                 R"({"Downgrade":true,"FirmwareOnly":false,"Rewrite":true,"SoftwareOnly":false})"}}},
        SetRow{"ForceNoneClearsAll", at("Pending"), {}, {"FORCE=ALL", "FORCE=None"}, 0,
               "Set ForceOptions: ALL\nSet ForceOptions: None\n\n",
               {{"settings", ".InstallationOptions",
                 R"({"Downgrade":false,"FirmwareOnly":false,"Rewrite":false,"SoftwareOnly":false})"}}},
        SetRow{"ForceWhileStaged", at("staged"), {}, {"FORCE=FIRMWARE,SOFTWARE"}, 0,
               "Set ForceOptions: FIRMWARE,SOFTWARE\nCurrent deploy status is staged. For force options to take "
               "effect reissue the stage command\n\n",
               {{"settings", ".InstallationOptions",
                 R"({"Downgrade":false,"FirmwareOnly":true,"Rewrite":false,"SoftwareOnly":true})"}}},
        SetRow{"ForceEmptyFails", at("Idle"), {}, {"FORCE="}, 0, "Failed to set ForceOptions\n\n",
               {{"settings", ".InstallationOptions.Rewrite", "false"}}, true, {}, false, 0},
        SetRow{"OptionalComponentsWhilePending", at("Pending"), {}, {"OPTIONALCOMPONENTS=SNMP,wbem"}, 0,
               "Set OptionalComponents: SNMP,wbem\n\n",
               {{"settings", ".OptionalComponents", R"({"LYR":false,"SNMP":true,"WBEM":true})"}}},
        SetRow{"OptionalComponentsElsewhere", at("Activated"), {}, {"OPTIONALCOMPONENTS=LYR"}, 0,
               "Set OptionalComponents: LYR\nOptionalComponents settings will take effect during next stage/deploy "
               "operation\n\n",
               {{"settings", ".OptionalComponents.LYR", "true"}}},
        SetRow{"RebootOptions", at("Idle"), {}, {"ACTION=Always", "REBOOTMESSAGE=a=b", "REBOOTDELAY=120"}, 0,
               "Set RebootAction: Always\n" + kRebootNext + "Set RebootMessage: a=b\n" + kRebootNext +
                   "Set RebootDelay: 120\n" + kRebootNext + "\n",
               {{"settings", ".RebootOptions", R"({"Action":"Always","DelaySeconds":120,"RebootMessage":"a=b"})"}}},
        SetRow{"Booleans", at("Idle"), {}, {"IGNOREWARNINGS=true", "SAVELOGS=FALSE", "TPMBYPASSFLAG=maybe"}, 0,
               "Set IgnoreWarnings: True\nSet SaveLogs: False\nFailed to set TpmByPassFlag\n\n",
               {{"settings", "[.IgnoreWarnings, .SaveLogs, .TpmByPassFlag]", "[true,false,true]"}}},
        SetRow{"RebootAllowed", at("Idle"), {}, {"REBOOTALLOWED=True"}, 0,
               "Successfully set reboot allowed flag to : true\n", {{"settings", ".RebootAllowed", "true"}}},
        SetRow{"RangesOutside", at("Idle"), {}, {"POLLINGINTERVALINMINUTES=1441", "STAGERETRYCOUNT=11"}, 0,
               "Failed to set PollingIntervalInMinutes: Value given is out of range (2-1440)\nFailed to set "
               "StageRetryCount: Value given is out of range (0-10)\n\n",
               {{"root", ".PollingIntervalInMinutes", "5"}, {"settings", ".StageRetryCount", "2"}}, true, {}, false,
               0},
        SetRow{"PollingNotANumberReadsZero", at("Idle"), {}, {"POLLINGINTERVALINMINUTES=ten"}, 0,
               "Failed to set PollingIntervalInMinutes: Value given is out of range (2-1440)\n\n",
               {{"root", ".PollingIntervalInMinutes", "5"}}},
        SetRow{"RangesInside", at("Idle"), {}, {"POLLINGINTERVALINMINUTES=2", "STAGERETRYCOUNT=10"}, 0,
               "Set PollingIntervalInMinutes : 2\nSet StageRetryCount: 10\n\n",
               {{"root", ".PollingIntervalInMinutes", "2"}, {"settings", ".StageRetryCount", "10"}}, true, {}, false,
               2}),
    [](const testing::TestParamInfo<SetRow> &info) { return std::string(info.param.name); });

// The internal keys take effect only after ISSELFUPDATE=true in the same list: BASELINEVERSION=9
// ahead of it is not stored, REQUESTSTATUS=Staged behind it is. OPERATIONREQUESTOR=os
// administrator also moves UpdateSubOperationAllowed from All to Ignore, so a
// UPDATESUBOPERATIONALLOWED key has to follow it to keep its value. A piece without "=" is skipped
// rather than refused, hence 0 and a backup, whereas a lone QMXCERTIFICATE is a refusal with 14.
// Refusals here print nothing.
INSTANTIATE_TEST_SUITE_P(
    Results, SetTable,
    testing::Values(
        SetRow{"CredentialsChangeNothing", at("Idle"), {}, {"QMXUSERNAME=admin", "QMXPASSWORD=secret"}, 0, "", {},
               true, {}, false, 0},
        SetRow{"CertificateAloneNoBackup", at("Idle"), {}, {"QMXCERTIFICATE=/c.pem"}, 14, "", {}, false, {}, false, 0},
        SetRow{"OneRefusedOneApplied", at("Idle"), {}, {"QMXCERTIFICATE=/c.pem", "POLLINGINTERVALINMINUTES=10"}, 0,
               "Set PollingIntervalInMinutes : 10\n\n", {{"root", ".PollingIntervalInMinutes", "10"}}},
        SetRow{"AppliedThenRefused", at("Idle"), {}, {"POLLINGINTERVALINMINUTES=10", "REQUESTSTATUS=Staged"}, 0,
               "Set PollingIntervalInMinutes : 10\n\n",
               {{"root", ".PollingIntervalInMinutes", "10"}, {"settings", ".RequestStatus", "\"Idle\""}}},
        SetRow{"MissingIndexOrValueSkipped", at("Idle"), {}, {"POLLINGINTERVALINMINUTES"}, 0, "", {}, true, {}, false,
               0},
        SetRow{"SelfUpdateAfterAnInternalKey", at("Idle"), {},
               {"BASELINEVERSION=9", "ISSELFUPDATE=true", "ZUVCOMPNAME=zuv-4.vib", "REQUESTSTATUS=Staged"}, 0, "",
               {{"root", "[.IsSelfUpdate, .ZUVCompName]", "[true,\"zuv-4.vib\"]"},
                {"settings", "[.UriBaselineVersion, .RequestStatus]", "[\"\",\"Staged\"]"}}},
        SetRow{"InternalKeysInASelfUpdate", at("Idle"), {"Settings.UpdateSubOperationAllowed=All"},
               {"ISSELFUPDATE=TRUE", "OPERATIONREQUESTOR=os administrator", "SELFUPDATESTATUS=Done", "DWODRAVPID=77",
                "VERIFY=noAutoVerify", "INSTALLSTAGEOCCURREDMODE=StagedInAutoMode", "DIRECTDEPLOY=TRUE",
                "BASELINEVERSION=2025.01"},
               0, "",
               {{"root", "[.OperationRequestor, .SelfUpdateStatus, .DWODRAVPID, .Verify]",
                 "[\"os administrator\",\"Done\",77,\"noAutoVerify\"]"},
                {"settings", "[.UpdateSubOperationAllowed, .InstallOrStageOccurredViaMode, .DirectDeploy, "
                             ".UriBaselineVersion]",
                 "[\"Ignore\",\"StagedInAutoMode\",true,\"2025.01\"]"}},
               true,
               {"INFO Setting autoVerify=noAutoVerify", "INFO Setting occuredmode=StagedInAutoMode",
                "INFO Setting DIRECT_DEPLOY=1"}},
        SetRow{"SubOperationAfterRequestor", at("Idle"), {},
               {"ISSELFUPDATE=true", "OPERATIONREQUESTOR=OS Administrator", "UPDATESUBOPERATIONALLOWED=StageOnly"}, 0,
               "", {{"settings", ".UpdateSubOperationAllowed", "\"StageOnly\""}}, true,
               {"INFO Setting updatesuboperationallowed = StageOnly"}},
        SetRow{"IsSelfUpdateOtherValueFails", at("Idle"), {}, {"ISSELFUPDATE=true", "ISSELFUPDATE=yes"}, 0, "",
               {{"root", ".IsSelfUpdate", "true"}}},
        SetRow{"OccurredModeRefusedOnlyLogged", at("Installing"), {}, {"INSTALLSTAGEOCCURREDMODE=None"}, 14, "", {},
               false, {"INFO Failed to set StageDeployOccuredViaMode"}, false, 0}),
    [](const testing::TestParamInfo<SetRow> &info) { return std::string(info.param.name); });

// ---- The chain ----

class CCountingExecutor : public CCommandExecutor
{
public:
    CCountingExecutor() : CCommandExecutor(false, true, nullptr) {}
    // Returns the running count, so never 0. The set executor still has to return 0 after running
    // this as its backup, which shows that the backup's result does not become the result of the
    // SET.
    int execute() override { return ++runs; }
    int runs = 0;
};

// Kept apart from SetTable because these tests have no SetRow, and a parameterised fixture cannot
// be used with TEST_F.
class SetChain : public zuvtest::SetCommandSim
{
};

TEST_F(SetChain, FactoryRowKeepsTheServiceExecutorsAndTheBackupWriter)
{
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, false, false, false);
    QSharedPointer<CCommandExecutor> built;
    // 6 is the command number for which the factory builds the SET executor; the cast below fails
    // for any other type.
    ASSERT_TRUE(factory.createCommandExecutor(6, parameters({"MODE=autostage"}), &built, false));
    const QSharedPointer<CSetCommandExecutor> set = built.dynamicCast<CSetCommandExecutor>();
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->isFromImport());
    // The three pointers are dereferenced just below, so a missing one must end the test here.
    ASSERT_TRUE(set->registerExecutor());
    ASSERT_TRUE(set->deregisterExecutor());
    ASSERT_TRUE(set->backupWriter());
    const CCommandExecutor &registerExecutor = *set->registerExecutor();
    const CCommandExecutor &deregisterExecutor = *set->deregisterExecutor();
    const CCommandExecutor &backupWriter = *set->backupWriter();
    // Casting a pointer gives null for a wrong type, which EXPECT_TRUE reports; casting the
    // reference would throw instead.
    EXPECT_TRUE(dynamic_cast<const CRegisterCommandExecutor *>(&registerExecutor));
    EXPECT_TRUE(dynamic_cast<const CDeregisterCommandExecutor *>(&deregisterExecutor));
    EXPECT_TRUE(dynamic_cast<const CExportConfigCommandExecutor *>(&backupWriter));
    // Only the import mark is looked at and the executor is never run, so an empty parameter list
    // will do.
    EXPECT_TRUE(factory.createSetExecutor({}, true)->isFromImport());
}

// A mode change runs neither service executor; the backup runs once at the
// end of a run ending with 0, never after a refusal alone.
TEST_F(SetChain, ModeChangesRunNoServiceExecutorAndOneBackup)
{
    auto registerExecutor = QSharedPointer<CCountingExecutor>::create();
    auto deregisterExecutor = QSharedPointer<CCountingExecutor>::create();
    auto backup = QSharedPointer<CCountingExecutor>::create();
    CSetCommandExecutor set(false, true, m_meta.get(), {}, registerExecutor, deregisterExecutor, backup,
                            QStringLiteral("/opt/zuv/bin/zuv"), false);
    // Each mode differs from the one before, so no run after the first can end early as already
    // set. The steps go from automatic to on demand, back, and from one automatic mode to another.
    for (const char *mode : {"MODE=autodeploy", "MODE=ondemand", "MODE=autostage", "MODE=autodeployreboot"}) {
        // One executor serves all the runs, so its parameters are replaced each time. The later 14
        // also shows that an earlier success does not carry over into the next result.
        set.setParameterList(parameters({mode}));
        EXPECT_EQ(0, set.execute()) << mode;
    }
    EXPECT_EQ(4, backup->runs);
    set.setParameterList(parameters({"QMXCERTIFICATE=/c.pem"}));
    EXPECT_EQ(14, set.execute());
    // Still 4: the refused run added no backup to the four successful ones.
    EXPECT_EQ(4, backup->runs);
    EXPECT_EQ(0, registerExecutor->runs);
    EXPECT_EQ(0, deregisterExecutor->runs);
    EXPECT_EQ("\"autodeployreboot\"", jqDocument("CZUVData", ".Mode"));
}

// ---- An older server: no queued updates ----

class SetOlderServer : public zuvtest::SetCommandSim
{
protected:
    void SetUp() override
    {
        // The base fixture has to come first, because it sets up the m_vsq and m_json used below.
        SetCommandSim::SetUp();
        // The same store and documents, read as an older server's agent reads them.
        makeInterface(false);
        // Built on the existing m_json, so the seeded documents stay, and after
        // makeInterface(false), so that it takes the m_vsq in place by then.
        m_meta.reset(new CZUVMetadataInterface(m_vsq.get(), m_json.get(), 0));
        // A fatal failure in SetUp keeps the test body from running, so the tests below cannot
        // pass against a system taken for Vyr10.
        ASSERT_FALSE(m_meta->isVyr10System());
    }
};

// The refusal is only a console message: the run ends with 0, and the flag and the baseline keep
// their values.
TEST_F(SetOlderServer, QueuedUpdatesRefusedAndTheBaselineStays)
{
    ASSERT_EQ(0, m_meta->setString("Settings", "UriBaseline", QStringLiteral("http://depot/vrk.iso")));
    std::string console;
    EXPECT_EQ(0, runSet({"ENABLEQMXQUEUEDUPDATES=true"}, &console));
    EXPECT_EQ("Set enable Qmx queued flag is valid only on systems Vyr10 and above\n", console);
    EXPECT_EQ("\"http://depot/vrk.iso\"", jqDocument("CZUVSettingsData", ".UriBaseline"));
    EXPECT_EQ("true", jqDocument("CZUVSettingsData", ".EnableQmxQueuedUpdates"));
}

// With SAVELOGS changing a setting in the same run, the baseline does go to None although the flag
// is refused. Its line comes last on the console, after the refusal, and brings the closing blank
// line with it.
TEST_F(SetOlderServer, BaselineStillNoneWhenAnotherKeyChangedASetting)
{
    ASSERT_EQ(0, m_meta->setString("Settings", "UriBaseline", QStringLiteral("http://depot/vrk.iso")));
    std::string console;
    EXPECT_EQ(0, runSet({"SAVELOGS=false", "ENABLEQMXQUEUEDUPDATES=true"}, &console));
    EXPECT_EQ("Set SaveLogs: False\nSet enable Qmx queued flag is valid only on systems Vyr10 and above\nSet Baseline "
              "URI: None\n\n",
              console);
    EXPECT_EQ("\"None\"", jqDocument("CZUVSettingsData", ".UriBaseline"));
    EXPECT_EQ("false", jqDocument("CZUVSettingsData", ".SaveLogs"));
}

} // namespace
