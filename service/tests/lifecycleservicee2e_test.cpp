// labels: e2e
// Tarvel's request through the service, in one sandbox: Tarvel's page holds a
// Pending request with its baseline, the mode is "autodeployreboot", and the
// service started through zuvd.sh runs its first pass, once with the queue
// unreadable (queued-update status 1, the update manager's road) and once
// with a queued task (85), and then on the update manager's road with a
// deployment waiting in "Activating" after its reboot, its verification
// left to the command line. What each pass logs, what it writes to the store
// and where the request is left are pinned: neither pass carries out Tarvel's
// request.
#include "support/host.h"
#include "support/lifecycleroad.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using zuvtest::fact;

const char kScript[] = R"SH(
set -u
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
ctl preset drav-road > /dev/null
# A first command registers the agent, which opens Tarvel's branch.
/opt/zuv/bin/zuv -status > /dev/null 2>&1
ctl redfish-patch $ROOT '{"Mode": "autodeployreboot"}' > /dev/null
ctl redfish-tarvel put baseline '{"ApplianceUri":"https://tarvel.example/","InstallType":"FirmwareOnly","BaselineUri":"http://127.0.0.1:9/vrk.iso","ForceInstall":false,"EnableQmxQueuedUpdates":true,"InstallState":{"State":"Pending"}}' > /dev/null
plain() { jq -S 'del(."@odata.etag")'; }
before=$(page $SETTINGS | plain)

# One pass of the service: started, its first pass waited for, stopped.
pass() {
  local n=$1
  ctl redfish-log clear > /dev/null
  first_pass
  echo "$n-state=$(field $SETTINGS .RequestStatus)"
  echo "$n-requestor=$(field $ROOT .OperationRequestor)"
  echo "$n-tarvel=$(field $TARVEL .InstallState.State)"
  echo "$n-uri=$(field $SETTINGS .UriBaseline)"
  [ "$(page $SETTINGS | plain)" = "$before" ] && echo "$n-settings=unchanged"
  echo "$n-states=$(settings_writes | jq -r '.RequestStatus // empty' | tr '\n' ' ')"
  echo "==log $n"
  sed -n 's/^\[\([A-Z]*\)\] :: [^:]*:[^:]*:[^:]*:[^ ]* [ap]m :: \[[^]]*\] :: /\1 /p' /opt/zuv/tmp/zuvservice_*.log
  echo "==end"
}

pass road
# The queue readable, one task in it: queued-update status 85.
ctl redfish-fault clear > /dev/null
pass queued
# The update manager's road again, with a deployment activated and rebooted
# since, whose verification is left to the command line ("noAutoVerify"):
# the pass verifies nothing.
ctl preset drav-road > /dev/null
ctl redfish-patch $ROOT '{"Mode": "autodeployreboot", "Verify": "noAutoVerify", "LastBootUptime": "20200101000000", "OperationRequestor": "OS Administrator"}' > /dev/null
ctl redfish-patch $SETTINGS '{"RequestStatus": "Activating", "MessageID": "Success"}' > /dev/null
ctl redfish-tarvel put baseline '{"ApplianceUri":"","InstallType":"","BaselineUri":"","ForceInstall":false,"EnableQmxQueuedUpdates":true,"InstallState":{"State":"Uninitialized"}}' > /dev/null
before=$(page $SETTINGS | plain)
pass rebooted
echo "rebooted-verify=$(field $ROOT .Verify)"
)SH";

std::string section(const std::string &out, const std::string &name)
{
    const std::string from = "==log " + name + "\n";
    const size_t start = out.find(from);
    if (start == std::string::npos)
        return std::string();
    const size_t end = out.find("==end\n", start);
    return out.substr(start + from.size(), end == std::string::npos ? std::string::npos : end - start - from.size());
}

bool logged(const std::string &log, const std::string &line) { return log.find(line + "\n") != std::string::npos; }

TEST(LifecycleService, TarvelsRequestIsCarriedOutByNoStatus)
{
    std::string all;
    ASSERT_EQ(0, zuvtest::LifecycleRoad::runInOwnProcesses(kScript, &all)) << all;
    const auto facts = zuvtest::factsOf(all);

    // The update manager's road: the recover runs, the status is logged as
    // unknown, and nothing else: Tarvel's request is not pulled.
    const std::string road = section(all, "road");
    EXPECT_TRUE(logged(road, "INFO Mode of update is detected as 1.")) << road;
    EXPECT_TRUE(logged(road, "ERROR Not able to determine the update mode")) << road;
    EXPECT_FALSE(logged(road, "INFO ZUV Recovery failed")) << road;
    EXPECT_EQ(std::string::npos, road.find("Performing deployment")) << road;
    EXPECT_EQ(std::string::npos, road.find("Object creation failed")) << road;
    EXPECT_EQ(fact(facts, "road-settings"), "unchanged") << all;
    EXPECT_EQ(fact(facts, "road-states"), "") << all;
    EXPECT_EQ(fact(facts, "road-state"), "Idle") << all;
    EXPECT_EQ(fact(facts, "road-tarvel"), "Pending") << all;

    // A queued task: Tarvel's request is taken into the settings (its state,
    // not its baseline), and the mode-driven deployment refuses it by
    // requestor and state before any executor is asked for.
    const std::string queued = section(all, "queued");
    EXPECT_TRUE(logged(queued, "INFO Mode of update is detected as 85.")) << queued;
    EXPECT_TRUE(logged(queued, "INFO Successfully set the requestStatus in ZUV settings to Pending")) << queued;
    EXPECT_TRUE(logged(queued, "INFO Operation Requestor is DWOTarvel and Request state is Pending, not starting "
                               "deployment"))
        << queued;
    EXPECT_EQ(std::string::npos, queued.find("Performing deployment")) << queued;
    EXPECT_EQ(std::string::npos, queued.find("Object creation failed")) << queued;
    EXPECT_EQ(fact(facts, "queued-states"), "Pending ") << all;
    EXPECT_EQ(fact(facts, "queued-state"), "Pending") << all;
    EXPECT_EQ(fact(facts, "queued-requestor"), "DWOTarvel") << all;
    EXPECT_EQ(fact(facts, "queued-uri"), "None") << all;
    EXPECT_EQ(fact(facts, "queued-tarvel"), "Pending") << all;

    // After the reboot a deployment without automatic verification is not
    // verified by the pass: the request waits in "Activating" for a VERIFY
    // from the command line (the lifecycle road pins the automatic one).
    const std::string rebooted = section(all, "rebooted");
    EXPECT_TRUE(logged(rebooted, "ERROR Not able to determine the update mode")) << rebooted;
    EXPECT_EQ(std::string::npos, rebooted.find("erif")) << rebooted;
    EXPECT_EQ(fact(facts, "rebooted-state"), "Activating") << all;
    EXPECT_EQ(fact(facts, "rebooted-verify"), "noAutoVerify") << all;
    EXPECT_EQ(fact(facts, "rebooted-settings"), "unchanged") << all;
}

} // namespace
