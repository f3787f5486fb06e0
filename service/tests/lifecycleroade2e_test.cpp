// labels: e2e
// cost: 60
// The lifecycle of a baseline request run by zuv in the sandbox on the update
// manager's road, one sandbox per layout and road: DEPLOYREBOOT from "Pending"
// (the stage first, the install with a reboot required, the reboot asked of
// esxcli), the host reboot, then VERIFY; and the same request as DEPLOY,
// ACTIVATE force, the reboot and VERIFY, which ends in the same pages. Each
// step's request states and messages from the request log, console, inventory
// page, staged tree, the update manager's runs and esxcli's calls against a
// golden file (ZUV_UPDATE_GOLDEN=1 writes them); the sequence checks below.
// And DEPLOYREBOOT whose reboot starts the service, whose pass verifies.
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

} // namespace
