// labels: e2e
// STATUS run by zuv in the sandbox from the "tarvel-bare" preset: the status
// report byte for byte (the 40-column padding and trailing blanks) with exit
// 0; the advice for a stage killed in its work, before and after the
// recovery fails it, and for a failed item of the processor's queue; the
// server-settings table from Tarvel's pages put through the simulator
// as Tarvel and pulled by a plain status, with its verdict (Tarvel's page as
// the last pull left it, its task list as the store has it); and the table of
// a processor in High Security with and without a USB medium holding the
// install set.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The sections share one sandbox and run in order, so each puts back what it changed
// (RequestStatus to Idle, MessageID to empty, tasks cleared) before the next begins. Exit codes
// and advice are echoed with a label of their own, and the test looks for those labels in the
// combined output. Output that plays no part in the checks goes to /dev/null, because several
// checks expect neighbouring lines with nothing in between.
const char kScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
/opt/zuv/bin/zuv -status > /var/vqz/plain 2>&1; echo "plain status $?"
echo "<<plain"; cat /var/vqz/plain; echo "plain>>"
# A stage killed in its work on the baseline road (a queue that cannot be
# read): nothing runs it any more, then the recovery before the next stage
# fails it.
ctl redfish-patch /redfish/v1/systems/1/dwozuv/Settings/ '{"RequestStatus": "Staging", "MessageID": "Success"}' > /dev/null
/opt/zuv/bin/zuv -status | sed -n 's/^User Action Needed\.*: /killed advice: /p'
ctl redfish-task add '{"State": "Pending"}' > /dev/null
ctl redfish-fault GET '*expand*' nonjson 0 > /dev/null
/opt/zuv/bin/zuv -stage > /dev/null 2>&1; echo "next stage $?"
ctl redfish-fault clear > /dev/null
ctl redfish-task clear > /dev/null
/opt/zuv/bin/zuv -status | sed -n 's/^User Action Needed\.*: /recovered advice: /p'
ctl redfish-patch /redfish/v1/systems/1/dwozuv/Settings/ '{"RequestStatus": "Idle", "MessageID": ""}' > /dev/null
# The processor's queue done, one item of it failed.
ctl redfish-patch /redfish/v1/systems/1/dwozuv/Settings/ '{"MessageID": "QmxQueuedUpdateCompleted"}' > /dev/null
ctl redfish-task add '{"State": "Complete", "Filename": "nic.zip", "Result": {"MessageId": "Success"}}' > /dev/null
ctl redfish-task add '{"State": "Exception", "Filename": "raid.zip", "Result": {"MessageId": "UpdateRepositoryUnavailable"}}' > /dev/null
/opt/zuv/bin/zuv -status | sed -n 's/^User Action Needed\.*: /queue advice: /p'
ctl redfish-task clear > /dev/null
ctl redfish-patch /redfish/v1/systems/1/dwozuv/Settings/ '{"MessageID": ""}' > /dev/null
ctl redfish-tarvel put baseline '{"ApplianceUri":"https://tarvel.example/","InstallType":"FirmwareOnly","BaselineUri":"https://user:pw@depot/vrk.iso","ForceInstall":true,"InstallState":{"State":"Activated"}}' > /dev/null
ctl redfish-tarvel put tasksettings '{"TaskSettings":[{"Properties":{"BaselineSettings":{"Type":"bios","Order":1,"ProgramName":"p","SourceUri":""},"TaskResults":{"TaskState":"Pending","MessageID":""}}}]}' > /dev/null
/opt/zuv/bin/zuv -status > /dev/null 2>&1
/opt/zuv/bin/zuv -status serversettings; echo "pending status $?"
ctl redfish-tarvel put tasksettings '{"TaskSettings":[]}' > /dev/null
/opt/zuv/bin/zuv -status serversettings; echo "nothing pending status $?"
grep -c "Cannot proceed offline update wit Deploy: Activated, LocalStorage: , Bios:" /opt/zuv/tmp/zuv_1.log
ctl redfish-tarvel put baseline '{"ApplianceUri":"https://tarvel.example/","InstallType":"FirmwareOnly","BaselineUri":"","ForceInstall":false,"InstallState":{"State":"Pending"}}' > /dev/null
/opt/zuv/bin/zuv -status serversettings > /dev/null; echo "unpulled status $?"
ctl set security 4 > /dev/null
mkdir -p /media/usb0 /var/vqz/stick && mke2fs -q -F -t ext2 -d /var/vqz/stick /var/vqz/stick.img 4M > /dev/null 2>&1 && mount -o loop /var/vqz/stick.img /media/usb0
/opt/zuv/bin/zuv -status serversettings; echo "no set status $?"
echo '{"Sequence": []}' > /media/usb0/installset.json
/opt/zuv/bin/zuv -status serversettings; echo "with set status $?"
)SH";

// The path is quoted for the shell, so blanks in the source directory do not split the argument of
// cat.
std::string readWhole(const std::string &path)
{
    std::string text;
    zuvtest::runShell("cat " + zuvtest::shellQuoted(path), &text);
    return text;
}

// Builds one expected row of the table: the label filled with dots to 40 columns, a colon and a
// blank, then the value filled with blanks to 40. "Deploy Type" has 11 characters and gets 29
// dots; "FirmwareOnly" has 12 and gets 28 blanks. A label must not be longer than 40 characters,
// since the subtraction is unsigned.
std::string line(const std::string &label, const std::string &value)
{
    // A value of 40 characters or more is neither cut nor padded: "Bios:Pending; LocalStorage:N/A;
    // Deploy:Activated" has 48, so the newline follows it directly.
    return label + std::string(40 - label.size(), '.') + ": " + value +
           std::string(value.size() < 40 ? 40 - value.size() : 0, ' ') + "\n";
}

TEST(StatusRun, ReportServerSettingsAndHighSecurity)
{
    std::string out;
    const int rc = zuvtest::runInSandbox("", kScript, &out);
    // This is the result of the script as a whole. The exit codes of the single zuv runs are in
    // the text and are checked there.
    ASSERT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("plain status 0\n")) << out;
    const size_t from = out.find("<<plain\n");
    const size_t to = out.find("plain>>\n");
    // Must be fatal: with a marker missing, the offsets in the substr below would be computed from
    // npos.
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << out;
    // The opening marker with its newline is 8 characters long, so the slice starts at the first
    // byte of the report and ends just before the closing marker. Trailing blanks stay in the
    // comparison.
    EXPECT_EQ(out.substr(from + 8, to - from - 8),
              readWhole(zuvtest::sourceDir() + "/service/tests/golden/status-command-tarvel-bare.txt"));
    // One string across three output lines, so it also proves their order: advice while the status
    // still says Staging, the next stage ending with 1, then the advice after that stage has
    // recorded the failure. The sed in the script has already cut off the row's label and dots.
    EXPECT_NE(std::string::npos,
              out.find("killed advice: Staging was interrupted and nothing is staging now: the next stage or deploy "
                       "command, or the service's next pass, records it as failed\nnext stage 1\n"
                       "recovered advice: The interrupted staging could not be recovered. Stage the components "
                       "again. To go on, start a new request with zuv -set baselineuri=<URI>, then stage or deploy.\n"))
        << out;
    // The queue holds a Complete item and an Exception item; the advice has to name the failed
    // one, with the file name and message taken from its task.
    EXPECT_NE(std::string::npos,
              out.find("queue advice: Task queue item raid.zip ended Exception with UpdateRepositoryUnavailable. "
                       "Correct the cause and queue the update again in the management processor's task queue.\n"))
        << out;

    // Each row follows from the JSON the script put: ForceInstall true gives Yes, the bios task
    // gives Bios:Pending, no local storage task gives N/A, and the InstallState gives
    // Deploy:Activated. The user:pw@ part of the baseline URI has to come out masked.
    const std::string table = line("Update Manager URL", "https://tarvel.example/") +
                              line("Deploy Type", "FirmwareOnly") +
                              line("Task Status", "Bios:Pending; LocalStorage:N/A; Deploy:Activated") +
                              line("Baseline URI", "https://<********>depot/vrk.iso") + line("Force Deploy", "Yes") +
                              line("Qmx Security Mode", "Production");
    // The exit code is joined to the table, so the verdict is tied to this very report: a pending
    // Bios task gives 0.
    EXPECT_NE(std::string::npos, out.find(table + "pending status 0\n")) << out;
    // Differs from the table above in the Bios entry alone. The script empties the task list
    // without another plain status, so that entry follows the store while the other rows still
    // come from the last pull.
    const std::string idle = line("Update Manager URL", "https://tarvel.example/") +
                             line("Deploy Type", "FirmwareOnly") +
                             line("Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Activated") +
                             line("Baseline URI", "https://<********>depot/vrk.iso") + line("Force Deploy", "Yes") +
                             line("Qmx Security Mode", "Production");
    // The first 1 is the exit code, the second is the count from grep -c: the reason for the
    // refusal stands in the log exactly once, with the LocalStorage and Bios states empty.
    EXPECT_NE(std::string::npos, out.find(idle + "nothing pending status 1\n1\n")) << out;
    // Without a pull of its own it judges Tarvel's page as the last pull left it.
    EXPECT_NE(std::string::npos, out.find("\nunpulled status 1\n")) << out;
    // In High Security the entries read NA, not N/A. The medium is an ext2 image mounted by loop
    // with no install set on it yet, which gives Uninitialized and still exit 0.
    EXPECT_NE(std::string::npos,
              out.find(line("Task Status", "Bios:NA; LocalStorage:NA; Deploy:Uninitialized") +
                       line("Qmx Security Mode", "High Security") + "no set status 0\n"))
        << out;
    // Only installset.json was added to the mounted medium since the run before. Its Sequence is
    // empty, and that is enough for Pending.
    EXPECT_NE(std::string::npos, out.find(line("Task Status", "Bios:NA; LocalStorage:NA; Deploy:Pending") +
                                          line("Qmx Security Mode", "High Security") + "with set status 0\n"))
        << out;
}

} // namespace
