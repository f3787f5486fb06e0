// labels: e2e
// CONFIGURE run by zuv in the sandbox against the simulated processor: a BIOS
// task of Order 5 in 3 pieces and a STORAGE task of Order -1 in 12 pieces,
// zips built here and signed by a throwaway key whose export is staged. Both
// run in Order with the work-directory path, each as the file joined whole;
// both tasks end "Activated"/"Success" in Tarvel's page, and without
// serversettings in the agent's own page too, which the agent takes from
// Tarvel's. Root's keyring stays as it was and no keyring directory is left.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char kScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
# A first command registers the agent and makes its pages; the tasks come after.
VELTRAX=1 /opt/zuv/bin/zuv -configure > /dev/null 2>&1
H=/var/vqz/gpg; mkdir -m 700 $H
gpg --homedir $H --batch --passphrase '' --quick-gen-key e2e@example.invalid default default never > /dev/null 2>&1
mkdir -p /opt/zuv/signature_files
gpg --homedir $H --export --armor > /opt/zuv/signature_files/e2e.pub
gpg --batch --list-keys --with-colons > /var/vqz/root-before 2>/dev/null
program() { # NAME PIECES
  mkdir -p /var/vqz/$1/src
  printf 'import os, shutil, sys\nopen("/var/vqz/ran", "a").write("%s " + sys.argv[0] + " " + os.getcwd() + "\\n")\nshutil.copyfile(sys.argv[0], "/var/vqz/%s/ran.zip")\n# %s\n' \
    $1 $1 "$(head -c 900 /dev/zero | tr '\0' x)" > /var/vqz/$1/src/__main__.py
  (cd /var/vqz/$1/src && zip -q ../whole.zip __main__.py)
  gpg --homedir $H --batch --detach-sign -o /opt/zuv/signature_files/$1.sig /var/vqz/$1/whole.zip
  (cd /var/vqz/$1 && split -n $2 -d -a 2 whole.zip part.)
  i=1; for f in /var/vqz/$1/part.*; do ctl blob put cfg $1$i $f > /dev/null; i=$((i+1)); done
}
program biosActuatorZIP 3
program localStorageActuatorZIP 12
task() { printf '{"Properties":{"BaselineSettings":{"Type":"%s","Order":%s,"ProgramName":"t/cfg/%s","SourceUri":""},"TaskResults":{"TaskState":"Pending","MessageID":""}}}' $1 $2 $3; }
LIST="{\"TaskSettings\":[$(task BIOS 5 biosActuatorZIP),$(task STORAGE -1 localStorageActuatorZIP)]}"
printf '{"/redfish/v1/systems/1/dwoserversettings/tasksettings/": %s}' "$LIST" > /var/vqz/seed.json
ctl redfish-seed /var/vqz/seed.json > /dev/null
VELTRAX=1 /opt/zuv/bin/zuv -configure options=BIOS,LOCALSTORAGE $ZUV_CONFIGURE_EXTRA > /dev/null 2>&1; echo "status $?"
cat /var/vqz/ran
for p in biosActuatorZIP localStorageActuatorZIP; do cmp -s /var/vqz/$p/whole.zip /var/vqz/$p/ran.zip && echo "$p joined-equal"; done
for page in dwozuv/tasksettings dwoserversettings/tasksettings; do
  echo "$page $(ctl redfish-page /redfish/v1/systems/1/$page/ | jq -c '[.body.TaskSettings[]?.Properties.TaskResults | .TaskState + "/" + .MessageID]')"
done
gpg --batch --list-keys --with-colons > /var/vqz/root-after 2>/dev/null
cmp -s /var/vqz/root-before /var/vqz/root-after && echo root-keyring-unchanged
ls -d /tmp/zuvgpg.* 2>/dev/null | wc -l
gpgconf --homedir $H --kill all
)SH";

std::string configureRun(const char *extra)
{
    setenv("ZUV_CONFIGURE_EXTRA", extra, 1);
    std::string out;
    const int rc = zuvtest::runInSandbox("", kScript, &out);
    EXPECT_EQ(0, rc) << out;
    return out;
}

const char kRan[] = "localStorageActuatorZIP /opt/zuv/tmp/stagingdirectory/configure/localStorageActuatorZIP "
                    "/opt/zuv/tmp/stagingdirectory/configure\n"
                    "biosActuatorZIP /opt/zuv/tmp/stagingdirectory/configure/biosActuatorZIP "
                    "/opt/zuv/tmp/stagingdirectory/configure\n";

struct RunCase
{
    const char *label;
    const char *extra;
    const char *ownPage; // the agent's page after the run; empty when it was never made
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.label; }

class ConfigureRun : public testing::TestWithParam<RunCase>
{
};

TEST_P(ConfigureRun, TasksRunInOrderAndThePagesSayActivated)
{
    const RunCase &c = GetParam();
    const std::string out = configureRun(c.extra);
    EXPECT_NE(std::string::npos, out.find("status 0\n")) << out;
    EXPECT_NE(std::string::npos, out.find(kRan)) << out;
    EXPECT_NE(std::string::npos, out.find("biosActuatorZIP joined-equal\nlocalStorageActuatorZIP joined-equal\n")) << out;
    EXPECT_NE(std::string::npos, out.find("root-keyring-unchanged\n0\n")) << out;
    EXPECT_NE(std::string::npos, out.find(std::string("dwozuv/tasksettings ") + c.ownPage + "\n")) << out;
    EXPECT_NE(std::string::npos,
              out.find("dwoserversettings/tasksettings [\"Activated/Success\",\"Activated/Success\"]\n"))
        << out;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ConfigureRun,
    testing::Values(RunCase{"OwnPage", "", "[\"Activated/Success\",\"Activated/Success\"]"},
                    RunCase{"ServerSettings", "serversettings", ""}),
    [](const testing::TestParamInfo<RunCase> &info) { return std::string(info.param.label); });

} // namespace
