// labels: sim
// The audit records of the start and stop executors, with a scripted service
// manager, in both places they go: the system log socket of the test's own
// and the simulated processor's blackbox, the same text in each, or neither
// when the executor refuses or the stop fails.
#include "startcommandexecutor.h"
#include "stopcommandexecutor.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/scriptedservicemanager.h"
#include "support/servicecommandsim.h"

#include <ostream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::ScriptedServiceManager;

struct AuditCase
{
    const char *name;
    bool stop;
    const char *requestStatus;
    std::vector<int> states; // the manager's answers, before and after the request
    int requestResult;
    std::string audit; // "" for none
};

void PrintTo(const AuditCase &c, std::ostream *os) { *os << c.name; }

class StartStopAudit : public zuvtest::ServiceCommandSim, public testing::WithParamInterface<AuditCase>
{
protected:
    void SetUp() override
    {
        ServiceCommandSim::SetUp();
        openBlackbox();
    }
};

TEST_P(StartStopAudit, SameRecordInSyslogAndBlackbox)
{
    const AuditCase &c = GetParam();
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QString::fromLatin1(c.requestStatus)));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", QStringLiteral("autodeploy")));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "OperationRequestor", QStringLiteral("OS Administrator")));
    auto manager = QSharedPointer<ScriptedServiceManager>::create(c.states);
    manager->startResult = c.requestResult;
    zuvtest::OutputCapture capture(1);
    if (c.stop) {
        CStopCommandExecutor executor(false, false, manager, m_adapter.get(), m_meta.get());
        executor.execute();
    } else {
        CStartCommandExecutor executor(false, false, manager, m_meta.get(), m_adapter.get(), false);
        executor.execute();
    }
    capture.finish();
    const std::vector<std::string> expected =
        c.audit.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.audit};
    EXPECT_EQ(auditTexts(), expected);
    EXPECT_EQ(blackboxTexts(), expected) << s_sim.ctlOut({"blackbox", "log"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartStopAudit,
    testing::Values(
        AuditCase{"StartedRunning", false, "Pending", {9, 8}, 0, "ZUV Service started successfully"},
        AuditCase{"StartAccepted", false, "Staged", {9, 12}, 0,
                  "ZUV Service accepted the start request successfully\nCheck the service status after some time"},
        AuditCase{"StartStillStopped", false, "Activated", {9, 9}, 0, "ZUV failed to start its service"},
        AuditCase{"StartRequestFails", false, "", {9}, 1, "ZUV failed to start its service"},
        AuditCase{"StartRefusedWhileStaging", false, "Staging", {9, 8}, 0, ""},
        AuditCase{"StartAlreadyRunning", false, "Pending", {8}, 0, ""},
        AuditCase{"StopStopped", true, "Staged", {8, 9}, 0, "ZUV Service stopped successfully"},
        AuditCase{"StopStillRunning", true, "Pending", {8, 8}, 0, ""},
        AuditCase{"StopRefusedWhileStaging", true, "Staging", {8, 9}, 0, ""}),
    [](const testing::TestParamInfo<AuditCase> &info) { return std::string(info.param.name); });

} // namespace
