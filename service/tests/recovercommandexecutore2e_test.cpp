// labels: e2e
// The finish of a self-update and the repair of an interrupted stage or
// deployment, run by zuv in one sandbox on the update manager's road
// ("drav-road"). The first command after a self-update takes in both
// configuration files and removes the recovery marker, then runs. Killed
// with SIGKILL while the simulator holds a request that follows "Staging" or
// "Installing" in the store: on the command line, the next STAGE or DEPLOY
// records "StageFailed" (RecoveryStageFailed) or "InstallFailed"
// (RecoveryDeployFailed) in the store, the document and on Tarvel's page,
// and its own gate then refuses; a self-update's "Installing" whose Drav has
// ended with its install details runs the install finish instead; with a
// queued task (status 85) nothing is repaired. Then the service, (re)started
// through zuvd.sh so that its first pass runs at once: the pass repairs a
// killed stage, leaves alone a stage whose command line waits in the update
// manager's stage run, and repairs nothing at status 85.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

// An update manager or a service of another test must not count as this one's.
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::fact;

const std::string kPrelude = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
S=/opt/zuv/tmp/stagingdirectory
# Tarvel's page holding its request in state $1 for baseline $2 (queued updates $3).
tarvel() {
  ctl redfish-tarvel put baseline "{\"ApplianceUri\": \"https://tarvel.example/\", \"InstallType\": \"FirmwareOnly\", \"BaselineUri\": \"$2\", \"ForceInstall\": false, \"EnableQmxQueuedUpdates\": ${3:-false}, \"InstallState\": {\"State\": \"$1\"}}" > /dev/null
}
# The request in Settings and on Tarvel's page alike, as Tarvel asked for it.
request() {
  ctl redfish-patch $SETTINGS "{\"RequestStatus\": \"$1\", \"MessageID\": \"Success\", \"UpdateSubOperationAllowed\": \"Ignore\"$2}" > /dev/null
  tarvel "$1" http://127.0.0.1:9/baseline.iso $3
  ctl redfish-patch $ROOT '{"OperationRequestor": "DWOTarvel"}' > /dev/null
}
# The request state in the store, the document and on Tarvel's page.
states() {
  echo "$1-store=$(field $SETTINGS '"\(.RequestStatus) \(.MessageID)"')"
  echo "$1-document=$(jq -r '"\(.RequestStatus) \(.MessageID)"' /opt/zuv/vital/CZUVSettingsData.json)"
  echo "$1-tarvel=$(field $TARVEL .InstallState.State)"
}
# Runs zuv with $2... until the request of hold $1 waits in the simulator, then kills it.
killed() {
  name=$1; shift
  /opt/zuv/bin/zuv "$@" > /var/vqz/killed 2>&1 &
  pid=$!
  ctl redfish-hold wait $name 120000 > /dev/null && echo $name-held=yes
  kill -KILL $pid; wait $pid 2>/dev/null
  ctl redfish-hold clear > /dev/null
}
recovered() { cat /opt/zuv/tmp/zuv*_1.log 2>/dev/null | grep -c "$1"; }
# What the tests start from, once a first command has registered the agent.
settle() {
  ctl redfish-patch $ROOT "{\"StagingDirectory\": \"$S\", \"Mode\": \"ondemand\", \"Verify\": \"noAutoVerify\"}" > /dev/null
}
ctl preset drav-road > /dev/null
)SH";

std::map<std::string, std::string> inSandbox(const std::string &script, std::string *all)
{
    EXPECT_EQ(zuvtest::runInSandbox("", kPrelude + script, all), 0) << *all;
    return zuvtest::factsOf(*all);
}

void expectStates(const std::map<std::string, std::string> &facts, const std::string &step, const std::string &store,
                  const std::string &tarvel, const std::string &all)
{
    EXPECT_EQ(fact(facts, step + "-store"), store) << step << "\n" << all;
    EXPECT_EQ(fact(facts, step + "-document"), store) << step << "\n" << all;
    EXPECT_EQ(fact(facts, step + "-tarvel"), tarvel) << step << "\n" << all;
}

TEST(RecoverRun, CommandsAndServicePassesFinishOrRepairWhatWasInterrupted)
{
    std::string all;
    const auto facts = inSandbox(R"SH(
# What a self-update leaves: the recovery marker and both configuration files,
# which the first command's DEPLOYFINISH takes in before the command runs.
printf '[<POLLINGINTERVALINMINUTES>]\n44\n' > /usr/local/zuv/zuv_cfg_bkp.dat
printf '[<IGNOREWARNINGS>]\ntrue\n' > /usr/local/zuv/zuv_cfg.dat
touch /usr/local/zuv/zuv_recovery.dat
echo export=$(run -exportconfig /var/vqz/export.dat)
echo export-left=$(ls -A /usr/local/zuv)
echo export-file=$(grep -A1 -F -e '[<POLLINGINTERVALINMINUTES>]' -e '[<IGNOREWARNINGS>]' /var/vqz/export.dat | grep -v '^--' | tr '\n' ' ')
echo export-store=$(field $ROOT .PollingIntervalInMinutes) $(field $SETTINGS .IgnoreWarnings)
echo export-document=$(jq -r .PollingIntervalInMinutes /opt/zuv/vital/CZUVData.json) $(jq -r .IgnoreWarnings /opt/zuv/vital/CZUVSettingsData.json)
settle

# A stage of the agent's own request (Tarvel idle) killed once "Staging" is in
# the store; Tarvel's page then as a stage it asked for leaves it.
ctl redfish-patch $SETTINGS '{"RequestStatus": "Pending", "MessageID": "Success", "UriBaseline": "http://127.0.0.1:9/baseline.iso"}' > /dev/null
ctl redfish-hold GET '*virtualmedia*' staging > /dev/null
killed staging -stage
tarvel Staging http://127.0.0.1:9/baseline.iso
ctl redfish-patch $ROOT '{"OperationRequestor": "DWOTarvel"}' > /dev/null
states staging-killed
echo stage=$(run -stage)
echo stage-said="$(said)"
states stage

# The staging directory as a stage leaves it; a deploy killed once
# "Installing" is in the store, before its Tarvel page is told.
mkdir -p $S/x64/rest "$SCEN/drav"
touch $S/.zuv-staging
cp "$ZUV_E2E_BUILD/sim/drav" $S/x64/drav_bin_x64
cp "$ZUV_E2E_BUILD/sim/drav" $S/x64/drav_service_x64
touch $S/drav800_b12.txt $S/x64/dwooncfg $S/x64/libdwooncfg64.so $S/x64/rest/qmxrest $S/x64/rest/qmxrest_kvar.so $S/redfish.conf
request Staged
ctl redfish-hold PATCH "$TARVEL" Installing installing > /dev/null
killed installing -deploy
states deploy-killed
echo deploy-drav-runs=$(ls "$SCEN/drav/runs" 2>/dev/null | wc -l)
echo deploy=$(run -deploy)
echo deploy-said="$(said)"
states deploy

# A self-update's "Installing" whose Drav has ended and left its install details.
sh -c 'exit 0' & ended=$!; wait $ended
mkdir -p /var/log/drav/localhost
printf '%s' '<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess><HasOmittedComponents>false</HasOmittedComponents><NodeReturnCode>1</NodeReturnCode><ComponentCount>1</ComponentCount></InstallDetails>' > /var/log/drav/localhost/DRAV_InstallDetails.xml
ctl redfish-patch $ROOT "{\"IsSelfUpdate\": true, \"DWODRAVPID\": $ended}" > /dev/null
request Installing
echo selfupdate=$(run -deploy)
echo selfupdate-said="$(said)"
states selfupdate
echo selfupdate-flags=$(field $ROOT '"\(.IsSelfUpdate) \(.DWODRAVPID)"')
echo selfupdate-finish=$(recovered "running deploy finish as part of recovery")
echo recovered-installing=$(recovered "Successfully recovered from installing")

# A queued task (status 85): the queued-update executor owns the request states.
ctl redfish-fault clear > /dev/null
request Staging ', "EnableQmxQueuedUpdates": true' true
echo queued=$(run -stage)
echo queued-said="$(said)"
states queued
echo queued-status=$(grep "Mode of update is detected as" /opt/zuv/tmp/zuv_1.log | tail -n 1 | sed 's/.*detected as //')
echo recovered-staging=$(recovered "Successfully recovered from staging")

# Back on the update manager's road, Tarvel idle, for the service's passes.
ctl preset drav-road > /dev/null
tarvel Uninitialized ""
ctl redfish-patch $SETTINGS '{"RequestStatus": "Idle", "EnableQmxQueuedUpdates": false}' > /dev/null
rm -f /var/log/drav/localhost/DRAV_InstallDetails.xml

# The service's finished passes; a pass, by a (re)start of the service through zuvd.sh.
passes() { cat /opt/zuv/tmp/zuvservice_*.log 2>/dev/null | grep -c 'PollingIntervalInMinutes='; }
pass() {
  before=$(passes)
  (cd /opt/zuv/bin && ./zuvd.sh stop > /dev/null 2>&1; ./zuvd.sh start > /dev/null)
  for i in $(seq 1200); do [ "$(passes)" -gt "$before" ] && return; sleep 0.05; done
  echo "no pass"
}
ctl vdvd on > /dev/null
ctl vdvd appear on > /dev/null
ctl firmware 5 2.30 > /dev/null
echo 7.0.3 > "$SCEN/esxi-version"
baseline() { python3 "$ZUV_E2E_SOURCE/sim/baseline/baseline" "$@"; }
baseline accept-maker > /dev/null
build=$(printf '%s' '{"layout": "new", "components": [{"file": "a.rpm"}]}' | baseline build -)
baseline image "$build" > /dev/null
mkdir -p "$SCEN/drav"
python3 -u -m http.server --bind 127.0.0.1 --directory "$build/image" 0 > /var/vqz/http.out 2> /dev/null &
server=$!
for i in $(seq 20); do grep -q ' port ' /var/vqz/http.out 2> /dev/null && break; sleep 0.5; done
URI=http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\).*/\1/p' /var/vqz/http.out | head -n 1)/baseline.iso
ctl redfish-patch $ROOT '{"OperationRequestor": "OS Administrator"}' > /dev/null
pass

# A stage killed once "Staging" is in the store, while the service runs; the
# service's next pass repairs it.
ctl redfish-patch $SETTINGS "{\"RequestStatus\": \"Pending\", \"MessageID\": \"Success\", \"UriBaseline\": \"$URI\"}" > /dev/null
ctl redfish-hold GET '*virtualmedia*' service-staging > /dev/null
killed service-staging -stage
tarvel Staging "$URI"
ctl redfish-patch $ROOT '{"OperationRequestor": "DWOTarvel"}' > /dev/null
states service-killed
pass
states service-pass
echo service-pass-recovered=$(recovered "Successfully recovered from staging")

# A service pass while a command-line stage waits in the update manager's stage run.
tarvel Uninitialized ""
ctl redfish-patch $ROOT '{"OperationRequestor": "OS Administrator"}' > /dev/null
ctl redfish-patch $SETTINGS "{\"RequestStatus\": \"Pending\", \"MessageID\": \"Success\", \"UriBaseline\": \"$URI\", \"UpdateSubOperationAllowed\": \"Ignore\"}" > /dev/null
{ cat "$build/answers/scenario"; printf '[stage]\nwait stagerun\n'; } > "$SCEN/drav/scenario"
/opt/zuv/bin/zuv -stage > /var/vqz/waiting 2>&1 &
pid=$!
for i in $(seq 1200); do [ -e "$SCEN/drav/waiting/stagerun" ] && break; sleep 0.1; done
[ -e "$SCEN/drav/waiting/stagerun" ] && echo service-drav-waiting=yes
pass
states service-waiting
mkdir -p "$SCEN/drav/release"; touch "$SCEN/drav/release/stagerun"
wait $pid; echo service-waited=$?
states service-waited
echo service-waited-recovered=$(recovered "Successfully recovered from staging")

# A queued task (status 85): the pass leaves the queued-update executor's states alone.
ctl redfish-fault clear > /dev/null
request Staging ', "EnableQmxQueuedUpdates": true' true
pass
states service-queued
echo service-queued-status=$(cat /opt/zuv/tmp/zuvservice_*.log | grep "Mode of update is detected as" | tail -n 1 | sed 's/.*detected as //')
echo service-queued-recovered=$(recovered "Successfully recovered from staging")
(cd /opt/zuv/bin && ./zuvd.sh stop > /dev/null)
kill $server
)SH", &all);
    // Both files imported and deleted, the marker removed, then EXPORTCONFIG ran.
    EXPECT_EQ(fact(facts, "export"), "0") << all;
    EXPECT_EQ(fact(facts, "export-left"), "") << all;
    EXPECT_EQ(fact(facts, "export-file"), "[<POLLINGINTERVALINMINUTES>] 44 [<IGNOREWARNINGS>] true") << all;
    EXPECT_EQ(fact(facts, "export-store"), "44 true") << all;
    EXPECT_EQ(fact(facts, "export-document"), "44 true") << all;

    EXPECT_EQ(fact(facts, "staging-held"), "yes") << all;
    expectStates(facts, "staging-killed", "Staging Success", "Staging", all);
    EXPECT_EQ(fact(facts, "stage"), "1") << all;
    EXPECT_EQ(fact(facts, "stage-said"), "Current deploy status is StageFailed. Staging not allowed|") << all;
    expectStates(facts, "stage", "StageFailed RecoveryStageFailed", "StageFailed", all);

    EXPECT_EQ(fact(facts, "installing-held"), "yes") << all;
    expectStates(facts, "deploy-killed", "Installing Success", "Staged", all);
    EXPECT_EQ(fact(facts, "deploy-drav-runs"), "0") << "killed before the update manager started\n" << all;
    EXPECT_EQ(fact(facts, "deploy"), "1") << all;
    EXPECT_EQ(fact(facts, "deploy-said"), "Current deploy status is InstallFailed. Deployment not allowed|") << all;
    expectStates(facts, "deploy", "InstallFailed RecoveryDeployFailed", "InstallFailed", all);

    // The install finish's post-deploy handling on the details, not an InstallFailed of the repair.
    EXPECT_EQ(fact(facts, "selfupdate"), "1") << all;
    const std::string selfUpdateSaid = fact(facts, "selfupdate-said");
    EXPECT_NE(selfUpdateSaid.find("Deployment successful|Reboot required|"), std::string::npos) << all;
    EXPECT_NE(selfUpdateSaid.find("Current deploy status is InstalledPendingReboot. Deployment not allowed|"),
              std::string::npos)
        << all;
    expectStates(facts, "selfupdate", "InstalledPendingReboot Success", "InstalledPendingReboot", all);
    EXPECT_EQ(fact(facts, "selfupdate-flags"), "false 0") << all;
    EXPECT_EQ(fact(facts, "selfupdate-finish"), "1") << all;
    EXPECT_EQ(fact(facts, "recovered-installing"), "1") << "only the killed deploy's\n" << all;

    EXPECT_EQ(fact(facts, "queued-status"), "85.") << all;
    EXPECT_EQ(fact(facts, "queued"), "1") << all;
    EXPECT_NE(fact(facts, "queued-said").find("Qmx queued updates mode is enabled, staging operation is not required"),
              std::string::npos)
        << all;
    expectStates(facts, "queued", "Staging Success", "Staging", all);
    EXPECT_EQ(fact(facts, "recovered-staging"), "1") << "only the killed stage's, so far\n" << all;

    EXPECT_EQ(all.find("no pass"), std::string::npos) << all;
    EXPECT_EQ(fact(facts, "service-staging-held"), "yes") << all;
    expectStates(facts, "service-killed", "Staging Success", "Staging", all);
    expectStates(facts, "service-pass", "StageFailed RecoveryStageFailed", "StageFailed", all);
    EXPECT_EQ(fact(facts, "service-pass-recovered"), "2") << all;

    EXPECT_EQ(fact(facts, "service-drav-waiting"), "yes") << all;
    expectStates(facts, "service-waiting", "Staging Success", "Uninitialized", all);
    EXPECT_EQ(fact(facts, "service-waited"), "0") << all;
    expectStates(facts, "service-waited", "Activated Success", "Uninitialized", all);
    EXPECT_EQ(fact(facts, "service-waited-recovered"), "2") << "only the killed stages'\n" << all;

    EXPECT_EQ(fact(facts, "service-queued-status"), "85.") << all;
    expectStates(facts, "service-queued", "Staging Success", "Staging", all);
    EXPECT_EQ(fact(facts, "service-queued-recovered"), "2") << all;
}

} // namespace
