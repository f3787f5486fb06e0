// labels: e2e
// cost: 13 FailingPassStep
// cost: 22 StorePageOfTheWrongShape
// The background service in the sandbox: zuv without an argument polls until
// SIGTERM or SIGUSR1 stops it, cutting the wait's sleep short; a signal that
// comes during a pass waits for that pass and one tick; a failing pass step,
// a broken document or a store page of the wrong shape, does not end it; a
// pid file that cannot be written ends it at once. Each stop leaves no pid
// file and shows the service as stopped.
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

namespace {

using zuvtest::runShell;

const char kPidFile[] = "/var/run/vmware/daemon-zuv-zuv.pid";

// Runs script in the sandbox; its output and the service's log, split at "==log".
struct SandboxRun
{
    std::string out;
    std::string log;
};

SandboxRun runInSandbox(const std::string &script, bool withSimulator = false)
{
    const std::string inner = script + "; echo '==log'; cat /opt/zuv/tmp/zuvservice_*.log 2>/dev/null; true";
    setenv("ZUV_E2E_SCRIPT", inner.c_str(), 1);
    std::string all;
    const int rc = runShell(zuvtest::shellQuoted(zuvtest::sourceDir() + "/sim/zuv-sandbox") + " " + (withSimulator ? "" : "--no-sim ") +
                                "--build " + zuvtest::shellQuoted(zuvtest::binaryDir()) + " -- sh -c \"$ZUV_E2E_SCRIPT\" 2>&1",
                            &all);
    EXPECT_EQ(rc, 0) << all;
    SandboxRun run;
    const size_t mark = all.find("==log\n");
    if (mark == std::string::npos) {
        ADD_FAILURE() << all;
        return run;
    }
    run.out = all.substr(0, mark);
    run.log = all.substr(mark + 6);
    return run;
}

// "key=value" lines of the script's output.
std::string valueOf(const std::string &out, const std::string &key)
{
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "<none>";
}

size_t count(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// Starts the service, waits until the log holds waitFor, sends signal and
// reports the exit status, the milliseconds from the signal to the end, the
// pid file's state before and after, and the stored service state.
std::string serviceScript(const std::string &setup, const std::string &waitFor, const std::string &signal,
                          double settleSeconds = 0, const std::string &whileRunning = "")
{
    return setup + " /opt/zuv/bin/zuv > /var/vqz/out 2>&1 & pid=$!; "
                   "for i in $(seq 400); do grep -q '" + waitFor +
           "' /opt/zuv/tmp/zuvservice_*.log 2>/dev/null && break; sleep 0.05; done; " + whileRunning +
           "sleep " + std::to_string(settleSeconds) + "; "
           "echo alive=$(kill -0 $pid 2>/dev/null && echo yes || echo no); "
           "echo pidfile=$(cat " + kPidFile + " 2>/dev/null); echo pid=$pid; "
           "start=$(date +%s%N); kill -" + signal + " $pid; wait $pid; echo rc=$?; "
           "echo ms=$(( ($(date +%s%N) - start) / 1000000 )); "
           "echo left=$(test -e " + kPidFile + " && echo yes || echo no); "
           "echo state=$(jq -r .ServiceState /opt/zuv/vital/CZUVData.json); "
           "echo isread=$(jq -r .isread /opt/zuv/vital/CZUVQmxDetails.json)";
}

struct StopCase
{
    const char *name;
    const char *signal;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class ServiceLoopStop : public testing::TestWithParam<StopCase>
{
};

// The handler treats both signals alike: the sleep of the wait ends early and
// the service stops cleanly with status 0.
TEST_P(ServiceLoopStop, WhileWaitingEndsAtOnceAndCleanly)
{
    // Settled a second into the wait, so the signal finds the sleep running.
    const SandboxRun run = runInSandbox(serviceScript("", "PollingIntervalInMinutes=", GetParam().signal, 1));
    EXPECT_EQ(valueOf(run.out, "alive"), "yes") << run.out;
    EXPECT_EQ(valueOf(run.out, "pidfile"), valueOf(run.out, "pid"));
    EXPECT_EQ(valueOf(run.out, "rc"), "0") << run.log;
    // The 5 s sleep was cut short: well within one tick.
    EXPECT_LT(std::stol(valueOf(run.out, "ms")), 4000) << run.out;
    EXPECT_EQ(valueOf(run.out, "left"), "no");
    EXPECT_EQ(valueOf(run.out, "state"), "Stopped");
    EXPECT_EQ(valueOf(run.out, "isread"), "false");
    EXPECT_EQ(count(run.log, "In killSignalHandler(); received kill signal"), 1u) << run.log;
    EXPECT_EQ(count(run.log, "Service stopped"), 1u);
    EXPECT_EQ(count(run.log, "Successfully set the isread flag to false"), 1u);
}

const StopCase kStops[] = {{"Sigterm", "TERM"}, {"Sigusr1", "USR1"}};
INSTANTIATE_TEST_SUITE_P(Signals, ServiceLoopStop, testing::ValuesIn(kStops),
                         [](const testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// The service keeps polling: after more than one tick it still runs, its
// first pass reloaded the credentials and ran the automatic-mode pass once.
TEST(ServiceLoop, PollsUntilStopped)
{
    const SandboxRun run = runInSandbox(serviceScript("", "PollingIntervalInMinutes=", "TERM", 6));
    EXPECT_EQ(valueOf(run.out, "alive"), "yes") << run.out;
    EXPECT_EQ(valueOf(run.out, "rc"), "0") << run.log;
    EXPECT_EQ(count(run.log, "Starting polling loop"), 1u) << run.log;
    EXPECT_EQ(count(run.log, "Running automode on service start"), 1u);
    EXPECT_EQ(count(run.log, "Successfully set the isread flag to true"), 1u);
    EXPECT_EQ(count(run.log, "PollingIntervalInMinutes=5 minutes"), 1u);
    EXPECT_EQ(count(run.log, "Running automode\n"), 0u);
}

// A signal in the middle of a pass (the OS probe made slow) lets the pass end
// and then one whole tick run before the service stops.
TEST(ServiceLoop, SignalDuringAPassWaitsForThePassAndOneTick)
{
    const SandboxRun run = runInSandbox(
        serviceScript("echo 2 > $ZUV_SCENARIO_DIR/vmware-delay;", "Running automode on service start", "TERM"));
    EXPECT_EQ(valueOf(run.out, "rc"), "0") << run.log;
    // The rest of the probe (up to 2 s) and the tick's 5 s sleep.
    EXPECT_GE(std::stol(valueOf(run.out, "ms")), 5000) << run.out;
    const size_t details = run.log.find("OS and Qmx details:");
    const size_t passEnd = run.log.find("PollingIntervalInMinutes=5 minutes");
    const size_t signal = run.log.find("In killSignalHandler(); received kill signal");
    const size_t stopped = run.log.find("Service stopped");
    ASSERT_NE(details, std::string::npos) << run.log;
    ASSERT_NE(passEnd, std::string::npos) << run.log;
    EXPECT_LT(details, passEnd);
    EXPECT_LT(passEnd, signal);
    EXPECT_LT(signal, stopped);
    EXPECT_EQ(valueOf(run.out, "left"), "no");
    EXPECT_EQ(valueOf(run.out, "state"), "Stopped");
}

// A vital document that turns unreadable while the service runs fails the
// next pass's credentials step: the error is logged, the pass goes on and the
// service keeps polling.
TEST(ServiceLoop, FailingPassStepIsLoggedAndTheServiceGoesOn)
{
    const SandboxRun run = runInSandbox(serviceScript("", "PollingIntervalInMinutes=", "TERM", 12,
                                                      "printf '{\"isread\":[1]}' > /opt/zuv/vital/CZUVQmxDetails.json; "));
    EXPECT_EQ(valueOf(run.out, "alive"), "yes") << run.out;
    EXPECT_EQ(valueOf(run.out, "rc"), "0") << run.log;
    // A failed step in each pass after the first: at least two passes went on.
    EXPECT_GE(count(run.log, "Application error: Type is not convertible to string"), 2u) << run.log;
    EXPECT_EQ(count(run.log, "Running automode on service start"), 1u);
    EXPECT_EQ(valueOf(run.out, "state"), "Stopped");
}

// With the processor there, the service's state goes to the store's root page
// first and then into the document, which records that the store holds it.
TEST(ServiceLoop, StateReachesTheStoreAndThenTheDocument)
{
    const std::string sim = zuvtest::shellQuoted(zuvtest::binaryDir() + "/sim/qmxsim");
    const SandboxRun run = runInSandbox(
        serviceScript("", "PollingIntervalInMinutes=", "TERM") + "; echo store=$(" + sim +
            " ctl redfish-page /redfish/v1/systems/1/dwozuv/ | jq -r .body.ServiceState); "
            "echo synced=$(jq -r .isWriteSynced /opt/zuv/vital/CZUVData.json)",
        true);
    EXPECT_EQ(valueOf(run.out, "rc"), "0") << run.log;
    EXPECT_EQ(valueOf(run.out, "store"), "Stopped") << run.out;
    EXPECT_EQ(valueOf(run.out, "state"), "Stopped");
    EXPECT_EQ(valueOf(run.out, "synced"), "true");
}

// A store page of the wrong shape throws in the strict read of each pass
// that reaches it: the service logs the read's text and goes on polling. The
// store's root page says a self-update is running, which makes every pass
// count the processor's task queue, whose count here is a text.
TEST(ServiceLoop, StorePageOfTheWrongShapeIsLoggedAndTheServiceGoesOn)
{
    const std::string sim = zuvtest::shellQuoted(zuvtest::binaryDir() + "/sim/qmxsim");
    const std::string seed =
        "/opt/zuv/bin/zuv -status >/dev/null 2>&1; "
        "jq '{\"/redfish/v1/systems/1/dwozuv/\": (del(.etag, .isWriteSynced) + {\"IsSelfUpdate\": true, "
        "\"SelfUpdateStatus\": \"None\"}), \"/redfish/v1/UpdateService/UpdateTaskQueue\": {\"@odata.id\": "
        "\"/redfish/v1/UpdateService/UpdateTaskQueue/\", \"Members\": [], \"Members@odata.count\": \"two\"}}' "
        "/opt/zuv/vital/CZUVData.json > /var/vqz/seed.json && " +
        sim + " ctl redfish-seed /var/vqz/seed.json >/dev/null;";
    const SandboxRun run = runInSandbox(serviceScript(seed, "PollingIntervalInMinutes=", "TERM", 12), true);
    EXPECT_EQ(valueOf(run.out, "alive"), "yes") << run.out;
    EXPECT_EQ(valueOf(run.out, "rc"), "0") << run.log;
    EXPECT_GE(count(run.log, "Application error: Type mismatch when reading field Members@odata.count from Qmx"), 2u)
        << run.log;
    EXPECT_EQ(valueOf(run.out, "state"), "Stopped");
}

// No pid file, no loop: the service ends with a failure and is shown stopped.
TEST(ServiceLoop, PidFileThatCannotBeWrittenEndsWithAFailure)
{
    const SandboxRun run = runInSandbox(std::string("mkdir ") + kPidFile + "; /opt/zuv/bin/zuv > /var/vqz/out 2>&1; "
                                        "echo rc=$?; echo state=$(jq -r .ServiceState /opt/zuv/vital/CZUVData.json)");
    EXPECT_EQ(valueOf(run.out, "rc"), "1") << run.log;
    EXPECT_NE(run.log.find("writeLinuxServicePidToFile:not able to create a pid file"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Starting polling loop"), std::string::npos);
    EXPECT_EQ(valueOf(run.out, "state"), "Stopped");
}

} // namespace
