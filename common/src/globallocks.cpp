// Instance locks, pid file and service start-up helpers of CGlobal.
#include "global.h"
#include "logger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Open for the life of the process: closing any descriptor of the file would
// drop the process's lock on it.
int g_serviceLockFd = -1;
int g_onDemandLockFd = -1;

} // namespace

namespace {

QString lockFilePath(bool onDemand)
{
    QDir parent = g_applicationDirectory;
    if (!parent.cdUp())
        return QString();
    return parent.filePath(onDemand ? QStringLiteral("ondemand.lock") : QStringLiteral("service.lock"));
}

enum class LockResult { Taken, HeldByAnother, Unusable };

LockResult takeLock(bool onDemand)
{
    ZUV_LOG_INFO(QStringLiteral("In lockFileForConcurrency\n"));
    const QString lockFile = lockFilePath(onDemand);
    if (lockFile.isEmpty())
        ZUV_LOG_ERROR(QStringLiteral("Unable to get temp path"));
    ZUV_LOG_INFO(QStringLiteral("lockFile = [%1]").arg(lockFile));
    if (onDemand)
        ZUV_LOG_INFO(QStringLiteral("Inside the Ondemand lock attempt"));
    int &fd = onDemand ? g_onDemandLockFd : g_serviceLockFd;
    if (fd < 0 && !lockFile.isEmpty())
        fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to create %1 file").arg(lockFile));
        return LockResult::Unusable;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const int error = errno;
        ZUV_LOG_ERROR((onDemand ? QStringLiteral("Could not lock ondemand lock file=%1")
                                : QStringLiteral("Could not lock service lock file=%1"))
                          .arg(lockFile));
        return (error == EAGAIN || error == EACCES) ? LockResult::HeldByAnother : LockResult::Unusable;
    }
    ZUV_LOG_INFO((onDemand ? QStringLiteral("Locked the on demand file lock=%1")
                           : QStringLiteral("Locked the service file lock=%1"))
                     .arg(lockFile));
    return LockResult::Taken;
}

} // namespace

bool CGlobal::lockFileForConcurrency(bool onDemand)
{
    return takeLock(onDemand) != LockResult::Taken;
}

// The lock is dropped with its descriptor; a process that ended or crashed
// holds none, so it never blocks the next.
int CGlobal::releaseLockFile(bool onDemand)
{
    int &fd = onDemand ? g_onDemandLockFd : g_serviceLockFd;
    if (fd < 0)
        return 0;
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    const bool unlocked = ::fcntl(fd, F_SETLK, &lock) == 0;
    const bool closed = ::close(fd) == 0;
    fd = -1;
    return unlocked && closed ? 0 : 1;
}

// Takes the instance lock of the role: true only when another live process
// holds it. Taken, it stays with this process until releaseLockFile or its end,
// which is what makes the next instance's question answer true.
bool CGlobal::isAnotherInstanceRunning(bool onDemand)
{
    return takeLock(onDemand) == LockResult::HeldByAnother;
}

// Asks without taking the lock. An open descriptor of this process is used when
// there is one: closing a second descriptor of the file would drop this
// process's own lock on it.
bool CGlobal::isOnDemandCommandRunning()
{
    int fd = g_onDemandLockFd;
    bool own = false;
    if (fd < 0) {
        const QString lockFile = lockFilePath(true);
        if (lockFile.isEmpty())
            return false;
        fd = ::open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false; // no lock file: nobody holds it
        own = true;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    if (own)
        ::close(fd);
    return asked && lock.l_type != F_UNLCK;
}

bool CGlobal::closeStandardFds()
{
    ZUV_LOG_INFO(QStringLiteral("DWOTools: closeStandardFds\n"));
    return true;
}

bool CGlobal::writeLinuxServicePidToFile()
{
    ZUV_LOG_INFO(QStringLiteral("DWOTools: writeLinuxServicePidToFile\n"));
    return writeFileAtomically(QByteArray::number(static_cast<qint64>(::getpid())),
                               QLatin1String(kServicePidFile), 0644);
}

bool CGlobal::readLinuxServicePidFromFile(int &processId)
{
    QFile file(QString::fromLatin1(kServicePidFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    processId = file.readLine().trimmed().toInt();
    return true;
}

void CGlobal::deleteLinuxServicePidFile()
{
    ZUV_LOG_INFO(QStringLiteral("DWOTools: deleteLinuxServicePidFile\n"));
    QFile::remove(QLatin1String(kServicePidFile));
}

bool CGlobal::isServiceMode() { return g_serviceMode; }

void CGlobal::postApplicationEvent()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        QCoreApplication::postEvent(application,
                                    new QEvent(static_cast<QEvent::Type>(kApplicationEventType)),
                                    Qt::NormalEventPriority);
}
