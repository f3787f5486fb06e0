// labels: e2e
// cost: 35 OnePassAtATime
// The queued road run by zuv in the sandbox: queued updates on, the mode and
// the administrator's request in the documents and the store, a bare Tarvel
// page, Pending agent ApplyUpdate items whose components are software depot
// bundles of the processor's repository, the fake esxcli validating and
// applying them. Each pass: the bundle's validation and apply in the fake's
// record, the item PATCHed "InProgress" with the agent's marker and then
// "Complete" with its result log and "Success", the final MessageID in the
// store and the document, the staging directory left holding only its
// ".zuv-staging". A Wait item the init script's stop cuts short is finished by
// the next pass, and a command beside the idle service installs its item.
#include "support/host.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// The pass refuses while an update manager's service runs on the host: only
// the sandbox's own processes count, not those of a parallel test.
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::fact;

const std::string kPrelude = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
# A Pending agent ApplyUpdate item of the package NAME; prints its path.
item() {
  c=$(repository_package $1)
  ctl redfish-task add "{\"Component\": \"${c%/}\", \"Filename\": \"$1.zip\"}" | tail -n 1
}
# What the passes did with item $2 of package $3, as facts named $1-...
facts() {
  echo $1-calls="$(grep -F "/$3/$3-bundle.zip" $SCEN/commands.log | cut -f2- | sed "s|$S|<staging>|" | tr '\t\n' ' |')"
  echo $1-patches="$(ctl redfish-task patches | jq -r --arg p "$2" 'select(.path == $p) | .body | "\(.State) \(.ResultLog == "!ZUV!") \(.Result.MessageId // "-")"' | tr '\n' '|')"
  echo $1-resultlog="$(ctl redfish-task patches | jq -r --arg p "$2" 'select(.path == $p and .body.State == "Complete") | .body.ResultLog' | grep -c 'Operation finished successfully')"
  echo $1-message="$(field $SETTINGS .MessageID) $(jq -r .MessageID /opt/zuv/vital/CZUVSettingsData.json)"
  echo $1-staging="$(ls -A $S | tr '\n' ' ')"
  echo $1-reboots="$(grep -c "system$(printf '\t')shutdown$(printf '\t')reboot" $SCEN/commands.log)"
}

# A host of ESXi 7: bundles are applied as components.
echo 7.0.3 > $SCEN/esxi-version
# Queued updates on, the administrator's request in autodeploy.
echo set=$(run -set enableqmxqueuedupdates=true mode=autodeploy)
ctl redfish-patch $ROOT '{"OperationRequestor": "OS Administrator"}' > /dev/null
mkdir -p /var/vqz/repository && ctl repo dir /var/vqz/repository > /dev/null
S=$(jq -r .StagingDirectory /opt/zuv/vital/CZUVData.json)
)SH";

std::map<std::string, std::string> inSandbox(const std::string &script, std::string *all)
{
    EXPECT_EQ(zuvtest::runInSandbox("", kPrelude + script, all), 0) << *all;
    return zuvtest::factsOf(*all);
}

// The item of package installed by one pass, which left messageId and the
// staging directory's entries (blank-separated).
void expectInstalled(const std::map<std::string, std::string> &facts, const std::string &name,
                     const std::string &package, const char *messageId, const std::string &all,
                     const char *staging = ".zuv-staging ")
{
    const std::string bundle = "-d <staging>/" + package + "/" + package + "-bundle.zip";
    EXPECT_EQ(fact(facts, name + "-calls"),
              "software sources component list " + bundle + "|software component apply " + bundle + "|")
        << all;
    EXPECT_EQ(fact(facts, name + "-patches"),
              std::string("InProgress true -|Complete false ") +
                  (std::string(messageId) == "QmxQueuedUpdateCompleted" ? "Success" : "SystemResetRequired") + "|")
        << all;
    EXPECT_EQ(fact(facts, name + "-resultlog"), "1") << all;
    EXPECT_EQ(fact(facts, name + "-message"), std::string(messageId) + " " + messageId) << all;
    EXPECT_EQ(fact(facts, name + "-staging"), staging) << all;
}

// On demand and by the service's first pass; then an install that asks for a
// reboot: none in autodeploy, one in autodeployreboot, after which the next
// pass completes the queue without a second one.
TEST(QueuedRoad, DeployAndTheServiceInstallThenTheRebootIsTakenOnce)
{
    std::string all;
    const auto facts = inSandbox(R"SH(
a=$(item nic-a)
echo deploy=$(run -deploy)
facts a "$a" nic-a
echo seeded="$(jq -r '"\(.Mode) \(.OperationRequestor)"' /opt/zuv/vital/CZUVData.json)"

: > $SCEN/commands.log
b=$(item nic-b)
/opt/zuv/bin/zuv > /dev/null 2>&1 &
service=$!
for i in $(seq 600); do
  ctl redfish-task patches | grep -q "\"State\":\"Complete\"},\"path\":\"$b\"" && break
  sleep 0.1
done
kill -TERM $service; wait $service; echo service=$?
facts b "$b" nic-b

: > $SCEN/commands.log
printf 'nic-c-bundle.zip\t*\tapply-finished-reboot\nnic-d-bundle.zip\t*\tapply-finished-reboot\n' > $SCEN/install-answers
c=$(item nic-c)
echo reboot-required=$(run -deploy)
facts c "$c" nic-c
[ -e $SCEN/reboot-pending ] && echo c-pending=yes

: > $SCEN/commands.log
echo mode=$(run -set mode=autodeployreboot)
d=$(item nic-d)
echo deployreboot=$(run -deployreboot)
facts d "$d" nic-d
echo d-pending=$(head -n 1 $SCEN/reboot-pending 2>/dev/null)
epoch=$(cat /var/vqz/boot-epoch)
sandbox-reboot > /dev/null
[ "$(cat /var/vqz/boot-epoch)" != "$epoch" ] && echo epoch=moved
# A booted host's agent starts once it has been up a while: an uptime under
# a second is one the pass cannot read.
until [ "$(esxcli system stats uptime get)" -ge 1000000 ]; do sleep 0.1; done
echo after=$(run -deployreboot)
echo after-message="$(field $SETTINGS .MessageID) $(jq -r .MessageID /opt/zuv/vital/CZUVSettingsData.json)"
echo after-reboots="$(grep -c "system$(printf '\t')shutdown$(printf '\t')reboot" $SCEN/commands.log)"
)SH", &all);
    EXPECT_EQ(fact(facts, "set"), "0") << all;
    EXPECT_EQ(fact(facts, "deploy"), "0") << all;
    expectInstalled(facts, "a", "nic-a", "QmxQueuedUpdateCompleted", all);
    EXPECT_EQ(fact(facts, "seeded"), "autodeploy OS Administrator") << all;

    EXPECT_EQ(fact(facts, "service"), "0") << all;
    expectInstalled(facts, "b", "nic-b", "QmxQueuedUpdateCompleted", all);

    EXPECT_EQ(fact(facts, "reboot-required"), "0") << all;
    expectInstalled(facts, "c", "nic-c", "QmxQueuedUpdateRebootRequired", all);
    EXPECT_EQ(fact(facts, "c-reboots"), "0") << all;
    EXPECT_EQ(fact(facts, "c-pending"), "(none)") << all;

    EXPECT_EQ(fact(facts, "mode"), "0") << all;
    EXPECT_EQ(fact(facts, "deployreboot"), "0") << all;
    // The reboot's own log stays.
    expectInstalled(facts, "d", "nic-d", "QmxQueuedUpdateRebootRequired", all, ".zuv-staging zuvsystemreboot.log ");
    EXPECT_EQ(fact(facts, "d-reboots"), "1") << all;
    EXPECT_NE(fact(facts, "d-pending"), "") << all;
    EXPECT_EQ(fact(facts, "epoch"), "moved") << all;
    EXPECT_EQ(fact(facts, "after"), "0") << all;
    EXPECT_EQ(fact(facts, "after-message"), "QmxQueuedUpdateCompleted QmxQueuedUpdateCompleted") << all;
    EXPECT_EQ(fact(facts, "after-reboots"), "1") << all;
}

// One pass at a time: a shell's hold of the pass lock, a service pass inside
// its held apply, and a pass killed there, whose lock the next pass gets; it
// fails the interrupted item and installs the next one.
TEST(QueuedRoad, OnePassAtATimeAndAKilledPassLeavesTheLockFree)
{
    std::string all;
    const auto facts = inSandbox(R"SH(
LOCK=/opt/zuv/tmp/queuedupdate.lock
refused() { grep -c "Another queued update pass is in progress. Deployment not allowed" /var/vqz/out; }
# The queue's reads after the command's start has detected the mode (its
# expanded read of the queue): those of a pass.
queue_reads() {
  ctl redfish-log | jq -r 'select(.method == "GET") | .path' |
    awk '/[$]expand/ { seen = 1; next } seen && tolower($0) ~ "^/redfish/v1/updateservice/updatetaskqueue/?$" { n++ } END { print n + 0 }'
}
# Waits until the fake's apply is held (or process $1 ended).
held_apply() {
  for i in $(seq 600); do
    [ -e $SCEN/waiting/install ] && return 0
    kill -0 $1 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
a=$(item nic-a)
mkdir -p /opt/zuv/tmp
flock -x $LOCK sh -c 'touch /var/vqz/locked; while [ ! -e /var/vqz/unlock ]; do sleep 0.05; done' &
holder=$!
while [ ! -e /var/vqz/locked ]; do sleep 0.05; done
ctl redfish-log clear > /dev/null
# A pass that waited for the lock would wait here for good.
echo shell-held=$(run -deploy)
echo shell-refused=$(refused)
echo shell-queue-reads=$(queue_reads)
echo shell-state=$(field $a .State)
touch /var/vqz/unlock; wait $holder

: > $SCEN/commands.log
echo install > $SCEN/esxcli-wait
/opt/zuv/bin/zuv > /dev/null 2>&1 &
service=$!
held_apply $service && echo service-held=yes
echo overlap=$(run -deploy)
echo overlap-refused=$(refused)
mkdir -p $SCEN/release && touch $SCEN/release/install
for i in $(seq 600); do
  ctl redfish-task patches | grep -q "\"State\":\"Complete\"},\"path\":\"$a\"" && break
  sleep 0.1
done
kill -TERM $service; wait $service; echo service=$?
facts a "$a" nic-a

: > $SCEN/commands.log
rm -rf $SCEN/waiting $SCEN/release
e=$(item nic-e)
f=$(item nic-f)
/opt/zuv/bin/zuv -deploy > /var/vqz/out-killed 2>&1 &
killed=$!
held_apply $killed && echo killed-held=yes
echo killed-staging="$(ls -A $S | tr '\n' ' ')"
# The killed pass's held apply lives on until the release below.
kill -KILL $killed; wait $killed; echo killed=$?
rm -f $SCEN/waiting/install
ctl redfish-log clear > /dev/null
/opt/zuv/bin/zuv -deploy > /var/vqz/out 2>&1 &
next=$!
held_apply $next && echo next-held=yes
echo next-staging="$(ls -A $S | tr '\n' ' ')"
mkdir -p $SCEN/release && touch $SCEN/release/install
wait $next; echo next=$?
echo next-refused=$(refused)
echo next-queue-reads=$(queue_reads)
facts e "$e" nic-e
facts f "$f" nic-f
echo e-state=$(field $e .State)

# A Wait item holds the service's pass: its stop ends the service within the
# init script's stop wait, the item left in progress; the next pass closes it
# and installs the item after it.
: > $SCEN/commands.log
ctl redfish-task clear > /dev/null
w=$(ctl redfish-task add '{"Command": "Wait", "WaitTimeSeconds": 2000000000}' | tail -n 1)
g=$(item nic-g)
zuvd() { (cd /opt/zuv/bin && ZUVD_STOP_WAIT=20 ./zuvd.sh "$1" > /var/vqz/zuvd.out 2>&1); echo $?; }
echo wait-start=$(zuvd start)
for i in $(seq 600); do [ "$(field $w .State)" = InProgress ] && break; sleep 0.1; done
echo wait-state=$(field $w .State)
echo wait-stop=$(zuvd stop)
echo wait-stop-said="$(tr '\n' '|' < /var/vqz/zuvd.out)"
echo wait-stopped="$(field $w .State) $(field $g .State)"
echo wait-restart=$(zuvd start)
for i in $(seq 600); do [ "$(field $g .State)" = Complete ] && break; sleep 0.1; done
echo wait-patches="$(ctl redfish-task patches | jq -r --arg p "$w" 'select(.path == $p) | .body | "\(.State) \(.Result.MessageId // "-")"' | tr '\n' '|')"
facts g "$g" nic-g

# Beside the idle service, after its pass: a command's download of a new
# item, whose channel the service's held ones leave no room for otherwise.
: > $SCEN/commands.log
h=$(item nic-h)
echo beside=$(run -deploy)
facts h "$h" nic-h
echo beside-service=$(zuvd status)
zuvd stop > /dev/null
)SH", &all);
    EXPECT_EQ(fact(facts, "shell-held"), "1") << all;
    EXPECT_EQ(fact(facts, "shell-refused"), "1") << all;
    EXPECT_EQ(fact(facts, "shell-queue-reads"), "0") << all;
    EXPECT_EQ(fact(facts, "shell-state"), "Pending") << all;

    EXPECT_EQ(fact(facts, "service-held"), "yes") << all;
    EXPECT_EQ(fact(facts, "overlap"), "1") << all;
    EXPECT_EQ(fact(facts, "overlap-refused"), "1") << all;
    EXPECT_EQ(fact(facts, "service"), "0") << all;
    // One validation and one apply, one InProgress PATCH.
    expectInstalled(facts, "a", "nic-a", "QmxQueuedUpdateCompleted", all);

    EXPECT_EQ(fact(facts, "killed-held"), "yes") << all;
    EXPECT_EQ(fact(facts, "killed-staging"), ".zuv-staging nic-e nic-e.zip ") << all;
    EXPECT_EQ(fact(facts, "killed"), "137") << all;
    EXPECT_EQ(fact(facts, "next-held"), "yes") << all;
    // The killed pass's package is gone before the next one is downloaded.
    EXPECT_EQ(fact(facts, "next-staging"), ".zuv-staging nic-f nic-f.zip ") << all;
    // The interrupted item it fails is the pass's failure.
    EXPECT_EQ(fact(facts, "next"), "1") << all;
    EXPECT_EQ(fact(facts, "next-refused"), "0") << all;
    EXPECT_NE(fact(facts, "next-queue-reads"), "0") << all;
    const std::string bundle = "-d <staging>/nic-e/nic-e-bundle.zip";
    EXPECT_EQ(fact(facts, "e-calls"),
              "software sources component list " + bundle + "|software component apply " + bundle + "|")
        << all;
    EXPECT_EQ(fact(facts, "e-patches"), "InProgress true -|Exception false UpdateFailed|") << all;
    EXPECT_EQ(fact(facts, "e-state"), "Exception") << all;
    expectInstalled(facts, "f", "nic-f", "QmxQueuedUpdateCompleted", all);

    EXPECT_EQ(fact(facts, "wait-start"), "0") << all;
    EXPECT_EQ(fact(facts, "wait-state"), "InProgress") << all;
    EXPECT_EQ(fact(facts, "wait-stop"), "0") << all;
    EXPECT_EQ(fact(facts, "wait-stop-said"), "zuv stopped|") << all;
    EXPECT_EQ(fact(facts, "wait-stopped"), "InProgress Pending") << all;
    EXPECT_EQ(fact(facts, "wait-restart"), "0") << all;
    EXPECT_EQ(fact(facts, "wait-patches"), "InProgress -|Complete Success|") << all;
    expectInstalled(facts, "g", "nic-g", "QmxQueuedUpdateCompleted", all);

    EXPECT_EQ(fact(facts, "beside"), "0") << all;
    expectInstalled(facts, "h", "nic-h", "QmxQueuedUpdateCompleted", all);
    EXPECT_EQ(fact(facts, "beside-service"), "0") << all;
}

} // namespace
