// The stage's baseline acquisition: the baseline URI checked, the image
// inserted as the processor's virtual DVD with its retries (or the boot medium
// taken as it is offline), and the package directory found on the medium.
#include "stagecommandexecutor.h"

#include "constants.h"
#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

#include <climits>

namespace {

// 35 goes into the failure record as its status code, and 36 goes along as the additional code
// whose argument is the masked URI.
const int kInvalidBaselineUri = 35;
const int kInvalidBaselineUriDetail = 36;
const int kVirtualMediaMountingFailed = 39;
const int kVirtualMediaBusy = 40;
const int kVirtualMediaMountSuccessful = 114;
const int kVirtualMediaMountRetry = 115;

// Passed to both the leftover removal and the mount, so the two address the same kind of media.
const QString kMediaType = QStringLiteral("DVD");
const QString kBootMedium = QStringLiteral("/mnt/boot");

} // namespace

// A purely textual test that contacts no server. The suffix must end the string, so a URI with a
// query after ".iso" is refused, and so is an empty setting.
bool CStageCommandExecutor::isValidBaselineUri(const QString &uri)
{
    return (uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           uri.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

// Returning 0 means the medium is within reach, not that packages were found on it: m_baselineroot
// may still be empty then.
int CStageCommandExecutor::acquireBaseline()
{
    m_baselineuri = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("UriBaseline"));
    // Messages and logs use this masked copy; the unmasked URI goes only to the mounter, which
    // needs the credentials.
    m_maskeduri = m_baselineuri;
    CGlobal::maskUriCredentials(m_maskeduri);
    // setStageStateAndMessage takes the state by non-const reference, so it has to be a named
    // variable.
    QString state = QStringLiteral("StageFailed");
    if (!isValidBaselineUri(m_baselineuri))
        return setStageStateAndMessage(state, QStringLiteral("Invalid baselineuri provided. Staging failed"),
                                       kInvalidBaselineUri, false, kInvalidBaselineUriDetail, {m_maskeduri},
                                       QString());

    // Held as a member so that the mounter outlives this method and the closing steps can still
    // dismount the image.
    m_isomounter.reset(new CISOMounter(m_adapter));
    const int mounted = mountBaseline();
    // A failed mount says so by its failure record alone, never "successful" first.
    if (mounted != 0)
        return setStageStateAndMessage(state, QStringLiteral("ISO Mounting failed; Staging Failed"),
                                       mounted == CISOMounter::kVirtualMediaBusy ? kVirtualMediaBusy
                                                                                 : kVirtualMediaMountingFailed,
                                       false, kNoAdditionalCode, {}, QString());
    setGranularStatus(kVirtualMediaMountSuccessful, QString(), true);
    // Set only after a successful mount, or for the boot medium, so a failed attempt never counts
    // as a baseline within reach.
    m_baselineinreach = true;
    if (m_veltraxflag)
        ZUV_LOG(CLogger::LevelInfo, QStringLiteral("ISO already mounted in Offline Mode."), CLogger::AuditService);
    else
        ZUV_LOG(CLogger::LevelInfo,
                QStringLiteral("Mounting ISO successful; mounted at %1\n").arg(m_mountpoints.value(0)),
                CLogger::AuditService);
    m_baselineroot = findBaselineRoot();
    return 0;
}

// Makes one attempt plus StageRetryCount retries: with a count of 2, remaining runs 2, 1, 0 over
// attempts 1, 2 and 3. The last attempt's result is returned, so the caller can tell a busy medium
// from other failures.
int CStageCommandExecutor::mountBaseline()
{
    // A negative value is no retry; none overflows the milliseconds.
    int remaining = int(qBound<qint64>(0, m_zuvmetadata->getInt(NS_SETTINGS, QStringLiteral("StageRetryCount")), INT_MAX));
    // The cap is 2147483 seconds, which gives 2147483000 milliseconds and still fits an int.
    const qint64 delaySeconds =
        qBound<qint64>(0, m_zuvmetadata->getInt(NS_SETTINGS, QStringLiteral("StageRetryDelay")), INT_MAX / 1000);
    const int delayMs = int(delaySeconds * 1000);
    // Mount points of an earlier run would otherwise be searched first by findBaselineRoot.
    m_mountpoints.clear();
    // What a killed stage left mounted would make the first attempt fail.
    if (!m_veltraxflag)
        m_isomounter->removeLeftover(kMediaType, m_baselineuri);
    for (int attempt = 1;; ++attempt, --remaining) {
        // Offline, the first pass already ends the loop: nothing is mounted, and the boot medium
        // stands in as the only mount point.
        if (m_veltraxflag) {
            ZUV_LOG_INFO(QStringLiteral("Staging operation being performed in Offline Mode. Mounting of ISO will be "
                                        "skipped"));
            m_mountpoints.append(kBootMedium);
            return 0;
        }
        print(QStringLiteral("Mounting Baseline URI %1...").arg(m_maskeduri));
        ZUV_LOG(CLogger::LevelInfo,
                QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                    .arg(CGlobal::getLastPathComponent(m_maskeduri))
                    .arg(attempt)
                    .arg(remaining),
                CLogger::AuditService);
        const int result = m_isomounter->mountISO(m_baselineuri, &m_mountpoints, kMediaType);
        if (result == CISOMounter::kVirtualMediaBusy)
            print(QStringLiteral("Qmx Virtual Media is busy"));
        // Tested before the retry record and the sleep, so the last failure returns without
        // another delay.
        if (result == 0 || remaining <= 0)
            return result;
        setGranularStatus(kVirtualMediaMountRetry, QString(), true);
        // The total stays constant as attempt rises and remaining falls: with 3 retries it is 1 +
        // 3 - 1, then 2 + 2 - 1, both 3.
        print(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 retries.")
                  .arg(delayMs / 1000)
                  .arg(attempt)
                  .arg(attempt + remaining - 1));
        CGlobal::sleepMilliseconds(delayMs);
    }
}

// The first match wins: mount points in their order, and on each one "packages" before
// "dwo/swpackages". The result is empty when no such directory exists.
QString CStageCommandExecutor::findBaselineRoot() const
{
    for (const QString &point : m_mountpoints) {
        for (const QString &relative : {QStringLiteral("packages"), QStringLiteral("dwo/swpackages")}) {
            const QString candidate = point + QLatin1Char('/') + relative;
            if (QFileInfo(candidate).isDir())
                return candidate;
        }
    }
    return QString();
}
