// labels: sim
// ACTIVATE over the real metadata interface, the simulated store and the fake
// esxcli of sim/bin, at a fixed wall clock: the gate and the activation as one
// table (override, the administrator in the queued-update mode, the request
// state, the recorded boot time against the host's, an uptime that cannot be
// read, the automatic modes' permission, the reboot action); the reboot
// command's argument vector for hostile messages and its fixed delay; a
// refused reboot with the maintenance-mode report; where the two output files
// go; the audit record; a state that cannot be recorded.
#include "commandexecutorfactory.h"
#include "global.h"
#include "jsoninterface.h"
#include "rebootcommandexecutor.h"
#include "vsqadapter.h"
#include "vsqinterface.h"
#include "zuvmetadatainterface.h"

#include "support/capture.h"
#include "support/fakeesxihost.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/servicecommandsim.h"
#include "support/tempdir.h"

#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Seeds the metadata and the fake host, runs the reboot executor and reads the outcome from its
// result, the console, the log, the stored documents, the store's pages and the recorded esxcli
// calls. SetUp leaves a state in which an activation goes through, so a test changes just what it
// is about. The result is 33 when the reboot command was accepted, 1 when the executor declined to
// ask for it and 55 when the command was refused. Most tests build the executor directly through
// activate(); the confirmation is tested in a forked child with a terminal of its own, where the
// factory builds it.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
using zuvtest::jqDocument;
using zuvtest::runShell;

// SetUp empties and recreates this directory, so a file found in it comes from the test that is
// running.
const std::string kStaging = "/opt/zuv/tmp/stagingdirectory";
// The fixed wall clock is 2024-05-01 10:15:00 and the uptime one hour: the
// host booted at 09:15:00.
const char kBootedAt[] = "20240501091500";

// One call of esxcli as the fake recorded it, without the program's name.
typedef std::vector<std::string> Argv;

// The store refuses a reboot action outside its value set; the first refusal
// of a process prints the processor-access advice before the executor speaks.
std::string withoutAccessAdvice(std::string console)
{
    // Which test meets the first refusal depends on the order and choice of tests in the run, so
    // the advice is cut out wherever it appears. Each line is removed once at most and all else
    // stays, so unexpected output still fails the comparison.
    for (const char *line : {"ZUV service is not running. Execute '/etc/init.d/zuv restart' and retry the command.\n",
                             "The configuration changes for the command will be saved once the details are provided\n"}) {
        const size_t at = console.find(line);
        if (at != std::string::npos)
            console.erase(at, std::strlen(line));
    }
    return console;
}

// The delay is 10 whatever the options say, and the message is a single element however many
// blanks, quotes or line breaks it holds.
Argv rebootArgv(const std::string &message)
{
    return {"system", "shutdown", "reboot", "-d", "10", "-r", message};
}

// The starting point is a host that booted when the record says, an installed update waiting for
// its reboot and an action that permits one.
class Activate : public zuvtest::ServiceCommandSim
{
protected:
    void SetUp() override
    {
        // The base comes first: the metadata written below is its member.
        ServiceCommandSim::SetUp();
        g_supportedQmxPresent = true;
        ASSERT_EQ(0, runShell("rm -rf " + kStaging + " && mkdir -p " + kStaging));
        // In microseconds: 3600000000 is 3600 s, which taken from 10:15:00 gives the boot at
        // 09:15:00.
        m_host.setScenario("uptime-us", "3600000000");
        m_meta->setString("DWOZUV", "StagingDirectory", QString::fromStdString(kStaging));
        // Equal to the host's boot time, so no reboot is seen to have taken place since the
        // deployment.
        m_meta->setString("DWOZUV", "LastBootUptime", kBootedAt);
        m_meta->setString("DWOZUV", "OperationRequestor", "OS Administrator");
        m_meta->setString("DWOZUV", "Mode", "ondemand");
        m_meta->setString("Settings", "RequestStatus", "InstalledPendingReboot");
        // A value the executor does not write itself: finding it afterwards shows that the message
        // was left alone.
        m_meta->setString("Settings", "MessageID", "Seeded");
        m_meta->setString("Settings", "UpdateSubOperationAllowed", "Ignore");
        // 60 differs from the 10 s of the command, so a delay taken from the options would show.
        setOptions("IfNeeded", 60, "Rebooting this server");
        // Both logs are cleared last, so the writes of the set-up are not taken for the
        // executor's.
        clearRequestLog();
        m_log.clear();
    }

    // Returns void because ASSERT_EQ can only be used in such a function. A failed assertion
    // leaves this function alone, and the calling test goes on.
    void setOptions(const char *action, int delay, const QString &message)
    {
        HSharedPtr options(new CHIntent(QStringLiteral("RebootOptions")));
        options->setString(QStringLiteral("Action"), QString::fromUtf8(action));
        options->setInt(QStringLiteral("DelaySeconds"), delay);
        options->setString(QStringLiteral("RebootMessage"), message);
        ASSERT_EQ(0, m_meta->setHIntent("Settings", "RebootOptions", options));
    }

    // Builds a new executor for each call, so two activations in one test share the stored
    // metadata and nothing of the executor itself.
    int activate(std::string *console, bool queued = false, bool override = false)
    {
        CRebootCommandExecutor executor(false, false, m_meta.get(), false, queued);
        // Called just when asked for, since setting the flag already writes lines to the log.
        if (override)
            executor.setOverrideFlag(true);
        // Descriptor 1 is captured from here, after construction and the override, so the console
        // text is that of execute() alone.
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        *console = capture.finish();
        return result;
    }

    // Matches on the first three words, so a reboot with another delay or message is still found
    // and then fails the comparison, rather than going unnoticed.
    std::vector<Argv> reboots() const
    {
        std::vector<Argv> found;
        for (const Argv &call : m_host.esxcliCalls())
            if (call.size() >= 3 && call[0] == "system" && call[1] == "shutdown" && call[2] == "reboot")
                found.push_back(call);
        return found;
    }

    // The whole vector has to match, so a maintenance-mode call with other arguments does not
    // count.
    bool maintenanceAsked() const
    {
        for (const Argv &call : m_host.esxcliCalls())
            if (call == Argv{"system", "maintenanceMode", "get"})
                return true;
        return false;
    }

    // Whether a write to Tarvel's baseline page carried the text.
    bool tarvelWriteHolds(const std::string &text) const
    {
        // Reads are passed over: just a request that changes the page can carry a report.
        for (const Json::Value &entry : requestLog()) {
            const std::string path = entry["path"].asString();
            if (entry["method"].asString() != "GET" && path.find("firmwaredriverbaselinesettings") != std::string::npos
                && entry["body"].asString().find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // A missing key gives an empty text instead of null. The value keeps its JSON quotes, which is
    // why callers compare with quoted texts.
    std::string settingsDocument(const char *key) const
    {
        return jqDocument("CZUVSettingsData", std::string(".") + key + " // \"\"");
    }

    // Its scenario values decide what esxcli answers, and the calls made are read back from it.
    zuvtest::FakeEsxiHost m_host;
};

// ---- The gate and the activation as one table ----

struct ActivateRow
{
    const char *name;
    bool override;
    // In this mode the request state is not changed, whether the reboot is accepted or refused.
    bool queued;
    const char *requestStatus;
    // Year to second in 14 digits without separators; other text is no evidence of a reboot.
    const char *lastBootUptime;
    const char *uptime; // the fake's uptime-us; "" keeps one hour
    const char *mode;
    const char *allowed;
    const char *action;
    // 33 for an accepted reboot command, 1 for an activation that stops before it.
    int result;
    const char *console;
    // Expected both in the local settings document and on the store's page, so a write that
    // reached one of them alone fails.
    const char *statusAfter;
    const char *messageAfter;
    bool rebooted;
};
// Shows the row's name in a failure message in place of the struct's bytes.
void PrintTo(const ActivateRow &row, std::ostream *os) { *os << row.name; }

// Names the command's fixed delay, although the rows ask for 60 s.
const char kAccepted[] = "System is going to be rebooted in 10 seconds\n";
// Printed for an action outside the accepted ones: "Never", an empty text or an unknown word.
const char kManual[] = "Manual reboot is required as Operation requestor requested a manual reboot\n";
const char kDetected[] = "Reboot detected. Use -verify command to move the state to activated\n";

class ActivateTable : public Activate, public testing::WithParamInterface<ActivateRow>
{
};

// One row sets the state, the recorded boot time, the mode with its permission and the action, and
// expects one result, console text, state, message and number of reboots.
TEST_P(ActivateTable, GateAndActivation)
{
    const ActivateRow &row = GetParam();
    m_meta->setString("Settings", "RequestStatus", row.requestStatus);
    m_meta->setString("DWOZUV", "LastBootUptime", row.lastBootUptime);
    m_meta->setString("DWOZUV", "Mode", row.mode);
    m_meta->setString("Settings", "UpdateSubOperationAllowed", row.allowed);
    // setOptions expects 0 even for an action the store refuses, such as "x".
    setOptions(row.action, 60, "Rebooting this server");
    if (*row.uptime)
        m_host.setScenario("uptime-us", row.uptime);
    std::string console;
    EXPECT_EQ(row.result, activate(&console, row.queued, row.override));
    EXPECT_EQ(withoutAccessAdvice(console), row.console);
    EXPECT_EQ(settingsDocument("RequestStatus"), std::string("\"") + row.statusAfter + "\"");
    EXPECT_EQ(pageBody(kSettings)["RequestStatus"].asString(), row.statusAfter);
    EXPECT_EQ(settingsDocument("MessageID"), std::string("\"") + row.messageAfter + "\"");
    // The number is exact: an accepted activation asks for one reboot and not two.
    EXPECT_EQ(reboots().size(), row.rebooted ? 1u : 0u);
}

// A short name that keeps the rows below readable.
const char kIpr[] = "InstalledPendingReboot";

// A reboot is detected when the record is more than 5 s older than the host's boot: 09:14:55
// against 09:15:00 still passes. A record of 08:00:00 is 75 minutes older and would be detected,
// yet the uptime rows go ahead, because an uptime of "error", "garbage" or 0 gives no boot time to
// compare with. The same old record, a state of "Installing" and a mode without permission are all
// passed over by the override, and by the administrator in the queued mode.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActivateTable,
    testing::Values(
        ActivateRow{"Plain", false, false, kIpr, kBootedAt, "", "ondemand", "Ignore", "IfNeeded", 33, kAccepted,
                    "Activating", "Success", true},
        ActivateRow{"StateInLowerCase", false, false, "installedpendingreboot", kBootedAt, "", "ondemand", "Ignore",
                    "IfNeeded", 33, kAccepted, "Activating", "Success", true},
        ActivateRow{"ActivatingAsksAgain", false, false, "Activating", kBootedAt, "", "ondemand", "Ignore", "Always",
                    33, kAccepted, "Activating", "Success", true},
        ActivateRow{"Installing", false, false, "Installing", kBootedAt, "", "ondemand", "Ignore", "IfNeeded", 1,
                    "Current deploy status is Installing. Activation cannot be performed.\n", "Installing", "Seeded",
                    false},
        ActivateRow{"OverridePassesAnyState", true, false, "Installing", "20240501080000", "", "autodeploy", "Stage",
                    "IfNeeded", 33, kAccepted, "Activating", "Success", true},
        ActivateRow{"AdministratorInQueuedModeWritesNoState", false, true, "Installing", "20240501080000", "",
                    "autodeploy", "Stage", "IfNeeded", 33, kAccepted, "Installing", "Seeded", true},
        // The last boot time 6 s before the host's boot: a reboot took place.
        ActivateRow{"RebootedSinceTheDeployment", false, false, kIpr, "20240501091454", "", "ondemand", "Ignore",
                    "IfNeeded", 1, kDetected, kIpr, "Seeded", false},
        ActivateRow{"FiveSecondsBeforeIsNoReboot", false, false, kIpr, "20240501091455", "", "ondemand", "Ignore",
                    "IfNeeded", 33, kAccepted, "Activating", "Success", true},
        ActivateRow{"RecordAfterTheBoot", false, false, kIpr, "20240501091600", "", "ondemand", "Ignore", "IfNeeded",
                    33, kAccepted, "Activating", "Success", true},
        ActivateRow{"EmptyRecordIsNoEvidence", false, false, kIpr, "", "", "ondemand", "Ignore", "IfNeeded", 33,
                    kAccepted, "Activating", "Success", true},
        ActivateRow{"GarbageRecordIsNoEvidence", false, false, kIpr, "2024-05-01 x", "", "ondemand", "Ignore",
                    "IfNeeded", 33, kAccepted, "Activating", "Success", true},
        ActivateRow{"UptimeFails", false, false, kIpr, "20240501080000", "error", "ondemand", "Ignore", "IfNeeded", 33,
                    kAccepted, "Activating", "Success", true},
        ActivateRow{"UptimeGarbage", false, false, kIpr, "20240501080000", "garbage", "ondemand", "Ignore",
                    "IfNeeded", 33, kAccepted, "Activating", "Success", true},
        ActivateRow{"UptimeZero", false, false, kIpr, "20240501080000", "0", "ondemand", "Ignore", "IfNeeded", 33,
                    kAccepted, "Activating", "Success", true},
        ActivateRow{"AutoDeployWithRebootNeedsHigherMode", false, false, kIpr, kBootedAt, "", "autodeploy",
                    "StageDeployReboot", "IfNeeded", 1, "", kIpr, "HigherZUVModeIsNeeded", false},
        ActivateRow{"AutoWithoutRebootWaits", false, false, kIpr, kBootedAt, "", "autodeployreboot", "StageDeploy",
                    "IfNeeded", 1, "", kIpr, "WaitingForUpdateManagerInstruction", false},
        ActivateRow{"AutoDeployRebootWithReboot", false, false, kIpr, kBootedAt, "", "autodeployreboot", "Reboot",
                    "IfNeeded", 33, kAccepted, "Activating", "Success", true},
        ActivateRow{"AutoStageWithIgnore", false, false, kIpr, kBootedAt, "", "autostage", "Ignore", "IfNeeded", 33,
                    kAccepted, "Activating", "Success", true},
        ActivateRow{"ActionAlways", false, false, kIpr, kBootedAt, "", "ondemand", "Ignore", "Always", 33, kAccepted,
                    "Activating", "Success", true},
        ActivateRow{"ActionYes", false, false, kIpr, kBootedAt, "", "ondemand", "Ignore", "Yes", 33, kAccepted,
                    "Activating", "Success", true},
        ActivateRow{"ActionNo", false, false, kIpr, kBootedAt, "", "ondemand", "Ignore", "No", 33, kAccepted,
                    "Activating", "Success", true},
        ActivateRow{"ActionInAnyCase", false, false, kIpr, kBootedAt, "", "ondemand", "Ignore", "ifneeded", 33,
                    kAccepted, "Activating", "Success", true},
        ActivateRow{"ActionNever", false, false, kIpr, kBootedAt, "", "ondemand", "Ignore", "Never", 1, kManual, kIpr,
                    "Seeded", false},
        ActivateRow{"ActionNeverLowerCase", false, false, kIpr, kBootedAt, "", "ondemand", "Ignore", "never", 1,
                    kManual, kIpr, "Seeded", false},
        ActivateRow{"ActionEmpty", false, false, kIpr, kBootedAt, "", "ondemand", "Ignore", "", 1, kManual, kIpr,
                    "Seeded", false},
        ActivateRow{"ActionOther", false, false, kIpr, kBootedAt, "", "ondemand", "Ignore", "x", 1, kManual, kIpr,
                    "Seeded", false}),
    [](const testing::TestParamInfo<ActivateRow> &info) { return std::string(info.param.name); });

// ---- The boot time the reboot is detected by ----

struct BootRecordRow
{
    const char *name;
    // The boot time stored before the activation, valid or not.
    const char *record;
    const char *uptime; // the fake's uptime-us
    // Expected in the local document and on the store's page after the activation.
    const char *after;
};
void PrintTo(const BootRecordRow &row, std::ostream *os) { *os << row.name; }

class ActivateBootRecord : public Activate, public testing::WithParamInterface<BootRecordRow>
{
};

// An unusable record can never show a reboot, as the table above has it. Putting the current boot
// time in its place before the host goes down gives the next comparison something to work with.
TEST_P(ActivateBootRecord, AnInvalidOneIsTheCurrentBootTimeBeforeTheReboot)
{
    const BootRecordRow &row = GetParam();
    m_meta->setString("DWOZUV", "LastBootUptime", row.record);
    m_host.setScenario("uptime-us", row.uptime);
    std::string console;
    EXPECT_EQ(33, activate(&console));
    EXPECT_EQ(1u, reboots().size());
    EXPECT_EQ(jqDocument("CZUVData", ".LastBootUptime"), std::string("\"") + row.after + "\"");
    EXPECT_EQ(pageBody(kRoot)["LastBootUptime"].asString(), row.after);
}

// "20241341250000" has the right length, but month 13, day 41 and hour 25 do not exist, so it is
// replaced. A valid record is kept even though it is a minute off the boot time. Where the uptime
// cannot be read there is nothing to put in, so the record stays empty, and the reboot is asked
// for all the same.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActivateBootRecord,
    testing::Values(BootRecordRow{"Empty", "", "3600000000", kBootedAt},
                    BootRecordRow{"None", "None", "3600000000", kBootedAt},
                    BootRecordRow{"Garbage", "2024-05-01 x", "3600000000", kBootedAt},
                    BootRecordRow{"NoRealDate", "20241341250000", "3600000000", kBootedAt},
                    BootRecordRow{"AValidOneStays", "20240501091600", "3600000000", "20240501091600"},
                    BootRecordRow{"UnreadableUptimeLeavesItEmpty", "", "error", ""}),
    [](const testing::TestParamInfo<BootRecordRow> &info) { return std::string(info.param.name); });

// The queued mode alone does not open the gate; it takes the administrator as requestor as well.
// The same call is refused at "Installing" and accepted once the state is right.
TEST_F(Activate, AnotherRequestorInTheQueuedModeMeetsTheStateGate)
{
    m_meta->setString("DWOZUV", "OperationRequestor", "DWOTarvel");
    m_meta->setString("Settings", "RequestStatus", "Installing");
    std::string console;
    EXPECT_EQ(1, activate(&console, true));
    EXPECT_EQ(console, "Current deploy status is Installing. Activation cannot be performed.\n");
    m_meta->setString("Settings", "RequestStatus", "InstalledPendingReboot");
    EXPECT_EQ(33, activate(&console, true));
    EXPECT_EQ(settingsDocument("RequestStatus"), "\"InstalledPendingReboot\"") << "no state in the queued-update mode";
    // Counts over both calls, so the refused one asked for nothing.
    EXPECT_EQ(reboots().size(), 1u);
}

// ---- The reboot command ----

class RebootMessage : public Activate, public testing::WithParamInterface<std::string>
{
};

// The messages hold quotes, blanks, a command separator, substitutions and a line break. A shell
// between the executor and esxcli would split or expand them; the recorded vector must hold the
// text unchanged as its last element.
TEST_P(RebootMessage, ReachesEsxcliAsOneArgumentWithTheFixedDelay)
{
    const std::string message = GetParam();
    // 300 s in the options must not replace the 10 s in the expected vector.
    setOptions("Yes", 300, QString::fromStdString(message));
    std::string console;
    EXPECT_EQ(33, activate(&console));
    // The complete list is compared, which checks the number of calls as well as the arguments.
    EXPECT_EQ(reboots(), std::vector<Argv>{rebootArgv(message)});
    // What esxcli printed, in the staging directory.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(kStaging + "/zuvsystemreboot.log")));
    // The maintenance mode is asked for after a refused reboot, not after an accepted one.
    EXPECT_FALSE(maintenanceAsked());
    // The first line of the message: a line break starts a piece of its own in the log.
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Rebooting the system using command (esxcli system shutdown "
                                                   "reboot -d 10 -r \"" + message.substr(0, message.find('\n'))));
}

// The index names the tests, because the messages hold characters that a test name must not have.
INSTANTIATE_TEST_SUITE_P(Messages, RebootMessage,
                         testing::Values("Rebooting this server", "say \"hi\" now", "a; reboot", "$(reboot)",
                                         "first line\nsecond line", "`id` > /tmp/owned"),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return std::string("Message") + std::to_string(info.index);
                         });

TEST_F(Activate, TheAuditRecordNamesTheResetServerTaskOnlyWithTheOverride)
{
    std::string console;
    EXPECT_EQ(33, activate(&console));
    EXPECT_EQ(auditTexts(), std::vector<std::string>{"ZUV is requesting system reboot"});
    // The first call left the state at "Activating"; the second goes through with the override and
    // words its record differently.
    EXPECT_EQ(33, activate(&console, false, true));
    EXPECT_EQ(auditTexts(), std::vector<std::string>{"ZUV is requesting system reboot in order to perform reset "
                                                     "server task"});
}

// The executor is never run here: the three lines come from setting the flag. The log is compared
// whole, so the constructor must not have added a line of its own after the clearing.
TEST_F(Activate, TheOverrideLogsTheSettingsItOverrides)
{
    m_meta->setString("DWOZUV", "Mode", "autostage");
    m_meta->setString("Settings", "UpdateSubOperationAllowed", "Stage");
    m_log.clear();
    CRebootCommandExecutor executor(false, true, m_meta.get(), false, true);
    executor.setOverrideFlag(true);
    EXPECT_EQ(m_log.lines(),
              (std::vector<std::string>{
                  "INFO Overriding the present ZUV settings to perform reboot action due to reset server task",
                  "INFO The present ZUV mode value is (autostage)",
                  "INFO The present suboperation allowed value is (Stage)"}));
}

// ---- A refused reboot and the maintenance mode ----

struct RefusedRow
{
    const char *name;
    // What esxcli answers to the maintenance-mode question; "Disabled" is recognised in any case.
    const char *maintenance;
    bool queued;
    // Outside the queued mode a refusal gives "ActivateFailed"; in it the state stays
    // "InstalledPendingReboot", so the activation can be tried again.
    const char *statusAfter;
    const char *messageAfter;
    // True for a disabled maintenance mode, queued or not. With the mode enabled the refusal has
    // some other reason, and nothing is reported.
    bool reportedToTarvel;
};
// Gives the row's name to googletest's messages.
void PrintTo(const RefusedRow &row, std::ostream *os) { *os << row.name; }

class RefusedReboot : public Activate, public testing::WithParamInterface<RefusedRow>
{
};

// Follows a refusal from end to end: the command fails, the maintenance mode is asked for, the
// outcome is recorded and the output of both commands is kept.
TEST_P(RefusedReboot, AsksForTheMaintenanceModeAndReportsADisabledOne)
{
    const RefusedRow &row = GetParam();
    m_host.setScenario("reboot-status", "1");
    m_host.setScenario("reboot-error", "Host is not in maintenance mode\n");
    m_host.setScenario("maintenance-mode", std::string(row.maintenance) + "\n");
    // The report needs a baseline page to go to. It is put in before the log is cleared, so this
    // write is not taken for the executor's.
    tarvelPut("baseline", R"({"InstallState": {"State": "Pending", "MessageID": ""}})");
    clearRequestLog();
    std::string console;
    EXPECT_EQ(55, activate(&console, row.queued));
    EXPECT_EQ(console, "Reboot Failed\n");
    EXPECT_TRUE(maintenanceAsked());
    EXPECT_EQ(settingsDocument("RequestStatus"), std::string("\"") + row.statusAfter + "\"");
    EXPECT_EQ(settingsDocument("MessageID"), std::string("\"") + row.messageAfter + "\"");
    EXPECT_EQ(tarvelWriteHolds("SystemNotInMaintenanceMode"), row.reportedToTarvel);
    // Compared whole: the file holds the command's message and nothing added by the agent.
    EXPECT_EQ(zuvtest::readFile(kStaging + "/zuvsystemreboot.log"), "Host is not in maintenance mode\n");
    EXPECT_EQ(zuvtest::readFile(kStaging + "/zuvmaintenancemode.log"), std::string(row.maintenance) + "\n");
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(zuvtest::anyLineHas(lines, "ERROR Rebooting the system using command (esxcli system shutdown reboot "
                                           "-d 10 -r \"Rebooting this server\") failed"));
    EXPECT_TRUE(zuvtest::anyLineHas(lines, "INFO Console log content for the command is : [Host is not in "
                                           "maintenance mode"));
    // The maintenance-mode answer is logged as esxcli gave it, without a change of case.
    EXPECT_TRUE(zuvtest::anyLineHas(lines, "INFO Console log content for the command (esxcli system maintenanceMode "
                                           "get) is : " + std::string(row.maintenance)));
}

// Outside the queued mode the message is "RebootError" whatever the maintenance mode is. In the
// queued mode a disabled one is recorded as "SystemNotInMaintenanceMode", and with an enabled one
// the seeded message stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedReboot,
    testing::Values(RefusedRow{"Disabled", "Disabled", false, "ActivateFailed", "RebootError", true},
                    RefusedRow{"DisabledLowerCase", "disabled", false, "ActivateFailed", "RebootError", true},
                    RefusedRow{"Enabled", "Enabled", false, "ActivateFailed", "RebootError", false},
                    RefusedRow{"QueuedDisabled", "Disabled", true, "InstalledPendingReboot",
                               "SystemNotInMaintenanceMode", true},
                    RefusedRow{"QueuedEnabled", "Enabled", true, "InstalledPendingReboot", "Seeded", false}),
    [](const testing::TestParamInfo<RefusedRow> &info) { return std::string(info.param.name); });

// Another user's links at the console files' names: each is replaced by a
// new file of the agent's, and the file they named keeps its content.
TEST_F(Activate, LinksAtTheConsoleFilesAreReplacedNeverFollowed)
{
    m_host.setScenario("reboot-status", "1");
    m_host.setScenario("reboot-error", "Host is not in maintenance mode\n");
    m_host.setScenario("maintenance-mode", "Disabled\n");
    // The chown takes -h so that the link itself changes hands; without it the owner of the file
    // behind the link would change instead.
    ASSERT_EQ(0, runShell("touch " + kStaging + "/.zuv-staging && mkdir -p /var/vqz/precious && echo precious > "
                          "/var/vqz/precious/file && chmod 0600 /var/vqz/precious/file && for f in zuvsystemreboot.log "
                          "zuvmaintenancemode.log; do ln -s /var/vqz/precious/file " + kStaging + "/$f && chown -h "
                          "nobody " + kStaging + "/$f; done"));
    std::string console;
    EXPECT_EQ(55, activate(&console));
    EXPECT_EQ("precious\n", zuvtest::readFile("/var/vqz/precious/file"));
    for (const char *name : {"/zuvsystemreboot.log", "/zuvmaintenancemode.log"}) {
        // lstat looks at the name itself. With stat, a link still in place would pass as the
        // regular file it leads to.
        struct stat info {};
        ASSERT_EQ(0, ::lstat((kStaging + name).c_str(), &info)) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        // Owner 0 tells the agent's new file from the link, which belonged to nobody.
        EXPECT_EQ(0u, info.st_uid) << name;
    }
    EXPECT_EQ("Host is not in maintenance mode\n", zuvtest::readFile(kStaging + "/zuvsystemreboot.log"));
}

TEST_F(Activate, WithoutAStagingDirectoryNoOutputFileIsWritten)
{
    m_meta->setString("DWOZUV", "StagingDirectory", "");
    m_host.setScenario("reboot-status", "1");
    m_host.setScenario("maintenance-mode", "Disabled");
    std::string console;
    EXPECT_EQ(55, activate(&console));
    EXPECT_TRUE(maintenanceAsked());
    // Without a directory the file names could end up relative to the working directory or in the
    // former staging directory, so both are looked at.
    EXPECT_EQ(zuvtest::directoryEntries(m_host.work().path()), std::vector<std::string>{});
    EXPECT_EQ(zuvtest::directoryEntries(kStaging), std::vector<std::string>{});
    EXPECT_TRUE(hasLine(m_log.lines(), "WARN The staging directory () is not the agent's; the output of the "
                                       "reboot commands is not kept"));
}

TEST_F(Activate, ARelativeStagingDirectoryIsNotTheWorkingDirectorysEither)
{
    // The directory is created below the working directory, so a relative path resolved from there
    // would find it and leave files in it.
    m_meta->setString("DWOZUV", "StagingDirectory", "staging");
    ASSERT_EQ(0, runShell("mkdir -p " + m_host.work().path() + "/staging"));
    std::string console;
    // The missing output file does not hold up the reboot.
    EXPECT_EQ(33, activate(&console));
    EXPECT_EQ(zuvtest::directoryEntries(m_host.work().path() + "/staging"), std::vector<std::string>{});
}

TEST_F(Activate, SettingsThatCannotBeLoadedAskForAManualReboot)
{
    // A directory where the settings document belongs: it neither loads nor
    // can be written again.
    ASSERT_EQ(0, runShell("rm -f /opt/zuv/vital/CZUVSettingsData.json && mkdir /opt/zuv/vital/CZUVSettingsData.json"));
    // New metadata is built after the document was replaced, as the old object could still answer
    // from memory.
    makeMetadata();
    // Makes sure the premise holds: there are no reboot options to be read.
    ASSERT_TRUE(m_meta->getHIntent("Settings", "RebootOptions").isNull());
    std::string console;
    // The override takes the executor past the state gate, so what stops it here is the missing
    // action.
    EXPECT_EQ(1, activate(&console, false, true));
    // Searched for rather than compared whole, since loading and writing the settings may print
    // lines of its own.
    EXPECT_NE(console.find(kManual), std::string::npos) << console;
    EXPECT_TRUE(reboots().empty());
}

// ---- A state that cannot be recorded ----

TEST_F(Activate, ActivatingThatCannotBeRecordedIsNeitherSuccessNorAReboot)
{
    // The documents stay readable from memory; their writes fail.
    ASSERT_EQ(0, ::mount("/opt/zuv/vital", "/opt/zuv/vital", nullptr, MS_BIND, nullptr));
    // The directory was first bound onto itself to make it a mount of its own; read-only is then
    // set by a remount, which leaves the rest of the file system writable.
    ASSERT_EQ(0, ::mount(nullptr, "/opt/zuv/vital", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr));
    std::string console;
    // Kept in a variable so that the directory is released before the checks run.
    const int result = activate(&console);
    ::umount("/opt/zuv/vital");
    // The failure code itself is not fixed. It must be neither success nor the 33 that announces a
    // reboot.
    EXPECT_NE(0, result);
    EXPECT_NE(33, result);
    EXPECT_TRUE(reboots().empty());
}

// ---- The factory's row and the confirmation under a pty ----

TEST_F(Activate, TheFactoryBuildsTheRebootExecutor)
{
    // 12 is the command number for which the factory builds this executor; the cast below gives
    // null for an executor of another type.
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, false, false, false);
    QSharedPointer<CCommandExecutor> executor;
    ASSERT_TRUE(factory.createCommandExecutor(12, {}, &executor, false));
    EXPECT_NE(nullptr, dynamic_cast<CRebootCommandExecutor *>(executor.data()));
}

// The executor as the factory builds it runs in a child whose terminal is a
// fresh pty, over objects of its own as a new process has them; the answer
// is typed once the prompt shows (at once when none is expected).
struct PtyRow
{
    const char *name;
    // Passed on as a parameter named by this text; "force", in any case, skips the question.
    const char *parameter; // "" for none
    bool silent;
    // Ends in a carriage return as a typed line does; the terminal turns it into the line end the
    // reader waits for.
    const char *keys;      // nullptr: nothing is typed
    int result;
    bool prompted;
    // An empty text is found in any screen, so the silent rows make no demand here.
    const char *said;      // what the screen shows after the prompt
};
void PrintTo(const PtyRow &row, std::ostream *os) { *os << row.name; }

class ActivatePty : public Activate, public testing::WithParamInterface<PtyRow>
{
};

// The full wording is compared, so a changed prompt fails the rows that expect it.
const char kPromptLine[] = "Ready to activate need to reboot the server proceed with reboot?[yes/no]:";

// Adds what the terminal shows to screen until the wanted text is in it. The time limit applies to
// each wait, not to the whole, and on a timeout or a closed terminal it returns false with the
// text read so far still in screen.
bool readScreen(int fd, const std::string &wanted, std::string &screen, int timeoutMs)
{
    char buffer[256];
    while (screen.find(wanted) == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        screen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The parent plays the user: it waits for the prompt, types the answer, takes the result from a
// pipe and then checks the screen and the recorded calls.
TEST_P(ActivatePty, AsksAndTakesTheAnswer)
{
    const PtyRow &row = GetParam();
    // A channel apart from the terminal, so the result is not mixed with what the screen shows.
    int resultPipe[2];
    ASSERT_EQ(0, ::pipe(resultPipe));
    int master = -1;
    // The child gets the new terminal as its standard input, output and error; the parent keeps
    // the other end in master.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(resultPipe[0]);
        // Built anew from the bottom up, each object taking pointers to those before it, so the
        // child does not use the connections it inherited from the parent.
        CJsonInterface documents(0, true);
        CVSQAdapter adapter(QString(), false, true);
        CVSQInterface store(&adapter, false);
        CZUVMetadataInterface metadata(&store, &documents, 0);
        CCommandExecutorFactory factory(&metadata, &adapter, &store, false, false, row.silent, false);
        QList<QSharedPointer<CHIntent> > parameters;
        if (*row.parameter) {
            HSharedPtr parameter(new CHIntent());
            parameter->setString(QStringLiteral("parameter_name"), QString::fromLatin1(row.parameter));
            parameters.append(parameter);
        }
        QSharedPointer<CCommandExecutor> executor;
        factory.createCommandExecutor(12, parameters, &executor, false);
        // The results in the table fit one byte, which is all that goes through the pipe.
        const char result = static_cast<char>(executor->execute());
        (void)!::write(resultPipe[1], &result, 1);
        ::_exit(0);
    }
    ::close(resultPipe[1]);
    std::string screen;
    // Typing waits for the prompt where one is expected. A missing prompt is noted as a failure,
    // and the test goes on so that the child is still collected.
    if (row.prompted) {
        EXPECT_TRUE(readScreen(master, kPromptLine, screen, 20000)) << screen;
    }
    // In the silent rows the keys are sent at once, and the terminal holds the line until the
    // executor reads it.
    if (row.keys) {
        ASSERT_EQ(static_cast<ssize_t>(std::strlen(row.keys)), ::write(master, row.keys, std::strlen(row.keys)));
    }
    struct pollfd p = {resultPipe[0], POLLIN, 0};
    char result = -1;
    // False after 60 s without a result, and also when the child ended without writing one: the
    // parent has closed its own writing end, so the read then meets the end of the pipe and
    // returns 0.
    const bool ended = ::poll(&p, 1, 60000) == 1 && ::read(resultPipe[0], &result, 1) == 1;
    // A child still waiting for input would block waitpid for good.
    if (!ended)
        ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // No screen text is expected to hold a zero byte, so this reads on until the terminal is
    // closed or quiet for 200 ms.
    readScreen(master, std::string(1, '\0'), screen, 200); // the rest; EIO once the child has gone
    ::close(master);
    ::close(resultPipe[0]);
    // Comes after the child and the descriptors are dealt with, because a failed assertion leaves
    // the test here.
    ASSERT_TRUE(ended) << "the executor waited for input: " << screen;
    EXPECT_EQ(row.result, result);
    // Checked in both directions: a prompt that shows in a silent or forced run is a failure too.
    EXPECT_EQ(screen.find(kPromptLine) != std::string::npos, row.prompted) << screen;
    EXPECT_NE(screen.find(row.said), std::string::npos) << screen;
    EXPECT_EQ(reboots().size(), row.result == 33 ? 1u : 0u);
    // Any answer other than a yes leaves the request state as it was seeded, so the activation can
    // be asked for again.
    EXPECT_EQ(settingsDocument("RequestStatus"), row.result == 33 ? "\"Activating\"" : "\"InstalledPendingReboot\"");
}

// "sure yes" passes just as "Yes" does, while "y" and an empty line abort with 1. The force rows
// type nothing, so an executor that asked anyway would run into the time limit.
INSTANTIATE_TEST_SUITE_P(
    Answers, ActivatePty,
    testing::Values(PtyRow{"Yes", "", false, "Yes\r", 33, true, "System is going to be rebooted in 10 seconds"},
                    PtyRow{"SureYes", "", false, "sure yes\r", 33, true, "System is going to be rebooted"},
                    PtyRow{"Y", "", false, "y\r", 1, true, "Activate aborted"},
                    PtyRow{"No", "", false, "no\r", 1, true, "Activate aborted"},
                    PtyRow{"EmptyLine", "", false, "\r", 1, true, "Activate aborted"},
                    PtyRow{"Force", "force", false, nullptr, 33, false, "System is going to be rebooted"},
                    PtyRow{"ForceInCapitals", "FORCE", false, nullptr, 33, false, "System is going to be rebooted"},
                    // Silent: the line is read all the same, the prompt not shown.
                    PtyRow{"SilentReadsTheLine", "", true, "yes\r", 33, false, ""},
                    PtyRow{"SilentNo", "", true, "no\r", 1, false, ""}),
    [](const testing::TestParamInfo<PtyRow> &info) { return std::string(info.param.name); });

} // namespace
