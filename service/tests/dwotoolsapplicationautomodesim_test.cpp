// labels: sim
// The automatic-mode pass with its queued-update status read from the
// simulator's update task queue through the store interface: the queue, the
// mode, the requestor and the request state decide which executor the factory
// is asked for, or the log line written instead. The rest of the state comes
// from memory, and the deploy executors are stubbed at the factory seam until
// the program has them. This file has its own main: the application object is
// the process's one QCoreApplication.
#include "dwotoolsapplication.h"

#include "global.h"
#include "zuvsettingsdata.h"

#include "support/fakeapplicationstate.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/testapplication.h"
#include "support/vsqinterfacesim.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::parseJson;
using zuvtest::readFile;
using zuvtest::runShell;

CDWOTOOLSApplication *g_application = nullptr;

// The fake state whose queued-update status is the store interface's.
class QueueState : public zuvtest::FakeApplicationState
{
public:
    explicit QueueState(CVSQInterface **vsq) : m_vsq(vsq) {}
    int checkQueuedUpdateStatus() override
    {
        FakeApplicationState::checkQueuedUpdateStatus();
        return (*m_vsq)->updateQueuedUpdateStatus();
    }

private:
    CVSQInterface **m_vsq;
};

struct QueueCase
{
    const char *name;
    bool queuedUpdates; // EnableQmxQueuedUpdates of the agent's Settings page
    std::vector<const char *> tasks;
    bool queueUnreadable;
    const char *messageId; // of the agent's Settings page: completion or not
    const char *mode;
    const char *requestor;
    const char *requestState;
    int status;
    const char *created; // "create N flags", or "" for none
    const char *logged;
};

void PrintTo(const QueueCase &c, std::ostream *os) { *os << c.name; }

class TaskQueue : public zuvtest::VsqInterfaceSim, public testing::WithParamInterface<QueueCase>
{
protected:
    void SetUp() override
    {
        VsqInterfaceSim::SetUp();
        runShell("rm -f /opt/zuv/tmp/zuvservice_*.log; rm -rf /usr/local/zuv/*");
        g_application->setMetadataAccess(&state);
        state.documents = {"CZUVData", "CZUVSettingsData", "CSystemInventory"};
        state.results[4] = 0;
        state.results[5] = 0;
        state.results[18] = 27;
    }
    void TearDown() override
    {
        g_application->setMetadataAccess(nullptr);
        VsqInterfaceSim::TearDown();
    }

    CVSQInterface *vsq = nullptr;
    QueueState state{&vsq};
};

TEST_P(TaskQueue, QueueModeRequestorAndStateChooseTheExecutor)
{
    const QueueCase &c = GetParam();
    Json::Value page = parseJson(CZUVSettingsData().toJSONString().toStdString());
    page["EnableQmxQueuedUpdates"] = c.queuedUpdates;
    page["UriBaseline"] = "None";
    page["MessageID"] = c.messageId;
    putPage(kSettings, zuvtest::compactJson(page));
    for (const char *task : c.tasks)
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", std::string("{\"State\": \"") + task + "\"}"}));
    makeInterface(true);
    vsq = m_vsq.get();
    if (c.queueUnreadable)
        fault("GET", "*expand*", "500", "0");
    state.strings["DWOZUV/Mode"] = c.mode;
    state.strings["DWOZUV/OperationRequestor"] = c.requestor;
    state.strings["Settings/RequestStatus"] = c.requestState;

    g_application->runAutoMode();

    EXPECT_EQ(vsq->getQueuedUpdateStatus(), c.status);
    // The recovery runs first, outside the statuses the queued-update executor owns.
    QStringList expected = *c.created ? QStringList{QString::fromLatin1(c.created)} : QStringList();
    if (c.status < 85 || c.status > 88)
        expected.prepend(QStringLiteral("create 18 service"));
    EXPECT_EQ(state.calls.filter(QStringLiteral("create ")), expected) << state.calls.join('\n').toStdString();
    const std::string log = readFile("/opt/zuv/tmp/zuvservice_1.log");
    EXPECT_NE(log.find("Mode of update is detected as " + std::to_string(c.status) + "."), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
}

const char kDeploy[] = "create 4 service queued";
const char kDeployReboot[] = "create 5 service queued";

const QueueCase kQueues[] = {
    {"PendingTaskAutoDeploy", true, {"Pending"}, false, "", "autodeploy", "Tarvel", "Staged", 85, kDeploy,
     "Performing deployment"},
    {"TaskInProgressAutoDeployReboot", true, {"Complete", "InProgress"}, false, "", "AutoDeployReboot", "Tarvel",
     "InstalledPendingReboot", 87, kDeployReboot, "Performing deployment"},
    {"TaskInProgressAutoDeployRefusesPendingReboot", true, {"InProgress"}, false, "", "autodeploy", "Tarvel",
     "InstalledPendingReboot", 87, "",
     "Operation Requestor is Tarvel and Request state is InstalledPendingReboot, not starting deployment"},
    {"AdministratorsPendingTask", true, {"Pending"}, false, "", "autodeploy", "OS Administrator", "Idle", 85, kDeploy,
     "Performing deployment"},
    {"PendingTaskOnDemand", true, {"Pending"}, false, "", "ondemand", "Tarvel", "Staged", 85, "",
     "Mode is not auto mode, exiting"},
    {"PendingTaskAutoStage", true, {"Pending"}, false, "", "autostage", "Tarvel", "Staged", 85, "",
     "auto mode is autostage : nothing to be done"},
    // Completed tasks: done once the Settings page shows the completion,
    // waiting for a reboot until then.
    {"CompletedTasksAwaitTheReboot", true, {"Complete"}, false, "", "autodeployreboot", "Tarvel",
     "InstalledPendingReboot", 86, kDeployReboot, "Performing deployment"},
    {"CompletedQueue", true, {"Complete"}, false, "QmxQueuedUpdateCompleted", "autodeploy", "Tarvel", "Staged", 88, "",
     "No action needed, Qmx queued firmware/software update is completed."},
    {"EmptyQueue", true, {}, false, "", "autodeploy", "Tarvel", "Staged", 83, "",
     "No action needed, firmware deployment request is empty and Qmx queue is empty."},
    {"QueuedUpdatesOff", false, {"Pending"}, false, "", "autodeploy", "Tarvel", "Staged", 84, "",
     "A legacy update is initiated on a VMWare system. Skipping the request"},
    {"QueueUnreadable", true, {"Pending"}, true, "", "autodeploy", "Tarvel", "Staged", 1, "",
     "Not able to determine the update mode"},
};
INSTANTIATE_TEST_SUITE_P(Queues, TaskQueue, testing::ValuesIn(kQueues),
                         [](const testing::TestParamInfo<QueueCase> &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv)
{
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    const std::unique_ptr<CDWOTOOLSApplication> application = zuvtest::makeTestApplication();
    g_application = application.get();
    if (!zuvtest::makeAgentDirectories())
        return 1;
    return RUN_ALL_TESTS();
}
