// labels: sim
// The register executor with a scripted service manager and a stand-in start
// executor over the real metadata interface and the simulated store: one
// table of the processor's firmware answer, the request state, the mode, the
// chain's flags and the service state against the console, the install and
// its wait, the start, the audit record (the same in the system log and the
// processor's blackbox), the staging directory and the result.
#include "registercommandexecutor.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/scriptedservicemanager.h"
#include "support/servicecommandsim.h"

#include <QDir>

#include <stdexcept>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::ScriptedServiceManager;

const char *const kStaging = "/opt/zuv/tmp/registerstaging/deeper";
const char *const kProgram = "/opt/zuv/bin/zuv";

// A start executor that answers what it is told and counts its runs.
class StandInStart : public CCommandExecutor
{
public:
    explicit StandInStart(int result) : CCommandExecutor(false, true, nullptr), m_result(result) {}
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

struct RegisterCase
{
    const char *name;
    bool accessible;
    const char *requestStatus;
    bool selfUpdate;
    const char *mode;
    bool ignoreMode;
    bool registerOnly;
    int serviceState;
    int installResult;
    int startResult;
    std::string console;
    bool installed;
    bool started;
    int result;
};

void PrintTo(const RegisterCase &c, std::ostream *os) { *os << c.name; }

const std::string kSuccess = "Registration successful\n";
const std::string kFailure = "Registration failed\n";
const std::string kAlready = "Service already registered\n";

class RegisterExecutor : public zuvtest::ServiceCommandSim, public testing::WithParamInterface<RegisterCase>
{
};

TEST_P(RegisterExecutor, RegistersByModeAndState)
{
    const RegisterCase &c = GetParam();
    openBlackbox();
    ASSERT_TRUE(QDir(QStringLiteral("/opt/zuv/tmp/registerstaging")).removeRecursively());
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "StagingDirectory", QString::fromLatin1(kStaging)));
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QString::fromLatin1(c.requestStatus)));
    ASSERT_EQ(0, m_meta->setBool("DWOZUV", "IsSelfUpdate", c.selfUpdate));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", QString::fromLatin1(c.mode)));
    setAccessible(c.accessible);
    auto manager = QSharedPointer<ScriptedServiceManager>::create(std::vector<int>{c.serviceState});
    manager->installResult = c.installResult;
    auto start = QSharedPointer<StandInStart>::create(c.startResult);
    CRegisterCommandExecutor executor(false, false, manager, start, QString::fromLatin1(kProgram), m_meta.get(),
                                      c.ignoreMode, c.registerOnly);
    zuvtest::OutputCapture capture(1);
    const int result = executor.execute();
    EXPECT_EQ(capture.finish(), c.console);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(manager->installs, c.installed ? std::vector<std::string>{kProgram} : std::vector<std::string>{});
    EXPECT_EQ(s_appWaits, c.installed ? std::vector<int>{5000} : std::vector<int>{});
    EXPECT_EQ(start->runs, c.started ? 1 : 0);
    const bool refused = c.result == 14;
    EXPECT_EQ(QDir(QString::fromLatin1(kStaging)).exists(), c.accessible && !refused);
    std::vector<std::string> audit;
    if (!refused)
        audit.push_back(c.result == 0 ? "ZUV service is registered successfully" : "ZUV service registration failed");
    EXPECT_EQ(auditTexts(), audit);
    EXPECT_EQ(blackboxTexts(), audit) << s_sim.ctlOut({"blackbox", "log"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterExecutor,
    testing::Values(
        RegisterCase{"OnDemandAtOnce", true, "Pending", false, "ondemand", false, false, 10, 0, 0, kSuccess, false,
                     false, 0},
        RegisterCase{"OnDemandIgnoredByTheChain", true, "Pending", false, "onDemand", true, true, 10, 0, 0, kSuccess,
                     true, false, 0},
        RegisterCase{"InaccessibleInstallsAndStarts", false, "Activating", false, "ondemand", false, false, 10, 0, 0,
                     kSuccess, true, true, 0},
        RegisterCase{"InstalledStarts", true, "Staged", false, "autodeploy", false, false, 9, 0, 0,
                     kAlready + kSuccess, false, true, 0},
        RegisterCase{"RunningStartFails", true, "Pending", false, "AutoDeployReboot", false, false, 8, 0, 1,
                     kAlready + kFailure, false, true, 1},
        RegisterCase{"RegisterOnlyInstalls", true, "Pending", false, "autodeploy", false, true, 10, 0, 1, kSuccess,
                     true, false, 0},
        RegisterCase{"RegisterOnlyAlreadyInstalled", true, "Pending", false, "autodeploy", true, true, 9, 0, 1,
                     kAlready + kSuccess, false, false, 0},
        RegisterCase{"InstallFails", true, "Pending", false, "autodeploy", false, false, 10, 3, 0, kFailure, true,
                     false, 3},
        RegisterCase{"ActivatingRefused", true, "Activating", false, "autodeploy", false, false, 9, 0, 0,
                     "Current deploy status is Activating. Register command is not allowed\n", false, false, 14},
        RegisterCase{"StagingRefused", true, "staging", false, "autodeploy", true, true, 9, 0, 0,
                     "Current deploy status is staging. Register command is not allowed\n", false, false, 14},
        RegisterCase{"InstallingDuringSelfUpdate", true, "Installing", true, "autodeploy", true, true, 9, 0, 0,
                     kAlready + kSuccess, false, false, 0}),
    [](const testing::TestParamInfo<RegisterCase> &info) { return std::string(info.param.name); });

class RegisterManager : public zuvtest::ServiceCommandSim
{
};

TEST_F(RegisterManager, NullIsRefused)
{
    EXPECT_THROW(CRegisterCommandExecutor(false, false, QSharedPointer<CDWOToolsServiceManager>(),
                                          QSharedPointer<CCommandExecutor>(), QString::fromLatin1(kProgram),
                                          m_meta.get(), false, false),
                 std::runtime_error);
}

} // namespace
