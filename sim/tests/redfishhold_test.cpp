// labels: e2e
// cost: 40 KilledHolderFreesTheLock
// Held requests in the sandbox: a zuv command's store write held by the
// simulator keeps the store lock, so the service's store calls wait (its log
// says so) until the write is released; SIGKILL of the command while its write
// is held drops the write unanswered, the page stays as it was, the lock is
// free at once and the service goes on.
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
    EXPECT_EQ(zuvtest::runInSandbox("", script, all), 0) << *all;
    return zuvtest::factsOf(*all);
}

// The command's first write, the root page's creation, is held; then the
// service starts and wants the store too.
const std::string kPrelude = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
lock_free() { flock -n /opt/zuv/tmp/qmxrest.lock true; }
ctl redfish-hold PUT "$ROOT" '"ServiceState"' first
/opt/zuv/bin/zuv -status >/dev/null 2>&1 & command=$!
echo held=$(ctl redfish-hold wait first 120000)
lock_free || echo lock=taken
/opt/zuv/bin/zuv >/dev/null 2>&1 & service=$!
wait_text /opt/zuv/tmp/zuvservice_1.log "Waiting for the store lock /opt/zuv/tmp/qmxrest.lock" 180 && echo service=waits
requests=$(ctl redfish-log | wc -l)
sleep 1
[ "$(ctl redfish-log | wc -l)" = "$requests" ] && echo others=none
)SH";

TEST(RedfishHold, ReleasedWriteIsAppliedAndTheServiceGoesOn)
{
    std::string all;
    const auto facts = inSandbox(kPrelude + R"SH(
ctl redfish-dump "$ROOT" >/dev/null 2>&1 || echo page-while-held=absent
ctl redfish-hold release first
wait $command; echo command=ended
ctl redfish-hold list
ctl redfish-dump "$ROOT" | tail -n 1 | jq -r '"page=" + .ServiceState'
wait_text /opt/zuv/tmp/zuvservice_1.log "PollingIntervalInMinutes=" 180 && echo service=passed
kill -TERM $service; wait $service; echo service-exit=$?
)SH", &all);
    EXPECT_EQ(fact(facts, "held"), "held PUT /redfish/v1/systems/1/dwozuv/") << all;
    EXPECT_EQ(fact(facts, "lock"), "taken") << all;
    EXPECT_EQ(fact(facts, "service"), "passed") << all;
    EXPECT_EQ(facts.count("others"), 1u) << all;
    EXPECT_EQ(fact(facts, "page-while-held"), "absent") << all;
    EXPECT_EQ(fact(facts, "command"), "ended") << all;
    EXPECT_NE(all.find("first released PUT"), std::string::npos) << all;
    EXPECT_NE(fact(facts, "page"), "null") << all;
    EXPECT_EQ(fact(facts, "service-exit"), "0") << all;
}

TEST(RedfishHold, KilledHolderFreesTheLockAndItsWriteIsDropped)
{
    std::string all;
    // The service's first request once it has the lock is held as well, to
    // see the store as the killed command left it.
    const auto facts = inSandbox(kPrelude + R"SH(
ctl redfish-hold '*' '*' next
kill -KILL $command; wait $command 2>/dev/null
for i in $(seq 100); do lock_free && break; sleep 0.05; done
echo first=$(ctl redfish-hold list | grep '^first ' | cut -d ' ' -f 2)
echo next=$(ctl redfish-hold wait next 60000 | cut -d ' ' -f 1)
ctl redfish-dump "$ROOT" >/dev/null 2>&1 || echo page=absent
[ "$(ctl redfish-log | wc -l)" = "$requests" ] && echo logged=nothing-more
ctl redfish-hold release next
wait_text /opt/zuv/tmp/zuvservice_1.log "PollingIntervalInMinutes=" 180 && echo service=passed
kill -TERM $service; wait $service; echo service-exit=$?
)SH", &all);
    EXPECT_EQ(fact(facts, "first"), "dropped") << all;
    EXPECT_EQ(fact(facts, "next"), "held") << all;
    EXPECT_EQ(fact(facts, "page"), "absent") << all;
    EXPECT_EQ(fact(facts, "logged"), "nothing-more") << all;
    EXPECT_EQ(fact(facts, "service"), "passed") << all;
    EXPECT_EQ(fact(facts, "service-exit"), "0") << all;
}

} // namespace
