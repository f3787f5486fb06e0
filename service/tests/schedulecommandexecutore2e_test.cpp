// labels: e2e
// The service in the sandbox, started through zuvd.sh in "autodeploy" while
// Tarvel's page holds a scheduled request whose time lies inside the deploy
// window: the store sync takes the schedule over as waiting, and the service
// still runs no schedule pass: nothing is staged or deployed, nothing of the
// schedule executor is logged.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char kScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
/opt/zuv/bin/zuv -set mode=autodeploy > /var/vqz/set 2>&1; echo "set $?"
when=$(date -u +%Y-%m-%dT%H:%M:%SZ)
ctl redfish-tarvel put baseline '{"ApplianceUri":"https://tarvel.example/","InstallType":"FirmwareOnly","BaselineUri":"https://depot.example/vrk.iso","ForceInstall":false,"EnableQmxQueuedUpdates":true,"InstallState":{"State":"Scheduled"},"InstallSchedule":{"DateTime":"'"$when"'","ScheduleOptions":"StageImmediately"}}' > /dev/null
ctl redfish-log clear > /dev/null
first_pass
echo "status=$(jq -r .Schedule.ScheduleStatus /opt/zuv/vital/CZUVSettingsData.json)"
echo "request=$(jq -r .RequestStatus /opt/zuv/vital/CZUVSettingsData.json)"
echo "==requests"; ctl redfish-log
echo "==log"; cat /opt/zuv/tmp/zuvservice_*.log
)SH";

std::string part(const std::string &all, const std::string &from, const std::string &to)
{
    const size_t start = all.find(from);
    if (start == std::string::npos)
        return std::string();
    const size_t end = to.empty() ? std::string::npos : all.find(to, start);
    return all.substr(start + from.size(), end == std::string::npos ? std::string::npos : end - start - from.size());
}

TEST(ScheduleService, WaitingScheduleInsideItsWindowRunsNoScheduleExecutor)
{
    std::string out;
    const int rc = zuvtest::runInSandbox("", kScript, &out);
    ASSERT_EQ(0, rc) << out;
    ASSERT_NE(std::string::npos, out.find("set 0\n")) << out;
    const std::string requests = part(out, "==requests\n", "==log\n");
    const std::string log = part(out, "==log\n", "");
    ASSERT_NE(std::string::npos, log.find("PollingIntervalInMinutes=")) << out;
    // The schedule was taken over as waiting: the service had one to run.
    EXPECT_NE(std::string::npos, log.find("Schedule info available with Datetime=")) << log;
    EXPECT_NE(std::string::npos, out.find("status=Waiting\n")) << out;
    EXPECT_NE(std::string::npos, out.find("request=Scheduled\n")) << out;

    EXPECT_EQ(std::string::npos, log.find("Schedule current State")) << log;
    EXPECT_EQ(std::string::npos, log.find("Performing schedule")) << log;
    EXPECT_EQ(std::string::npos, log.find("Staging in progress")) << log;
    // A request line holds a body both as text and as JSON.
    for (const char *state : {"Staging", "Installing", "ScheduleFailed"}) {
        EXPECT_EQ(std::string::npos, requests.find(std::string("\"RequestStatus\":\"") + state)) << state;
        EXPECT_EQ(std::string::npos, requests.find(std::string("\\\"RequestStatus\\\":\\\"") + state)) << state;
    }
    EXPECT_EQ(std::string::npos, requests.find("virtualmedia/2/Actions")) << "no baseline inserted";
}

} // namespace
