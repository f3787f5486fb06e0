// labels: unit
// The instance locks between real processes (taken, asked, released, dropped
// with a killed holder), the pid file and the application event.
#include "global.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks the instance locks by pitting real processes against each other, since a process never
// conflicts with its own fcntl locks. A forked holder takes a lock and reports over a pipe, then
// short-lived children or the test process ask about the same lock and answer through exit codes
// or return values. The pipe replies and waitpid calls set the order, so no test relies on
// sleeping. The lock tests share the application directory global, which the fixture points at a
// temporary tree. The remaining tests cover the pid file, the service mode flag and the posted
// application event.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::readFile;
using zuvtest::writeFile;

// Runs body in a child process and returns its exit status; the child has its
// own fcntl locks, as a second instance would.
template <typename Body> int inChild(Body body)
{
    // fork copies memory, including the application directory, but not fcntl locks, so the child
    // competes for them as a stranger. It leaves by _exit, so it never returns into the test
    // runner or runs the parent's exit handlers.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status (0 to 255) can equal, so a crash
    // fails the comparison.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstanceLock : public testing::Test
{
protected:
    void SetUp() override
    {
        // The global names the bin directory, while the lock files appear one level up, in zuv
        // itself. The directory has to exist before a lock can be taken.
        ASSERT_EQ(zuvtest::runShell("mkdir -p " + dir.file("zuv/bin")), 0);
        g_applicationDirectory.setPath(QString::fromStdString(dir.file("zuv/bin")));
    }
    void TearDown() override { g_applicationDirectory.setPath(QString()); }
    zuvtest::TempDir dir;
};

TEST_F(InstanceLock, SecondProcessWaitsUntilTheFirstHasEnded)
{
    int toHolder[2];
    int fromHolder[2];
    ASSERT_EQ(pipe(toHolder), 0);
    ASSERT_EQ(pipe(fromHolder), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // A true result means the lock was not obtained, hence 'n' for true.
        const char taken = CGlobal::lockFileForConcurrency(false) ? 'n' : 'y';
        if (write(fromHolder[1], &taken, 1) != 1)
            _exit(2);
        char go;
        // Blocking here keeps the process, and so its lock, alive until the test writes its byte.
        _exit(read(toHolder[0], &go, 1) == 1 ? 0 : 3);
    }
    char taken = 0;
    // Waiting for this byte ensures that the holder has the lock before the next child tries;
    // otherwise either could win.
    ASSERT_EQ(read(fromHolder[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    EXPECT_EQ(inChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; }), 1);
    // The on-demand lock is another file, free meanwhile.
    EXPECT_EQ(inChild([] { return CGlobal::lockFileForConcurrency(true) ? 1 : 0; }), 0);
    ASSERT_EQ(write(toHolder[1], "x", 1), 1);
    int status = 0;
    // The lock goes when the holder ends, so it must be reaped before the next attempt can be
    // expected to succeed.
    waitpid(holder, &status, 0);
    EXPECT_EQ(inChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; }), 0);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("zuv/service.lock"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("zuv/ondemand.lock"))));
    for (int fd : {toHolder[0], toHolder[1], fromHolder[0], fromHolder[1]})
        close(fd);
}

TEST_F(InstanceLock, LockFilesAreCreatedReadWriteForTheOwnerOnly)
{
    // With a zero umask, inherited by the child, the files show exactly the mode they were created
    // with. A usual umask of 022 would hide group or other write bits.
    const mode_t saved = umask(0);
    EXPECT_EQ(inChild([] {
                  return CGlobal::lockFileForConcurrency(false) || CGlobal::lockFileForConcurrency(true);
              }),
              0);
    umask(saved);
    for (const char *name : {"zuv/service.lock", "zuv/ondemand.lock"}) {
        struct stat info {};
        ASSERT_EQ(stat(dir.file(name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
}

TEST_F(InstanceLock, SameProcessTakesItAgain)
{
    // Exit status 0 needs both calls to return false, because the second runs only if the first
    // got the lock.
    EXPECT_EQ(inChild([] {
                  return CGlobal::lockFileForConcurrency(true) || CGlobal::lockFileForConcurrency(true);
              }),
              0);
}

TEST_F(InstanceLock, UnusableDirectoryIsReportedAsHeld)
{
    // A lock file that cannot be opened gives the same true answer as a lock held elsewhere.
    g_applicationDirectory.setPath(QString::fromStdString(dir.file("missing/bin")));
    EXPECT_EQ(inChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; }), 1);
}

// A holder process takes a lock, then on a byte from the test either releases
// it ('r'), or ends ('x'), or is killed by the test.
class LockHolder
{
public:
    explicit LockHolder(bool onDemand)
    {
        // If a pipe fails, m_pid stays -1 and m_taken false, so the caller's check of taken()
        // stops the test.
        if (pipe(m_to) != 0 || pipe(m_from) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // Asking also takes the lock when it is free, and the process then keeps it.
            const char taken = CGlobal::isAnotherInstanceRunning(onDemand) ? 'n' : 'y';
            if (write(m_from[1], &taken, 1) != 1)
                _exit(2);
            char command = 0;
            // The loop goes on after a release, so the process lives without the lock. That shows
            // the release itself freed it, not the exit.
            while (read(m_to[0], &command, 1) == 1) {
                if (command == 'x')
                    _exit(0);
                const char released = CGlobal::releaseLockFile(onDemand) == 0 ? 'y' : 'n';
                if (write(m_from[1], &released, 1) != 1)
                    _exit(2);
            }
            _exit(0);
        }
        char taken = 0;
        m_taken = read(m_from[0], &taken, 1) == 1 && taken == 'y';
    }
    ~LockHolder()
    {
        // The guard matters: kill with -1 would signal all processes this user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_to[0], m_to[1], m_from[0], m_from[1]})
            close(fd);
    }
    bool taken() const { return m_taken; }
    bool release()
    {
        // The blocking read returns after the holder has answered, so the lock is already released
        // when this returns true.
        char answer = 0;
        return write(m_to[1], "r", 1) == 1 && read(m_from[0], &answer, 1) == 1 && answer == 'y';
    }
    void kill9()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        // Marks the holder as reaped, so the destructor does not signal a pid that may have been
        // reused.
        m_pid = -1;
    }

private:
    int m_to[2] = {-1, -1};
    int m_from[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_taken = false;
};

TEST_F(InstanceLock, AnotherInstanceIsSeenWhileItHoldsItsRolesLock)
{
    LockHolder service(false);
    ASSERT_TRUE(service.taken());
    EXPECT_EQ(inChild([] { return CGlobal::isAnotherInstanceRunning(false) ? 1 : 0; }), 1);
    // The other role's lock is free meanwhile.
    EXPECT_EQ(inChild([] { return CGlobal::isAnotherInstanceRunning(true) ? 1 : 0; }), 0);
    EXPECT_FALSE(CGlobal::isOnDemandCommandRunning());
}

TEST_F(InstanceLock, ReleasedLockLetsTheNextRun)
{
    LockHolder command(true);
    ASSERT_TRUE(command.taken());
    EXPECT_TRUE(CGlobal::isOnDemandCommandRunning());
    EXPECT_EQ(inChild([] { return CGlobal::isAnotherInstanceRunning(true) ? 1 : 0; }), 1);
    ASSERT_TRUE(command.release());
    EXPECT_FALSE(CGlobal::isOnDemandCommandRunning());
    EXPECT_EQ(inChild([] { return CGlobal::isAnotherInstanceRunning(true) ? 1 : 0; }), 0);
}

TEST_F(InstanceLock, KilledHolderNeverBlocksTheNext)
{
    LockHolder command(true);
    ASSERT_TRUE(command.taken());
    command.kill9();
    EXPECT_FALSE(CGlobal::isOnDemandCommandRunning());
    EXPECT_EQ(inChild([] { return CGlobal::isAnotherInstanceRunning(true) ? 1 : 0; }), 0);
}

TEST_F(InstanceLock, OwnLockIsNotAnotherInstanceAndAskingKeepsIt)
{
    // The exit status names the failed step: 1 if the own lock looked foreign, 2 if it looked like
    // a running command, 3 if another process could take it afterwards. Closing any descriptor of
    // a file drops the process's fcntl locks on it, which step 3 would reveal.
    EXPECT_EQ(inChild([] {
                  if (CGlobal::isAnotherInstanceRunning(true) || CGlobal::isAnotherInstanceRunning(true))
                      return 1;
                  // Asking opens no second descriptor that would drop the lock.
                  if (CGlobal::isOnDemandCommandRunning())
                      return 2;
                  LockHolder next(true);
                  return next.taken() ? 3 : 0;
              }),
              0);
}

TEST_F(InstanceLock, NoLockFileMeansNoCommandRuns)
{
    // Asking must not create the file either, as the next check shows.
    EXPECT_FALSE(CGlobal::isOnDemandCommandRunning());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("zuv/ondemand.lock"))));
}

TEST(InstanceLockRelease, NotHeldIsReleased)
{
    EXPECT_EQ(CGlobal::releaseLockFile(true), 0);
    EXPECT_EQ(CGlobal::releaseLockFile(false), 0);
    EXPECT_TRUE(CGlobal::closeStandardFds());
}

TEST(PidFile, WrittenWholeOverALongerStaleNumberReadAndDeleted)
{
    const std::string path = CGlobal::kServicePidFile;
    // The old text is longer than a pid, so leftover digits would show if the file were not
    // truncated.
    writeFile(path, "1234567890123\n");
    ASSERT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(readFile(path), std::to_string(getpid()));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    int pid = 0;
    ASSERT_TRUE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, getpid());
    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(QFile::exists(path.c_str()));
    CGlobal::deleteLinuxServicePidFile();  // nothing to delete: no error
    EXPECT_FALSE(CGlobal::readLinuxServicePidFromFile(pid));
}

TEST(PidFile, NonNumberReadsAsZero)
{
    writeFile(CGlobal::kServicePidFile, "garbage\n42\n");
    // Starting from 7 proves that the call stored the 0. The 42 on the second line is not picked
    // up, and the read still counts as successful.
    int pid = 7;
    ASSERT_TRUE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, 0);
    CGlobal::deleteLinuxServicePidFile();
}

TEST(ServiceMode, ReadsTheFlag)
{
    g_serviceMode = true;
    EXPECT_TRUE(CGlobal::isServiceMode());
    g_serviceMode = false;
    EXPECT_FALSE(CGlobal::isServiceMode());
}

class EventRecorder : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == static_cast<QEvent::Type>(CGlobal::kApplicationEventType))
            ++seen;
        // Returning false lets the event travel on to its receiver; the filter only counts.
        return false;
    }
    int seen = 0;
};

TEST(PostApplicationEvent, ReachesTheApplication)
{
    EventRecorder recorder;
    QCoreApplication::instance()->installEventFilter(&recorder);
    CGlobal::postApplicationEvent();
    EXPECT_EQ(recorder.seen, 0);  // posted, not sent
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.seen, 1);
    QCoreApplication::instance()->removeEventFilter(&recorder);
}

} // namespace
