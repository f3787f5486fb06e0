// labels: e2e
// cost: 26
// ACTIVATE and VERIFY run by zuv in the sandbox against the simulated
// processor on the update manager's road ("drav-road"), with Tarvel asking:
// a deployment waiting for its reboot is activated with "force" (the reboot
// recorded by the fake esxcli), the sandbox reboots, and VERIFY finds the
// reboot, checks the staged update manager and components and records
// "Activated" in the store, on Tarvel's page and in the inventory. From
// "Activating" without a reboot VERIFY gives the hint and 1, ACTIVATE is
// accepted again, and after the reboot VERIFY activates. A VERIFY killed
// after it wrote "verifying" does not block the next one.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

// The update manager's stand-in of another test must not count as this one's
// running instance.
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::fact;

// The text runs before the script of each test here. `seed` takes one argument, the request state,
// and writes it both to the settings page and to Tarvel's page, so the two start out equal. It
// also stores the present boot time as LastBootUptime, against which a later boot shows up as a
// reboot, and deletes reboot-pending, so that a value read from it later was recorded after the
// seeding.
const std::string kPrelude = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
S=/opt/zuv/tmp/stagingdirectory
ctl preset drav-road > /dev/null
# A first command registers the agent.
/opt/zuv/bin/zuv -status > /dev/null 2>&1

# The staging directory as a deployment leaves it.
staged_drav $S
printf '%s' '<report><updatetobeappliedreport><system><has_failed_dependencies>false</has_failed_dependencies></system></updatetobeappliedreport></report>' \
  > "$SCEN/drav/report.xml"
printf '[verify]\ncombined-report DRAV_Combined_Report_1.xml report.xml\n' > "$SCEN/drav/scenario"

# A host's uptime is a second or more before a command reads it: each reboot
# below is followed by a pause.
# What a deployment leaves, in the store, as Tarvel asked for it: the request
# state $1 and the host's boot time of now.
seed() {
  ctl redfish-patch $ROOT "{\"LastBootUptime\": \"$(host_boot)\", \"StagingDirectory\": \"$S\", \"Verify\": \"autoVerify\", \"OperationRequestor\": \"DWOTarvel\", \"Mode\": \"ondemand\"}" > /dev/null
  ctl redfish-patch $SETTINGS "{\"RequestStatus\": \"$1\", \"MessageID\": \"Success\", \"SaveLogs\": false, \"UpdateSubOperationAllowed\": \"Ignore\", \"RebootOptions\": {\"Action\": \"IfNeeded\", \"DelaySeconds\": 60, \"RebootMessage\": \"Rebooting this server\"}}" > /dev/null
  ctl redfish-patch $INVENTORY '{"ComponentInventory": [{"ComponentFileName": "a.vnpak", "DeploymentResult": "SuccessRebootRequired"}, {"ComponentFileName": "b.vnpak", "DeploymentResult": "SuccessRebootRequired"}]}' > /dev/null
  ctl redfish-patch $TARVEL "{\"InstallState\": {\"State\": \"$1\"}}" > /dev/null
  rm -f "$SCEN/reboot-pending"
}
)SH";

// Runs the prelude and the script as one shell text and turns the printed name=value lines into a
// map. The raw output stays in `all`, which the callers attach to their checks, because a wrong
// fact alone rarely shows which step went astray.
std::map<std::string, std::string> inSandbox(const std::string &script, std::string *all)
{
    // This is an EXPECT and not an ASSERT, since the function has to return a value. A script that
    // ends badly therefore still gives its facts, and the later checks run too. The message is
    // streamed after the call, so it holds the full output.
    EXPECT_EQ(zuvtest::runInSandbox("", kPrelude + script, all), 0) << *all;
    return zuvtest::factsOf(*all);
}

// The facts come in three groups: after the activation, around the reboot, and after the
// verification. The settings state goes from InstalledPendingReboot to Activating and then to
// Activated.
TEST(ActivateVerifyRun, RebootThenVerifyActivates)
{
    std::string all;
    // The raw string needs its SH delimiter because the shell text contains a closing parenthesis
    // followed by a quote, as in the `said` lines. The boot epoch is read before and after the
    // reboot, so the test knows that the sandbox really moved on before VERIFY runs.
    const auto facts = inSandbox(R"SH(
seed InstalledPendingReboot
echo activate=$(run -activate force)
echo activate-said="$(said)"
echo activate-state=$(field $SETTINGS .RequestStatus)
echo reboot-recorded=$(head -n 1 "$SCEN/reboot-pending" 2>/dev/null)
epoch=$(cat /var/vqz/boot-epoch)
sleep 6
sandbox-reboot > /dev/null; echo reboot=$?
sleep 2
[ "$(cat /var/vqz/boot-epoch)" != "$epoch" ] && echo epoch=moved
echo verify=$(run -verify)
echo verify-said="$(said)"
echo verify-state=$(field $SETTINGS .RequestStatus)
echo verify-marker=$(field $ROOT .Verify)
echo tarvel=$(field $TARVEL .InstallState.State)
echo inventory=$(field $INVENTORY '[.ComponentInventory[].DeploymentResult] | join(",")')
echo document=$(jq -r '.RequestStatus' /opt/zuv/vital/CZUVSettingsData.json)
)SH", &all);
    EXPECT_EQ(fact(facts, "activate"), "0") << all;
    EXPECT_NE(fact(facts, "activate-said").find("System is going to be rebooted in 10 seconds"), std::string::npos)
        << all;
    // The activation leaves the state at Activating; Activated appears after the reboot and the
    // VERIFY that follows it.
    EXPECT_EQ(fact(facts, "activate-state"), "Activating") << all;
    // The recorded delay is the 10 seconds of the message, not the DelaySeconds of 60 that `seed`
    // put into the settings.
    EXPECT_EQ(fact(facts, "reboot-recorded"), "10") << all;
    EXPECT_EQ(fact(facts, "reboot"), "0") << all;
    // The script prints this line just when the two epochs differ.
    EXPECT_EQ(fact(facts, "epoch"), "moved") << all;
    EXPECT_EQ(fact(facts, "verify"), "0") << all;
    EXPECT_NE(fact(facts, "verify-said").find("Verification successful"), std::string::npos) << all;
    EXPECT_EQ(fact(facts, "verify-state"), "Activated") << all;
    // `seed` wrote autoVerify; a finished verification replaces it with noVerify.
    EXPECT_EQ(fact(facts, "verify-marker"), "noVerify") << all;
    EXPECT_EQ(fact(facts, "tarvel"), "Activated") << all;
    // Both seeded components stood at SuccessRebootRequired. The jq filter joins their results
    // with a comma, so two updated entries read as "Success,Success".
    EXPECT_EQ(fact(facts, "inventory"), "Success,Success") << all;
    // The agent's own settings document on disk has to agree with the page in the store.
    EXPECT_EQ(fact(facts, "document"), "Activated") << all;
}

// Four commands run on one seeded state: a VERIFY too early, a second ACTIVATE, a VERIFY with a
// changed program after the reboot, and a VERIFY with the program restored. The two refusals must
// leave state and marker as they were, or the last command would have nothing to finish.
TEST(ActivateVerifyRun, ARebootThatDidNotComeIsAskedForAgain)
{
    std::string all;
    // The original program is copied out of the staging directory before one byte is appended to
    // it, and copied back afterwards. The number of runs is taken before and after the refused
    // VERIFY, and the difference is printed.
    const auto facts = inSandbox(R"SH(
seed Activating
echo early=$(run -verify)
echo early-said="$(said)"
echo early-state=$(field $SETTINGS .RequestStatus)
echo early-marker=$(field $ROOT .Verify)
echo again=$(run -activate force)
echo again-recorded=$(head -n 1 "$SCEN/reboot-pending" 2>/dev/null)
sleep 6
sandbox-reboot > /dev/null
sleep 2
# The staged program changed after the stage: nothing of it runs.
cp $S/x64/drav_bin_x64 /var/vqz/drav_bin_x64
printf x >> $S/x64/drav_bin_x64
runs=$(ls "$SCEN/drav/runs" 2>/dev/null | wc -l)
echo changed=$(run -verify)
echo changed-said="$(said)"
echo changed-runs=$(( $(ls "$SCEN/drav/runs" 2>/dev/null | wc -l) - runs ))
echo changed-state=$(field $SETTINGS .RequestStatus)
echo changed-message=$(field $SETTINGS .MessageID)
echo changed-marker=$(field $ROOT .Verify)
cp /var/vqz/drav_bin_x64 $S/x64/drav_bin_x64
echo verify=$(run -verify)
echo verify-state=$(field $SETTINGS .RequestStatus)
)SH", &all);
    // The boot time still equals the seeded one, so VERIFY ends with 1 and the hint.
    EXPECT_EQ(fact(facts, "early"), "1") << all;
    EXPECT_NE(fact(facts, "early-said")
                  .find("Requires reboot to activate some of the components. Use -activate command to reboot"),
              std::string::npos)
        << all;
    EXPECT_EQ(fact(facts, "early-state"), "Activating") << all;
    // The marker stays autoVerify, so the verification is still due after the reboot.
    EXPECT_EQ(fact(facts, "early-marker"), "autoVerify") << all;
    EXPECT_EQ(fact(facts, "again"), "0") << all;
    EXPECT_EQ(fact(facts, "again-recorded"), "10") << all;
    EXPECT_EQ(fact(facts, "changed"), "1") << all;
    EXPECT_NE(fact(facts, "changed-said").find("Signature verification of DRAV files failed; Verification not "
                                               "performed"),
              std::string::npos)
        << all;
    // Being a difference, 0 means that the refused VERIFY started no staged program, whatever ran
    // before it.
    EXPECT_EQ(fact(facts, "changed-runs"), "0") << all;
    EXPECT_EQ(fact(facts, "changed-state"), "Activating") << all;
    EXPECT_EQ(fact(facts, "changed-message"), "DRAVSecurityVerficationFailed") << all;
    EXPECT_EQ(fact(facts, "changed-marker"), "autoVerify") << all;
    // With the original bytes back, the same command succeeds without another reboot: the refusal
    // did not use up the one already found.
    EXPECT_EQ(fact(facts, "verify"), "0") << all;
    EXPECT_EQ(fact(facts, "verify-state"), "Activated") << all;
}

// The kill has to land between two writes, so the simulator holds the PATCH of the settings page
// while the script looks at the marker and kills the process. No ACTIVATE runs here: the reboot
// follows InstalledPendingReboot directly.
TEST(ActivateVerifyRun, AVerifyKilledAfterVerifyingDoesNotBlockTheNext)
{
    std::string all;
    // The hold is set before the background VERIFY starts, or its PATCH could slip past. SIGKILL
    // cannot be caught, so the process gets no chance to put the marker back. `wait` makes sure it
    // is gone, and the hold is cleared before the next VERIFY, which has to write the same page.
    const auto facts = inSandbox(R"SH(
seed InstalledPendingReboot
sleep 6
sandbox-reboot > /dev/null
sleep 2
# The verification's first progress message follows its "verifying".
ctl redfish-hold PATCH $SETTINGS killed-verify > /dev/null
/opt/zuv/bin/zuv -verify > /var/vqz/killed 2>&1 &
pid=$!
ctl redfish-hold wait killed-verify 120000 > /dev/null && echo held=yes
echo held-marker=$(field $ROOT .Verify)
kill -KILL $pid; wait $pid 2>/dev/null
ctl redfish-hold clear > /dev/null
echo next=$(run -verify)
echo next-said="$(said)"
echo next-state=$(field $SETTINGS .RequestStatus)
echo next-marker=$(field $ROOT .Verify)
grep -c "Resuming an interrupted verification" /opt/zuv/tmp/zuv_1.log | sed 's/^/resumed=/'
)SH", &all);
    EXPECT_EQ(fact(facts, "held"), "yes") << all;
    // Read while the PATCH is held, this shows that the marker was written before the progress
    // message, so the kill really leaves a "verifying" behind.
    EXPECT_EQ(fact(facts, "held-marker"), "verifying") << all;
    EXPECT_EQ(fact(facts, "next"), "0") << all;
    EXPECT_EQ(fact(facts, "next-said").find("verification is in progress"), std::string::npos) << all;
    EXPECT_EQ(fact(facts, "next-state"), "Activated") << all;
    EXPECT_EQ(fact(facts, "next-marker"), "noVerify") << all;
    // grep counts the matching log lines and sed puts the name in front, so the fact is 1 when the
    // resumption was logged once.
    EXPECT_EQ(fact(facts, "resumed"), "1") << all;
}

} // namespace
