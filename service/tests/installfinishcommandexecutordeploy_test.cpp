// labels: sim
// DEPLOYFINISH after a self-update that the agent's own package interrupted,
// with "Staged" or "Scheduled" and the self-update in progress, over the real
// metadata interface, the simulated store and the real deploy executor with
// the stand-in update manager: the self-update's result in the agent's record,
// its package gone from the staging directory, then the on-demand deployment
// of the rest through the update manager's install run.
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "installcommandexecutor.h"
#include "installfinishcommandexecutor.h"
#include "securityutility.h"

#include "support/capture.h"
#include "support/fakedrav.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/stagesim.h"
#include "support/tempdir.h"

#include <QFileInfo>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::FakeDrav;
using zuvtest::readFile;
using zuvtest::runShell;
using zuvtest::writeFile;

const char kPackage[] = "zuv-2.7.2-1.linux.x86_64.rpm";

// Returns a fixed result and counts its runs, which the test reads to tell which collaborator was
// called.
class StandIn : public CCommandExecutor
{
public:
    explicit StandIn(int result) : CCommandExecutor(false, true, nullptr), m_result(result) {}
    int execute() override
    {
        ++runs;
        return m_result;
    }
    bool isCommandAllowed() override { return true; }
    int runs = 0;

private:
    int m_result;
};

// Packages and the update manager's files pass their checks; a self-update's rpm check is recorded.
class PassingSecurity : public CSecurityUtility
{
public:
    int verifyComponents(const QString &) override { return 0; }
    // Records the files because the test expects none: this check belongs to handing over to a new
    // self-update, and the one in the metadata has just ended.
    int verifyRpmChecksig(const QString &file) override
    {
        checked << file;
        return 0;
    }
    int verifyDRAVFiles(const QString &) override { return 0; }
    int importKnownKeys() override { return 0; }
    int verifyRpmSignerKey(const QString &) override { return 0; }
    QStringList checked;
};

const char *const kNewLayoutFiles[] = {"dwooncfg", "libdwooncfg64.so", "qmxrest", "qmxrest_kvar.so",
                                       "redfish.conf", "drav800_b12.txt"};

// The install details of a run whose components need a reboot.
const char kRebootDetails[] =
    "<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess><HasOmittedComponents>false"
    "</HasOmittedComponents><NodeReturnCode>1</NodeReturnCode><ComponentCount>1</ComponentCount></InstallDetails>";

struct FinishCase
{
    const char *name;
    const char *state;
    const char *returnCode;
    const char *agentRecord; // "previous>installed=result" afterwards
    // Goes to the deploy executor, not to the finish executor; it decides whether a needed reboot
    // is asked for through m_deployReboot.
    bool rebootAfterDeploy;  // the deploy collaborator's flag
};

void PrintTo(const FinishCase &c, std::ostream *os) { *os << c.name; }

class FinishThenDeploy : public zuvtest::StageSim, public testing::WithParamInterface<FinishCase>
{
protected:
    static void SetUpTestSuite()
    {
        StageSim::SetUpTestSuite();
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    }

    void SetUp() override
    {
        StageSim::SetUp();
        // With -mindepth 1 the first two directories are emptied but stay themselves; the trees
        // the run needs are then made again.
        ASSERT_EQ(0, runShell("mkdir -p /var/log/drav /var/dwo && find /var/log/drav /var/dwo -mindepth 1 -delete && "
                              "rm -rf /tmp/DWODRAV /opt/zuv/tmp/logs /usr/local/zuv/* && mkdir -p "
                              "/var/log/drav/localhost /var/dwo/log/localhost /opt/zuv/tmp/logs"));
        // FakeDrav comes before the staged files, because staging() is the directory it supplies.
        m_drav = std::make_unique<FakeDrav>(true);
        for (const char *name : kNewLayoutFiles)
            writeFile(staging() + "/" + name, "x");
        writeFile(staging() + "/" + kPackage, "the agent's package");
        makeMetadata();
        // What the stage left: the agent's package and one component with its pending reboot.
        CDWOToolsSystemInventoryNS inventory;
        // Just the agent's record is to take the self-update's result: with code 1 it goes from
        // Earlier>2.6.0=None to 2.6.0>2.7.2=Success. cp0.zip is there so that something remains to
        // deploy.
        inventory.setHIntentList("ComponentInventory", {record(kPackage, "2.6.0", "2.7.2", "None"),
                                                        record("cp0.zip", "1.0", "2.0", "SuccessRebootRequired")},
                                 true);
        ASSERT_EQ(0, m_meta->setDWOToolsSystemInventoryNS(inventory));
        m_drav->setScenario("install-details details.xml\n");
        m_drav->writeScenarioFile("details.xml", kRebootDetails);
        m_meta->setString("DWOZUV", "StagingDirectory", m_drav->dravDirectory());
        m_meta->setString("DWOZUV", "ZUVCompName", kPackage);
        // The ondemand mode, together with a self-update in progress and a Staged or Scheduled
        // request, is the combination that leads on to a deployment once the result is recorded.
        m_meta->setString("DWOZUV", "Mode", "ondemand");
        m_meta->setString("DWOZUV", "Verify", "noAutoVerify");
        m_meta->setString("DWOZUV", "SelfUpdateStatus", "InProgress");
        m_meta->setBool("DWOZUV", "IsSelfUpdate", true);
        // An update in progress in the queue would keep the result out of the agent's record, so
        // queued updates are off.
        m_meta->setBool("Settings", "EnableQmxQueuedUpdates", false);
        m_meta->setString("Settings", "UpdateSubOperationAllowed", "Ignore");
        m_meta->setBool("Settings", "DirectDeploy", true);
        m_meta->setBool("Settings", "SaveLogs", false);
    }

    void TearDown() override
    {
        m_drav.reset();
        StageSim::TearDown();
    }

    static HSharedPtr record(const char *file, const char *installed, const char *baseline, const char *result)
    {
        HSharedPtr entry(new CHIntent(QStringLiteral("ComponentInventory")));
        entry->setString("ComponentFileName", file);
        entry->setString("InstalledVersion", installed);
        entry->setString("VersionInBaseline", baseline);
        entry->setString("PreviousInstalledVersion", "Earlier");
        entry->setString("DeploymentResult", result);
        return entry;
    }

    std::string staging() const { return m_drav->dravDirectory().toStdString(); }

    // m_deployReboot goes to the deploy executor and m_reboot to the finish executor, so the
    // counters show which of the two asked for a reboot. The finish executor is built without the
    // initialisation, so no recovery marker is needed. Output is captured around execute() alone,
    // and the fixture keeps m_deploy for as long as the test runs.
    int finish(const QString &returnCode, bool rebootAfterDeploy, std::string *console)
    {
        m_deploy = QSharedPointer<CInstallCommandExecutor>::create(false, false, m_meta.get(), m_adapter.get(),
                                                                     m_vsq.get(), m_stage, m_deployReboot,
                                                                     m_register, m_verify, m_security,
                                                                     rebootAfterDeploy, false);
        CInstallFinishCommandExecutor executor(false, false, m_meta.get(), m_adapter.get(), m_vsq.get(), m_reboot,
                                               m_register, m_verify, m_registerProvider, m_deploy, returnCode, false,
                                               false, false);
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        *console = capture.finish();
        return result;
    }

    size_t installRuns() const
    {
        // The operation file in each run's directory names what the update manager was called for;
        // other operations are left out of the count.
        size_t count = 0;
        for (const std::string &run : m_drav->runs())
            if (readFile(run + "/operation") == "install\n")
                ++count;
        return count;
    }

    // The agent's record as "previous>installed=result".
    std::string agentRecord()
    {
        CDWOToolsSystemInventoryNS inventory;
        EXPECT_EQ(0, m_meta->loadSystemInventory(inventory));
        for (const HSharedPtr &entry : inventory.getHIntentList("ComponentInventory"))
            if (entry->getString("ComponentFileName") == QLatin1String(kPackage))
                return (entry->getString("PreviousInstalledVersion") + ">" + entry->getString("InstalledVersion") +
                        "=" + entry->getString("DeploymentResult"))
                    .toStdString();
        // A missing record yields a text that matches no FinishCase, so the test fails with a
        // readable message.
        return "(none)";
    }

    std::unique_ptr<FakeDrav> m_drav;
    QSharedPointer<StandIn> m_stage = QSharedPointer<StandIn>::create(33);
    QSharedPointer<StandIn> m_reboot = QSharedPointer<StandIn>::create(0);
    QSharedPointer<StandIn> m_deployReboot = QSharedPointer<StandIn>::create(0);
    QSharedPointer<StandIn> m_register = QSharedPointer<StandIn>::create(0);
    QSharedPointer<StandIn> m_verify = QSharedPointer<StandIn>::create(33);
    QSharedPointer<StandIn> m_registerProvider = QSharedPointer<StandIn>::create(0);
    QSharedPointer<PassingSecurity> m_security = QSharedPointer<PassingSecurity>::create();
    QSharedPointer<CInstallCommandExecutor> m_deploy;
};

TEST_P(FinishThenDeploy, RecordsTheSelfUpdateThenDeploysTheRest)
{
    const FinishCase &c = GetParam();
    m_meta->setString("Settings", "RequestStatus", c.state);
    std::string console;

    // 1 is expected for a failed self-update as well: StagedFailed records Earlier>=Failed and
    // still installs the rest, so the result does not tell the two apart.
    EXPECT_EQ(1, finish(c.returnCode, c.rebootAfterDeploy, &console));

    EXPECT_EQ("Completed", m_meta->getString("DWOZUV", "SelfUpdateStatus").toStdString());
    EXPECT_FALSE(m_meta->getBool("DWOZUV", "IsSelfUpdate"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(staging() + "/" + kPackage)));
    EXPECT_EQ(c.agentRecord, agentRecord());
    // The self-update is over: the deployment hands over to no new one and runs the update manager.
    EXPECT_TRUE(m_security->checked.isEmpty()) << m_security->checked.join(' ').toStdString();
    EXPECT_EQ(1u, installRuns());
    EXPECT_EQ(0, m_stage->runs);
    // The details written in SetUp report a successful installer with one component and
    // NodeReturnCode 1, which has to end as a pending reboot both in the metadata and on the
    // console.
    EXPECT_EQ("InstalledPendingReboot", settings()["RequestStatus"].asString());
    EXPECT_NE(console.find("Reboot required"), std::string::npos) << console;
    // The deployment's reboot: the chain's deploy collaborator asks for it when the install needs one.
    EXPECT_EQ(c.rebootAfterDeploy ? 1 : 0, m_deployReboot->runs);
    // The finish executor leaves the reboot to the deployment and asks for none itself, even with
    // the flag set.
    EXPECT_EQ(0, m_reboot->runs);
}

// StagedFailed gives its state in lower case and ScheduledSucceeded writes the code as 01, so both
// comparisons are held to the looser reading: case ignored and the code taken as a number.
INSTANTIATE_TEST_SUITE_P(
    Table, FinishThenDeploy,
    testing::Values(FinishCase{"StagedSucceeded", "Staged", "1", "2.6.0>2.7.2=Success", false},
                    FinishCase{"ScheduledSucceeded", "Scheduled", "01", "2.6.0>2.7.2=Success", false},
                    FinishCase{"StagedFailed", "staged", "0", "Earlier>=Failed", false},
                    FinishCase{"StagedSucceededRebootsAfterTheDeployment", "Staged", "1", "2.6.0>2.7.2=Success",
                               true}),
    [](const testing::TestParamInfo<FinishCase> &info) { return std::string(info.param.name); });

} // namespace
