// labels: unit
// The instance lock between real processes, the pid file, the placeholders and
// the application event.
#include "global.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::readFile;
using zuvtest::writeFile;

// Runs body in a child process and returns its exit status; the child has its
// own fcntl locks, as a second instance would.
template <typename Body> int inChild(Body body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstanceLock : public testing::Test
{
protected:
    void SetUp() override
    {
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
        const char taken = CGlobal::lockFileForConcurrency(false) ? 'n' : 'y';
        if (write(fromHolder[1], &taken, 1) != 1)
            _exit(2);
        char go;
        _exit(read(toHolder[0], &go, 1) == 1 ? 0 : 3);
    }
    char taken = 0;
    ASSERT_EQ(read(fromHolder[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    EXPECT_EQ(inChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; }), 1);
    // The on-demand lock is another file, free meanwhile.
    EXPECT_EQ(inChild([] { return CGlobal::lockFileForConcurrency(true) ? 1 : 0; }), 0);
    ASSERT_EQ(write(toHolder[1], "x", 1), 1);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(inChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; }), 0);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("zuv/service.lock"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("zuv/ondemand.lock"))));
    for (int fd : {toHolder[0], toHolder[1], fromHolder[0], fromHolder[1]})
        close(fd);
}

TEST_F(InstanceLock, LockFilesAreCreatedReadWriteForTheOwnerOnly)
{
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
    EXPECT_EQ(inChild([] {
                  return CGlobal::lockFileForConcurrency(true) || CGlobal::lockFileForConcurrency(true);
              }),
              0);
}

TEST_F(InstanceLock, UnusableDirectoryIsReportedAsHeld)
{
    g_applicationDirectory.setPath(QString::fromStdString(dir.file("missing/bin")));
    EXPECT_EQ(inChild([] { return CGlobal::lockFileForConcurrency(false) ? 1 : 0; }), 1);
}

TEST(Placeholders, AnswerThatNothingElseRuns)
{
    EXPECT_EQ(CGlobal::releaseLockFile(true), 0);
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(true));
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(false));
    EXPECT_FALSE(CGlobal::isOnDemandCommandRunning());
    EXPECT_TRUE(CGlobal::closeStandardFds());
}

TEST(PidFile, WrittenWholeOverALongerStaleNumberReadAndDeleted)
{
    const std::string path = CGlobal::kServicePidFile;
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
