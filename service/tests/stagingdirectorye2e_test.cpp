// labels: e2e
// cost: 15
// cost: 40 LibraryDirectory
// Whose staging directory the agent uses, in the sandbox's private root as
// root with "nobody" as the other user: the root page's StagingDirectory at a
// non-empty directory without the agent's marker, at /etc, /usr/lib, /opt/zuv
// and /media/precious; nobody's /tmp/stagingdirectory open to all and
// nobody's own 0700 one, holding nobody's programs under the names the agent
// runs. The queued pass (zuv -deploy with one Pending item), -clearstaging,
// -stage and -status each refuse with the directory, its owner and what to
// do, the processor gets MessageID 50 with the directory, every file keeps its
// checksum, nothing of nobody's runs, and the item is never installed. The
// rows go in groups, each in a sandbox run of its own.
#include "support/host.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::fact;

const std::string kSetUp = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
said() { grep -c -F "$1" /var/vqz/out; }
asnobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c "$1"; }
# Every file below $1 with its checksum, and its links, as one digest; the
# checksums are made four at a time (/usr/lib holds gigabytes), then sorted.
digest() { (find "$1" -xdev -type f -print0 | xargs -0 -r -P4 -n 512 sha256sum | LC_ALL=C sort; find "$1" -xdev -type l -printf '%p %l\n' | LC_ALL=C sort) | sha256sum | cut -c1-16; }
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
)SH";

// Root's trees that hold files the agent did not put there.
const char kRootsTrees[] = R"SH(
mkdir -p /media/precious/photos /var/vqz/precious/sub
echo one > /media/precious/photos/one.jpg && echo two > /media/precious/two.txt
echo a > /var/vqz/precious/a && echo b > /var/vqz/precious/sub/b
row foreign /var/vqz/precious /var/vqz/precious
row media /media/precious /media/precious
)SH";

const char kSystemDirectories[] = R"SH(
row etc /etc /etc
row install /opt/zuv /opt/zuv/bin
)SH";

// Alone: its digest reads the gigabytes of the host's libraries twice.
const char kLibraryDirectory[] = R"SH(
row usrlib /usr/lib /usr/lib
)SH";

// nobody's directory at the default name, holding programs under the names
// the agent would run: the update manager and an unpack folder's installer.
const char kNobodys[] = R"SH(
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

const char kForeign[] =
    "(owner root (uid 0)) is not used: it holds files the agent did not put there. Remove it or set another staging "
    "directory";
const char kSystem[] = "is not used: staging directory cannot be a system directory. Set another staging directory";
const char kOtherUser[] =
    "(owner nobody (uid 65534)) is not used: it is owned by another user. Remove it or set another staging directory";

// Rows that share a sandbox run; nobody's group also checks that nothing of
// nobody's ran and root's file behind nobody's link kept its content.
struct RefusalGroup
{
    const char *name;
    const char *steps;
    std::vector<RefusalRow> rows;
    bool nobodys;
};

void PrintTo(const RefusalGroup &group, std::ostream *os) { *os << group.name; }

class StagingDirectoryRun : public testing::TestWithParam<RefusalGroup>
{
};

TEST_P(StagingDirectoryRun, EveryCommandAndPassRefusesWhatIsNotTheAgentsAndKeepsIt)
{
    const RefusalGroup &group = GetParam();
    std::string all;
    ASSERT_EQ(zuvtest::runInSandbox("", kSetUp + group.steps, &all), 0) << all;
    const std::map<std::string, std::string> facts = zuvtest::factsOf(all);
    EXPECT_EQ(fact(facts, "set"), "0") << all;
    for (const RefusalRow &row : group.rows) {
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
    if (!group.nobodys)
        return;
    EXPECT_EQ(fact(facts, "nobody-ran"), "0") << all;
    EXPECT_EQ(fact(facts, "root-file"), "precious") << all;
}

INSTANTIATE_TEST_SUITE_P(
    Groups, StagingDirectoryRun,
    testing::Values(
        RefusalGroup{"RootsTrees", kRootsTrees,
                     {{"foreign", "/var/vqz/precious", kForeign}, {"media", "/media/precious", kForeign}}, false},
        RefusalGroup{"SystemDirectories", kSystemDirectories,
                     {{"etc", "/etc", kSystem}, {"install", "/opt/zuv", kSystem}}, false},
        RefusalGroup{"LibraryDirectory", kLibraryDirectory, {{"usrlib", "/usr/lib", "is not used: "}}, false},
        RefusalGroup{"Nobodys", kNobodys,
                     {{"open", "/tmp/stagingdirectory", kOtherUser}, {"private", "/tmp/stagingdirectory", kOtherUser}},
                     true}),
    [](const testing::TestParamInfo<RefusalGroup> &info) { return std::string(info.param.name); });

} // namespace
