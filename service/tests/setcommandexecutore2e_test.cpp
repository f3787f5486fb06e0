// labels: e2e
// zuv -set in the sandbox against the simulated processor (a Vyr10 server):
// the queued updates switched on with the baseline "None", a mode whose
// service state and settings backup follow (the backup byte-equal to what
// -exportconfig then writes), a baseline URI with credentials printed masked
// and stored whole as a new request, a value holding "=", and a processor
// password that reaches no console line, log, document or backup.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char kScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
# A member of the store's root or Settings page, and of its document.
store() { ctl redfish-page /redfish/v1/systems/1/dwozuv/$1 | jq -c ".body | $2"; }
doc() { jq -c "$2" /opt/zuv/vital/$1.json; }
run() { name=$1; shift; /opt/zuv/bin/zuv "$@" > /var/vqz/out.$name 2>&1; echo "$name status $?"; echo "$name output [$(cat /var/vqz/out.$name)]"; }

run off -set enableqmxqueuedupdates=false
run queued -set enableqmxqueuedupdates=true
echo "queued store $(store Settings/ '[.EnableQmxQueuedUpdates, .UriBaseline]') doc $(doc CZUVSettingsData '[.EnableQmxQueuedUpdates, .UriBaseline]')"
run mode -set mode=autodeploy
echo "mode store $(store '' '[.Mode, .ServiceState]') doc $(doc CZUVData '[.Mode, .ServiceState]')"
echo "backup $(stat -c %a /opt/zuv/vital/backup_cfg.dat)"
/opt/zuv/bin/zuv -exportconfig /var/vqz/exported.dat > /dev/null 2>&1
cmp /opt/zuv/vital/backup_cfg.dat /var/vqz/exported.dat && echo "backup equals the export"
run baseline -set baselineuri=https://user:pw@host/b.iso
echo "baseline store $(store Settings/ '[.UriBaseline, .RequestStatus]') $(store '' .OperationRequestor) doc $(doc CZUVSettingsData '[.UriBaseline, .RequestStatus]') $(doc CZUVData .OperationRequestor)"
run message -set rebootmessage=a=b
echo "message store $(store Settings/ .RebootOptions.RebootMessage) doc $(doc CZUVSettingsData .RebootOptions.RebootMessage)"
run credentials -set qmxusername=admin qmxpassword=S3cr3tPw5 pollingintervalinminutes=30
echo "password in [$(grep -rl S3cr3tPw5 /var/vqz/out.* /opt/zuv/tmp /opt/zuv/vital | tr '\n' ' ')]"
)SH";

TEST(SetRun, SettingsModeBaselineAndCredentials)
{
    std::string out;
    const int rc = zuvtest::runInSandbox("", kScript, &out);
    ASSERT_EQ(0, rc) << out;
    auto has = [&](const std::string &text) { EXPECT_NE(std::string::npos, out.find(text)) << text << "\n" << out; };
    has("queued status 0\n");
    has("queued output [Successfully set Enable Qmx queued update to : true\nSet Baseline URI: None]\n");
    has("queued store [true,\"None\"] doc [true,\"None\"]\n");
    has("mode status 0\nmode output [Set Mode: autodeploy]\n");
    has("mode store [\"autodeploy\",\"Running\"] doc [\"autodeploy\",\"Running\"]\n");
    has("backup 600\n");
    has("backup equals the export\n");
    has("baseline status 0\nbaseline output [Set Baseline URI: https://<********>host/b.iso\nThe Mode is already set to "
        "Auto. Service will pick up the new baseline setting automatically]\n");
    has("baseline store [\"https://user:pw@host/b.iso\",\"Pending\"] \"OS Administrator\" doc "
        "[\"https://user:pw@host/b.iso\",\"Pending\"] \"OS Administrator\"\n");
    has("message status 0\n");
    has("message store \"a=b\" doc \"a=b\"\n");
    has("credentials status 0\n");
    has("Set PollingIntervalInMinutes : 30]\n");
    has("password in []\n");
}

} // namespace
