// labels: sim
// The service rows of the executor factory and the collaborator forms of the
// later chains, over the real metadata interface, the simulated store and the
// real Linux service manager (its init script and pid file in the test's own
// namespace): the flags each form hands on, and what the Linux manager's
// start and stop, which do nothing, come to.
#include "commandexecutorfactory.h"

#include "command.h"
#include "global.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/servicecommandsim.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>

// The fixture deletes and creates files under fixed absolute paths, and one test points the pid
// file at process 1. Both are acceptable only in a file system and a process space of the test's
// own.
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

// These have to be the paths the real service manager looks at. The tests describe the state of
// the service by the presence of the two files alone.
const char *const kScript = "/opt/zuv/bin/zuvd.sh";
const char *const kPidFile = "/var/run/vmware/daemon-zuv-zuv.pid";

// Adds the service's files to the simulated base, and two helpers that build an executor and run
// it with its output captured.
class FactoryServiceRows : public zuvtest::ServiceCommandSim
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last. The files are removed here too, so a test
        // starts without a service even if an earlier run ended early.
        ServiceCommandSim::SetUp();
        QFile::remove(QString::fromLatin1(kScript));
        QFile::remove(QString::fromLatin1(kPidFile));
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/opt/zuv/bin")));
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/run/vmware")));
    }
    void TearDown() override
    {
        QFile::remove(QString::fromLatin1(kScript));
        QFile::remove(QString::fromLatin1(kPidFile));
        ServiceCommandSim::TearDown();
    }

    // Makes a new factory for each call. It gets plain pointers to interfaces that the fixture
    // owns, so it must not be used beyond the test. The argument is inverted because the factory
    // asks for the service role.
    CCommandExecutorFactory factory(bool fromCommandLine = true)
    {
        return CCommandExecutorFactory(m_meta.get(), m_adapter.get(), m_vsq.get(), !fromCommandLine, false, false,
                                       false);
    }

    // The capture covers the execution only, and each call replaces the text in *console. A null
    // executor gives -1, which cannot be confused with the 0 and 1 the tests expect.
    static int runBuilt(QSharedPointer<CCommandExecutor> executor, std::string *console)
    {
        zuvtest::OutputCapture capture(1);
        const int result = executor ? executor->execute() : -1;
        *console = capture.finish();
        return result;
    }

    // When nothing is built it returns -1 and leaves *console as it was; a refusal passes through
    // as an exception.
    int runIndex(int index, std::string *console, bool fromInstaller = false)
    {
        QSharedPointer<CCommandExecutor> built;
        CCommandExecutorFactory made = factory();
        if (!made.createCommandExecutor(index, {}, &built, fromInstaller))
            return -1;
        return runBuilt(built, console);
    }
};

TEST_F(FactoryServiceRows, StopOfARunningServiceIsNotStopped)
{
    zuvtest::writeFile(kScript, "#!/bin/sh\n");
    // Process 1 exists on a running Linux system, so the service counts as running and goes on
    // doing so after the stop request. That is why the result is a failure.
    zuvtest::writeFile(kPidFile, "1\n");
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "ServiceState", QStringLiteral("Running")));
    std::string console;
    EXPECT_EQ(1, runIndex(CCommand::CommandStop, &console));
    EXPECT_EQ(console, "ZUV Service accepted the stop request successfully\nZUV Service is running; stopping it\n"
                       "ZUV Service could not be stopped\n");
    // The stored state is unchanged; the inner quotes belong to the JSON text.
    EXPECT_EQ("\"Running\"", zuvtest::jqDocument("CZUVData", ".ServiceState"));
}

// With the script but no pid file the service is registered and not running. The start changes
// nothing, so the wait for it ends in failure.
TEST_F(FactoryServiceRows, StartOfAStoppedServiceFails)
{
    zuvtest::writeFile(kScript, "#!/bin/sh\n");
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", QStringLiteral("autodeploy")));
    std::string console;
    EXPECT_EQ(1, runIndex(CCommand::CommandStart, &console));
    EXPECT_EQ(console, "Failed to start ZUV Service\n");
    // Compares the whole list, so a second wait would fail the test as well.
    EXPECT_EQ(s_appWaits, std::vector<int>{20000});
}

// No script is written, so there is no service to find. The same situation fails for the form that
// also starts the service and succeeds for the one that only registers.
TEST_F(FactoryServiceRows, RegisterRowStartsAndTheChainFormDoesNot)
{
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", QStringLiteral("autodeploy")));
    std::string console;
    // Row 9: not installed, so installed (the Linux manager's install does
    // nothing) and started, which finds no service.
    EXPECT_EQ(1, runIndex(CCommand::CommandRegister, &console));
    EXPECT_EQ(console, "Failed to get details of ZUV Service; ZUV may not be registered as a service\n"
                       "Registration failed\n");
    // The deploy chains' form registers only.
    CCommandExecutorFactory made = factory();
    EXPECT_EQ(0, runBuilt(made.createRegisterCollaborator(made.createServiceManager(), true, true), &console));
    EXPECT_EQ(console, "Registration successful\n");
    // The recover and configuration chains' form heeds the mode.
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", QStringLiteral("onDemand")));
    // Here the mode decides: on demand there is nothing to install, so it reports success without
    // a further wait.
    EXPECT_EQ(0, runBuilt(made.createRegisterCollaborator(made.createServiceManager(), false, false), &console));
    EXPECT_EQ(console, "Registration successful\n");
    EXPECT_EQ(s_appWaits, (std::vector<int>{5000, 5000})) << "two installs; the on-demand form installs nothing";
}

TEST_F(FactoryServiceRows, DeregisterRowFromTheInstallerDeletesTheLockFiles)
{
    zuvtest::TempDir install;
    const QDir saved = g_applicationDirectory;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(install.file("bin"))));
    // The lock file lies beside "bin", in the parent of the application directory, which is where
    // it is looked for.
    g_applicationDirectory = QDir(QString::fromStdString(install.file("bin")));
    zuvtest::writeFile(install.file("service.lock"), "");
    std::string console;
    EXPECT_EQ(0, runIndex(CCommand::CommandDeregister, &console, false));
    EXPECT_EQ(console, "Successfully removed ZUV VSQ Provider\n");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(install.file("service.lock"))));
    // The lock file goes although the command itself fails, so the clean-up does not depend on the
    // provider being there.
    EXPECT_EQ(1, runIndex(CCommand::CommandDeregister, &console, true)) << "no provider left";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(install.file("service.lock"))));
    zuvtest::writeFile(install.file("service.lock"), "");
    CCommandExecutorFactory made = factory();
    // Cleared so that the check below covers the collaborator alone, which sends no request and
    // keeps the lock file.
    clearRequestLog();
    EXPECT_EQ(1, runBuilt(made.createDeregisterCollaborator(made.createServiceManager(), false, false), &console));
    EXPECT_TRUE(requestLog().empty());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(install.file("service.lock"))));
    // The directory is a global shared by the tests. No assertion after its change ends the test
    // early, so this line is reached.
    g_applicationDirectory = saved;
}

// The first four rows find nothing to act on and return 1, each with its own message.
TEST_F(FactoryServiceRows, QueryAndCredentialRows)
{
    std::string console;
    EXPECT_EQ(1, runIndex(CCommand::CommandIsSelfUpdate, &console));
    EXPECT_EQ(console, "no\n");
    EXPECT_EQ(1, runIndex(CCommand::CommandClearCertificate, &console));
    EXPECT_EQ(console, "Unable to remove Qmx certificate details from database.\n");
    EXPECT_EQ(1, runIndex(CCommand::CommandClearQmxCreds, &console));
    EXPECT_EQ(console, "Unable to remove Qmx credentials from database.\n");
    EXPECT_EQ(1, runIndex(CCommand::CommandImportKeys, &console));
    EXPECT_EQ(console, "The Import of public keys has failed. The command was not structured correctly.\n");
    CCommandExecutorFactory made = factory();
    // Drops the lines of the rows above, so the one looked for comes from the provider
    // registration.
    m_log.clear();
    EXPECT_EQ(0, runBuilt(made.createRegisterProviderCollaborator(), &console));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Performing provider registration"));
}

} // namespace
