/*
 * Turns an install set found on removable media into an ordered walk over staged packages.
 * execute() finds the medium by the file's name, parses the file into entries, copies the packages
 * they name into the staging directory and hands the same list to deployEntries(), which logs each
 * component found there and then waits. The list keeps the file's order from parsing to the walk,
 * so a wait falls directly after its own component. Because the exit code is the same for success
 * and failure, only the log tells them apart.
 */
#include "highsecurityofflinedeploycommandexecutor.h"

#include "dwotoolsapplication.h"
#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(bool serviceMode, bool silent,
                                                                                     CZUVMetadataInterface *metadata,
                                                                                     bool offlineMode)
    : CCommandExecutor(serviceMode, silent, metadata), m_offlinemode(offlineMode)
{
}

CHighSecurityOfflineDeployCommandExecutor::~CHighSecurityOfflineDeployCommandExecutor() = default;

bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed()
{
    if (m_offlinemode)
        return true;
    ZUV_LOG_INFO(QStringLiteral("This command is not supported; it is supported only in offline mode"));
    return false;
}

int CHighSecurityOfflineDeployCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    const QString fileName = QLatin1String(kInstallSetFileName);
    QString mountPoint;
    // The search can come back empty-handed in two ways: a false return, or a true return with an
    // empty mountPoint. The second needs its own check below, since QDir on an empty path means
    // the current directory and the file would then be looked up there.
    if (!CISOMounter::findUSBMountPoint(&mountPoint, {fileName})) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to detect floppy mount location"));
        return 1;
    }
    if (mountPoint.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Could not find the %1 file in all available mount paths").arg(fileName));
        return 1;
    }
    ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Floppy mounted at %1").arg(mountPoint), CLogger::AuditService);

    const QString path = QDir(mountPoint).absoluteFilePath(fileName);
    QList<CInstallSetEntry> entries;
    // The reader returns no status: a file that is missing, too large or not parsable, and one
    // whose items are all passed over, look the same here, an empty list. That is why
    // reportUnreadableInstallSet() examines the file again to choose its message.
    readInstallSet(path, entries);
    if (entries.isEmpty()) {
        reportUnreadableInstallSet(path);
        return 1;
    }
    // The packages lie on the boot medium, whichever medium held the file.
    const QString source = QFileInfo(QLatin1String(kPackageDirectory)).isDir()
                               ? QLatin1String(kPackageDirectory)
                               : QLatin1String(kFallbackPackageDirectory);
    QStringList filters;
    for (const CInstallSetEntry &entry : entries)
        filters.append(entry.m_filename);
    // Only a stage starts the stage timer: without this the limit would never apply here.
    CGlobal::restartStageTimer();
    // A failed copy ends the command before any entry is walked. The limit of 7200000 ms is two
    // hours.
    if (!CGlobal::copyDirectoryTree(source, QLatin1String(kStagingDirectory), filters, false, false, false,
                                    QStringList(), kCopyTimeoutMs)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to copy folder"));
        return 1;
    }
    deployEntries(entries);
    return 1;
}

void CHighSecurityOfflineDeployCommandExecutor::deployEntries(const QList<CInstallSetEntry> &entries)
{
    const QDir staging{QString::fromLatin1(kStagingDirectory)};
    for (const CInstallSetEntry &entry : entries) {
        // A package that did not reach the staging directory costs only its own entry, along with
        // that entry's wait; the walk goes on with the next. A directory of the same name does not
        // pass as a package.
        if (!QFileInfo(CGlobal::pathIn(staging.path(), entry.m_filename)).isFile()) {
            ZUV_LOG_ERROR(QStringLiteral("Component %1 do not exist in the staging directory").arg(entry.m_filename));
            continue;
        }
        // The split is at every single space, without regard to quotes. "a  b" with two spaces
        // gives "a", "" and "b", and an empty text gives a list with one empty string; joining
        // with a space in deployComponent() restores the original text for the log.
        deployComponent(staging.path(), entry.m_filename, entry.m_executionparameters.split(QLatin1Char(' ')));
        if (entry.m_waittimeseconds > 0)
            waitSeconds(entry.m_waittimeseconds);
    }
}

void CHighSecurityOfflineDeployCommandExecutor::deployComponent(const QString &stagingDirectory,
                                                                const QString &fileName,
                                                                const QStringList &parameters)
{
    Q_UNUSED(stagingDirectory);
    ZUV_LOG(CLogger::LevelInfo,
            QStringLiteral("Deploying component (%1) with parameters (%2)")
                .arg(fileName, parameters.join(QLatin1Char(' '))),
            CLogger::AuditService);
}

void CHighSecurityOfflineDeployCommandExecutor::waitSeconds(int seconds)
{
    // The product is formed in 64 bits because from 2147484 seconds on it would no longer fit an
    // int. 9000 seconds become 9000000 ms, waited as 3600000, 3600000 and 1800000. Zero or a
    // negative number never enters the loop.
    for (qint64 left = qint64(seconds) * 1000; left > 0;) {
        const int piece = int(qMin<qint64>(left, kWaitPieceMs));
        CDWOTOOLSApplication::waitMs(piece);
        left -= piece;
    }
}

void CHighSecurityOfflineDeployCommandExecutor::reportUnreadableInstallSet(const QString &path)
{
    const QFileInfo info(path);
    // An oversized file is reported by its size alone, so its text is neither loaded nor logged.
    // The bound matches the reader's: 1048576 bytes are still accepted and would be logged as
    // content, 1048577 are not.
    if (info.isFile() && info.size() > kInstallSetLimit) {
        ZUV_LOG_ERROR(QStringLiteral("No component found in %1 or error while parsing file; file size: %2 bytes")
                          .arg(QLatin1String(kInstallSetFileName))
                          .arg(info.size()));
        return;
    }
    QString content;
    // Both values go in through one arg() call, which replaces the markers in a single pass. With
    // chained calls, a "%2" or similar inside the file's text could be taken for a marker.
    if (CGlobal::readFileToString(content, path))
        ZUV_LOG_ERROR(QStringLiteral("No component found in %1 or error while parsing file; file content: %2")
                          .arg(QLatin1String(kInstallSetFileName), content));
    else
        ZUV_LOG_ERROR(QStringLiteral("Could not read the file %1").arg(path));
}
