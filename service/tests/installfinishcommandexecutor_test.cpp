// labels: sim
// DEPLOYFINISH over the real metadata interface and the simulated store: the
// flow as one table (the recovery marker, the configuration files, the
// queued-update hand-off, the request state and the self-update status, the
// recover chain); the self-update results as one table of return codes and
// inventories; the wait for the deployment's Drav against real processes with
// the wait seam and the fake chattr of sim/bin.
#include "commandexecutorfactory.h"
#include "dwotoolsapplication.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "installfinishcommandexecutor.h"
#include "zuvmetadatainterface.h"

#include "support/capture.h"
#include "support/fakeesxihost.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/servicecommandsim.h"
#include "support/tempdir.h"

#include <QFileInfo>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

// Exercises CInstallFinishCommandExecutor over real metadata with counting collaborators, so a
// test sees both what was written and which follow-up command ran. InstallFinish seeds the
// metadata, the staging directory and the wait seam; Flow, Results and Wait derive from it and
// change the values their case is about. A test calls execute(), updateSelfUpdateResults(),
// waitForDeployment() or removeStagingDirectoryLock() on an executor and then reads metadata,
// files, log and counters. The files live at fixed paths that the tests share, and Waits keeps
// static state, so SetUp has to reset both before a case seeds its own.
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::hasLine;
using zuvtest::LogLines;
using zuvtest::runShell;

const std::string kStaging = "/opt/zuv/tmp/stagingdirectory";
const std::string kInputFile = kStaging + "/deployinputfile.txt";
const char kMarker[] = "/usr/local/zuv/zuv_recovery.dat";
const char kBackup[] = "/usr/local/zuv/zuv_cfg_bkp.dat";
const char kUser[] = "/usr/local/zuv/zuv_cfg.dat";
const char kPackage[] = "zuv-2.7.2.zip";

bool exists(const std::string &path) { return QFileInfo::exists(QString::fromStdString(path)); }

// Stands for each collaborator of the executor under test and counts its runs. The result 5 occurs
// in no FlowRow, so a collaborator's result passed on as the outcome would fail the table;
// StagedSelfUpdateOnDemand, for one, runs the deploy collaborator and still expects 1.
class CountingExecutor : public CCommandExecutor
{
public:
    CountingExecutor() : CCommandExecutor(false, true, nullptr) {}
    int execute() override
    {
        ++runs;
        return 5;
    }
    bool isCommandAllowed() override { return true; }
    int runs = 0;
};

// The application's wait seam: each wait moves the test clock on and may act.
struct Waits {
    // wait() is a static function with no fixture at hand, so its state is static too. The clock
    // is a member of the running fixture, which is why TearDown sets the pointer back to null.
    static zuvtest::FakeClock *clock;
    static std::function<void(int)> hook;
    static int count;
    static void wait(int milliseconds)
    {
        // Counted before the hook runs, so the hook sees 1 on the first wait, and the clock has
        // already moved on by then.
        ++count;
        if (clock)
            clock->advance(milliseconds);
        if (hook)
            hook(count);
    }
};
zuvtest::FakeClock *Waits::clock = nullptr;
std::function<void(int)> Waits::hook;
int Waits::count = 0;

class InstallFinish : public zuvtest::ServiceCommandSim
{
protected:
    void SetUp() override
    {
        ServiceCommandSim::SetUp();
        g_supportedQmxPresent = true;
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        // Earlier tests leave markers, configuration files and packages at these fixed paths, and
        // a leftover marker alone would change Flow's result: NoMarker expects 1, MarkerNoFiles 0.
        ASSERT_EQ(0, runShell("rm -rf " + kStaging + " /usr/local/zuv/* /opt/dwo/* && mkdir -p " + kStaging));
        m_meta->setString("DWOZUV", "StagingDirectory", QString::fromStdString(kStaging));
        // The stage that staged the agent's package made the directory its own.
        zuvtest::writeFile(kStaging + "/.zuv-staging", "");
        m_meta->setString("DWOZUV", "ZUVCompName", kPackage);
        m_meta->setString("DWOZUV", "Mode", "ondemand");
        m_meta->setString("DWOZUV", "SelfUpdateStatus", "None");
        m_meta->setBool("DWOZUV", "IsSelfUpdate", true);
        // No pid is recorded by default, which waitForDeployment() reports as invalid and answers
        // with 1; tests that wait put a real process's pid here.
        m_meta->setInteger("DWOZUV", "DWODRAVPID", 0);
        m_meta->setBool("Settings", "SaveLogs", false);
        m_meta->setString("Settings", "RequestStatus", "Activated");
        m_meta->setString("Settings", "MessageID", "Seeded");
        zuvtest::writeFile(kStaging + "/" + kPackage, "package");
        Waits::count = 0;
        Waits::clock = &m_clock;
        Waits::hook = nullptr;
        CDWOTOOLSApplication::setWaitFunction(Waits::wait);
    }
    void TearDown() override
    {
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        Waits::clock = nullptr;
        // LiveDravIsWaitedForWithDots leaves a hook that refers to a local of its test body, which
        // is gone by now, so the hook must not stay for the next test.
        Waits::hook = nullptr;
        ServiceCommandSim::TearDown();
    }

    // The metadata, adapter and store go in as raw pointers, so the executor must not outlive the
    // test. The counting collaborators are shared pointers that the fixture keeps, which is how a
    // test can read their runs after the executor is gone. With runInitialisation false the
    // marker, the configuration files and the provider registration are left alone.
    std::unique_ptr<CInstallFinishCommandExecutor> finish(bool runInitialisation, const QString &returnCode = "1")
    {
        return std::make_unique<CInstallFinishCommandExecutor>(
            false, false, m_meta.get(), m_adapter.get(), m_vsq.get(), m_reboot, m_register, m_verify,
            m_registerProvider, m_deploy, returnCode, runInitialisation, false, false);
    }

    // Brings the metadata to queued-update status 87: queued updates are enabled, the simulator
    // gets one task in progress, and the last check confirms the status before a test relies on
    // it.
    void queueInProgress()
    {
        ASSERT_EQ(0, m_meta->setBool("Settings", "EnableQmxQueuedUpdates", true));
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", R"({"Filename": "cp7.zip", "State": "InProgress"})"}));
        ASSERT_EQ(87, m_meta->checkQueuedUpdateStatus());
    }

    // Earlier and None are values the executor is not expected to write, so a record it left alone
    // can be told from one it updated: with 2.6.0 installed and 2.7.2 in the baseline, it reads
    // Earlier>2.6.0=None untouched and 2.6.0>2.7.2=Success after a success.
    HSharedPtr record(const char *file, const char *installed, const char *baseline)
    {
        HSharedPtr entry(new CHIntent(QStringLiteral("ComponentInventory")));
        entry->setString("ComponentFileName", file);
        entry->setString("InstalledVersion", installed);
        entry->setString("VersionInBaseline", baseline);
        entry->setString("PreviousInstalledVersion", "Earlier");
        entry->setString("DeploymentResult", "None");
        return entry;
    }

    void setInventory(const HIntentList &records)
    {
        CDWOToolsSystemInventoryNS inventory;
        inventory.setHIntentList("ComponentInventory", records, true);
        ASSERT_EQ(0, m_meta->setDWOToolsSystemInventoryNS(inventory));
    }

    // Each record as "file:previous>installed=result".
    std::vector<std::string> inventory()
    {
        CDWOToolsSystemInventoryNS inventory;
        EXPECT_EQ(0, m_meta->loadSystemInventory(inventory));
        std::vector<std::string> found;
        for (const HSharedPtr &entry : inventory.getHIntentList("ComponentInventory"))
            found.push_back((entry->getString("ComponentFileName") + ":" + entry->getString("PreviousInstalledVersion") +
                             ">" + entry->getString("InstalledVersion") + "=" + entry->getString("DeploymentResult"))
                                .toStdString());
        return found;
    }

    QSharedPointer<CountingExecutor> m_reboot = QSharedPointer<CountingExecutor>::create();
    QSharedPointer<CountingExecutor> m_register = QSharedPointer<CountingExecutor>::create();
    QSharedPointer<CountingExecutor> m_verify = QSharedPointer<CountingExecutor>::create();
    QSharedPointer<CountingExecutor> m_registerProvider = QSharedPointer<CountingExecutor>::create();
    QSharedPointer<CountingExecutor> m_deploy = QSharedPointer<CountingExecutor>::create();
};

// ---- DEPLOYFINISH's flow ----

struct FlowRow {
    // Also steers the test: a name containing Broken makes the configuration files ones the import
    // refuses, so renaming such a row changes its case.
    const char *name;
    bool runInitialisation;
    bool marker;
    std::vector<const char *> files; // configuration files present
    bool queued;                     // queued-update status 87
    // The rows mix the case of this value and of selfUpdateStatus, such as installing and
    // inprogress, to hold the comparison to ignoring case.
    const char *state;
    const char *selfUpdateStatus;
    const char *mode;
    int result;
    bool markerAfter;
    bool filesKept;
    bool providerRegistered;
    bool deployed;
    const char *logged; // a line the log holds, or ""
};

std::ostream &operator<<(std::ostream &out, const FlowRow &row) { return out << row.name; }

class Flow : public InstallFinish, public ::testing::WithParamInterface<FlowRow>
{
};

TEST_P(Flow, ImportsThenFinishesByTheRequestState)
{
    const FlowRow &row = GetParam();
    if (row.marker)
        zuvtest::writeFile(kMarker, "1");
    // A key the import refuses makes its import fail.
    const bool broken = std::string(row.name).find("Broken") != std::string::npos;
    for (const char *file : row.files)
        zuvtest::writeFile(file, broken ? "[<NOSUCHKEY>]\nx\n" : "[<MODE>]\nautodeploy\n");
    if (row.queued)
        queueInProgress();
    m_meta->setString("Settings", "RequestStatus", row.state);
    m_meta->setString("DWOZUV", "SelfUpdateStatus", row.selfUpdateStatus);
    m_meta->setString("DWOZUV", "Mode", row.mode);
    setInventory({record(kPackage, "2.6.0", "2.7.2")});
    LogLines log;

    EXPECT_EQ(row.result, finish(row.runInitialisation)->execute());

    EXPECT_EQ(row.markerAfter, exists(kMarker));
    for (const char *file : row.files)
        EXPECT_EQ(row.filesKept, exists(file)) << file;
    EXPECT_EQ(row.providerRegistered ? 1 : 0, m_registerProvider->runs);
    EXPECT_EQ(row.deployed ? 1 : 0, m_deploy->runs);
    if (*row.logged) {
        EXPECT_TRUE(hasLine(log.lines(), row.logged)) << row.logged;
    }
}

const std::vector<const char *> kNone;
const std::vector<const char *> kBoth{kBackup, kUser};

// Comparing rows shows what decides. NoMarker and MarkerNoFiles: the marker turns the result from
// 1 to 0, while the provider is registered either way. StagedSelfUpdateOnDemand,
// StagedWithoutSelfUpdate and ScheduledSelfUpdateAutomatic: the deploy collaborator runs when a
// self-update is in progress and the mode is ondemand, and not when either is missing.
// QueuedInProgress has that same state, status and mode, yet status 87 sends it to the queue and
// nothing is deployed. OtherState ends with 0 and no deployment although a self-update is in
// progress.
INSTANTIATE_TEST_SUITE_P(
    Rows, Flow,
    ::testing::Values(
        FlowRow{"NoMarker", true, false, kNone, false, "Activated", "None", "ondemand", 1, false, false, true, false,
                ""},
        FlowRow{"MarkerNoFiles", true, true, kNone, false, "Activated", "None", "ondemand", 0, false, false, true,
                false, "INFO Recovery file successfully deleted after initialisation"},
        FlowRow{"MarkerUserFile", true, true, {kUser}, false, "Activated", "None", "ondemand", 0, false, false, true,
                false, "INFO User config file successfully deleted after import"},
        FlowRow{"MarkerBackupFile", true, true, {kBackup}, false, "Activated", "None", "ondemand", 0, false, false,
                true, false, "INFO Backup config file successfully deleted after import"},
        // A failed import keeps its file and the marker for the next attempt.
        FlowRow{"MarkerBrokenUserFile", true, true, {kUser}, false, "Activated", "None", "ondemand", 1, true, true,
                true, false, "INFO Importing user config"},
        FlowRow{"MarkerBrokenBackupFile", true, true, {kBackup}, false, "Activated", "None", "ondemand", 1, true,
                true, true, false, "INFO Importing backup config"},
        // Under status 87 a pass over the queue finishes the item.
        FlowRow{"QueuedInProgress", true, true, kNone, true, "Staged", "InProgress", "ondemand", 0, false, false,
                true, false, "INFO qmxqueuedupdate object creation successful"},
        FlowRow{"Installing", true, true, kNone, false, "installing", "None", "ondemand", 1, false, false, true,
                false, "ERROR Invalid DRAV pid found"},
        FlowRow{"StagedSelfUpdateOnDemand", true, true, kNone, false, "Staged", "inprogress", "ondemand", 1, false,
                false, true, true, "INFO In CInstallFinishCommandExecutor::updateZUVStatus()"},
        FlowRow{"ScheduledSelfUpdateAutomatic", true, true, kNone, false, "Scheduled", "InProgress", "autodeploy", 1,
                false, false, true, false, "INFO Mode is not ondemand; so exiting"},
        FlowRow{"StagedWithoutSelfUpdate", true, true, kNone, false, "Staged", "None", "ondemand", 1, false, false,
                true, false, ""},
        FlowRow{"OtherState", true, true, kNone, false, "Pending", "InProgress", "ondemand", 0, false, false, true,
                false, ""},
        // The recover chain's install finish touches no file and registers nothing.
        FlowRow{"RecoverChain", false, true, kBoth, false, "Activated", "None", "ondemand", 0, true, true, false,
                false, ""}),
    [](const ::testing::TestParamInfo<FlowRow> &info) { return std::string(info.param.name); });

// With no self-update in progress the Staged branch must return 1 without recording a result or
// deleting the package. SetUp's IsSelfUpdate of true makes a needless reset visible.
TEST_F(InstallFinish, StagedWithoutSelfUpdateTouchesNothing)
{
    m_meta->setString("Settings", "RequestStatus", "Staged");
    setInventory({record(kPackage, "2.6.0", "2.7.2")});
    EXPECT_EQ(1, finish(false)->execute());
    EXPECT_EQ("None", m_meta->getString("DWOZUV", "SelfUpdateStatus").toStdString());
    EXPECT_TRUE(m_meta->getBool("DWOZUV", "IsSelfUpdate"));
    EXPECT_TRUE(exists(kStaging + "/" + kPackage));
    EXPECT_EQ(std::vector<std::string>{"zuv-2.7.2.zip:Earlier>2.6.0=None"}, inventory());
}

// ---- The self-update's results ----

struct ResultRow {
    const char *name;
    const char *returnCode; // as DEPLOYFINISH's zuvreturncode
    // The record search takes this as a part of ComponentFileName, while the deletion takes it as
    // an exact file name in the staging directory. TwoMatching shows both: zuv-2.7 occurs in
    // zuv-2.7.2.zip and old-zuv-2.7.1.zip, so both records are updated, yet no file is called
    // zuv-2.7 and the package stays.
    const char *compName;
    std::vector<std::vector<const char *> > records; // file, installed, baseline
    std::vector<std::string> after;
    bool packageDeleted;
};

std::ostream &operator<<(std::ostream &out, const ResultRow &row) { return out << row.name; }

class Results : public InstallFinish, public ::testing::WithParamInterface<ResultRow>
{
};

TEST_P(Results, RecordTheOutcomeInTheAgentsRecord)
{
    const ResultRow &row = GetParam();
    m_meta->setString("DWOZUV", "ZUVCompName", row.compName);
    m_meta->setString("DWOZUV", "SelfUpdateStatus", "InProgress");
    HIntentList records;
    for (const auto &fields : row.records)
        records << record(fields[0], fields[1], fields[2]);
    setInventory(records);
    HSharedPtr parameter(new CHIntent());
    parameter->setString("parameter_name", "zuvreturncode");
    parameter->setString("parameter_value", row.returnCode);
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, false, false, false);
    QSharedPointer<CCommandExecutor> built;
    ASSERT_TRUE(factory.createCommandExecutor(16, {parameter}, &built, false));
    auto *executor = dynamic_cast<CInstallFinishCommandExecutor *>(built.data());
    ASSERT_TRUE(executor);

    executor->updateSelfUpdateResults();

    EXPECT_EQ(row.after, inventory());
    // Completed marks the self-update as over, not as successful: the rows with a failed result
    // expect it too.
    EXPECT_EQ("Completed", m_meta->getString("DWOZUV", "SelfUpdateStatus").toStdString());
    EXPECT_FALSE(m_meta->getBool("DWOZUV", "IsSelfUpdate"));
    EXPECT_EQ(!row.packageDeleted, exists(kStaging + "/" + kPackage));
    // Just the package may go, because the rest of the deployment is still installed from this
    // directory.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(kStaging)).isDir());
}

// The agent's record comes second, so an update by position instead of by name would show up in
// the record of the other component.
const std::vector<std::vector<const char *> > kAgentAndOther{{"fw-nic-1.0.zip", "1.0", "1.1"},
                                                             {kPackage, "2.6.0", "2.7.2"}};
const std::vector<std::string> kOtherUnchanged{"fw-nic-1.0.zip:Earlier>1.0=None"};

std::vector<std::string> with(std::vector<std::string> first, const std::string &agent)
{
    first.push_back(agent);
    return first;
}

// The return code counts as a number: 1, 01 and 1 between blanks are success, which moves the
// installed version to PreviousInstalledVersion and the baseline version to InstalledVersion. 0
// and the unparsable 01x are failures, which clear InstalledVersion and leave the previous one,
// giving Earlier>=Failed. The package is deleted in both cases, and in NoneMatching too, where no
// record belongs to it.
INSTANTIATE_TEST_SUITE_P(
    Rows, Results,
    ::testing::Values(
        ResultRow{"One", "1", kPackage, kAgentAndOther, with(kOtherUnchanged, "zuv-2.7.2.zip:2.6.0>2.7.2=Success"),
                  true},
        ResultRow{"LeadingZero", "01", kPackage, kAgentAndOther,
                  with(kOtherUnchanged, "zuv-2.7.2.zip:2.6.0>2.7.2=Success"), true},
        ResultRow{"Blanks", " 1 ", kPackage, kAgentAndOther,
                  with(kOtherUnchanged, "zuv-2.7.2.zip:2.6.0>2.7.2=Success"), true},
        ResultRow{"Zero", "0", kPackage, kAgentAndOther, with(kOtherUnchanged, "zuv-2.7.2.zip:Earlier>=Failed"),
                  true},
        ResultRow{"NotANumber", "01x", kPackage, kAgentAndOther,
                  with(kOtherUnchanged, "zuv-2.7.2.zip:Earlier>=Failed"), true},
        ResultRow{"Empty", "", kPackage, kAgentAndOther, with(kOtherUnchanged, "zuv-2.7.2.zip:Earlier>=Failed"),
                  true},
        ResultRow{"NotInstalledBefore", "1", kPackage, {{kPackage, "", "2.7.2"}},
                  {"zuv-2.7.2.zip:NotInstalled>2.7.2=Success"}, true},
        ResultRow{"TwoMatching", "1", "zuv-2.7", {{"zuv-2.7.2.zip", "2.6.0", "2.7.2"}, {"old-zuv-2.7.1.zip", "2.7.0", "2.7.1"}},
                  {"zuv-2.7.2.zip:2.6.0>2.7.2=Success", "old-zuv-2.7.1.zip:2.7.0>2.7.1=Success"}, false},
        ResultRow{"NoneMatching", "1", kPackage, {{"fw-nic-1.0.zip", "1.0", "1.1"}}, kOtherUnchanged, true},
        // An empty name matches no record and deletes nothing.
        ResultRow{"EmptyName", "1", "", kAgentAndOther,
                  with(kOtherUnchanged, "zuv-2.7.2.zip:Earlier>2.6.0=None"), false}),
    [](const ::testing::TestParamInfo<ResultRow> &info) { return std::string(info.param.name); });

// Under status 87 the self-update is still marked Completed and its package deleted, but
// IsSelfUpdate stays true and the record keeps None although the return code is 1, unlike in the
// row One.
TEST_F(InstallFinish, QueuedUpdateInProgressKeepsTheSelfUpdateFlag)
{
    queueInProgress();
    m_meta->setString("DWOZUV", "SelfUpdateStatus", "InProgress");
    setInventory({record(kPackage, "2.6.0", "2.7.2")});
    finish(false)->updateSelfUpdateResults();
    EXPECT_EQ("Completed", m_meta->getString("DWOZUV", "SelfUpdateStatus").toStdString());
    EXPECT_TRUE(m_meta->getBool("DWOZUV", "IsSelfUpdate"));
    EXPECT_FALSE(exists(kStaging + "/" + kPackage));
    EXPECT_EQ(std::vector<std::string>{"zuv-2.7.2.zip:Earlier>2.6.0=None"}, inventory());
}

// ---- The wait for the deployment's Drav ----

class Drav
{
public:
    // A child process running sleep stands for the Drav, so the executor looks up a pid that
    // really exists. Its 600 seconds outlast the tests because the waits move a fake clock and do
    // not sleep.
    Drav()
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }
    ~Drav() { end(); }
    // Kills the child and then reaps it with waitpid. Unreaped, it would stay a zombie whose pid
    // still exists, and a look-up by pid could still find the Drav.
    void end()
    {
        // A failed fork leaves -1 here, and kill() with -1 or 0 would signal whole sets of
        // processes instead of one child.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

class Wait : public InstallFinish
{
protected:
    void SetUp() override
    {
        InstallFinish::SetUp();
        m_meta->setString("Settings", "RequestStatus", "Installing");
    }
    int wait(std::string *console)
    {
        zuvtest::OutputCapture capture(1);
        const int result = finish(false)->waitForDeployment();
        *console = capture.finish();
        return result;
    }
    // Expected on each way out that the tests take: an invalid pid, an ended Drav, and the limit
    // reached with the Drav still alive.
    void expectMarkersReset()
    {
        EXPECT_FALSE(m_meta->getBool("DWOZUV", "IsSelfUpdate"));
        EXPECT_EQ(0, m_meta->getInt("DWOZUV", "DWODRAVPID"));
    }
    zuvtest::FakeEsxiHost m_host;
};

TEST_F(Wait, InvalidPidLeavesInstalling)
{
    std::string console;
    EXPECT_EQ(1, wait(&console));
    EXPECT_EQ("Invalid DRAV pid found\n", console);
    EXPECT_EQ("Installing", m_meta->getString("Settings", "RequestStatus").toStdString());
    EXPECT_EQ(0, Waits::count);
    expectMarkersReset();
}

TEST_F(Wait, EndedDravIsNotWaitedFor)
{
    pid_t ended = 0;
    {
        Drav drav;
        ended = drav.pid();
    }
    m_meta->setInteger("DWOZUV", "DWODRAVPID", ended);
    zuvtest::writeFile(kInputFile, "input");
    LogLines log;
    std::string console;
    wait(&console);
    // No waiting: the post-deploy handling speaks at once (no results: failed).
    EXPECT_EQ("Deployment Failed\n", console);
    EXPECT_EQ(0, Waits::count);
    EXPECT_TRUE(hasLine(log.lines(), "INFO DRAV process finished"));
    EXPECT_FALSE(exists(kInputFile)) << "the ended run's input file stayed";
    expectMarkersReset();
}

TEST_F(Wait, LiveDravIsWaitedForWithDots)
{
    Drav drav;
    m_meta->setInteger("DWOZUV", "DWODRAVPID", drav.pid());
    // The hook runs inside the third wait, so the Drav is alive for the checks before it and gone
    // at the next one. That gives three waits and, in the expected console text, six dots before
    // the result.
    Waits::hook = [&drav](int count) {
        if (count == 3)
            drav.end();
    };
    LogLines log;
    std::string console;
    wait(&console);
    EXPECT_EQ("Deployment in progress......Deployment Failed\n", console);
    EXPECT_EQ(3, Waits::count);
    EXPECT_TRUE(hasLine(log.lines(), "INFO DRAV process finished"));
    expectMarkersReset();
}

TEST_F(Wait, LimitReachedRecordsInstallFailed)
{
    Drav drav;
    m_meta->setInteger("DWOZUV", "DWODRAVPID", drav.pid());
    zuvtest::writeFile(kInputFile, "input");
    std::string console;
    const int result = wait(&console);
    EXPECT_TRUE(exists(kInputFile)) << "the input of a Drav still running is its own";
    // 21600000 / 10000 is 2160 waits. At 10000 milliseconds each that is six hours, which pass on
    // the fake clock alone.
    EXPECT_EQ(21600000 / 10000, Waits::count);
    EXPECT_EQ("InstallFailed", m_meta->getString("Settings", "RequestStatus").toStdString());
    EXPECT_EQ(47, result);
    expectMarkersReset();
}

TEST_F(Wait, OldStagingDirectoryLockIsLiftedAndItsFailureOnlyLogged)
{
    ASSERT_EQ(0, runShell("mkdir -p /opt/dwo/dwozuv/stagingdirectory"));
    for (const char *status : {"0", "1"}) {
        // Each round reads all recorded chattr calls, so those of the previous round have to go
        // first or the comparison would see two.
        runShell("rm -rf " + m_host.scenario().path() + "/chattr-calls");
        m_host.setScenario("chattr-status", status);
        LogLines log;
        finish(false)->removeStagingDirectoryLock();
        std::string out;
        // The recorded arguments end in NUL bytes, which tr turns into blanks; hence the blank at
        // the end of the expected text.
        runShell("cat " + m_host.scenario().path() + "/chattr-calls/* | tr '\\0' ' '", &out);
        EXPECT_EQ("-R -i /opt/dwo/dwozuv/stagingdirectory ", out);
        EXPECT_TRUE(hasLine(log.lines(), std::string(status) == "0"
                                             ? "INFO dwozuv staging directory lock successfully removed"
                                             : "INFO Could not remove dwozuv staging directory lock"));
    }
    runShell("rm -rf /opt/dwo/dwozuv");
    LogLines log;
    finish(false)->removeStagingDirectoryLock();
    EXPECT_TRUE(hasLine(log.lines(), "INFO Old staging directory is not present"));
}

} // namespace
