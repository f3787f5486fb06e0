/*
 * Builds and runs end-to-end shell tests of the agent inside a sandbox. A setup script is joined
 * with the test's own script, and both run in new PID and mount namespaces. The baseline's JSON
 * and the paths travel in environment variables, from which the setup builds a baseline image,
 * serves it over local HTTP and leaves a pending request. The test's part then drives the agent
 * with the road_ functions, several of which print name=value lines into the captured output.
 */
#include "support/lifecycleroad.h"

#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cstdlib>

namespace zuvtest {

namespace {

// Drav's answers: the stage selects both components, the install reports
// success with a reboot required (exit 1, node return code 1), the verify
// selects nothing; the service process lives through each run.
const char kAnswers[] = R"JSON("answers": {
  "stage": {"needs": [
      {"filename": "nic.rpm", "name": "NIC firmware", "version": "2.0", "type": "Firmware", "reboot": "Yes"},
      {"filename": "disk.vnpak", "name": "Disk driver", "version": "1.1", "type": "Software", "reboot": "Yes"}],
    "lines": ["service"]},
  "install": {"exit": 1, "nodeReturnCode": 1, "results": [
      {"filename": "nic.rpm", "name": "NIC firmware", "installedVersion": "2.0", "previousVersion": "1.0",
       "code": "SuccessRebootRequired"},
      {"filename": "disk.vnpak", "name": "Disk driver", "installedVersion": "1.1", "previousVersion": "1.0",
       "code": "SuccessRebootRequired"}],
    "lines": ["service"]},
  "verify": {"lines": ["service"]}})JSON";

// The test's script follows this text in the same shell, so set -u applies to it too. jq's *
// merges objects but replaces arrays: the change {"answers": {"install": {"exit": 0}}} alters that
// exit code alone, while a components list replaces the whole list. Each road_serve may get
// another port, so ROAD_URI must be read afresh after road_reboot. road_wait also stops once the
// process in road_pid is gone, so a pid left from a finished run ends a later wait at its first
// miss. The log is cleared last, to leave out the setup's own writes.
const char kSetup[] = R"SH(
set -u
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
baseline() { python3 "$ZUV_E2E_SOURCE/sim/baseline/baseline" "$@"; }
S=/var/tmp/zuv-road/staging
# The deploy results file's folder: the agent writes the file only where it
# exists and makes none.
mkdir -p /var/vqz/road /opt/zuv/tmp/logs
ctl preset drav-road > /dev/null
ctl vdvd on > /dev/null
ctl vdvd appear on > /dev/null
ctl firmware 5 2.30 > /dev/null
echo 7.0.3 > "$SCEN/esxi-version"
# The maker's package-signing key, as IMPORTKEYS leaves it.
baseline accept-maker > /dev/null
ROAD_BUILD=$(printf '%s' "$ROAD_BASELINE" | jq -c --argjson changes "$ROAD_BASELINE_CHANGES" '. * $changes' | baseline build -)
baseline image "$ROAD_BUILD" > /dev/null
mkdir -p "$SCEN/drav"
cp "$ROAD_BUILD/answers/scenario" "$SCEN/drav/scenario"

road_serve() {
  # Port 0: the system picks a free one, which the server says first.
  python3 -u -m http.server --bind 127.0.0.1 --directory "$ROAD_BUILD/image" 0 > /var/vqz/road/http.out 2> /dev/null &
  for _ in $(seq 40); do grep -q ' port ' /var/vqz/road/http.out 2> /dev/null && break; sleep 0.25; done
  ROAD_URI="http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\).*/\1/p' /var/vqz/road/http.out | head -n 1)/baseline.iso"
}

road_request() {
  ctl redfish-patch $ROOT "{\"StagingDirectory\": \"$S\", \"Mode\": \"ondemand\"}" > /dev/null
  ctl redfish-patch $SETTINGS "{\"UriBaseline\": \"$ROAD_URI\", \"RequestStatus\": \"Pending\", \"MessageID\": \"Success\", \"StageRetryCount\": 1, \"StageRetryDelay\": 1}" > /dev/null
  rm -f "$SCEN/reboot-pending"
}

road_zuv() {
  local name=$1
  shift
  /opt/zuv/bin/zuv "$@" > /var/vqz/road/$name.out 2>&1 < /dev/null
  echo "$name-exit=$?"
}

road_snapshot() {
  local n=$1
  echo "$n-state=$(field $SETTINGS .RequestStatus)"
  echo "$n-message=$(field $SETTINGS .MessageID)"
  echo "$n-via=$(field $SETTINGS .InstallOrStageOccurredViaMode)"
  echo "$n-verify=$(field $ROOT .Verify)"
  echo "$n-boot=$(field $ROOT .LastBootUptime)"
  echo "$n-mode=$(field $ROOT .Mode)"
  echo "$n-staging=$(field $ROOT .StagingDirectory)"
  echo "$n-requestor=$(field $ROOT .OperationRequestor)"
  echo "$n-reboot-options=$(field $SETTINGS '.RebootOptions | tostring')"
  echo "$n-tarvel=$(field $TARVEL .InstallState.State)"
  echo "$n-documents=$(documents_match)"
  echo "$n-agents=$(processes_here '^/opt/zuv/bin/zuv')"
  echo "$n-dravs=$(processes_here 'drav_(bin|service)_x64')"
  echo "$n-drav-input=$(find "$S" -maxdepth 1 -name '*inputfile*' 2> /dev/null | wc -l)"
  echo "$n-media=$(field $DVD .Inserted)"
  echo "$n-mounted=$(grep -c ' /media/dwozuv' /proc/mounts)"
}

road_messages() {
  settings_writes | jq -r 'select(.MessageID != null or .AdditionalMessageIDs != null) |
    "\(.MessageID // "-") [\((.AdditionalMessageIDs // []) | map(.MessageID | split(".") | last // "") | join(","))]"'
}

road_reboot() {
  # A host's uptime is a second or more before a command reads it.
  sleep 1
  sandbox-reboot > /dev/null 2>&1
  sleep 2
  road_serve
}

road_drav_runs() {
  local run
  for run in $(ls "$SCEN/drav/runs" 2> /dev/null | sort -n); do
    echo "drav-run $run operation $(cat "$SCEN/drav/runs/$run/operation")"
    echo "drav-run $run argv $(tr '\n' ' ' < "$SCEN/drav/runs/$run/argv" | sed "s|$S|\$S|g; s/ $//")"
    [ -f "$SCEN/drav/runs/$run/input.txt" ] &&
      { cat "$SCEN/drav/runs/$run/input.txt"; echo; } | sed "/^$/d; s|$S|\$S|g; s/^/drav-run $run input /"
  done
}

# zuv ARGS in the background, as road_zuv NAME names its output; its pid in
# $road_pid.
road_background() {
  local name=$1
  shift
  /opt/zuv/bin/zuv "$@" > /var/vqz/road/$name.out 2>&1 < /dev/null &
  road_pid=$!
}
road_gone() { [ ! -e /proc/$1 ] || grep -q '^[0-9]* ([^)]*) [ZX]' /proc/$1/stat 2> /dev/null; }
# Waits (at most four minutes, and no longer than the background zuv lives)
# until file $1 exists, or with $2 holds that text.
road_wait() {
  for _ in $(seq 4800); do
    if [ $# -gt 1 ]; then grep -q "$2" "$1" 2> /dev/null && return 0; else [ -e "$1" ] && return 0; fi
    [ -n "${road_pid:-}" ] && road_gone $road_pid && return 1
    sleep 0.05
  done
  return 1
}
# The next store write of the Settings page holding TEXT (any, without it),
# held as NAME until road_release NAME; road_held NAME waits for it.
road_hold() { if [ $# -gt 1 ]; then ctl redfish-hold PATCH $SETTINGS "$1" "$2"; else ctl redfish-hold PATCH $SETTINGS "$1"; fi > /dev/null; }
road_held() { ctl redfish-hold wait "$1" 180000 > /dev/null; }
road_release() { ctl redfish-hold release "$1" > /dev/null; }
# The stand-in update manager's run of operation $1 held at wait point $2
# before its reports, its service process running; road_drav_held waits for
# it; road_drav_plain gives the next runs the setup's answers again.
road_drav_hold() { sed -i "/^\[$1\]/a service\nwait $2" "$SCEN/drav/scenario"; }
road_drav_held() { road_wait "$SCEN/drav/waiting/$1"; }
road_drav_plain() { cp "$ROAD_BUILD/answers/scenario" "$SCEN/drav/scenario"; rm -rf "$SCEN/drav/waiting"; }

road_serve
# A first command registers the agent; the request follows, as an administrator leaves it.
/opt/zuv/bin/zuv -status > /dev/null 2>&1
road_request
ctl redfish-log clear > /dev/null
)SH";

} // namespace

// The name goes into the baseline's JSON; a value other than NewLayout counts as old.
const char *LifecycleRoad::layoutName(Layout layout) { return layout == NewLayout ? "new" : "old"; }

std::string LifecycleRoad::baselineDescription(Layout layout)
{
    // kAnswers is an "answers" member without outer braces, so it is spliced in after a comma and
    // the last brace here closes the whole object.
    return std::string("{\"layout\": \"") + layoutName(layout) +
           "\", \"components\": [{\"file\": \"nic.rpm\"}, {\"file\": \"disk.vnpak\"}],\n" + kAnswers + "}";
}

// The returned text is the same for every layout; what differs sits in the environment. A second
// call overwrites that, so a script must be run before the next one is set up.
std::string LifecycleRoad::setupScript(Layout layout, const std::string &baselineChanges)
{
    // Passing the JSON through the environment spares it shell quoting. The setup hands both
    // values to jq, so baselineChanges must be valid JSON, with {} for no change.
    setenv("ROAD_BASELINE", baselineDescription(layout).c_str(), 1);
    setenv("ROAD_BASELINE_CHANGES", baselineChanges.c_str(), 1);
    setenv("ZUV_E2E_SOURCE", sourceDir().c_str(), 1);
    return kSetup;
}

int LifecycleRoad::run(Layout layout, const std::string &script, std::string *output,
                       const std::string &baselineChanges)
{
    // The setup ends with a newline, so the test's first line stands on its own. The last command
    // of the joined script decides bash's exit status.
    return runInOwnProcesses(setupScript(layout, baselineChanges) + script, output);
}

// --fork makes the inner sh the first process of the new PID namespace, and --mount-proc gives it
// a matching /proc, so process searches there find only this run's processes. The exit after the
// sandbox command passes its status on and keeps sh in place, where a shell may otherwise replace
// itself with its last command. The script travels in a variable, so its quotes and dollar signs
// are not parsed again by the outer shells. Standard error is merged into the output.
int LifecycleRoad::runInOwnProcesses(const std::string &script, std::string *output)
{
    // The agent refuses to stage or deploy while any update manager runs on
    // the host: the sandbox sees its own processes only, not those of other
    // sandboxes running beside it.
    setenv("ZUV_E2E_SCRIPT", script.c_str(), 1);
    setenv("ZUV_E2E_BUILD", binaryDir().c_str(), 1);
    // Set here too, since a script given directly to this method need not have come through
    // setupScript.
    setenv("ZUV_E2E_SOURCE", sourceDir().c_str(), 1);
    // The namespace's first process stays outside the sandbox's mount
    // namespace, which a host reboot checks it is not in.
    return runShell("unshare --pid --fork --mount --mount-proc sh -c '\"$ZUV_E2E_SOURCE\"/sim/zuv-sandbox --build "
                    "\"$ZUV_E2E_BUILD\" -- bash -c \"$ZUV_E2E_SCRIPT\"; exit $?' 2>&1",
                    output);
}

} // namespace zuvtest
