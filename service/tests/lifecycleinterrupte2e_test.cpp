// labels: e2e
// cost: 95
// cost: 160 StageSteps|Install
// DEPLOYREBOOT and VERIFY on the update manager's road ("drav-road") in the
// sandbox, interrupted by SIGINT (and by SIGTERM and SIGHUP at two of the
// points) at each point of the lifecycle kill table: the mount retry wait,
// after the mount, the update manager's copy, its stage run, its install
// run, the reboot's delay and VERIFY after "verifying". Each case, right
// after the command ends and before any other command: its exit status, how
// long it took from the signal, its last console line, and what the recovery
// left: the request's state and MessageID, no local mount, the image ejected,
// no update manager running, no input file in the staging directory. Each
// sandbox run takes several cases, each on a new request. The service's stop
// during its pass's verification ends it the same way.
#include "support/host.h"
#include "support/lifecycleroad.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

using zuvtest::fact;

// Run after the lifecycle road's setup.
const std::string kPrelude = R"SH(
LOG=/opt/zuv/tmp/zuv_1.log
# A new request; $1 the mount retries, $2 their delay in seconds.
request() {
  road_request
  ctl redfish-patch $SETTINGS "{\"StageRetryCount\": ${1:-1}, \"StageRetryDelay\": ${2:-1}}" > /dev/null
}
mark() { logat=$(wc -l < $LOG 2> /dev/null || echo 0); }
since() { tail -n +$((logat + 1)) $LOG 2> /dev/null; }
# Waits (at most four minutes, no longer than the background zuv lives) until
# the log gained a line with that text.
wait_log() {
  for _ in $(seq 4800); do since | grep -q "$1" && return 0; road_gone $road_pid && return 1; sleep 0.05; done
  return 1
}
# zuv ARGS in the background as case $1, the log marked, the update
# manager's stage, install and verify runs counted.
runs() { cat "$SCEN"/drav/runs/*/operation 2> /dev/null | grep -c -x -E 'stage|install|verify'; }
start() { local name=$1; shift; mark; runsat=$(runs); road_background $name "$@"; }
# Signal $2 to case $1's zuv; then, after $3 (what lets it reach its next
# wait), its end: exit status, milliseconds from the signal, last line, and
# the snapshot of what it left.
interrupt() {
  local name=$1 signal=$2 sent
  sent=$(date +%s%3N)
  kill -$signal $road_pid
  ${3:-true}
  wait $road_pid
  echo $name-exit=$?
  echo $name-quick=$([ $(( $(date +%s%3N) - sent )) -le 10000 ] && echo yes || echo no)
  echo "$name-said=$(tail -n 1 /var/vqz/road/$name.out)"
  road_snapshot $name
  echo $name-recovered=$(since | grep -c 'The recovery of the interrupted command ended with')
  echo $name-runs=$(( $(runs) - runsat ))
  echo $name-staged=$(ls -A $S 2> /dev/null | paste -sd ,)
  since | tail -n 20 | sed "s/=/:/g; s/^/$name-log /"
}
)SH";

// One row is one sandbox run. The script runs behind kPrelude and prints facts as key=value lines,
// with each key starting with the name of its case, so several cases can share a run without their
// facts colliding.
struct InterruptRow
{
    // Becomes the last part of the test's name. StageSteps and Install also stand in the cost line
    // at the top, so a renamed label has to be changed there too.
    const char *label;
    const char *script;
    // "key=value" lines expected; "*" takes any value.
    const char *expected;
};

void PrintTo(const InterruptRow &row, std::ostream *os) { *os << row.label; }

// Turns a row's expected text into a map, so the order of the lines does not matter and a key
// given twice keeps its last value.
std::map<std::string, std::string> linesOf(const std::string &text)
{
    std::map<std::string, std::string> facts;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first equals sign only. The line wait-INT-said=Interrupted: ... zuv -set
        // baselineuri=<URI> ... therefore keeps the second sign in its value.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

// What a case left: ended by its own recovery within seconds, nothing
// mounted, inserted, running or left in the staging directory.
std::string left(const std::string &name, int status, const std::string &state, const std::string &message,
                 const std::string &said)
{
    // Builds the expected lines for one case: left("delay", 130, ...) starts with delay-exit=130
    // and delay-quick=yes, the latter meaning at most 10000 ms from the signal to the end. exit,
    // quick, said and recovered are echoed by interrupt in the prelude, the others are left to
    // road_snapshot. recovered=1 asks for exactly one recovery line in the log since the case
    // started.
    return name + "-exit=" + std::to_string(status) + "\n" + name + "-quick=yes\n" + name + "-said=" + said + "\n" +
           name + "-state=" + state + "\n" + name + "-message=" + message + "\n" + name + "-media=false\n" + name +
           "-mounted=0\n" + name + "-dravs=0\n" + name + "-drav-input=0\n" + name + "-agents=0\n" + name +
           "-recovered=1\n" + name + "-documents=equal\n";
}

// Compared with the last line of the command's output, so the whole message has to be printed as a
// single line with nothing after it.
const char kStageFailed[] =
    "Interrupted: the request is now StageFailed. Start a new request with zuv -set baselineuri=<URI> and run the "
    "command again.";
const char kInstallFailed[] =
    "Interrupted: the request is now InstallFailed. Start a new request with zuv -set baselineuri=<URI> and run the "
    "command again.";
// Unlike the two above, this asks for no new request: the deployment is done and a later verify
// can still complete it.
const char kActivating[] = "Interrupted: the request is now Activating. Run zuv -verify once the host has rebooted.";

// For an interruption up to and including the update manager's stage run. status is 128 plus the
// signal's number: 130 for INT (2), 143 for TERM (15) and 129 for HUP (1).
std::string staged(const std::string &name, int status)
{
    return left(name, status, "StageFailed", "RecoveryStageFailed", kStageFailed);
}

// The same for an interruption during the install run, where the request ends as InstallFailed and
// not as StageFailed.
std::string installing(const std::string &name, int status)
{
    return left(name, status, "InstallFailed", "RecoveryDeployFailed", kInstallFailed);
}

class InterruptTable : public testing::TestWithParam<InterruptRow>
{
};

TEST_P(InterruptTable, EndsThroughTheRecoveryAndLeavesNothing)
{
    const InterruptRow &row = GetParam();
    std::string all;
    // A script that fails as a whole stops the test here, with its entire output shown, since
    // comparing its facts would say little.
    ASSERT_EQ(zuvtest::LifecycleRoad::run(zuvtest::LifecycleRoad::NewLayout, kPrelude + row.script, &all), 0) << all;
    const auto facts = zuvtest::factsOf(all);
    // Mismatches are gathered and reported together, because a row is a long run and one failure
    // should show every fact that differs.
    std::string differences;
    // Only keys named in the row are compared, so further facts, such as the log lines interrupt
    // prints, do no harm. A "*" skips the comparison, even if the script never printed that key.
    for (const auto &entry : linesOf(row.expected))
        if (entry.second != "*" && fact(facts, entry.first) != entry.second)
            differences += entry.first + ": " + fact(facts, entry.first) + " (expected " + entry.second + ")\n";
    EXPECT_EQ("", differences) << all;
}

// With the medium busy the first mount attempt fails, and the command sleeps 600 seconds. Ending
// within the 10 seconds of the quick fact therefore shows that the signal cut the sleep short. The
// held fact is echoed only if the wait was really reached, so a signal sent too early fails the
// row.
const std::string kMountWaitsRow = R"SH(
# The mount retry wait of 600 s, by each signal.
for signal in INT TERM HUP; do
  ctl redfish-vmedia busy on > /dev/null
  request 1 600
  start wait-$signal -deployreboot
  wait_log "Mount attempt failed sleeping for 600 seconds" && echo wait-$signal-held=yes
  interrupt wait-$signal $signal
  ctl redfish-vmedia busy off > /dev/null
done

# The mounter's detection wait: the image inserted, not yet mounted.
request
start detect -deployreboot
wait_log "Waiting 15s for the OS to detect the mounted device" && echo detect-held=yes
interrupt detect INT
)SH";

// For mount and copy the command is stopped at a held write. interrupt sends the signal first and
// releases the hold afterwards, so the signal is already there when the command goes on. The stage
// run needs no release, as the command itself ends the held process. road_drav_plain then lifts
// the hold, before the next request has to stage normally.
const std::string kStepsRow = R"SH(
# After the mount: the write that records it held, the signal noted, the
# stage's next wait takes it.
request
road_hold VirtualMediaMountSuccesfull mounted
start mount -deployreboot
road_held mounted && echo mount-held=yes
interrupt mount INT "road_release mounted"

# The update manager's copy.
request
road_hold CopyingRequiredFiles copying
start copy -deployreboot
road_held copying && echo copy-held=yes
interrupt copy INT "road_release copying"

# The update manager's stage run: its process group ends with the command.
request
road_drav_hold stage stage-run
start stagerun -deployreboot
road_drav_held stage-run && echo stagerun-held=yes
interrupt stagerun INT
road_drav_plain

# A new baseline stages at once: its first mount attempt meets nothing the
# interrupted stages left.
request
mark
started=$(date +%s)
road_zuv next -stage
echo next-quick=$([ $(( $(date +%s) - started )) -le 120 ] && echo yes || echo no)
echo next-waited=$(since | grep -c 'sleeping for')
road_snapshot next
)SH";

// The runs facts count update manager runs since the case's start; 0 shows that an interrupted
// mount never got as far as staging.
const std::string kMountWaitsExpected = staged("wait-INT", 130) + staged("wait-TERM", 143) + staged("wait-HUP", 129) +
                                   staged("detect", 130) +
                                   "wait-INT-held=yes\nwait-TERM-held=yes\nwait-HUP-held=yes\ndetect-held=yes\n"
                                   "wait-INT-runs=0\ndetect-runs=0\n";

// The last line is about the new request after three interrupted ones: it must reach Staged within
// 120 seconds, with no "sleeping for" in its log, which would mean a failed mount attempt.
const std::string kStepsExpected = staged("mount", 130) + staged("copy", 130) + staged("stagerun", 130) +
                                   "mount-held=yes\ncopy-held=yes\nstagerun-held=yes\n"
                                   // Ended before the update manager's stage run, or during it.
                                   "mount-runs=0\ncopy-runs=0\nstagerun-runs=1\n"
                                   // The copy of the update manager's files ended at its
                                   // first piece: the marker and the registry copied before.
                                   "copy-staged=.zuv-staging,DRAVRegistryEN.json\n"
                                   "next-exit=0\nnext-quick=yes\nnext-waited=0\nnext-state=Staged\nnext-mounted=0\n";

// Each signal gets a request of its own, and the hold is lifted at the end of each round so that
// the next request can stage before it is held at its install run.
const std::string kInstallRow = R"SH(
# The update manager's install run, by each signal: its process group ends
# with the command, and no result of it is there to record.
for signal in INT TERM HUP; do
  request
  road_drav_hold install install-run
  start install-$signal -deployreboot
  road_drav_held install-run && echo install-$signal-held=yes
  interrupt install-$signal $signal
  road_drav_plain
done
)SH";

const std::string kInstallExpected = installing("install-INT", 130) + installing("install-TERM", 143) +
                                     installing("install-HUP", 129) +
                                     "install-INT-held=yes\ninstall-TERM-held=yes\ninstall-HUP-held=yes\n";

// The interrupted delay does not call the reboot off, so the script lets it happen and then
// verifies. Before that it waits until the recorded boot time is 7000000 microseconds old, two
// seconds more than the five the verify needs to tell a new boot from the old one.
const std::string kActivationRow = R"SH(
# The reboot's delay: esxcli holds its accepted reboot's answer; the reboot
# still comes.
request
echo reboot-accepted > "$SCEN/esxcli-wait"
start delay -deployreboot
road_wait "$SCEN/waiting/reboot-accepted" && echo delay-held=yes
interrupt delay INT
rm -f "$SCEN/esxcli-wait"
echo delay-reboot=$(head -n 1 "$SCEN/reboot-pending" 2> /dev/null)
# The verify tells a reboot from the recorded boot time only five seconds on.
while [ $(( $(date +%s%6N) - $(cat /var/vqz/boot-epoch) )) -lt 7000000 ]; do sleep 0.2; done
road_reboot

# VERIFY after "verifying": the verification stays resumable.
# The verification's first write of Settings follows its "verifying".
road_hold verifying
start verify -verify
road_held verifying && echo verify-held=yes
interrupt verify INT "road_release verifying"
echo verify-marker=$(field $ROOT .Verify)
road_zuv again -verify
road_snapshot again
)SH";

// The MessageID is left open in both cases. The interrupted verify must leave its marker at
// verifying, and the second verify must then finish the same request: Activated, with the marker
// at noVerify.
const std::string kActivationExpected =
    left("delay", 130, "Activating", "*", kActivating) + left("verify", 130, "Activating", "*", kActivating) +
    "delay-held=yes\ndelay-reboot=10\nverify-held=yes\nverify-marker=verifying\n"
    "again-exit=0\nagain-state=Activated\nagain-verify=noVerify\nagain-dravs=0\nagain-drav-input=0\n";

// Here the service runs the verification and its own stop script sends the signal, so there is no
// console line to compare and the evidence comes from the service's log. That log is counted from
// its beginning, not from a mark. The stop may take up to 15 seconds, and its exit status is the
// one recorded.
const std::string kServiceRow = R"SH(
SLOG=/opt/zuv/tmp/zuvservice_1.log
road_zuv deploy -deployreboot
while [ $(( $(date +%s%6N) - $(cat /var/vqz/boot-epoch) )) -lt 7000000 ]; do sleep 0.2; done
road_reboot
# The service started as at boot verifies the deployment; its stop comes
# during the update manager's verify run.
road_drav_hold verify verify-run
(cd /opt/zuv/bin && ./zuvd.sh start > /dev/null 2>&1)
road_drav_held verify-run && echo service-held=yes
sent=$(date +%s%3N)
(cd /opt/zuv/bin && ./zuvd.sh stop > /var/vqz/road/stop.out 2>&1)
echo service-stop=$?
echo service-quick=$([ $(( $(date +%s%3N) - sent )) -le 15000 ] && echo yes || echo no)
echo service-stopped=$(grep -c 'Stopped by signal 15 during command' $SLOG)
echo service-recovered=$(grep -c 'The recovery of the interrupted command ended with' $SLOG)
road_snapshot service
echo service-marker=$(field $ROOT .Verify)
road_drav_plain
road_zuv again -verify
road_snapshot again
)SH";

// The stop leaves the same state as the signal in the Activation row: still Activating, marker at
// verifying, nothing running. The verify by hand afterwards therefore completes the deployment.
const std::string kServiceExpected =
    "deploy-exit=0\nservice-held=yes\nservice-stop=0\nservice-quick=yes\nservice-stopped=1\nservice-recovered=1\n"
    "service-state=Activating\nservice-dravs=0\nservice-drav-input=0\nservice-agents=0\nservice-marker=verifying\n"
    "again-exit=0\nagain-state=Activated\nagain-verify=noVerify\n";

// The rows keep bare pointers into the strings above. Those strings are built at program start in
// the order of their definition, so this table has to stay below them, and they must not change
// afterwards.
const InterruptRow kRows[] = {
    {"MountWaits", kMountWaitsRow.c_str(), kMountWaitsExpected.c_str()},
    {"StageSteps", kStepsRow.c_str(), kStepsExpected.c_str()},
    {"Install", kInstallRow.c_str(), kInstallExpected.c_str()},
    {"Activation", kActivationRow.c_str(), kActivationExpected.c_str()},
    {"ServicePass", kServiceRow.c_str(), kServiceExpected.c_str()},
};

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTable, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<InterruptRow> &info) {
                             // GoogleTest takes only letters, digits and underscores in such a
                             // name, so a label must not hold spaces or hyphens.
                             return std::string(info.param.label);
                         });

} // namespace
