// labels: e2e
// cost: 120
// DEPLOYREBOOT on the update manager's road ("drav-road") in the sandbox, the
// agent killed with SIGKILL at each step of the way, each point made exact by
// a held store write, the stand-in update manager or esxcli held at a named
// wait point, or a line the agent logs just before it blocks. A row records
// what the kill left (store, documents, Tarvel's mirror, virtual media, the
// local mount, the staging directory, Drav's input file, a Drav still
// running), runs the commands that come next and follows the road to
// "Activated", with a new request seeded through ctl where the state left
// allows no other. Every stop is checked for consistency: the request state
// one of the twelve, the store's Settings page and the settings document
// agreeing, the store's Tarvel page and its mirror agreeing, every document
// loading, the mode, reboot options and staging directory as seeded; at the
// end nothing left behind.
#include "support/host.h"
#include "support/lifecycleroad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

// lifecyclekillservicee2e_test.cpp runs the same table with the service.
#ifndef ZUV_KILL_TABLE_WITH_SERVICE
#define ZUV_KILL_TABLE_WITH_SERVICE false
#define ZUV_KILL_TABLE_NAME CommandLine
#endif

namespace {

using zuvtest::fact;

// Run after the lifecycle road's setup (the prelude's ctl, field, doc, said,
// ..., and the road's $S, road_serve, road_request, ...).
const std::string kPrelude = R"SH(
LOG=/opt/zuv/tmp/zuv_1.log
SLOG=/opt/zuv/tmp/zuvservice_1.log
REBOOT=$(field $SETTINGS '.RebootOptions | tostring')
# A new request as the setup seeded it; $1 the mount retries, $2 their delay
# in seconds.
request() {
  road_request
  ctl redfish-patch $SETTINGS "{\"StageRetryCount\": ${1:-1}, \"StageRetryDelay\": ${2:-1}}" > /dev/null
}
# The lines a log gained since mark().
mark() { logat=$(wc -l < $LOG 2>/dev/null || echo 0); }
since() { tail -n +$((logat + 1)) $LOG 2>/dev/null; }
run() { mark; /opt/zuv/bin/zuv "$@" > /var/vqz/out 2>&1; echo $?; }
# Waits (at most four minutes, and no longer than the background agent lives)
# until a file holds a text, or exists.
wait_text() { for i in $(seq 4800); do grep -q "$2" "$1" 2>/dev/null && return 0; alive || return 1; sleep 0.05; done; return 1; }
wait_file() { for i in $(seq 4800); do [ -e "$1" ] && return 0; alive || return 1; sleep 0.05; done; return 1; }
gone() { [ ! -e /proc/$1 ] || grep -q '^[0-9]* ([^)]*) [ZX]' /proc/$1/stat 2>/dev/null; }
alive() { [ -z "${agent:-}" ] || ! gone $agent; }
# Live update-manager processes (the process table cuts a name at 15 characters).
drav_running() { ps -eo stat=,comm= | awk '$1 !~ /^Z/ && ($2 == "drav_bin_x64" || $2 == "drav_service_x6")' | wc -l; }

# The agent in the background, and its end by SIGKILL.
agent() { mark; /opt/zuv/bin/zuv "$@" > /var/vqz/killed 2>&1 & agent=$!; }
kill9() { kill -KILL $agent; wait $agent 2> /dev/null; ctl redfish-hold clear > /dev/null; echo killed=yes; }
# A store write of the Settings page holding TEXT, held as NAME.
hold() { ctl redfish-hold PATCH $SETTINGS "$1" "$2" > /dev/null; }
held() { ctl redfish-hold wait "$1" 180000 > /dev/null && echo held=yes; }
# The stand-in update manager's run of an operation held at wait point NAME
# before its reports, its service process running; released, it ends.
drav_hold() { sed -i "/^\[$1\]/a service\nwait $2" "$SCEN/drav/scenario"; }
drav_held() { wait_file "$SCEN/drav/waiting/$1" && echo held=yes; dravpid=$(cat "$SCEN/drav/waiting/$1"); }
drav_release() {
  cp "$ROAD_BUILD/answers/scenario" "$SCEN/drav/scenario"
  mkdir -p "$SCEN/drav/release" && : > "$SCEN/drav/release/$1"
  for i in $(seq 4800); do gone $dravpid && [ "$(drav_running)" = 0 ] && break; sleep 0.05; done
}

# The service, started through its init script, and the end of its next pass.
service_pass() {
  local passes
  passes=$(grep -c 'PollingIntervalInMinutes=' $SLOG 2>/dev/null)
  (cd /opt/zuv/bin && ./zuvd.sh stop > /dev/null 2>&1; ./zuvd.sh start > /dev/null 2>&1)
  for i in $(seq 4800); do
    [ "$(grep -c 'PollingIntervalInMinutes=' $SLOG 2>/dev/null)" -gt "${passes:-0}" ] && break
    sleep 0.05
  done
}
# Where the table runs with the service: its pass at once after a kill.
repair() { [ "$SERVICE" = 1 ] && service_pass; true; }

# A host reset once the host has been up for a while: the verify tells a
# reboot from the recorded boot time only five seconds on.
reboot_host() {
  while [ $(( $(date +%s%6N) - $(cat /var/vqz/boot-epoch) )) -lt 7000000 ]; do sleep 0.2; done
  sandbox-reboot > /dev/null 2>&1
  road_serve
  echo ${1:-reboot}=done
  repair
}

# "PREFIX-KEY=VALUE" facts of what a stop left.
left() {
  echo $1-state=$(field $SETTINGS .RequestStatus)
  echo $1-message=$(field $SETTINGS .MessageID)
  echo $1-media=$(field $DVD .Inserted)
  echo $1-mount=$(grep -c ' /media/dwozuvvmediaiso ' /proc/mounts)
  echo $1-inventory=$(doc CSystemInventory .ComponentCount)
  echo $1-staging=$(ls $S 2> /dev/null | wc -l)
  echo $1-input=$(ls $S 2> /dev/null | grep -c 'inputfile')
  echo $1-drav=$(drav_running)
  consistent $1
}
consistent() {
  local why="" state
  state=$(field $SETTINGS .RequestStatus)
  case "$state" in
    Pending|Staging|Staged|StageFailed|Scheduled|ScheduleFailed|Installing|InstallFailed|InstalledPendingReboot|Activating|Activated|ActivateFailed) ;;
    *) why="$why state:$state" ;;
  esac
  for d in CZUVData CZUVSettingsData CSystemInventory CKELBData; do
    if [ ! -e /opt/zuv/vital/$d.json ]; then why="$why absent:$d"
    elif ! jq -e . /opt/zuv/vital/$d.json > /dev/null 2>&1; then why="$why unloadable:$d"; fi
  done
  [ "$(doc CZUVSettingsData .RequestStatus)" = "$state" ] || why="$why document:$(doc CZUVSettingsData .RequestStatus)"
  [ "$(doc CKELBData .InstallState.State)" = "$(field $TARVEL .InstallState.State)" ] || why="$why tarvel"
  [ "$(field $ROOT .Mode)" = ondemand ] || why="$why mode"
  [ "$(field $ROOT .StagingDirectory)" = "$S" ] || why="$why staging"
  [ "$(field $SETTINGS '.RebootOptions | tostring')" = "$REBOOT" ] || why="$why reboot-options"
  echo $1-consistent=${why:-yes}
}
# The road from a new request: DEPLOYREBOOT, the reboot, VERIFY.
road() {
  request
  echo road-deploy=$(run -deployreboot)
  echo road-said="$(said)"
  echo road-deploy-state=$(field $SETTINGS .RequestStatus)
  echo road-mounts=$(grep -c 'Mounting Baseline URI' /var/vqz/out)
  # What the first mount attempt met.
  echo road-met=$(since | grep -o -E 'Qmx Virtual Media is busy|Failed to mount iso|No new Virtual DVD-ROM devices are created|Error while mounting the Qmx virtual device [^ ]*|It was present before mount|Found a new path' | awk '!seen[$0]++' | paste -sd ',')
  reboot_host road-reboot
  verify_end
}
verify_end() {
  echo end-verify=$(run -verify)
  echo end-said="$(said)"
  left end
  echo end-marker=$(field $ROOT .Verify)
  # Who repaired: the command line's recovery, or the service's pass.
  echo repaired-by-command=$(cat $LOG | grep -c 'Successfully recovered from')
  echo repaired-by-service=$(cat $SLOG 2> /dev/null | grep -c 'Successfully recovered from')
}
[ "$SERVICE" = 1 ] && service_pass
)SH";

struct KillRow
{
    const char *label;
    const char *script;
    // "key=value" lines expected from the command line alone (over those of
    // every row's end), and where the service runs, in place of those keys
    // (the rest as without it; "*" takes any value).
    const char *expected;
    const char *withService = "";
    bool repaired = true; // the kill leaves a state the recovery repairs
};

void PrintTo(const KillRow &row, std::ostream *os) { *os << row.label; }

std::map<std::string, std::string> linesOf(const std::string &text)
{
    std::map<std::string, std::string> facts;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

// What every row ends with: "Activated" after a verification, consistent, and
// nothing left: no image inserted or mounted, no Drav input file, no Drav.
const char kActivated[] = "end-verify=0\nend-state=Activated\nend-consistent=yes\nend-media=false\nend-mount=0\n"
                          "end-input=0\nend-drav=0\nend-marker=noVerify\nrepaired-by-command=0\nrepaired-by-service=0\n";
// A row whose kill needs a repair: by the command line's recovery, or with
// the service running by its pass (the command's recovery then answers 27).
const char kRepaired[] = "repaired-by-command=1\n";
const char kRepairedByService[] = "repaired-by-command=0\nrepaired-by-service=1\n";

class KillTable : public testing::TestWithParam<std::tuple<KillRow, bool>>
{
};

TEST_P(KillTable, LeavesAConsistentStateAndARoadToActivated)
{
    const KillRow &row = std::get<0>(GetParam());
    const bool service = std::get<1>(GetParam());
    setenv("SERVICE", service ? "1" : "0", 1);
    std::string all;
    ASSERT_EQ(zuvtest::LifecycleRoad::run(zuvtest::LifecycleRoad::NewLayout, kPrelude + row.script, &all), 0) << all;
    const auto facts = zuvtest::factsOf(all);
    // What the kill left and what the next mount met, for the test's report.
    for (const auto &entry : facts)
        if (entry.first.rfind("kill-", 0) == 0 || entry.first == "road-met")
            RecordProperty(entry.first, entry.second);
    auto expected = linesOf(std::string(kActivated) + (row.repaired ? kRepaired : "") + row.expected);
    if (service) {
        // The service's pass after the host's reset verifies the deployment
        // that waits for it; the command line's VERIFY is then refused as done.
        expected["end-verify"] = "1";
        for (const auto &entry : linesOf(std::string(row.repaired ? kRepairedByService : "") + row.withService))
            expected[entry.first] = entry.second;
    }
    std::string differences;
    for (const auto &entry : expected)
        if (entry.second != "*" && fact(facts, entry.first) != entry.second)
            differences += entry.first + ": " + fact(facts, entry.first) + " (expected " + entry.second + ")\n";
    EXPECT_EQ("", differences) << all;
}

const KillRow kRows[] = {
    {"MountRetryWait", R"SH(
ctl redfish-vmedia busy on > /dev/null
request 1 600
agent -deployreboot
wait_text $LOG "Mount attempt failed sleeping for 600 seconds" && echo held=yes
kill9
ctl redfish-vmedia busy off > /dev/null
left kill
repair
echo next=$(run -deployreboot)
echo next-said="$(said)"
left next
road
)SH",
     // Killed while staging, the inventory document is there and empty: the
     // stage empties it before it writes the new one.
     "held=yes\nkilled=yes\nkill-state=Staging\nkill-consistent=yes\nkill-inventory=0\nkill-media=false\n"
     "kill-mount=0\nkill-drav=0\n"
     "next=1\nnext-state=StageFailed\nnext-message=RecoveryStageFailed\nnext-consistent=yes\n"
     "road-deploy=0\nroad-deploy-state=Activating\nroad-mounts=1\n",
     "kill-consistent=*\n"},
    {"AfterTheMount", R"SH(
hold VirtualMediaMountSuccesfull mounted
agent -deployreboot
held mounted
kill9
left kill
repair
echo next=$(run -deployreboot)
left next
road
since > /dev/null
)SH",
     // The image a killed stage inserted and mounted: the recovery unmounts
     // the local mount, and the next stage mounts at its first attempt.
     "held=yes\nkilled=yes\nkill-state=Staging\nkill-consistent=yes\nkill-inventory=0\nkill-media=true\n"
     "kill-mount=1\nkill-drav=0\n"
     "next=1\nnext-state=StageFailed\nnext-message=RecoveryStageFailed\nnext-consistent=yes\nnext-mount=0\n"
     "road-deploy=0\nroad-deploy-state=Activating\nroad-mounts=1\nroad-met=*\n",
     "kill-consistent=*\n"},
    {"DravCopy", R"SH(
hold CopyingRequiredFiles copying
agent -deployreboot
held copying
kill9
left kill
repair
echo next=$(run -deployreboot)
left next
road
)SH",
     // As after the mount.
     "held=yes\nkilled=yes\nkill-state=Staging\nkill-consistent=yes\nkill-inventory=0\nkill-media=true\n"
     "kill-mount=1\nkill-drav=0\nkill-staging=1\n"
     "next=1\nnext-state=StageFailed\nnext-message=RecoveryStageFailed\nnext-consistent=yes\nnext-mount=0\n"
     "road-deploy=0\nroad-deploy-state=Activating\nroad-mounts=1\n",
     "kill-consistent=*\n"},
    {"DravStageRun", R"SH(
drav_hold stage stage-run
agent -deployreboot
drav_held stage-run
kill9
left kill
repair
echo while=$(run -deployreboot)
echo while-said="$(said)"
left while
drav_release stage-run
repair
echo next=$(run -deployreboot)
left next
road
)SH",
     // Drav's stage run outlives the agent: the gate refuses while it runs
     // and its mount stays; the recovery follows its end and unmounts it.
     "held=yes\nkilled=yes\nkill-state=Staging\nkill-consistent=yes\nkill-inventory=0\nkill-drav=2\n"
     "kill-input=1\nkill-media=true\nkill-mount=1\n"
     "while=1\nwhile-said=Current deploy status is Staging. Deployment not allowed|\nwhile-state=Staging\n"
     "while-consistent=yes\nwhile-drav=2\nwhile-mount=1\n"
     "next=1\nnext-state=StageFailed\nnext-message=RecoveryStageFailed\nnext-consistent=yes\nnext-mount=0\n"
     "road-deploy=0\nroad-deploy-state=Activating\nroad-mounts=1\n",
     "kill-consistent=*\n"},
    {"StagedBeforeInstalling", R"SH(
hold '"RequestStatus":"Installing"' installing
agent -deployreboot
held installing
kill9
left kill
repair
echo next=$(run -deployreboot)
echo next-said="$(said)"
left next
reboot_host
verify_end
)SH",
     "held=yes\nkilled=yes\nkill-state=Staged\nkill-consistent=yes\nkill-media=false\nkill-mount=0\nkill-drav=0\n"
     "next=0\nnext-state=Activating\nnext-consistent=yes\nreboot=done\n",
     "", false},
    {"DravInstallRun", R"SH(
drav_hold install install-run
agent -deployreboot
drav_held install-run
kill9
left kill
repair
echo while=$(run -deployreboot)
left while
drav_release install-run
repair
echo next=$(run -deploy)
left next
echo activate=$(run -activate force)
reboot_host
verify_end
echo install-runs=$(cat "$SCEN"/drav/runs/*/operation 2> /dev/null | grep -c -x install)
)SH",
     // Drav's install run outlives the agent and succeeds: once it has ended
     // the recovery records its outcome, and nothing installs a second time.
     "held=yes\nkilled=yes\nkill-state=Installing\nkill-consistent=yes\nkill-drav=2\nkill-input=1\n"
     "while=1\nwhile-state=Installing\nwhile-consistent=yes\n"
     "next=1\nnext-state=InstalledPendingReboot\nnext-message=Success\nnext-consistent=yes\nnext-input=0\n"
     "next-drav=0\nactivate=0\nreboot=done\ninstall-runs=1\n"},
    {"PendingRebootBeforeActivating", R"SH(
hold '"RequestStatus":"Activating"' activating
agent -deployreboot
held activating
kill9
left kill
repair
echo next=$(run -deployreboot)
left next
reboot_host
verify_end
)SH",
     "held=yes\nkilled=yes\nkill-state=InstalledPendingReboot\nkill-consistent=yes\nkill-drav=0\nkill-input=0\n"
     "next=0\nnext-state=Activating\nnext-consistent=yes\nreboot=done\n",
     "", false},
    {"ActivatingBeforeEsxcli", R"SH(
hold RebootingSystem rebooting
agent -deployreboot
held rebooting
kill9
echo kill-reboot=$([ -e "$SCEN/reboot-pending" ] && echo pending || echo none)
left kill
repair
echo early=$(run -verify)
echo early-hint=$(grep -c 'Requires reboot to activate some of the components. Use -activate command to reboot' /var/vqz/out)
echo next=$(run -activate force)
left next
reboot_host
verify_end
)SH",
     "held=yes\nkilled=yes\nkill-state=Activating\nkill-reboot=none\nkill-consistent=yes\n"
     "early=1\nearly-hint=1\n"
     "next=0\nnext-state=Activating\nnext-consistent=yes\nreboot=done\n",
     "", false},
    {"RebootDelay", R"SH(
echo reboot-accepted > "$SCEN/esxcli-wait"
agent -deployreboot
wait_file "$SCEN/waiting/reboot-accepted" && echo held=yes
kill9
rm -f "$SCEN/esxcli-wait"
mkdir -p "$SCEN/release" && : > "$SCEN/release/reboot-accepted"
echo kill-reboot=$(head -n 1 "$SCEN/reboot-pending" 2> /dev/null)
left kill
reboot_host
verify_end
)SH",
     "held=yes\nkilled=yes\nkill-reboot=10\nkill-state=Activating\nkill-consistent=yes\nreboot=done\n",
     "", false},
    {"VerifyAfterVerifying", R"SH(
echo deploy=$(run -deployreboot)
reboot_host
# The verification's first progress message follows its "verifying".
ctl redfish-hold PATCH $SETTINGS verifying > /dev/null
agent -verify
held verifying
kill9
left kill
echo kill-marker=$(field $ROOT .Verify)
repair
verify_end
)SH",
     "deploy=0\nreboot=done\nheld=yes\nkilled=yes\nkill-state=Activating\nkill-marker=verifying\nkill-consistent=yes\n",
     // The service's pass after the reset may verify the deployment before
     // the command line's VERIFY starts, so there may be nothing to hold.
     "held=*\nkill-state=*\nkill-marker=*\n", false},
    {"DeployFinishWait", R"SH(
drav_hold install install-run
agent -deployreboot
drav_held install-run
kill9
# What a self-update's hand-off leaves: the deployment's Drav recorded in the
# root page and its document (as the agent writes both), the recovery marker
# for the new program's first command.
ctl redfish-patch $ROOT "{\"IsSelfUpdate\": true, \"DWODRAVPID\": $dravpid}" > /dev/null
jq ".IsSelfUpdate = true | .DWODRAVPID = $dravpid" /opt/zuv/vital/CZUVData.json > /var/vqz/root.json &&
  cat /var/vqz/root.json > /opt/zuv/vital/CZUVData.json
mkdir -p /usr/local/zuv && echo pending > /usr/local/zuv/zuv_recovery.dat
agent -deployfinish
for i in $(seq 4800); do since | grep -q 'Deployment in progress' && break; gone $agent && break; sleep 0.05; done
echo waiting=$(since | grep -c 'Waiting for DRAV to exit' | sed 's/^[1-9][0-9]*$/yes/')
kill9
echo kill-marker=$([ -e /usr/local/zuv/zuv_recovery.dat ] && echo present || echo gone)
left kill
repair
echo finish=$(run -deployfinish)
echo while=$(run -deploy)
left while
drav_release install-run
repair
echo next=$(run -deploy)
left next
echo activate=$(run -activate force)
reboot_host
verify_end
)SH",
     "held=yes\nwaiting=yes\nkilled=yes\nkill-marker=gone\nkill-state=Installing\nkill-consistent=yes\nkill-drav=2\n"
     // The install finish that follows Drav's end removes the killed
     // deployment's input file.
     "finish=1\nwhile=1\nwhile-state=Installing\nwhile-consistent=yes\nwhile-input=1\n"
     "next=1\nnext-state=InstalledPendingReboot\nnext-consistent=yes\nnext-drav=0\nnext-input=0\nactivate=0\n"
     "reboot=done\n",
     "", false},
};

INSTANTIATE_TEST_SUITE_P(ZUV_KILL_TABLE_NAME, KillTable,
                         testing::Combine(testing::ValuesIn(kRows), testing::Values(ZUV_KILL_TABLE_WITH_SERVICE)),
                         [](const testing::TestParamInfo<std::tuple<KillRow, bool>> &info) {
                             return std::string(std::get<0>(info.param).label);
                         });

} // namespace
