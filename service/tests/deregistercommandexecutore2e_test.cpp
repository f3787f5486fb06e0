// labels: e2e
// DEREGISTER run by zuv in the sandbox against the simulated processor: a
// first command registers the agent; "zuv -deregister" then sends the
// provider's DELETE, says so and ends 0. A second run finds no provider: it
// sends no DELETE, says nothing and ends 1. With "-installer" the lock files
// beside the bin directory go ("Deleted %1" each, the run's own
// "ondemand.lock" among them) except a "service.lock" that a running service
// holds ("Failed to delete %1"); the store adapter's own lock stays.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char kScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
# The paths of the DELETEs the store saw since the log was last cleared.
deletes() { ctl redfish-log | jq -r 'select(.method == "DELETE") | .path' | tr "\n" " "; }
# A first command registers the provider, the one the simulator numbers 1.
/opt/zuv/bin/zuv -status > /dev/null 2>&1
ctl redfish-log clear > /dev/null
for run in first second; do
  /opt/zuv/bin/zuv -deregister > /var/vqz/out 2>&1; echo "$run status $?"
  echo "$run output [$(cat /var/vqz/out)]"
  echo "$run deletes [$(deletes)]"
  ctl redfish-log clear > /dev/null
done
)SH";

const char kInstallerScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
/opt/zuv/bin/zuv -status > /dev/null 2>&1
touch /opt/zuv/qmxrest.lock /opt/zuv/ondemand.lock /opt/zuv/service.lock
# The running service's instance lock, held as the service holds it.
python3 -c 'import fcntl, time; f = open("/opt/zuv/service.lock", "r+"); fcntl.lockf(f, fcntl.LOCK_EX); print("held", flush=True); time.sleep(300)' > /var/vqz/held &
holder=$!
for i in $(seq 100); do grep -q held /var/vqz/held && break; sleep 0.1; done
/opt/zuv/bin/zuv -deregister -installer > /var/vqz/out 2>&1; echo "status $?"
echo "output [$(cat /var/vqz/out)]"
echo "left [$(cd /opt/zuv && ls *.lock | tr "\n" " ")]"
test -e /opt/zuv/tmp/qmxrest.lock && echo "rest lock kept"
echo "logged [$(grep -ho "Deleted /opt/zuv/[a-z.]*\|Failed to delete /opt/zuv/[a-z.]*" /opt/zuv/tmp/zuv_*.log | tr "\n" ";")]"
kill $holder
)SH";

std::string sandboxRun(const std::string &script)
{
    std::string out;
    const int rc = zuvtest::runInSandbox("", script, &out);
    EXPECT_EQ(0, rc) << out;
    return out;
}

TEST(DeregisterRun, RemovesTheProviderOnceThenEndsOneSilently)
{
    const std::string out = sandboxRun(kScript);
    EXPECT_NE(std::string::npos, out.find("first status 0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("first output [Successfully removed ZUV VSQ Provider]\n")) << out;
    EXPECT_NE(std::string::npos, out.find("first deletes [/redfish/v1/Providers/1/ ]\n")) << out;
    EXPECT_NE(std::string::npos, out.find("second status 1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("second output []\n")) << out;
    EXPECT_NE(std::string::npos, out.find("second deletes []\n")) << out;
}

TEST(DeregisterRun, FromTheInstallerDeletesTheFreeLockFilesAndKeepsTheServicesOwn)
{
    const std::string out = sandboxRun(kInstallerScript);
    EXPECT_NE(std::string::npos, out.find("status 0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("output [Successfully removed ZUV VSQ Provider]\n")) << out;
    EXPECT_NE(std::string::npos, out.find("left [service.lock ]\n")) << out;
    EXPECT_NE(std::string::npos, out.find("rest lock kept\n")) << out;
    EXPECT_NE(std::string::npos, out.find("logged [Deleted /opt/zuv/qmxrest.lock;Deleted /opt/zuv/ondemand.lock;"
                                          "Failed to delete /opt/zuv/service.lock;]\n"))
        << out;
}

} // namespace
