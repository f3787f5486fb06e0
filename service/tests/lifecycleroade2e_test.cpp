// labels: e2e
// cost: 60
// cost: 150 LifecycleSelfUpdate
// The lifecycle of a baseline request run by zuv in the sandbox on the update
// manager's road, one sandbox per layout and road: DEPLOYREBOOT from "Pending"
// (the stage first, the install with a reboot required, the reboot asked of
// esxcli), the host reboot, then VERIFY; and the same request as DEPLOY,
// ACTIVATE force, the reboot and VERIFY, which ends in the same pages. Each
// step's request states and messages from the request log, console, inventory
// page, staged tree, the update manager's runs and esxcli's calls against a
// golden file (ZUV_UPDATE_GOLDEN=1 writes them); the sequence checks below.
// And DEPLOYREBOOT whose reboot starts the service, whose pass verifies; an
// older-layout direct deploy with a catalogue; a baseline with a newer agent,
// whose self-update DEPLOYFINISH finishes, through the reboot.
#include "support/host.h"
#include "support/lifecycleroad.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

using zuvtest::fact;
using zuvtest::LifecycleRoad;

// Prints a step's golden section ("==golden STEP" to "==end") and its facts.
const char kStep[] = R"SH(
# How far the recorded boot time lies from the host's boot, in seconds.
road_boot_offset() {
  local b
  b=$(field $ROOT .LastBootUptime)
  b=$(date -d "${b:0:8} ${b:8:2}:${b:10:2}:${b:12:2}" +%s 2> /dev/null) || { echo none; return; }
  echo $(( b - $(cat /var/vqz/boot-epoch) / 1000000 ))
}
# The verification markers the store's pages got, in order, a marker repeated once.
road_markers() {
  ctl redfish-log | jq -r 'select(.method == "PATCH" or .method == "PUT") | .json.Verify // empty' 2> /dev/null |
    awk '$0 != last { printf "%s%s", sep, $0; sep = " "; last = $0 } END { print "" }'
}
road_step() {
  local n=$1
  shift
  local ran
  ran=$(road_zuv $n "$@")
  echo "$ran"
  road_snapshot $n
  echo "$n-states=$(request_states)"
  echo "$n-markers=$(road_markers)"
  local off
  off=$(road_boot_offset)
  [ "$off" != none ] && [ "${off#-}" -le 2 ] && echo "$n-boot-is=host"
  echo "==golden $n"
  echo "exit ${ran#*=}"
  sed "s|$ROAD_URI|URI|g; s/^/console /" /var/vqz/road/$n.out
  echo "states $(request_states)"
  road_messages | sed 's/^/message /'
  for key in state message via verify tarvel documents agents dravs drav-input media mounted mode staging reboot-options; do
    road_snapshot $n | sed -n "s/^$n-$key=/$key /p"
  done
  page $INVENTORY | jq -S 'with_entries(select(.key | startswith("@odata") | not)) |
    walk(if type == "object" then with_entries(if (.key | test("Time")) then .value = (.value | type) else . end) else . end)' |
    sed 's/^/inventory /'
  if [ -f /opt/zuv/tmp/logs/zuv_deploy_results.txt ]; then
    sed 's/[0-9]\{14\}/TIME/g; s|http://127.0.0.1:[0-9]*/|http://127.0.0.1:PORT/|g; s/^/results /' \
      /opt/zuv/tmp/logs/zuv_deploy_results.txt
  else
    echo "results (no file)"
  fi
  (cd "$S" 2> /dev/null && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | sed 's/^/tree /')
  road_drav_runs | awk -v from="${ROAD_RUNS:-0}" '$2 > from'
  ROAD_RUNS=$(ls "$SCEN/drav/runs" 2> /dev/null | wc -l)
  for call in $(ls "$SCEN/esxcli-calls" 2> /dev/null); do
    echo "esxcli $(tr '\0' '|' < "$SCEN/esxcli-calls/$call")"
  done
  rm -rf "$SCEN/esxcli-calls"
  echo "==end"
  ctl redfish-log clear > /dev/null
}
)SH";

// The host's boot starts the service; its first pass is waited for, then it is stopped.
const char kServiceStep[] = R"SH(
road_service() {
  local n=$1
  first_pass
  road_snapshot $n
  echo "$n-states=$(request_states)"
  echo "$n-markers=$(road_markers)"
  grep -c 'verifying it' /opt/zuv/tmp/zuvservice_*.log | sed "s/^/$n-verified=/"
  ctl redfish-log clear > /dev/null
}
road_step deploy -deployreboot
road_reboot
road_service verify
)SH";

const char kDeployReboot[] = R"SH(
road_step deploy -deployreboot
road_reboot
road_step verify -verify
)SH";

const char kDeployOnly[] = R"SH(
road_step deploy -deployreboot
)SH";

const char kDeployActivate[] = R"SH(
road_step deploy -deploy
road_step activate -activate force
road_reboot
road_step verify -verify
)SH";

struct RoadCase
{
    const char *label;
    LifecycleRoad::Layout layout;
    bool reboot; // DEPLOYREBOOT, else DEPLOY and ACTIVATE force
    bool stageFails = false;
    bool serviceVerifies = false; // after the reboot the service's pass, no command
};

void PrintTo(const RoadCase &c, std::ostream *os) { *os << c.label; }

std::string section(const std::string &out, const std::string &name)
{
    const std::string from = "==golden " + name + "\n";
    const size_t start = out.find(from);
    if (start == std::string::npos)
        return std::string();
    const size_t end = out.find("==end\n", start);
    return out.substr(start + from.size(), end == std::string::npos ? std::string::npos : end - start - from.size());
}

void checkGolden(const std::string &out, const std::string &step, const std::string &file)
{
    const std::string path = zuvtest::sourceDir() + "/service/tests/golden/lifecycle/" + file;
    const std::string text = section(out, step);
    if (std::getenv("ZUV_UPDATE_GOLDEN")) {
        std::ofstream(path) << text;
        return;
    }
    EXPECT_EQ(zuvtest::readFile(path), text) << step << " against " << path;
}

class LifecycleRoadRun : public testing::TestWithParam<RoadCase>
{
};

TEST_P(LifecycleRoadRun, FromPendingToActivated)
{
    const RoadCase &c = GetParam();
    const std::string layout = LifecycleRoad::layoutName(c.layout);
    std::string all;
    const char *road = c.serviceVerifies ? kServiceStep : c.stageFails ? kDeployOnly : c.reboot ? kDeployReboot
                                                                                                 : kDeployActivate;
    ASSERT_EQ(0, LifecycleRoad::run(c.layout, std::string(kStep) + road, &all)) << all;
    const auto facts = zuvtest::factsOf(all);
    if (c.stageFails) {
        // The older layout's stage verifies every component of the baseline
        // and refuses the vnpak one: the road ends at the stage.
        EXPECT_EQ(fact(facts, "deploy-exit"), "1") << all;
        EXPECT_EQ(fact(facts, "deploy-states"), "Pending Staging StageFailed") << all;
        EXPECT_EQ(fact(facts, "deploy-message"), "CompSecurityVerficationFailed") << all;
        EXPECT_EQ(fact(facts, "deploy-media"), "false") << all;
        EXPECT_EQ(fact(facts, "deploy-dravs"), "0") << all;
        checkGolden(all, "deploy", layout + "-deployreboot.txt");
        return;
    }

    EXPECT_EQ(fact(facts, "deploy-exit"), "0") << all;
    if (c.serviceVerifies) {
        // Started as the host's boot starts it, the service verifies the
        // deployment that registered it for that; no command is typed.
        EXPECT_EQ(fact(facts, "verify-verified"), "1") << all;
        EXPECT_EQ(fact(facts, "verify-states"), "Activating Activated") << all;
        EXPECT_EQ(fact(facts, "verify-state"), "Activated") << all;
        EXPECT_EQ(fact(facts, "verify-markers"), "verifying noVerify") << all;
        EXPECT_EQ(fact(facts, "verify-agents"), "0") << all;
        EXPECT_EQ(fact(facts, "verify-dravs"), "0") << all;
        return;
    }
    EXPECT_EQ(fact(facts, "verify-exit"), "0") << all;
    if (c.reboot) {
        EXPECT_EQ(fact(facts, "deploy-states"), "Pending Staging Staged Installing InstalledPendingReboot Activating")
            << all;
        EXPECT_EQ(fact(facts, "deploy-state"), "Activating") << all;
    } else {
        EXPECT_EQ(fact(facts, "deploy-states"), "Pending Staging Staged Installing InstalledPendingReboot") << all;
        EXPECT_EQ(fact(facts, "activate-exit"), "0") << all;
        EXPECT_EQ(fact(facts, "activate-states"), "InstalledPendingReboot Activating") << all;
    }
    EXPECT_EQ(fact(facts, "verify-states"), "Activating Activated") << all;
    EXPECT_EQ(fact(facts, "verify-state"), "Activated") << all;
    // The verification marker: asked for at the deploy (as the request held
    // it already: no write), worked on and done by VERIFY.
    EXPECT_EQ(fact(facts, "deploy-markers"), "") << all;
    EXPECT_EQ(fact(facts, "deploy-verify"), "autoVerify") << all;
    EXPECT_EQ(fact(facts, "verify-markers"), "verifying noVerify") << all;
    EXPECT_EQ(fact(facts, "verify-verify"), "noVerify") << all;
    // The deploy's boot time is the host's, VERIFY's the one after the reboot.
    EXPECT_EQ(fact(facts, "deploy-boot-is"), "host") << all;
    EXPECT_EQ(fact(facts, "verify-boot-is"), "host") << all;
    EXPECT_NE(fact(facts, "deploy-boot"), fact(facts, "verify-boot")) << all;
    for (const char *step : {"deploy", "verify"}) {
        const std::string s = step;
        EXPECT_EQ(fact(facts, s + "-via"), "DeployedInOnDemandMode") << all;
        EXPECT_EQ(fact(facts, s + "-documents"), "equal") << all;
        EXPECT_EQ(fact(facts, s + "-agents"), "0") << all;
        EXPECT_EQ(fact(facts, s + "-dravs"), "0") << all;
        EXPECT_EQ(fact(facts, s + "-drav-input"), "0") << all;
        EXPECT_EQ(fact(facts, s + "-media"), "false") << "the baseline ejected after the stage" << all;
        EXPECT_EQ(fact(facts, s + "-mounted"), "0") << all;
        EXPECT_EQ(fact(facts, s + "-mode"), "ondemand") << all;
        EXPECT_EQ(fact(facts, s + "-staging"), "/var/tmp/zuv-road/staging") << all;
    }

    checkGolden(all, "deploy", layout + (c.reboot ? "-deployreboot.txt" : "-deploy.txt"));
    if (!c.reboot)
        checkGolden(all, "activate", layout + "-activate.txt");
    // Both roads end in the same pages.
    checkGolden(all, "verify", layout + "-verify.txt");
}

INSTANTIATE_TEST_SUITE_P(Table, LifecycleRoadRun,
                         testing::Values(RoadCase{"NewLayoutDeployReboot", LifecycleRoad::NewLayout, true},
                                         RoadCase{"NewLayoutDeployActivate", LifecycleRoad::NewLayout, false},
                                         RoadCase{"OlderLayoutDeployReboot", LifecycleRoad::OlderLayout, true, true},
                                         RoadCase{"NewLayoutDeployRebootVerifiedByTheService",
                                                  LifecycleRoad::NewLayout, true, false, true}),
                         [](const testing::TestParamInfo<RoadCase> &info) { return std::string(info.param.label); });


// ---- A direct deploy of the older layout with a catalogue ----

// The older layout's rpm components, both in the catalogue; the install set
// selects one, and the install reports it.
const char kCatalogueChanges[] = R"({"layout": "old",
  "components": [{"file": "nic.rpm"}, {"file": "disk.rpm", "conf": true}],
  "catalogue": {"rows": [{"file": "nic.rpm", "keys": ["x:sd:y"]}, {"file": "disk.rpm", "keys": ["x:sd:y"]}]},
  "answers": {"install": {"results": [{"filename": "disk.rpm", "name": "Disk driver", "installedVersion": "1.1",
    "previousVersion": "1.0", "code": "SuccessRebootRequired"}]}}})";

const char kDirectDeploy[] = R"SH(
# The staging directory an earlier run left: the stage copies the catalogue
# into it before it would make a missing one.
mkdir -p -m 0700 "$S"
ctl redfish-patch $SETTINGS '{"DirectDeploy": true, "InstallSet": [{"InstallComponent": "disk.rpm"}]}' > /dev/null
road_zuv deploy -deploy
road_snapshot deploy
echo "deploy-states=$(request_states)"
echo "deploy-staged=$(cd "$S" && ls -d nic* disk* bp*.xml 2> /dev/null | LC_ALL=C sort | tr '\n' ' ')"
echo "deploy-runs=$(cat "$SCEN"/drav/runs/*/operation | tr '\n' ' ')"
# What the install run found in the directory it installs from.
install=$(grep -l -x install "$SCEN"/drav/runs/*/operation | head -n 1 | xargs dirname)
echo "deploy-source=$(grep -E '^(nic|disk|bp)' $install/source | tr '\n' ' ')"
echo "deploy-inventory=$(field $INVENTORY '[.ComponentInventory[]? | .ComponentFileName + ":" + .DeploymentResult] | join(" ")')"
echo "deploy-count=$(field $INVENTORY .ComponentCount)"
# The boot time a deploy records when it cannot read the host's uptime: one
# ACTIVATE records the host's, so the VERIFY after its reboot tells.
ctl redfish-patch $ROOT '{"LastBootUptime": ""}' > /dev/null
jq '.LastBootUptime = ""' /opt/zuv/vital/CZUVData.json > /var/vqz/root.json && cat /var/vqz/root.json > /opt/zuv/vital/CZUVData.json
rm -rf "$SCEN/esxcli-calls"
road_zuv activate -activate force
echo "activate-reboots=$(cat "$SCEN"/esxcli-calls/* 2> /dev/null | tr '\0' ' ' | grep -o 'shutdown reboot' | wc -l)"
road_snapshot activate
road_reboot
road_zuv verify -verify
road_snapshot verify
echo "verify-states=$(request_states)"
)SH";

// The catalogue's clean-up leaves the install set's package, its
// configuration folder and the bundle file: the stage is no empty "Staged",
// the update manager's install run finds them, and its results reach the
// inventory the stage left. Then the road of a deployment whose boot time
// could not be recorded.
TEST(LifecycleDirectDeploy, OlderLayoutWithACatalogueStagesAndInstallsTheInstallSetThenActivates)
{
    std::string all;
    ASSERT_EQ(0, LifecycleRoad::run(LifecycleRoad::OlderLayout, kDirectDeploy, &all, kCatalogueChanges)) << all;
    const auto facts = zuvtest::factsOf(all);
    EXPECT_EQ(fact(facts, "deploy-exit"), "0") << all;
    EXPECT_EQ(fact(facts, "deploy-states"), "Pending Staging Staged Installing InstalledPendingReboot") << all;
    EXPECT_EQ(fact(facts, "deploy-message"), "Success") << all;
    EXPECT_EQ(fact(facts, "deploy-staged"), "bp012345.xml disk.rpm disk_conf ") << all;
    EXPECT_EQ(fact(facts, "deploy-runs"), "-v -v install ") << all;
    EXPECT_EQ(fact(facts, "deploy-source"), "bp012345.xml disk.rpm disk_conf ") << all;
    // The install's results are recorded in the inventory the stage left.
    EXPECT_EQ(fact(facts, "deploy-inventory"), "disk.rpm:SuccessRebootRequired") << all;
    EXPECT_EQ(fact(facts, "deploy-count"), "1") << all;
    EXPECT_EQ(fact(facts, "deploy-media"), "false") << all;
    EXPECT_EQ(fact(facts, "deploy-mounted"), "0") << all;
    EXPECT_EQ(fact(facts, "deploy-documents"), "equal") << all;
    // No recorded boot time: one ACTIVATE, one reboot, and VERIFY ends it.
    EXPECT_EQ(fact(facts, "activate-exit"), "0") << all;
    EXPECT_EQ(fact(facts, "activate-reboots"), "1") << all;
    EXPECT_EQ(fact(facts, "activate-state"), "Activating") << all;
    EXPECT_NE(fact(facts, "activate-boot"), "") << all;
    EXPECT_EQ(fact(facts, "verify-exit"), "0") << all;
    EXPECT_EQ(fact(facts, "verify-state"), "Activated") << all;
    EXPECT_EQ(fact(facts, "verify-documents"), "equal") << all;
}

// ---- A baseline that carries a newer agent ----

const char kNewerAgentChanges[] = R"({"agentPackages": [{"version": "2.8.0", "build": 1}],
  "answers": {"stage": {"agent": true}}})";

// The deploy hands over to the self-update; the new program's first command,
// DEPLOYFINISH, finishes it and goes on with the deployment, which reboots
// when the update manager asks for it, whichever command began it.
const char kSelfUpdate[] = R"SH(
AGENT=zuv-2.8.0-1.linux.x86_64.rpm
reboots() {
  for call in $(ls "$SCEN/esxcli-calls" 2> /dev/null); do tr '\0' ' ' < "$SCEN/esxcli-calls/$call"; echo; done |
    grep -c '^system shutdown reboot '
  rm -rf "$SCEN/esxcli-calls"
}
installs() { cat "$SCEN"/drav/runs/*/operation 2> /dev/null | grep -c -x install; }
self_update() {
  local n=$1
  road_zuv $n $2
  echo "$n-said=$(tail -n 1 /var/vqz/road/$n.out)"
  echo "$n-self=$(field $ROOT '"\(.IsSelfUpdate) \(.SelfUpdateStatus) \(.ZUVCompName)"')"
  echo "$n-state=$(field $SETTINGS .RequestStatus)"
  echo "$n-reboots=$(reboots)"
  echo "$n-installs=$(installs)"
  # The new program's installer leaves the recovery marker for its first command.
  mkdir -p /usr/local/zuv && : > /usr/local/zuv/zuv_recovery.dat
  road_zuv $n-finish -deployfinish
  road_snapshot $n-finish
  echo "$n-finish-said=$(tail -n 1 /var/vqz/road/$n-finish.out)"
  echo "$n-finish-self=$(field $ROOT '"\(.IsSelfUpdate) \(.SelfUpdateStatus)"')"
  echo "$n-finish-states=$(request_states)"
  echo "$n-finish-reboots=$(reboots)"
  echo "$n-finish-installs=$(installs)"
  echo "$n-finish-marker=$(ls -A /usr/local/zuv | wc -l)"
  ctl redfish-log clear > /dev/null
}
self_update deploy -deploy
# A new request of the same baseline, staged afresh.
road_request
rm -rf "$SCEN/drav/runs"
self_update reboot -deployreboot
road_reboot
road_zuv verify -verify
road_snapshot verify
echo "verify-states=$(request_states)"
)SH";

TEST(LifecycleSelfUpdate, DeployFinishGoesOnToTheRebootTheUpdateManagerAsksFor)
{
    std::string all;
    ASSERT_EQ(0, LifecycleRoad::run(LifecycleRoad::NewLayout, kSelfUpdate, &all, kNewerAgentChanges)) << all;
    const auto facts = zuvtest::factsOf(all);
    for (const std::string n : {"deploy", "reboot"}) {
        // The hand-off: nothing installed, no reboot, the request staged.
        EXPECT_EQ(fact(facts, n + "-exit"), "0") << n << all;
        EXPECT_EQ(fact(facts, n + "-said"), "Another version of ZUV is about to get deployed. ZUV will now exit for "
                                            "self-update. Use status command after sometime to know the deployment "
                                            "status")
            << n << all;
        EXPECT_EQ(fact(facts, n + "-self"), "true InProgress zuv-2.8.0-1.linux.x86_64.rpm") << n << all;
        EXPECT_EQ(fact(facts, n + "-state"), "Staged") << n << all;
        EXPECT_EQ(fact(facts, n + "-reboots"), "0") << n << all;
        EXPECT_EQ(fact(facts, n + "-installs"), "0") << n << all;
        // DEPLOYFINISH: the self-update completed, the deployment installed
        // once and the reboot asked of esxcli; its exit status is 1 after a
        // staged request, whatever happened.
        const std::string f = n + "-finish";
        EXPECT_EQ(fact(facts, f + "-exit"), "1") << n << all;
        EXPECT_EQ(fact(facts, f + "-self"), "false Completed") << n << all;
        EXPECT_EQ(fact(facts, f + "-installs"), "1") << n << all;
        EXPECT_EQ(fact(facts, f + "-reboots"), "1") << n << all;
        EXPECT_EQ(fact(facts, f + "-said"), "System is going to be rebooted in 10 seconds") << n << all;
        EXPECT_EQ(fact(facts, f + "-state"), "Activating") << n << all;
        EXPECT_EQ(fact(facts, f + "-states"), "Pending Staging Staged Installing InstalledPendingReboot Activating")
            << n << all;
        EXPECT_EQ(fact(facts, f + "-marker"), "0") << n << all;
        EXPECT_EQ(fact(facts, f + "-documents"), "equal") << n << all;
        EXPECT_EQ(fact(facts, f + "-dravs"), "0") << n << all;
        EXPECT_EQ(fact(facts, f + "-drav-input"), "0") << n << all;
    }
    // After the reboot, VERIFY ends the road.
    EXPECT_EQ(fact(facts, "verify-exit"), "0") << all;
    EXPECT_EQ(fact(facts, "verify-states"), "Activating Activated") << all;
    EXPECT_EQ(fact(facts, "verify-state"), "Activated") << all;
    EXPECT_EQ(fact(facts, "verify-documents"), "equal") << all;
}

} // namespace
