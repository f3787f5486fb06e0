// Instance locks, pid file and service start-up helpers of CGlobal.
#include "global.h"
#include "logger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Open for the life of the process: closing any descriptor of the file would
// drop the process's lock on it.
int g_serviceLockFd = -1;
int g_onDemandLockFd = -1;

} // namespace

bool CGlobal::lockFileForConcurrency(bool onDemand)
{
    ZUV_LOG_INFO(QStringLiteral("In lockFileForConcurrency\n"));
    QDir parent = g_applicationDirectory;
    QString lockFile;
    if (!parent.cdUp())
        ZUV_LOG_ERROR(QStringLiteral("Unable to get temp path"));
    else
        lockFile = parent.filePath(onDemand ? QStringLiteral("ondemand.lock")
                                            : QStringLiteral("service.lock"));
    ZUV_LOG_INFO(QStringLiteral("lockFile = [%1]").arg(lockFile));
    if (onDemand)
        ZUV_LOG_INFO(QStringLiteral("Inside the Ondemand lock attempt"));
    int &fd = onDemand ? g_onDemandLockFd : g_serviceLockFd;
    if (fd < 0 && !lockFile.isEmpty())
        fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to create %1 file").arg(lockFile));
        return true;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        ZUV_LOG_ERROR((onDemand ? QStringLiteral("Could not lock ondemand lock file=%1")
                                : QStringLiteral("Could not lock service lock file=%1"))
                          .arg(lockFile));
        return true;
    }
    ZUV_LOG_INFO((onDemand ? QStringLiteral("Locked the on demand file lock=%1")
                           : QStringLiteral("Locked the service file lock=%1"))
                     .arg(lockFile));
    return false;
}

int CGlobal::releaseLockFile(bool onDemand)
{
    Q_UNUSED(onDemand);
    return 0;
}

bool CGlobal::isAnotherInstanceRunning(bool onDemand)
{
    Q_UNUSED(onDemand);
    return false;
}

bool CGlobal::isOnDemandCommandRunning() { return false; }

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
