// labels: sim
// The automatic-mode pass with its queued-update status read from the
// simulator's update task queue through the store interface: the queue, the
// mode, the requestor and the request state decide which executor the factory
// is asked for, or the log line written instead. The queued rows run the real
// queued-update executor over the real metadata interface, the simulated
// repository and the fake esxcli: its PATCHes of the items and the final
// MessageID show the pass. The rest of the application's state comes from
// memory. This file has its own main: the application object is the
// process's one QCoreApplication.
#include "dwotoolsapplication.h"

#include "commandexecutorfactory.h"
#include "global.h"
#include "zuvsettingsdata.h"

#include "support/componentpackages.h"
#include "support/fakeapplicationstate.h"
#include "support/fakeesxihost.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/testapplication.h"
#include "support/zuvmetadatasim.h"

#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::parseJson;
using zuvtest::readFile;
using zuvtest::runShell;

CDWOTOOLSApplication *g_application = nullptr;

// The fake state whose queued-update status is the store interface's, and
// whose queued-update executors are the real factory's.
class QueueState : public zuvtest::FakeApplicationState
{
public:
    typedef std::function<bool(const CExecutorRequest &, QSharedPointer<CCommandExecutor> *)> Factory;
    QueueState(CVSQInterface **vsq, Factory factory) : m_vsq(vsq), m_factory(std::move(factory)) {}
    int checkQueuedUpdateStatus() override
    {
        FakeApplicationState::checkQueuedUpdateStatus();
        status = (*m_vsq)->updateQueuedUpdateStatus();
        return status;
    }
    bool createCommandExecutor(const CExecutorRequest &request, QSharedPointer<CCommandExecutor> *out) override
    {
        if (FakeApplicationState::createCommandExecutor(request, out))
            return true;
        return request.queuedUpdateMode && m_factory(request, out);
    }
    int status = 0;

private:
    CVSQInterface **m_vsq;
    Factory m_factory;
};

// The queue's items by kind: a Pending agent item of the repository's
// "nic.zip", an item Complete with success, an agent item an earlier run left
// in progress with the agent's marker.
std::string taskJson(const std::string &kind, const std::string &component)
{
    if (kind == "Pending")
        return R"({"Component": ")" + component + R"(", "Filename": "nic.zip"})";
    if (kind == "Complete")
        return R"({"State": "Complete", "Result": {"MessageId": "Success"}})";
    return R"({"State": "InProgress", "ResultLog": "!ZUV! interrupted"})";
}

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
    const char *patches = "";     // the pass's PATCHes, "ID State MessageId" joined by "|"
    const char *finalMessage = nullptr; // Settings MessageID after the pass; nullptr: as seeded
};

void PrintTo(const QueueCase &c, std::ostream *os) { *os << c.name; }

class TaskQueue : public zuvtest::ZuvMetadataSim, public testing::WithParamInterface<QueueCase>
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        runShell("rm -f /opt/zuv/tmp/zuvservice_*.log; rm -rf /usr/local/zuv/*");
        g_application->setMetadataAccess(&state);
        state.documents = {"CZUVData", "CZUVSettingsData", "CSystemInventory"};
        state.results[18] = 27;
        ASSERT_TRUE(s_sim.ctl({"repo", "dir", m_repository.path()}));
        ASSERT_TRUE(s_sim.ctl({"repo", "endless", "off"}));
        zuvtest::writeFile(m_packages.file("nic.zip"), zuvtest::packageWithBundle("nic-bundle.zip"));
        std::string added;
        ASSERT_TRUE(s_sim.ctl({"redfish-component", "add", m_packages.file("nic.zip")}, &added));
        // The reply's last line is the member's path.
        m_component = added.substr(added.find("/redfish/"));
        m_component = m_component.substr(0, m_component.find_last_not_of("/\n") + 1);
    }
    void TearDown() override
    {
        g_application->setMetadataAccess(nullptr);
        ZuvMetadataSim::TearDown();
    }

    bool buildReal(const CExecutorRequest &request, QSharedPointer<CCommandExecutor> *out)
    {
        CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), request.serviceMode,
                                        request.veltraxFlag, request.silent, request.queuedUpdateMode);
        return factory.createCommandExecutor(
            request.index, QList<HSharedPtr>(request.parameters.begin(), request.parameters.end()), out,
            request.fromInstaller);
    }
    // Each PATCH of an item as "ID State MessageId" ("-" without a result).
    std::string patches() const
    {
        std::string out;
        std::istringstream lines(s_sim.ctlOut({"redfish-task", "patches"}));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] != '{')
                continue;
            const Json::Value patch = parseJson(line);
            std::string path = patch["path"].asString();
            path.pop_back();
            const Json::Value &body = patch["body"];
            out += (out.empty() ? "" : "|") + path.substr(path.rfind('/') + 1) + " " + body["State"].asString() +
                   " " + body["Result"].get("MessageId", "-").asString();
        }
        return out;
    }

    zuvtest::FakeEsxiHost m_host;
    zuvtest::TempDir m_repository;
    zuvtest::TempDir m_packages;
    std::string m_component;
    CVSQInterface *vsq = nullptr;
    QueueState state{&vsq, [this](const CExecutorRequest &request, QSharedPointer<CCommandExecutor> *out) {
                         return buildReal(request, out);
                     }};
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
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", taskJson(task, m_component)}));
    makeMetadata();
    vsq = m_vsq.get();
    // The documents as the pass's own sync leaves them: the real executor reads them.
    ASSERT_EQ(0, m_meta->syncFromVSQ(true, true, true, true));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "StagingDirectory", "/opt/zuv/tmp/stagingdirectory"));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "OperationRequestor", c.requestor));
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", c.requestState));
    if (c.queueUnreadable)
        fault("GET", "*expand*", "500", "0");
    state.strings["DWOZUV/Mode"] = c.mode;
    state.strings["DWOZUV/OperationRequestor"] = c.requestor;
    state.strings["Settings/RequestStatus"] = c.requestState;

    g_application->runAutoMode();

    EXPECT_EQ(state.status, c.status);
    // The recovery runs first, outside the statuses the queued-update executor owns.
    QStringList expected = *c.created ? QStringList{QString::fromLatin1(c.created)} : QStringList();
    if (c.status < 85 || c.status > 88)
        expected.prepend(QStringLiteral("create 18 service"));
    EXPECT_EQ(state.calls.filter(QStringLiteral("create ")), expected) << state.calls.join('\n').toStdString();
    // The fake host gives the test a log directory of its own.
    const std::string log = readFile(g_logDirectory.filePath(QStringLiteral("zuvservice_1.log")).toStdString());
    EXPECT_NE(log.find("Mode of update is detected as " + std::to_string(c.status) + "."), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(patches(), c.patches) << log;
    EXPECT_EQ(m_meta->getString("Settings", "MessageID").toStdString(),
              c.finalMessage ? c.finalMessage : c.messageId);
}

const char kDeploy[] = "create 4 service queued";
const char kDeployReboot[] = "create 5 service queued";

const char kCompleted[] = "QmxQueuedUpdateCompleted";
const char kInstalled[] = "1 InProgress -|1 Complete Success";

const QueueCase kQueues[] = {
    {"PendingTaskAutoDeploy", true, {"Pending"}, false, "", "autodeploy", "Tarvel", "Staged", 85, kDeploy,
     "Performing deployment", kInstalled, kCompleted},
    // The item an earlier run left is failed; the walk goes on to the end.
    {"TaskInProgressAutoDeployReboot", true, {"Complete", "InProgress"}, false, "", "AutoDeployReboot", "Tarvel",
     "InstalledPendingReboot", 87, kDeployReboot, "Performing deployment", "2 Exception UpdateFailed", kCompleted},
    {"TaskInProgressAutoDeployRefusesPendingReboot", true, {"InProgress"}, false, "", "autodeploy", "Tarvel",
     "InstalledPendingReboot", 87, "",
     "Operation Requestor is Tarvel and Request state is InstalledPendingReboot, not starting deployment"},
    {"AdministratorsPendingTask", true, {"Pending"}, false, "", "autodeploy", "OS Administrator", "Idle", 85, kDeploy,
     "Performing deployment", kInstalled, kCompleted},
    {"PendingTaskOnDemand", true, {"Pending"}, false, "", "ondemand", "Tarvel", "Staged", 85, "",
     "Mode is not auto mode, exiting"},
    {"PendingTaskAutoStage", true, {"Pending"}, false, "", "autostage", "Tarvel", "Staged", 85, "",
     "auto mode is autostage : nothing to be done"},
    // Completed tasks: done once the Settings page shows the completion,
    // waiting for a reboot until then; a pass that finds none asked for
    // completes the queue without one.
    {"CompletedTasksAwaitTheReboot", true, {"Complete"}, false, "", "autodeployreboot", "Tarvel",
     "InstalledPendingReboot", 86, kDeployReboot, "Performing deployment", "", kCompleted},
    {"CompletedQueue", true, {"Complete"}, false, kCompleted, "autodeploy", "Tarvel", "Staged", 88, "",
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
