// labels: sim
// The recovery of an interrupted stage or deployment over the real metadata
// interface and the simulated store: every row of its state table (the
// schedule cases set through the metadata interface), another instance at
// work in the service and on the command line, Drav's service still running
// for "Staging" and a plain "Installing", and the order of the instance check
// around the state read.
#include "dwodravadapter.h"
#include "global.h"
#include "isomounter.h"
#include "recovercommandexecutor.h"
#include "zuvmetadatainterface.h"

#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/servicecommandsim.h"
#include "support/simjson.h"
#include "support/tempdir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::jqDocument;
using zuvtest::runShell;

// A process the process table lists under a name of the test's choice: a copy
// of program, its standard input a pipe that stays open while it runs.
class NamedProcess
{
public:
    NamedProcess(const std::string &name, const std::vector<std::string> &arguments,
                 const std::string &program = "/bin/sleep", const std::string &directory = "/tmp/standins",
                 uid_t uid = 0)
    {
        const std::string path = directory + "/" + name;
        runShell("mkdir -p " + directory + " && cp " + program + " " + path);
        if (::pipe(m_input) != 0)
            m_input[0] = m_input[1] = -1;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(m_input[0], 0);
            ::close(m_input[1]);
            if (uid != 0 && ::setuid(uid) != 0)
                ::_exit(126);
            std::vector<char *> argv{const_cast<char *>(name.c_str())};
            for (const std::string &argument : arguments)
                argv.push_back(const_cast<char *>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~NamedProcess() { stop(); }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        ::close(m_input[0]);
        ::close(m_input[1]);
    }

private:
    pid_t m_pid = -1;
    int m_input[2] = {-1, -1};
};

// A process named as Drav's service.
class DravService : public NamedProcess
{
public:
    DravService() : NamedProcess("drav_service_x64", {"600"})
    {
        for (int i = 0; i < 200 && !CGlobal::isUpdateManagerServiceRunning(); ++i)
            ::usleep(10000);
    }
};

// The same name in a process of another user, up once it shows in /proc.
class OthersDravService : public NamedProcess
{
public:
    OthersDravService() : NamedProcess("drav_service_x64", {"600"}, "/bin/sleep", "/tmp/others", 65534)
    {
        for (int i = 0; i < 200 && runShell("pgrep -x -u 65534 drav_service_x6 >/dev/null") != 0; ++i)
            ::usleep(10000);
    }
};

class CountingExecutor : public CCommandExecutor
{
public:
    explicit CountingExecutor(CExecutorMetadataAccess *metadata) : CCommandExecutor(false, true, metadata) {}
    int execute() override
    {
        ++runs;
        return 1;
    }
    bool isCommandAllowed() override { return true; }
    int runs = 0;
};

// The instance check replaced by the test's own.
class ProbedRecover : public CRecoverCommandExecutor
{
public:
    using CRecoverCommandExecutor::CRecoverCommandExecutor;
    std::function<bool(int)> check;
    int checks = 0;

protected:
    bool isAnotherInstanceWorking() override { return check ? check(checks++) : false; }
};

class Recover : public zuvtest::ServiceCommandSim
{
protected:
    void SetUp() override
    {
        ServiceCommandSim::SetUp();
        g_supportedQmxPresent = true;
        m_meta->setString("DWOZUV", "StagingDirectory", "/opt/zuv/tmp/stagingdirectory");
        m_meta->setBool("DWOZUV", "IsSelfUpdate", false);
        m_meta->setString("Settings", "MessageID", "Seeded");
        m_meta->setScheduleState(0);
        runShell("rm -f /var/log/drav/localhost/* /var/dwo/log/localhost/*");
        m_finish = QSharedPointer<CountingExecutor>::create(m_meta.get());
    }

    void setScheduleOption(const char *option)
    {
        HSharedPtr schedule = m_meta->getHIntent("Settings", "Schedule");
        if (!schedule)
            schedule = HSharedPtr(new CHIntent(QStringLiteral("Schedule")));
        schedule->setString(QStringLiteral("ScheduleOptions"), QString::fromUtf8(option));
        ASSERT_EQ(0, m_meta->setHIntent("Settings", "Schedule", schedule));
    }

    static std::string installDetailsPath()
    {
        return CDWODRAVAdapter::getInstallDetailsFilePath(false).toStdString();
    }
    void writeInstallDetails(const char *text = "<InstallDetails/>")
    {
        const QString path = QString::fromStdString(installDetailsPath());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    int recover(bool serviceMode = true)
    {
        CRecoverCommandExecutor executor(serviceMode, false, m_meta.get(), m_adapter.get(), m_finish);
        return executor.execute();
    }

    std::string additional()
    {
        return jqDocument("CZUVSettingsData", "[.AdditionalMessageIDs[].MessageID | select(. != \"\") "
                                              "| split(\".\") | last]");
    }
    std::string stored(const char *key) { return m_meta->getString("Settings", key).toStdString(); }

    QSharedPointer<CountingExecutor> m_finish;
};

struct RecoverRow {
    const char *name;
    const char *state;
    int schedule;        // the schedule state set through the metadata interface
    const char *option;  // its ScheduleOptions, or none
    bool selfUpdate;
    bool installDetails; // Drav's install-details file present
    bool dravRunning;
    int result;
    const char *after;
    const char *messageId;
    const char *additional;
    bool finishRuns;
    bool selfUpdateAfter;
};

std::ostream &operator<<(std::ostream &out, const RecoverRow &row) { return out << row.name; }

class RecoverTable : public Recover, public ::testing::WithParamInterface<RecoverRow>
{
};

TEST_P(RecoverTable, RepairsTheInterruptedState)
{
    const RecoverRow &row = GetParam();
    m_meta->setString("Settings", "RequestStatus", row.state);
    m_meta->setBool("DWOZUV", "IsSelfUpdate", row.selfUpdate);
    if (row.option)
        setScheduleOption(row.option);
    m_meta->setScheduleState(row.schedule);
    if (row.installDetails)
        writeInstallDetails();
    std::unique_ptr<DravService> drav(row.dravRunning ? new DravService : nullptr);

    EXPECT_EQ(row.result, recover());

    EXPECT_EQ(row.after, stored("RequestStatus"));
    EXPECT_EQ("\"" + std::string(row.after) + "\"", jqDocument("CZUVSettingsData", ".RequestStatus"));
    EXPECT_EQ(row.messageId, stored("MessageID"));
    EXPECT_EQ(row.additional, additional());
    EXPECT_EQ(row.finishRuns ? 1 : 0, m_finish->runs);
    EXPECT_EQ(row.selfUpdateAfter, m_meta->getBool("DWOZUV", "IsSelfUpdate"));
}

// Schedule states: 0 none, 2 waiting, 7 a scheduled deployment in progress.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecoverTable,
    ::testing::Values(
        RecoverRow{"StagingNoSchedule", "Staging", 0, nullptr, false, false, false, 56, "StageFailed",
                   "RecoveryStageFailed", "[]", false, false},
        RecoverRow{"StagingScheduleInProgress", "Staging", 7, nullptr, false, false, false, 56, "StageFailed",
                   "RecoveryStageFailed", "[]", false, false},
        RecoverRow{"StagingWaitingRetry", "Staging", 2, "StageImmediatelyAndRetryAtDeployTime", false, false, false,
                   56, "Scheduled", "RecoveryStageFailed", "[\"RetryStageAtScheduleTime\"]", false, false},
        RecoverRow{"StagingWaitingStageImmediately", "Staging", 2, "StageImmediately", false, false, false, 56,
                   "ScheduleFailed", "RecoveryStageFailed", "[\"ScheduleMissed\"]", false, false},
        RecoverRow{"StagingDravRunning", "Staging", 0, nullptr, false, false, true, 27, "Staging", "Seeded", "[]",
                   false, false},
        RecoverRow{"InstallingPlain", "Installing", 0, nullptr, false, false, false, 57, "InstallFailed",
                   "RecoveryDeployFailed", "[]", false, false},
        RecoverRow{"InstallingPlainDravRunning", "installing", 0, nullptr, false, false, true, 27, "installing",
                   "Seeded", "[]", false, false},
        RecoverRow{"SelfUpdateDetailsPresent", "Installing", 0, nullptr, true, true, false, 27, "Installing",
                   "Seeded", "[]", true, true},
        RecoverRow{"SelfUpdateDravRunning", "Installing", 0, nullptr, true, false, true, 27, "Installing", "Seeded",
                   "[]", false, true},
        RecoverRow{"SelfUpdateOtherwise", "Installing", 0, nullptr, true, false, false, 57, "InstallFailed",
                   "RecoveryDeployFailed", "[]", false, false},
        RecoverRow{"Staged", "Staged", 0, nullptr, false, false, false, 27, "Staged", "Seeded", "[]", false, false},
        RecoverRow{"Activated", "Activated", 0, nullptr, false, false, false, 27, "Activated", "Seeded", "[]", false,
                   false},
        RecoverRow{"Pending", "Pending", 0, nullptr, true, true, false, 27, "Pending", "Seeded", "[]", false, true}),
    [](const ::testing::TestParamInfo<RecoverRow> &info) { return std::string(info.param.name); });

// A deployment killed while its Drav ran on: once Drav has ended, install
// details written since the deployment's start are its outcome, recorded
// through the post-deploy handling; older ones, or none, are not, and the
// input file goes either way.
struct EndedRow {
    const char *name;
    const char *details;  // the install-details text, or none
    int ageSeconds;       // how long before the deployment's start the file was written
    bool startRecorded;   // the deployment's start in the inventory
    const char *after;
    const char *messageId;
};

std::ostream &operator<<(std::ostream &out, const EndedRow &row) { return out << row.name; }

class RecoverEndedDeployment : public Recover, public ::testing::WithParamInterface<EndedRow>
{
};

const char kRebootRequired[] = "<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>"
                               "<NodeReturnCode>1</NodeReturnCode><ComponentCount>0</ComponentCount></InstallDetails>";
const char kComponentFailed[] = "<InstallDetails><IsInstallerSuccess>false</IsInstallerSuccess>"
                                "<NodeReturnCode>253</NodeReturnCode><ComponentCount>0</ComponentCount></InstallDetails>";

TEST_P(RecoverEndedDeployment, RecordsWhatItsDravLeft)
{
    const EndedRow &row = GetParam();
    const std::string input = "/opt/zuv/tmp/stagingdirectory/deployinputfile.txt";
    ASSERT_EQ(0, runShell("mkdir -p /opt/zuv/tmp/stagingdirectory && echo secret > " + input));
    m_meta->setString("Settings", "RequestStatus", "Installing");
    const QDateTime start = QDateTime::currentDateTime().addSecs(-120);
    if (row.startRecorded)
        m_meta->setString("SystemInventory", "DeployStartTime", start.toString("yyyyMMddhhmmss"));
    if (row.details) {
        writeInstallDetails(row.details);
        const QDateTime written = start.addSecs(-row.ageSeconds);
        ASSERT_EQ(0, runShell("touch -d @" + std::to_string(written.toSecsSinceEpoch()) + " " +
                              installDetailsPath()));
    }
    zuvtest::LogLines log;
    EXPECT_EQ(57, recover());
    EXPECT_EQ(row.after, stored("RequestStatus"));
    EXPECT_EQ(row.messageId, stored("MessageID"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(input))) << "the input file stayed";
    EXPECT_EQ(0, m_finish->runs);
    EXPECT_TRUE(zuvtest::anyLineHas(log.lines(), std::string("Successfully recovered from installing; state set to ") +
                                                     row.after));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecoverEndedDeployment,
    ::testing::Values(EndedRow{"RebootRequired", kRebootRequired, -30, true, "InstalledPendingReboot", "Success"},
                      EndedRow{"InTheStartSecond", kRebootRequired, 0, true, "InstalledPendingReboot", "Success"},
                      EndedRow{"ComponentFailed", kComponentFailed, -30, true, "InstallFailed",
                               "DWODRAVDeploymentFailed"},
                      EndedRow{"DetailsOlderThanTheDeployment", kRebootRequired, 2, true, "InstallFailed",
                               "RecoveryDeployFailed"},
                      EndedRow{"NoStartRecorded", kRebootRequired, -30, false, "InstallFailed",
                               "RecoveryDeployFailed"},
                      EndedRow{"NoDetails", nullptr, 0, true, "InstallFailed", "RecoveryDeployFailed"}),
    [](const ::testing::TestParamInfo<EndedRow> &info) { return std::string(info.param.name); });

// The retry at the scheduled time mounts the baseline again: the one now on
// the processor's virtual media is ejected; the other stage outcomes leave it.
TEST_F(Recover, RetryAtTheScheduleEjectsTheBaseline)
{
    for (const char *option : {"StageImmediatelyAndRetryAtDeployTime", "StageImmediately"}) {
        m_meta->setString("Settings", "RequestStatus", "Staging");
        setScheduleOption(option);
        m_meta->setScheduleState(2);
        zuvtest::LogLines log;
        EXPECT_EQ(56, recover());
        EXPECT_EQ(std::string(option) == "StageImmediately" ? 0 : 1,
                  zuvtest::anyLineHas(log.lines(), "Dismounting ISO") ? 1 : 0)
            << option;
    }
}

// A stage killed while the processor's drive was mounted at the agent's mount
// point: the recovery unmounts it and ejects the image, so the next stage
// mounts afresh.
TEST_F(Recover, LeftoverMountOfTheInterruptedStageGoes)
{
    std::string why;
    ASSERT_TRUE(s_sim.ctl({"vdvd", "on"}, &why)) << why;
    ASSERT_TRUE(s_sim.ctl({"vdvd", "automount", "off"}));
    zuvtest::TempDir images;
    ASSERT_EQ(0, runShell("mkdir -p " + images.file("tree/packages") + " && mke2fs -q -t ext2 -d " +
                          images.file("tree") + " " + images.file("image.img") + " 4M 2>&1"));
    {
        CISOMounter killed(m_adapter.get());
        QStringList points;
        ASSERT_EQ(0, killed.mountISO(QString::fromStdString("file://" + images.file("image.img")), &points, "DVD"));
    }
    const std::string mounted = std::string(" ") + CGlobal::kVirtualMediaMountPoint + " ";
    ASSERT_NE(zuvtest::readFile("/proc/self/mounts").find(mounted), std::string::npos);
    m_meta->setString("Settings", "RequestStatus", "Staging");
    zuvtest::LogLines log;
    EXPECT_EQ(56, recover());
    EXPECT_EQ("StageFailed", stored("RequestStatus"));
    EXPECT_EQ(zuvtest::readFile("/proc/self/mounts").find(mounted), std::string::npos);
    EXPECT_TRUE(zuvtest::anyLineHas(log.lines(), "INFO Ejecting the image the interrupted stage left inserted"));
    EXPECT_EQ("", zuvtest::parseJson(s_sim.ctlOut({"vdvd", "status"}))["url"].asString()) << "ejected";
}

// A stage stopped between its insert and its mount: the request's image goes,
// another stays.
TEST_F(Recover, EjectsTheRequestsImageLeftInserted)
{
    for (const bool own : {true, false}) {
        const QString image = QStringLiteral("http://127.0.0.1:1/vrk.iso");
        m_meta->setString("Settings", "UriBaseline", own ? image : QStringLiteral("http://127.0.0.1:1/other.iso"));
        m_meta->setString("Settings", "RequestStatus", "Staging");
        QString etag;
        ASSERT_EQ(0, m_adapter->insertVirtualMediaImage(image, "DVD", &etag));
        EXPECT_EQ(56, recover());
        EXPECT_EQ(own ? QString() : image, m_adapter->insertedVirtualMediaImage("DVD")) << own;
        m_adapter->ejectVirtualMedia("DVD");
    }
}

TEST_F(Recover, RepairsAgainOnceDravHasEnded)
{
    m_meta->setString("Settings", "RequestStatus", "Staging");
    DravService drav;
    EXPECT_EQ(27, recover());
    EXPECT_EQ("Staging", stored("RequestStatus"));
    drav.stop();
    EXPECT_EQ(56, recover());
    EXPECT_EQ("StageFailed", stored("RequestStatus"));
}

// Any user can run a process of that name: only root's is Drav.
TEST_F(Recover, AnotherUsersProcessOfDravsNameIsNotDrav)
{
    m_meta->setString("Settings", "RequestStatus", "Staging");
    OthersDravService others;
    ASSERT_EQ(0, runShell("pgrep -x -u 65534 drav_service_x6 >/dev/null"));
    EXPECT_FALSE(CGlobal::isUpdateManagerServiceRunning());
    EXPECT_EQ(56, recover());
    EXPECT_EQ("StageFailed", stored("RequestStatus"));
}

TEST_F(Recover, InTheServiceLeavesTheStateToARunningCommand)
{
    m_meta->setString("Settings", "RequestStatus", "Staging");
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t holder = ::fork();
    if (holder == 0) {
        const bool refused = CGlobal::lockFileForConcurrency(true);
        char byte = refused ? 'n' : 'y';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ASSERT_EQ('y', byte);
    EXPECT_EQ(27, recover(true));
    EXPECT_EQ("Staging", stored("RequestStatus"));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(Recover, OnTheCommandLineLeavesTheStateToARunningService)
{
    m_meta->setString("Settings", "RequestStatus", "Installing");
    {
        // A service as the process table shows it: this install's program
        // run as "zuv /svc" (grep in its place, waiting for its input).
        NamedProcess service("zuv", {"/svc"}, "/bin/grep", "/opt/zuv/bin");
        int service_count = 0;
        int onDemand = 0;
        for (int i = 0; i < 200 && service_count == 0; ++i) {
            CGlobal::countRunningInstances(service_count, onDemand);
            ::usleep(10000);
        }
        ASSERT_EQ(1, service_count);
        EXPECT_EQ(27, recover(false));
        EXPECT_EQ("Installing", stored("RequestStatus"));
    }
    // Another program that calls itself "zuv /svc" is no service of this install.
    NamedProcess impostor("zuv", {"/svc"}, "/bin/grep");
    for (int i = 0; i < 200 && runShell("pgrep -x zuv >/dev/null") != 0; ++i)
        ::usleep(10000);
    ASSERT_EQ(0, runShell("pgrep -x zuv >/dev/null"));
    EXPECT_EQ(57, recover(false));
    EXPECT_EQ("InstallFailed", stored("RequestStatus"));
}

// An interrupted command repairs its own request, whatever instance the
// checks would see at work beside it.
TEST_F(Recover, AnInterruptedCommandRepairsItsOwnRequestBesideAnotherInstance)
{
    for (const bool interrupted : {false, true}) {
        m_meta->setString("Settings", "RequestStatus", "Staging");
        ProbedRecover executor(false, false, m_meta.get(), m_adapter.get(), m_finish);
        executor.check = [](int) { return true; };
        executor.setInterrupted(interrupted);
        EXPECT_EQ(interrupted ? 56 : 27, executor.execute()) << interrupted;
        EXPECT_EQ(interrupted ? "StageFailed" : "Staging", stored("RequestStatus")) << interrupted;
    }
}

// A command that ends between the two checks records its final state; the
// recovery must not overwrite it.
TEST_F(Recover, ACommandEndingBeforeTheStateReadKeepsItsState)
{
    m_meta->setString("Settings", "RequestStatus", "Staging");
    ProbedRecover executor(true, false, m_meta.get(), m_adapter.get(), m_finish);
    executor.check = [this](int call) {
        if (call == 0)
            m_meta->setString("Settings", "RequestStatus", "Staged");
        return false;
    };
    EXPECT_EQ(27, executor.execute());
    EXPECT_EQ("Staged", stored("RequestStatus"));
}

// A command that starts after the state was read is seen by the second check.
TEST_F(Recover, ACommandStartingAfterTheStateReadIsLeftAlone)
{
    m_meta->setString("Settings", "RequestStatus", "Staging");
    ProbedRecover executor(true, false, m_meta.get(), m_adapter.get(), m_finish);
    executor.check = [](int call) { return call >= 1; };
    EXPECT_EQ(27, executor.execute());
    EXPECT_EQ("Staging", stored("RequestStatus"));
    EXPECT_EQ(2, executor.checks);
}

} // namespace
