// labels: sim
// The stop executor with a scripted service manager over the real metadata
// interface and the simulated store: one table of the processor's firmware
// answer, the provider page, the request state, the self-update flag, the
// queued-update status and its requestor, the mode and the service states
// against the console, the audit record, ServiceState in the store and the
// root document, the waits and the result. The store lock is held while the
// stop request runs; a pending stop is polled on the test clock.
#include "stopcommandexecutor.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/scriptedservicemanager.h"
#include "support/servicecommandsim.h"

#include <json/json.h>

#include <stdexcept>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::ScriptedServiceManager;

// The rows join these in the order the executor prints them. A row without kAccepted expects the
// stop to go ahead with no word about the request being accepted.
const std::string kAccepted = "ZUV Service accepted the stop request successfully\n";
const std::string kStopping = "ZUV Service is running; stopping it\n";
const std::string kStopped = "ZUV Service stopped successfully\n";
const std::string kCouldNot = "ZUV Service could not be stopped\n";

// What useQueue sets up for a row: no queue at all, or one task in the given state. The metadata
// reports them as 84, 85 and 87.
enum Queue { NotApplicable, Pending, InProgress };

// The rows fill this by position, so a field added or moved here means changing every row below.
struct StopCase
{
    const char *name;
    // When false, the stop goes ahead without a look at the request state: the Installing row
    // still ends in Stopped.
    bool accessible;
    // When false, the page is deleted before the executor runs, and the check of the root document
    // is left out.
    bool providerPage;
    const char *requestStatus;
    // Lets the stop through while the request state is installing, which is otherwise refused when
    // no queue is pending.
    bool selfUpdate;
    Queue queue;
    const char *requestor;
    const char *mode;
    // What the service manager answers, in turn: the state before the stop, the one after the
    // wait, then one for each poll. The rows use 8 for running, 9 for stopped, 13 for a pending
    // stop and 10 for not installed.
    std::vector<int> states;
    std::string console;
    const char *serviceState; // afterwards; "" when it stays as it was
    // 14 for a refused command, 1 for a service that is not installed or still runs, 0 otherwise,
    // including a stop still pending at the limit.
    int result;
    bool stopRequested;
    // {8, 13, 13, 9} sleeps twice, once after each 13. {8, 13} sleeps 30 times, 300 s in all, and
    // relies on the last state being repeated.
    int pendingPolls; // sleeps of 10 s
};

// Googletest finds this by argument lookup and prints the row's name in failures instead of the
// bytes of the struct.
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StopExecutor : public zuvtest::ServiceCommandSim, public testing::WithParamInterface<StopCase>
{
protected:
    // Returns void because the ASSERT macros need it; a fatal failure in here leaves this helper,
    // not the calling test.
    void useQueue(Queue queue)
    {
        if (queue == NotApplicable) {
            ASSERT_EQ(84, m_meta->getQueuedUpdateStatus()) << "not computed yet";
            return;
        }
        // The page is read, changed in one setting and put back whole, so its other settings stay
        // as they were.
        Json::Value settings = pageBody(kSettings);
        settings["EnableQmxQueuedUpdates"] = true;
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        putPage(kSettings, Json::writeString(writer, settings));
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "add",
                               queue == Pending ? R"({"State": "Pending"})" : R"({"State": "InProgress"})"}));
        // The metadata is set up again once the page and the task are in place, and only then
        // asked to compute the status.
        makeMetadata();
        ASSERT_EQ(queue == Pending ? 85 : 87, m_meta->checkQueuedUpdateStatus());
    }
};

TEST_P(StopExecutor, StopsByStateAndMode)
{
    const StopCase &c = GetParam();
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QString::fromLatin1(c.requestStatus)));
    ASSERT_EQ(0, m_meta->setBool("DWOZUV", "IsSelfUpdate", c.selfUpdate));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", QString::fromLatin1(c.mode)));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "OperationRequestor", QString::fromLatin1(c.requestor)));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "ServiceState", QStringLiteral("Running")));
    useQueue(c.queue);
    // Comes after the set-up above, so those writes and the queue check run before the row's
    // firmware answer takes effect.
    setAccessible(c.accessible);
    if (!c.providerPage) {
        QString reply;
        ASSERT_EQ(0, m_adapter->deleteProvider(&reply));
    }
    auto manager = QSharedPointer<ScriptedServiceManager>::create(c.states);
    CStopCommandExecutor executor(false, false, manager, m_adapter.get(), m_meta.get());
    // Spans the run alone. finish() is called in the first check, so failure messages of later
    // checks do not mix with the console text.
    zuvtest::OutputCapture capture(1);
    const int result = executor.execute();
    EXPECT_EQ(capture.finish(), c.console);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(manager->stops, c.stopRequested ? 1 : 0);
    if (c.stopRequested) {
        EXPECT_EQ(manager->lockProbeDuringStop, 1) << "the store lock is held while the stop request runs";
    }
    // The 20 s wait after a stop request is recorded apart from the 10 s polls, which go through
    // the test clock. Without a stop request there must be no wait at all.
    EXPECT_EQ(s_appWaits, c.stopRequested ? std::vector<int>{20000} : std::vector<int>{});
    // Builds a list of equal sleeps: 2 polls give {10000, 10000}, 0 polls give an empty list.
    EXPECT_EQ(m_clock.sleeps(), std::vector<int>(static_cast<size_t>(c.pendingPolls), 10000));
    // An empty serviceState in the row means the Running written above has to survive the command.
    const std::string state = *c.serviceState ? c.serviceState : "Running";
    EXPECT_EQ("\"" + state + "\"", zuvtest::jqDocument("CZUVData", ".ServiceState"));
    if (c.providerPage) {
        EXPECT_EQ(state, pageBody(kRoot)["ServiceState"].asString());
    }
    // The audit record goes with the change of ServiceState. It is also expected for a service
    // that was already stopped and for a stop still pending after the last poll; refused and
    // failed stops leave none.
    EXPECT_EQ(auditTexts(), *c.serviceState ? std::vector<std::string>{"ZUV Service stopped successfully"}
                                            : std::vector<std::string>{});
    if (*c.serviceState) {
        EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO ZUV Service stopped successfully"));
    }
}

// Rows that stop the service end in Disabled under onDemand and in Stopped under autodeploy.
// Installing is refused unless a queue is pending or a self-update runs. A queue in progress
// refuses the administrator, even spelt in lower case, but not DWOTarvel, whose request is still
// refused while Staging. Refused rows script {8, 9} all the same: a stop made by mistake would
// succeed and show up in the count of stops.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopExecutor,
    testing::Values(
        StopCase{"ScheduledOnDemandDisabled", true, true, "Scheduled", false, NotApplicable, "OS Administrator",
                 "onDemand", {8, 9},
                 "A deploy request has been Scheduled at . Scheduled deploy request will not be processed when the "
                 "service is stopped.\n" + kAccepted + kStopping + kStopped,
                 "Disabled", 0, true, 0},
        StopCase{"RunningAutoStopped", true, true, "Staged", false, NotApplicable, "OS Administrator", "autodeploy",
                 {8, 9}, kAccepted + kStopping + kStopped, "Stopped", 0, true, 0},
        StopCase{"InstallingWithoutQueueRefused", true, true, "Installing", false, NotApplicable, "DWOTarvel",
                 "autodeploy", {8, 9}, "Current deploy status is Installing. stop command is not allowed\n", "", 14,
                 false, 0},
        StopCase{"InstallingWithPendingQueueAllowed", true, true, "Installing", false, Pending, "DWOTarvel",
                 "autodeploy", {8, 9}, kAccepted + kStopping + kStopped, "Stopped", 0, true, 0},
        StopCase{"InstallingDuringSelfUpdate", true, true, "installing", true, NotApplicable, "DWOTarvel",
                 "autodeploy", {8, 9}, kAccepted + kStopping + kStopped, "Stopped", 0, true, 0},
        StopCase{"AdministratorQueueInProgressRefused", true, true, "Staged", false, InProgress, "os administrator",
                 "autodeploy", {8, 9}, "Stop command is not allowed when Qmx queued update is in progress\n", "",
                 14, false, 0},
        StopCase{"TarvelQueueInProgressAllowed", true, true, "Staged", false, InProgress, "DWOTarvel", "autodeploy",
                 {8, 9}, kAccepted + kStopping + kStopped, "Stopped", 0, true, 0},
        StopCase{"TarvelQueueInProgressStagingRefused", true, true, "Staging", false, InProgress, "DWOTarvel",
                 "autodeploy", {8, 9}, "Current deploy status is Staging. stop command is not allowed\n", "", 14,
                 false, 0},
        StopCase{"NoProviderPageAllowsSilently", true, false, "Staging", false, NotApplicable, "OS Administrator",
                 "autodeploy", {8, 9}, kStopping + kStopped, "Stopped", 0, true, 0},
        StopCase{"InaccessibleAllowsSilently", false, true, "Installing", false, NotApplicable, "OS Administrator",
                 "autodeploy", {8, 9}, kStopping + kStopped, "Stopped", 0, true, 0},
        StopCase{"AlreadyStopped", true, true, "Pending", false, NotApplicable, "OS Administrator", "autodeploy",
                 {9}, kAccepted + "ZUV is not running as a service\n", "Stopped", 0, false, 0},
        StopCase{"StillRunningAfterTheWait", true, true, "Pending", false, NotApplicable, "OS Administrator",
                 "autodeploy", {8, 8}, kAccepted + kStopping + kCouldNot, "", 1, true, 0},
        StopCase{"PendingThenStopped", true, true, "Pending", false, NotApplicable, "OS Administrator", "autodeploy",
                 {8, 13, 13, 9}, kAccepted + kStopping + "Waiting for ZUV Service to stop\n" + kStopped, "Stopped",
                 0, true, 2},
        StopCase{"PendingThenRunning", true, true, "Pending", false, NotApplicable, "OS Administrator", "autodeploy",
                 {8, 13, 8}, kAccepted + kStopping + "Waiting for ZUV Service to stop\n" + kCouldNot, "", 1, true,
                 1},
        StopCase{"PendingPastTheLimit", true, true, "Pending", false, NotApplicable, "OS Administrator", "onDemand",
                 {8, 13}, kAccepted + kStopping + "Waiting for ZUV Service to stop\n" +
                     "ZUV Service is performing an operation, Check the service status after the operation is "
                     "completed\n",
                 "Disabled", 0, true, 30},
        StopCase{"NotInstalledOnDemand", true, true, "Pending", false, NotApplicable, "OS Administrator", "onDemand",
                 {10}, kAccepted + "This operation is not allowed as the mode is onDemand\n", "", 1, false, 0},
        StopCase{"NotInstalledAuto", true, true, "Pending", false, NotApplicable, "OS Administrator", "autodeploy",
                 {10}, kAccepted, "", 1, false, 0}),
    [](const testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// A fixture without a parameter, since the table's fixture is for TEST_P and these tests have no
// row to read.
class StopManager : public zuvtest::ServiceCommandSim
{
};

TEST_F(StopManager, NullIsRefused)
{
    // The throw has to come from the constructor; execute() is never reached.
    EXPECT_THROW(CStopCommandExecutor(false, false, QSharedPointer<CDWOToolsServiceManager>(), m_adapter.get(),
                                      m_meta.get()),
                 std::runtime_error);
}

TEST_F(StopManager, NotInstalledLogsTheWarning)
{
    // One state is enough: with 10 the executor gives up before any stop request, as in the
    // NotInstalled rows of the table.
    auto manager = QSharedPointer<ScriptedServiceManager>::create(std::vector<int>{10});
    CStopCommandExecutor executor(false, true, manager, m_adapter.get(), m_meta.get());
    EXPECT_EQ(1, executor.execute());
    EXPECT_TRUE(zuvtest::hasLine(
        m_log.lines(), "WARN Failed to get details of ZUV Service; ZUV may not be registered as a service"));
}

} // namespace
