// labels: e2e
// cost: 22
// STAGE run by zuv in the sandbox on a Vyr10 server whose store fails every
// request: the store diagnostics are printed once (which of them depends on
// whether the service's pid file is there), then "Firmware update request is
// not supported", and the run ends 1. The first read is answered 503 on each
// of its tries; every later request 401, which fails a read without the 2 s
// waits between tries (some 20 reads fail).
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char kScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
# A first command registers the agent while the store still answers.
/opt/zuv/bin/zuv -status > /dev/null 2>&1
test -n "$ZUV_SERVICE_PID" && mkdir -p /var/run/vmware && echo $$ > /var/run/vmware/daemon-zuv-zuv.pid
ctl redfish-fault '*' '*' status 503 3 > /dev/null
ctl redfish-fault '*' '*' status 401 0 > /dev/null
/opt/zuv/bin/zuv -stage > /var/vqz/out 2>&1; echo "status $?"
sed 's/^/out /' /var/vqz/out
echo "failed $(ctl redfish-log | jq -s '[.[] | select(.status == 401 or .status == 503)] | length')"
)SH";

struct NoStoreCase
{
    const char *label;
    const char *servicePid; // "" for none
    const char *diagnostics;
};

void PrintTo(const NoStoreCase &c, std::ostream *os) { *os << c.label; }

class StageRun : public testing::TestWithParam<NoStoreCase>
{
};

TEST_P(StageRun, WithoutAStorePrintsTheDiagnosticsOnceAndEndsOne)
{
    const NoStoreCase &c = GetParam();
    setenv("ZUV_SERVICE_PID", c.servicePid, 1);
    std::string out;
    const int rc = zuvtest::runInSandbox("", kScript, &out);
    ASSERT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("status 1\n")) << out;
    const std::string expected = std::string("out ") + c.diagnostics +
                                 "\nout The configuration changes for the command will be saved once the details "
                                 "are provided\nout Firmware update request is not supported\n";
    EXPECT_NE(std::string::npos, out.find(expected)) << out;
    // Once per process, however many store reads failed.
    EXPECT_EQ(out.find("The configuration changes"), out.rfind("The configuration changes")) << out;
    const size_t failed = out.find("failed ");
    ASSERT_NE(std::string::npos, failed) << out;
    EXPECT_GT(std::atoi(out.c_str() + failed + 7), 3) << "more requests failed than the first read's tries" << out;
}

INSTANTIATE_TEST_SUITE_P(
    Diagnostics, StageRun,
    testing::Values(
        NoStoreCase{"ServiceNotRunning", "",
                    "ZUV service is not running. Execute '/etc/init.d/zuv restart' and retry the command."},
        NoStoreCase{"ServiceRunning", "1",
                    "Communication to Qmx failed. If Qmx is configured in any of the higher security modes, then use "
                    "zuv -set qmxusername=<username> qmxpassword=<password> to set the Qmx credentials. If Qmx is in "
                    "CAC mode, then use zuv -addcertificate <path_to_certificate_file> to set the certificate "
                    "details"}),
    [](const testing::TestParamInfo<NoStoreCase> &info) { return std::string(info.param.label); });

} // namespace
