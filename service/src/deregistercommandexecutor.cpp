/*
 * Takes the provider entry out of the processor's store and, when asked, clears lock files from
 * the directory above the application directory. execute() runs the two steps in that order and
 * takes its result from the provider step alone. The lock step probes a file with fcntl before
 * removing it, so one that another process has locked stays in place. Two construction flags
 * choose the steps; with the provider flag clear, neither runs.
 */
#include "deregistercommandexecutor.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "startcommandexecutor.h"
#include "vsqadapter.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool serviceMode, bool silent,
                                                       QSharedPointer<CDWOToolsServiceManager> serviceManager,
                                                       QSharedPointer<CCommandExecutor> stopExecutor,
                                                       CVSQAdapter *adapter, CZUVMetadataInterface *metadata,
                                                       bool removeProvider, bool deleteLockFiles)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_serviceManager(serviceManager),
      m_stopExecutor(stopExecutor),
      m_adapter(adapter),
      m_zuvmetadata(metadata),
      m_removeProvider(removeProvider),
      m_deleteLockFiles(deleteLockFiles)
{
    if (!m_serviceManager)
        throw std::runtime_error(kNullServiceManagerText);
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

bool CDeregisterCommandExecutor::isCommandAllowed() { return true; }

bool CDeregisterCommandExecutor::isLockedByAnotherProcess(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A file that cannot be opened counts as unlocked. O_NOFOLLOW sends a symbolic link this way
    // too, so the caller goes on to remove the link itself.
    if (fd < 0)
        return false;
    struct flock lock {};
    // Asking about a write lock finds shared and exclusive holders alike; the zeroed start and
    // length cover the whole file.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // A lock of this process never conflicts, so F_GETLK names only another
    // process's. Closing this descriptor would drop a lock this process holds
    // on the file, but the file goes next anyway.
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    return asked && lock.l_type != F_UNLCK;
}

int CDeregisterCommandExecutor::removeProvider()
{
    QString reply;
    // A missing entry also gives 1, so success means that an entry was there and is gone.
    if (!m_adapter || !m_adapter->isProviderPagePresent(&reply))
        return 1;
    if (m_adapter->deleteProvider(&reply) != 0) {
        printMessage(QStringLiteral("Failed to remove the ZUV VSQ Provider"), true, true, MessageError,
                     CLogger::AuditNone);
        return 1;
    }
    printMessage(QStringLiteral("Successfully removed ZUV VSQ Provider"), true, true, MessageInfo,
                 CLogger::AuditNone);
    // Dropped only after the delete succeeded; a failed one leaves the namespaces already read as
    // they are.
    for (const QString &ns : {NS_ZUV, NS_SETTINGS, NS_SYSTEM_INVENTORY})
        m_zuvmetadata->invalidateNamespace(ns);
    return 0;
}

void CDeregisterCommandExecutor::deleteLockFiles()
{
    QDir directory = g_applicationDirectory;
    if (!directory.cdUp()) {
        ZUV_LOG_INFO(QStringLiteral("Unable to access folder  %1").arg(g_applicationDirectory.absolutePath()));
        return;
    }
    for (const char *name : {"qmxrest.lock", "ondemand.lock", "service.lock"}) {
        const QString path = directory.absoluteFilePath(QLatin1String(name));
        // exists() follows links and reports a dangling one as absent; the second test keeps such
        // a link in the clean-up.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        if (!isLockedByAnotherProcess(path) && QFile::remove(path))
            ZUV_LOG_INFO(QStringLiteral("Deleted %1").arg(path));
        else
            ZUV_LOG_INFO(QStringLiteral("Failed to delete %1").arg(path));
    }
}

int CDeregisterCommandExecutor::execute()
{
    if (!m_removeProvider)
        return 1;
    const int result = removeProvider();
    // Runs even when the provider removal failed, and a lock file that stays does not change the
    // result.
    if (m_deleteLockFiles)
        deleteLockFiles();
    return result;
}
