// labels: sim
// The start executor with a scripted service manager over the real metadata
// interface and the simulated store: one table of the processor's firmware
// answer, the request state, the self-update flag, the queued-update mode, the
// mode and the service states before and after the start, against the console
// text, the audit record, the wait and the result. A null manager is refused.
#include "startcommandexecutor.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/scriptedservicemanager.h"
#include "support/servicecommandsim.h"

#include <stdexcept>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::ScriptedServiceManager;

const char *const kStarted = "ZUV Service started successfully";
const char *const kAccepted = "ZUV Service accepted the start request successfully\nCheck the service status after some time";
const char *const kFailed = "Failed to start ZUV Service";
const char *const kFailedAudit = "ZUV failed to start its service";

struct StartCase
{
    const char *name;
    bool accessible;
    const char *requestStatus;
    bool selfUpdate;
    bool queuedMode;
    const char *mode;
    std::vector<int> states; // the manager's answers, before and after the start
    int startResult;
    std::string console;
    std::string audit; // "" for none
    int result;
    int starts;
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

std::string line(const std::string &text)
{
    std::string simplified = text;
    for (char &c : simplified)
        if (c == '\n')
            c = ' ';
    return simplified + "\n";
}

class StartManager : public zuvtest::ServiceCommandSim
{
};

class StartExecutor : public zuvtest::ServiceCommandSim, public testing::WithParamInterface<StartCase>
{
};

TEST_P(StartExecutor, StartsByStateAndMode)
{
    const StartCase &c = GetParam();
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QString::fromLatin1(c.requestStatus)));
    ASSERT_EQ(0, m_meta->setBool("DWOZUV", "IsSelfUpdate", c.selfUpdate));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", QString::fromLatin1(c.mode)));
    setAccessible(c.accessible);
    auto manager = QSharedPointer<ScriptedServiceManager>::create(c.states);
    manager->startResult = c.startResult;
    CStartCommandExecutor executor(false, false, manager, m_meta.get(), m_adapter.get(), c.queuedMode);
    zuvtest::OutputCapture capture(1);
    const int result = executor.execute();
    EXPECT_EQ(capture.finish(), c.console);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(manager->starts, c.starts);
    EXPECT_EQ(s_appWaits, c.starts && c.startResult == 0 ? std::vector<int>{20000} : std::vector<int>{});
    EXPECT_EQ(auditTexts(), c.audit.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.audit});
    EXPECT_TRUE(m_clock.sleeps().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartExecutor,
    testing::Values(
        StartCase{"StoppedThenRunning", true, "Pending", false, false, "autodeploy", {9, 8}, 0, line(kStarted),
                  kStarted, 0, 1},
        StartCase{"StoppedThenStartPending", true, "Staged", false, false, "AutoDeployReboot", {9, 12}, 0,
                  line(kAccepted), kAccepted, 0, 1},
        StartCase{"StoppedThenStillStopped", true, "Activated", false, false, "autodeploy", {9, 9}, 0, line(kFailed),
                  kFailedAudit, 1, 1},
        StartCase{"StartRequestFails", true, "", false, false, "autodeploy", {9}, 1, line(kFailed), kFailedAudit, 1,
                  1},
        StartCase{"AlreadyRunning", true, "Pending", false, false, "autodeploy", {8}, 0,
                  "ZUV Service is already running\n", "", 0, 0},
        StartCase{"NotInstalled", true, "Pending", false, false, "autodeploy", {10}, 0,
                  "Failed to get details of ZUV Service; ZUV may not be registered as a service\n", "", 1, 0},
        StartCase{"StartPendingAlready", true, "Pending", false, false, "autodeploy", {12}, 0, "", "", 1, 0},
        StartCase{"StopPendingAlready", true, "Pending", false, false, "autodeploy", {13}, 0, "", "", 1, 0},
        StartCase{"OnDemandRefused", true, "Pending", false, false, "onDemand", {9, 8}, 0,
                  "This operation is not allowed as the mode is onDemand\n", "", 1, 0},
        StartCase{"InaccessibleIgnoresModeAndState", false, "Staging", false, false, "onDemand", {9, 8}, 0,
                  line(kStarted), kStarted, 0, 1},
        StartCase{"StagingRefused", true, "Staging", false, false, "autodeploy", {9, 8}, 0,
                  "Current deploy status is Staging. start command is not allowed\n", "", 1, 0},
        StartCase{"StagingInQueuedMode", true, "staging", false, true, "autodeploy", {9, 8}, 0, line(kStarted),
                  kStarted, 0, 1},
        StartCase{"InstallingDuringSelfUpdate", true, "Installing", true, false, "autodeploy", {9, 8}, 0,
                  line(kStarted), kStarted, 0, 1},
        StartCase{"InstallingWithoutSelfUpdateRefused", true, "INSTALLING", false, false, "autodeploy", {9, 8}, 0,
                  "Current deploy status is INSTALLING. start command is not allowed\n", "", 1, 0},
        StartCase{"ActivatingAllowed", true, "Activating", false, false, "autodeploy", {9, 8}, 0, line(kStarted),
                  kStarted, 0, 1}),
    [](const testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

TEST_F(StartManager, NullIsRefused)
{
    try {
        CStartCommandExecutor executor(false, false, QSharedPointer<CDWOToolsServiceManager>(), m_meta.get(),
                                       m_adapter.get(), false);
        FAIL() << "built without a manager";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Uninitialized pointer of type CDWOToolsServiceManagerSharedPtr");
    }
}

} // namespace
