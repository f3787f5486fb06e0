// labels: sim
// The deregister executor over the real metadata interface and the simulated
// store: the provider's DELETE and the namespaces read afresh, nothing said
// when there is no provider, the chain's form that touches nothing, and the
// lock files beside the bin directory (one that another live process holds
// stays; the run's own goes).
#include "deregistercommandexecutor.h"

#include "global.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/scriptedservicemanager.h"
#include "support/servicecommandsim.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Runs the executor in process against a temporary install tree, with a scripted service manager
// in place of the real one. SetUp creates a bin directory with three empty lock files beside it
// and points the global application directory at bin, which is how the executor comes to work on
// these files. The helper run varies the two switches for provider and lock files, and the tests
// then compare exit code, console, request log and remaining files. LockHolder supplies the second
// process that a lock conflict needs.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::ScriptedServiceManager;

const char *const kLockNames[] = {"qmxrest.lock", "ondemand.lock", "service.lock"};

// Another live process holding an fcntl lock on a file, as a running service
// holds its instance lock.
class LockHolder
{
public:
    // Forks a child that takes the lock and reports one byte through a pipe. The parent blocks on
    // that byte, so the outcome is settled when the constructor returns. A second process is
    // needed because fcntl locks belong to a process and never conflict with its own.
    explicit LockHolder(const std::string &path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            // The zeroed start and length, with SEEK_SET, make the lock cover the whole file.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLKW, &lock) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        // Stays 'n' if the child ends before writing, since the read then returns 0.
        char ok = 'n';
        m_locked = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        // The guard matters: kill with -1 would signal every process the test may reach. Killing
        // the child releases its lock, and waiting for it leaves no zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool locked() const { return m_locked; }

private:
    // Remains -1 when the pipe or the fork fails.
    pid_t m_pid = -1;
    bool m_locked = false;
};

class Deregister : public zuvtest::ServiceCommandSim
{
protected:
    void SetUp() override
    {
        ServiceCommandSim::SetUp();
        // Saved before the assertion below, because TearDown runs even when SetUp fails and would
        // otherwise restore an unset value.
        m_savedDirectory = g_applicationDirectory;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_install.file("bin"))));
        g_applicationDirectory = QDir(QString::fromStdString(m_install.file("bin")));
        for (const char *name : kLockNames)
            zuvtest::writeFile(m_install.file(name), "");
    }
    void TearDown() override
    {
        g_applicationDirectory = m_savedDirectory;
        ServiceCommandSim::TearDown();
    }

    // The null command executor is accepted here, unlike a null manager. The capture starts after
    // construction, so console holds just what execute prints.
    int run(bool removeProvider, bool deleteLockFiles, std::string *console)
    {
        auto manager = QSharedPointer<ScriptedServiceManager>::create(std::vector<int>{8});
        CDeregisterCommandExecutor executor(false, false, manager, QSharedPointer<CCommandExecutor>(),
                                            m_adapter.get(), m_meta.get(), removeProvider, deleteLockFiles);
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        *console = capture.finish();
        return result;
    }

    bool lockFileLeft(const char *name) const { return QFile::exists(QString::fromStdString(m_install.file(name))); }

    zuvtest::TempDir m_install;
    QDir m_savedDirectory;
};

TEST_F(Deregister, RemovesTheProviderAndReadsAfresh)
{
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", QStringLiteral("autodeploy")));
    std::string console;
    EXPECT_EQ(0, run(true, false, &console));
    EXPECT_EQ(console, "Successfully removed ZUV VSQ Provider\n");
    // Adds 1 per DELETE entry, so a repeated request would fail the check as surely as a missing
    // one.
    size_t deletes = 0;
    for (const Json::Value &entry : requestLog())
        deletes += entry["method"].asString() == "DELETE";
    EXPECT_EQ(deletes, 1u);
    QString reply;
    EXPECT_FALSE(m_adapter->isProviderPagePresent(&reply));
    for (const char *name : kLockNames)
        EXPECT_TRUE(lockFileLeft(name)) << name << " stays without the installer";
}

TEST_F(Deregister, WithoutAProviderSaysNothing)
{
    QString reply;
    // Removes the provider behind the executor's back. The run then ends 1, yet its lock files
    // must still go: the two steps do not depend on each other.
    ASSERT_EQ(0, m_adapter->deleteProvider(&reply));
    std::string console;
    EXPECT_EQ(1, run(true, true, &console));
    EXPECT_EQ(console, "");
    for (const char *name : kLockNames)
        EXPECT_FALSE(lockFileLeft(name)) << name << " goes all the same";
}

TEST_F(Deregister, ChainFormTouchesNothing)
{
    // Drops requests logged during setup, so that an empty log afterwards speaks for this run
    // alone.
    clearRequestLog();
    std::string console;
    EXPECT_EQ(1, run(false, false, &console));
    EXPECT_EQ(console, "");
    EXPECT_TRUE(requestLog().empty());
    QString reply;
    // Asked after the log check, so that a request made by this question cannot disturb it.
    EXPECT_TRUE(m_adapter->isProviderPagePresent(&reply));
    for (const char *name : kLockNames)
        EXPECT_TRUE(lockFileLeft(name));
}

TEST_F(Deregister, InstallerKeepsALockAnotherProcessHolds)
{
    // Must stay in scope until the checks are done, since its destructor frees the lock.
    LockHolder service(m_install.file("service.lock"));
    ASSERT_TRUE(service.locked());
    // This run's own on-demand lock.
    const int own = ::open(m_install.file("ondemand.lock").c_str(), O_RDWR);
    ASSERT_GE(own, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK fails at once instead of waiting. The executor runs in this same process, so this
    // lock does not stand in its way, while the one on service.lock does.
    ASSERT_EQ(0, ::fcntl(own, F_SETLK, &lock));
    std::string console;
    // A lock file that cannot be deleted does not change the exit code.
    EXPECT_EQ(0, run(true, true, &console));
    ::close(own);
    EXPECT_FALSE(lockFileLeft("qmxrest.lock"));
    EXPECT_FALSE(lockFileLeft("ondemand.lock"));
    EXPECT_TRUE(lockFileLeft("service.lock"));
    const std::vector<std::string> lines = m_log.lines();
    // The log lines carry absolute paths, so the expected text is built from the same form.
    const QString parent = QDir(QString::fromStdString(m_install.path())).absolutePath();
    EXPECT_TRUE(zuvtest::hasLine(lines, "INFO Deleted " + parent.toStdString() + "/qmxrest.lock"));
    EXPECT_TRUE(zuvtest::hasLine(lines, "INFO Deleted " + parent.toStdString() + "/ondemand.lock"));
    EXPECT_TRUE(zuvtest::hasLine(lines, "INFO Failed to delete " + parent.toStdString() + "/service.lock"));
}

TEST_F(Deregister, NullManagerIsRefused)
{
    // The other arguments match those of working runs, so the exception comes from the null
    // manager, and already in the constructor.
    EXPECT_THROW(CDeregisterCommandExecutor(false, false, QSharedPointer<CDWOToolsServiceManager>(),
                                            QSharedPointer<CCommandExecutor>(), m_adapter.get(), m_meta.get(), true,
                                            true),
                 std::runtime_error);
}

} // namespace
