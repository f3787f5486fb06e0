// labels: e2e
// cost: 90
// Whose staging directory the agent uses, in the sandbox's private root as
// root with "nobody" as the other user: the root page's StagingDirectory at a
// non-empty directory without the agent's marker, at /etc, /usr/lib, /opt/zuv
// and /media/precious; nobody's /tmp/stagingdirectory open to all and
// nobody's own 0700 one, holding nobody's programs under the names the agent
// runs. The queued pass (zuv -deploy with one Pending item), -clearstaging,
// -stage and -status each refuse with the directory, its owner and what to
// do, the processor gets MessageID 50 with the directory, every file keeps its
// checksum, nothing of nobody's runs, and the item is never installed.
#include "support/host.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::fact;

const std::string kScript = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
said() { grep -c -F "$1" /var/vqz/out; }
asnobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c "$1"; }
# Every file below $1 with its checksum, and its links, as one digest.
digest() { (find "$1" -xdev -type f -print0 | sort -z | xargs -0 -r sha256sum; find "$1" -xdev -type l -printf '%p %l\n' | sort) | sha256sum | cut -c1-16; }
echo 7.0.3 > $SCEN/esxi-version
echo set=$(run -set enableqmxqueuedupdates=true mode=autodeploy)
ctl redfish-patch $ROOT '{"OperationRequestor": "OS Administrator"}' > /dev/null
mkdir -p /var/vqz/repository && ctl repo dir /var/vqz/repository > /dev/null
c=$(repository_package nic-a)
ctl redfish-task add "{\"Component\": \"${c%/}\", \"Filename\": \"nic-a.zip\"}" > /dev/null

# Whether the last command named the directory $1 in its refusal.
told() { [ "$(grep -c -F "Staging directory $1 " /var/vqz/out)" -ge 1 ] && echo told || echo silent; }
# One row: StagingDirectory $2 in the root page and the root document (as an
# earlier version or the page left it; the page check refuses a system
# directory), the tree $3 judged before and after.
row() {
  ctl redfish-patch $ROOT "{\"StagingDirectory\": \"$2\"}" > /dev/null
  jq --arg d "$2" '.StagingDirectory = $d' /opt/zuv/vital/CZUVData.json > /var/vqz/doc && cat /var/vqz/doc > /opt/zuv/vital/CZUVData.json
  : > $SCEN/commands.log
  before=$(digest $3)
  echo $1-deploy=$(run -deploy) $(told $2)
  echo $1-seen="$(jq -r .StagingDirectory /opt/zuv/vital/CZUVData.json)"
  echo $1-message="$(field $SETTINGS .MessageID) $(field $SETTINGS '.AdditionalMessageIDs[0] | "\(.MessageID) \(.MessageArgs)"')"
  echo $1-clear=$(run -clearstaging) $(told $2) $(said "Cleared Staging directory")
  echo $1-said="$(grep -F "Staging directory $2 " /var/vqz/out | head -n 1)"
  echo $1-stage=$(run -stage) $(told $2) $(said "Cleared Staging directory")
  run -status > /dev/null; echo $1-status=$(grep "User Action Needed" /var/vqz/out | grep -c -F "Staging directory $2 ")
  echo $1-kept=$([ "$(digest $3)" = "$before" ] && echo yes)
  echo $1-installed=$(grep -c nic-a $SCEN/commands.log)
  echo $1-marker=$(ls -A $2 2>/dev/null | grep -c -x .zuv-staging)
}

mkdir -p /media/precious/photos /var/vqz/precious/sub
echo one > /media/precious/photos/one.jpg && echo two > /media/precious/two.txt
echo a > /var/vqz/precious/a && echo b > /var/vqz/precious/sub/b
row foreign /var/vqz/precious /var/vqz/precious
row etc /etc /etc
row usrlib /usr/lib /usr/lib
row install /opt/zuv /opt/zuv/bin
row media /media/precious /media/precious

# nobody's directory at the default name, holding programs under the names
# the agent would run: the update manager and an unpack folder's installer.
ran='#!/bin/sh
touch /var/vqz/nobody-ran'
asnobody "mkdir -m 0777 /tmp/stagingdirectory && mkdir -p /tmp/stagingdirectory/x64 /tmp/stagingdirectory/nic-a && printf '%s\n' '$ran' > /tmp/stagingdirectory/x64/drav_bin_x64 && cp /tmp/stagingdirectory/x64/drav_bin_x64 /tmp/stagingdirectory/nic-a/a.vmexe64 && chmod 0755 /tmp/stagingdirectory/x64/drav_bin_x64 /tmp/stagingdirectory/nic-a/a.vmexe64 && ln -s /root/precious /tmp/stagingdirectory/zuvsystemreboot.log"
echo precious > /root/precious && chmod 0600 /root/precious
row open /tmp/stagingdirectory /tmp/stagingdirectory
asnobody "chmod 0700 /tmp/stagingdirectory"
row private /tmp/stagingdirectory /tmp/stagingdirectory
echo nobody-ran=$(ls /var/vqz/nobody-ran 2>/dev/null | wc -l)
echo root-file="$(cat /root/precious)"
)SH";

struct RefusalRow
{
    const char *name;
    const char *directory;
    const char *said; // the refusal's text after "Staging directory DIR "
};

const RefusalRow kRows[] = {
    {"foreign", "/var/vqz/precious",
     "(owner root (uid 0)) is not used: it holds files the agent did not put there. Remove it or set another staging "
     "directory"},
    {"etc", "/etc", "is not used: staging directory cannot be a system directory. Set another staging directory"},
    {"usrlib", "/usr/lib", "is not used: "},
    {"install", "/opt/zuv", "is not used: staging directory cannot be a system directory. Set another staging directory"},
    {"media", "/media/precious",
     "(owner root (uid 0)) is not used: it holds files the agent did not put there. Remove it or set another staging "
     "directory"},
    {"open", "/tmp/stagingdirectory",
     "(owner nobody (uid 65534)) is not used: it is owned by another user. Remove it or set another staging directory"},
    {"private", "/tmp/stagingdirectory",
     "(owner nobody (uid 65534)) is not used: it is owned by another user. Remove it or set another staging directory"},
};

TEST(StagingDirectoryRun, EveryCommandAndPassRefusesWhatIsNotTheAgentsAndKeepsIt)
{
    std::string all;
    ASSERT_EQ(zuvtest::runInSandbox("", kScript, &all), 0) << all;
    const std::map<std::string, std::string> facts = zuvtest::factsOf(all);
    EXPECT_EQ(fact(facts, "set"), "0") << all;
    for (const RefusalRow &row : kRows) {
        const std::string name = row.name;
        const std::string directory = row.directory;
        SCOPED_TRACE(name);
        // The pass refuses before it reads the queue; the clearing and the
        // stage (which only clears in the queued mode) refuse too.
        EXPECT_EQ(fact(facts, name + "-deploy"), "1 told") << all;
        EXPECT_EQ(fact(facts, name + "-seen"), directory) << all;
        EXPECT_EQ(fact(facts, name + "-message"),
                  "StagingDirectoryValidationFailed zuv.2.7.2.StagingDirectoryValidationFailed [\"" + directory +
                      "\"]")
            << all;
        EXPECT_EQ(fact(facts, name + "-clear"), "1 told 0") << all;
        EXPECT_EQ(fact(facts, name + "-said").rfind("Staging directory " + directory + " " + row.said, 0), 0u)
            << fact(facts, name + "-said");
        EXPECT_EQ(fact(facts, name + "-stage"), "1 told 0") << all;
        EXPECT_EQ(fact(facts, name + "-status"), "1") << all;
        EXPECT_EQ(fact(facts, name + "-kept"), "yes") << all;
        EXPECT_EQ(fact(facts, name + "-installed"), "0") << all;
        EXPECT_EQ(fact(facts, name + "-marker"), "0") << all;
    }
    EXPECT_EQ(fact(facts, "nobody-ran"), "0") << all;
    EXPECT_EQ(fact(facts, "root-file"), "precious") << all;
}

} // namespace
