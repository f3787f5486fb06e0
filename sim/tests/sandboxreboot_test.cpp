// labels: e2e
// A host reboot inside the sandbox (sim/sandbox-reboot): the service started
// by its init script and a fake Drav with its helper and child die as at a
// host reset and the pid file goes; the uptime starts again; what the
// processor holds (a store page, the inserted virtual media and its drive)
// stays, and so does the sandbox's COMMAND; --clear-tmp empties /tmp; a
// reboot that esxcli accepted happens after its delay when the scenario says
// so. Outside a sandbox it refuses.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using zuvtest::fact;

// Runs script in the sandbox; its "key=value" lines.
std::map<std::string, std::string> inSandbox(const std::string &script, std::string *all)
{
    // A failed status is only recorded, not fatal, so the lines that did arrive are still parsed
    // and every later check reports too. The status covers the whole script, which is why scripts
    // that finish with a clean-up kill append "true": killing a process that is already gone would
    // otherwise count as a failure.
    EXPECT_EQ(zuvtest::runInSandbox("", script, all), 0) << *all;
    return zuvtest::factsOf(*all);
}

// Shell functions the scripts share besides the prelude's: whether a pid is
// alive (not gone and no zombie).
const std::string kPrelude = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
alive() { [ -r /proc/$1/stat ] && ! awk '{ sub(/.*\) /, ""); exit ($1 == "Z") ? 0 : 1 }' /proc/$1/stat; }
# The names in a folder but those on the way to a tree the sandbox keeps.
besides_kept() {
  local entry tree on_the_way
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    on_the_way=0
    while IFS= read -r tree; do
      case "$tree/" in "$entry"/*) on_the_way=1 ;; esac
    done < /var/vqz/sandbox-kept
    [ "$on_the_way" -eq 1 ] || printf '%s\n' "${entry##*/}"
  done
}
)SH";

// The script notes pids and processor state before the reboot and asks about the same ones
// afterwards, so a service started anew under another pid would not pass for a survivor. The
// "before" facts matter as much as the "after" ones: a process that never ran would also look
// dead.
TEST(SandboxReboot, KillsTheHostsProcessesAndKeepsTheProcessors)
{
    std::string all;
    // The plaintext must fill whole AES blocks because openssl runs with -nopad: 16 bytes, then
    // the 10 of "DRYRUN=NO\n" plus 6 bytes of value 6 as padding, 32 in all. The polling loops are
    // bounded, 300 rounds of 0.1 s for the two children and 100 for the drive, so a hang ends in a
    // failed fact.
    const auto facts = inSandbox(kPrelude + R"SH(
cd /opt/zuv/bin
./zuvd.sh start >/dev/null 2>&1
service=$(cat /var/run/vmware/daemon-zuv-zuv.pid)
echo service-before=$(alive $service && echo alive)

# A fake Drav run that hangs with its helper process and a child.
mkdir -p /opt/dwo/x64 /var/vqz/scenario/drav
cp "$ZUV_E2E_BUILD/sim/drav" /opt/dwo/x64/drav_bin_x64
cp "$ZUV_E2E_BUILD/sim/drav" /opt/dwo/x64/drav_service_x64
printf 'service\nhang\n' > /var/vqz/scenario/drav/scenario
key=00112233445566778899aabbccddeeff
{ for i in $(seq 16); do printf '\006'; done; printf 'DRYRUN=NO\n'; for i in $(seq 6); do printf '\006'; done; } |
  openssl enc -aes-128-cbc -K $key -iv 00000000000000000000000000000000 -nopad | od -An -tx1 -v | tr -d ' \n' > /opt/dwo/input.enc
(echo $key | exec /opt/dwo/x64/drav_bin_x64 -inputfileenc /opt/dwo/input.enc >/dev/null 2>&1 &)
wait_file /var/vqz/scenario/drav/runs/1/pid
for i in $(seq 300); do [ "$(wc -l < /var/vqz/scenario/drav/runs/1/children 2>/dev/null)" = 2 ] && break; sleep 0.1; done
drav="$(cat /var/vqz/scenario/drav/runs/1/pid) $(cat /var/vqz/scenario/drav/runs/1/children)"
echo drav-before=$(for p in $drav; do alive $p && echo -n a; done)

# What the processor holds: a page and the inserted image with its drive.
printf '{"/redfish/v1/Systems/1/Kept": {"Name": "written before"}}' > /var/vqz/page.json
ctl redfish-seed /var/vqz/page.json
mkdir -p /var/vqz/tree && echo rom > /var/vqz/tree/rom.txt
mke2fs -q -t ext2 -d /var/vqz/tree /var/vqz/image.img 4M
ctl vdvd on
ctl redfish-vmedia insert 2 file:///var/vqz/image.img
for i in $(seq 100); do ctl vdvd status | grep -q '"drive": "[a-z]' && break; sleep 0.1; done
page_before=$(ctl redfish-dump /redfish/v1/Systems/1/Kept)
vdvd_before=$(ctl vdvd status)
media_before=$(ctl redfish-dump /redfish/v1/Managers/1/VirtualMedia/2)
sleep 2
echo uptime-before=$(esxcli system stats uptime get)
touch /tmp/left-by-the-host

sandbox-reboot; echo reboot=$?

echo service-after=$(alive $service && echo alive)
echo drav-after=$(for p in $drav; do alive $p && echo -n a; done)
echo pidfile=$(ls /var/run/vmware)
echo uptime-after=$(esxcli system stats uptime get)
[ "$(ctl redfish-dump /redfish/v1/Systems/1/Kept)" = "$page_before" ] && echo page=same
[ "$(ctl vdvd status)" = "$vdvd_before" ] && echo vdvd=same
[ "$(ctl redfish-dump /redfish/v1/Managers/1/VirtualMedia/2)" = "$media_before" ] && echo media=same
echo drive=$(ctl vdvd status | grep -c '"drive": "[a-z]')
echo tmp=$(besides_kept /tmp)
echo command=goes-on
ctl redfish-vmedia eject 2 >/dev/null
# Whatever a failed reboot left must not keep the sandbox's output open.
kill -KILL $service $drav 2>/dev/null; true
)SH", &all);
    EXPECT_EQ(fact(facts, "service-before"), "alive") << all;
    // One letter for each live pid: the run itself and its two children. Had one child died early,
    // this would read "aa".
    EXPECT_EQ(fact(facts, "drav-before"), "aaa") << all;
    EXPECT_EQ(fact(facts, "reboot"), "0") << all;
    EXPECT_EQ(fact(facts, "service-after"), "") << all;
    EXPECT_EQ(fact(facts, "drav-after"), "") << all;
    // The fact lists the whole folder, so a file of any other name left there fails this as well.
    EXPECT_EQ(fact(facts, "pidfile"), "") << all;
    // The uptime is in microseconds and the script sleeps 2 s before reading it, hence the floor.
    // It also leaves room for the restarted uptime to be lower. A missing reading becomes 0 in
    // atoll and fails here.
    EXPECT_GE(std::atoll(fact(facts, "uptime-before").c_str()), 2000000) << all;
    EXPECT_LT(std::atoll(fact(facts, "uptime-after").c_str()), std::atoll(fact(facts, "uptime-before").c_str())) << all;
    // The script prints this line only if the dumps before and after are equal, so the key's mere
    // presence is the result; the next two work alike.
    EXPECT_EQ(facts.count("page"), 1u) << all;
    EXPECT_EQ(facts.count("vdvd"), 1u) << all;
    EXPECT_EQ(facts.count("media"), 1u) << all;
    // An unchanged status could also mean that no drive was there either time; this count rules
    // that out.
    EXPECT_EQ(fact(facts, "drive"), "1") << all;
    // Without --clear-tmp the file stays. Names leading to a kept tree are filtered out, as they
    // depend on where the checkout and build lie.
    EXPECT_EQ(fact(facts, "tmp"), "left-by-the-host") << all;
    EXPECT_EQ(fact(facts, "command"), "goes-on") << all;
}

TEST(SandboxReboot, ClearTmpEmptiesIt)
{
    std::string all;
    // A plain file, a hidden one and a nested folder: besides_kept globs dot names too, so a
    // leftover .hidden would show.
    const auto facts = inSandbox(kPrelude + R"SH(
mkdir -p /tmp/dir/sub && touch /tmp/a /tmp/.hidden /tmp/dir/sub/b
sandbox-reboot --clear-tmp; echo reboot=$?
echo tmp=$(besides_kept /tmp)
)SH", &all);
    EXPECT_EQ(fact(facts, "reboot"), "0") << all;
    EXPECT_EQ(fact(facts, "tmp"), "") << all;
}

TEST(SandboxReboot, AcceptedRebootHappensAfterItsDelay)
{
    std::string all;
    // The epoch may move before the victim is killed, so its death gets a wait of its own, up to
    // 10 s.
    const auto facts = inSandbox(kPrelude + R"SH(
echo yes > $ZUV_SCENARIO_DIR/reboot-performs
sleep 1 & sleeper=$!
epoch=$(cat /var/vqz/boot-epoch)
esxcli system shutdown reboot -d 1 -r "after a second"; echo esxcli=$?
echo pending=$(head -n 1 $ZUV_SCENARIO_DIR/reboot-pending)
sleep 300 & victim=$!
# Read by the shell itself: a reboot under way kills every process it has not
# recorded, and a killed command substitution would read as a moved epoch.
for i in $(seq 300); do read -r now < /var/vqz/boot-epoch; [ "$now" != "$epoch" ] && break; sleep 0.1; done
read -r now < /var/vqz/boot-epoch; [ "$now" != "$epoch" ] && echo epoch=moved
for i in $(seq 100); do alive $victim || break; sleep 0.1; done
echo victim=$(alive $victim && echo alive)
[ -e $ZUV_SCENARIO_DIR/reboot-pending ] || echo pending-after=none
kill -KILL $victim 2>/dev/null; true
)SH", &all);
    EXPECT_EQ(fact(facts, "esxcli"), "0") << all;
    EXPECT_EQ(fact(facts, "pending"), "1") << all;
    // Printed from a fresh read after the loop, so running out of rounds leaves the fact out.
    EXPECT_EQ(fact(facts, "epoch"), "moved") << all;
    EXPECT_EQ(fact(facts, "victim"), "") << all;
    EXPECT_EQ(fact(facts, "pending-after"), "none") << all;
}

TEST(SandboxReboot, RefusesOutsideASandbox)
{
    // This test process runs in the host's mount namespace.
    const zuvtest::ProgramRun run = zuvtest::runProgram({zuvtest::sourceDir() + "/sim/sandbox-reboot"});
    EXPECT_EQ(run.status, 1);
    // Status 1 alone could come from some other failure; the message ties it to the refusal.
    EXPECT_NE(run.err.find("not inside a sandbox"), std::string::npos) << run.err;
}

} // namespace
