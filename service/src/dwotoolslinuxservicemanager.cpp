/*
 * Works out the service's state code from two file-system entries, the init script and the pid
 * file, together with two pending flags. getServiceState first refreshes the root page through the
 * store interface, then tests the script, the pid file and the flags in that order, and the first
 * match decides. The script's directory depends on the operating system's name and version. A
 * failed store read is logged and leaves the result unchanged.
 */
#include "dwotoolslinuxservicemanager.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "vsqinterface.h"

#include <QFile>

#include <exception>

#include <sys/stat.h>

namespace {

// Any file-system entry counts, a directory or a dangling link included.
bool entryExists(const char *path)
{
    struct stat info {};
    // Any lstat failure counts as absent, so a path that may not be searched looks the same as a
    // missing one.
    return ::lstat(path, &info) == 0;
}

} // namespace

CDWOToolsLinuxServiceManager::CDWOToolsLinuxServiceManager(CVSQInterface *vsqInterface)
    : m_vsqinterface(vsqInterface)
{
}

CDWOToolsLinuxServiceManager::~CDWOToolsLinuxServiceManager() = default;

QString CDWOToolsLinuxServiceManager::initScriptPath()
{
    // On Red Hat Linux 8 this gives /usr/lib/systemd/scripts/zuvd.sh, on other systems that fail
    // the release test /opt/zuv/bin/zuvd.sh.
    const char *directory = isSystemdPlatform() ? kSystemdScriptDirectory : kScriptDirectory;
    return QStringLiteral("%1%2").arg(QLatin1String(directory), QLatin1String(kInitScriptName));
}

void CDWOToolsLinuxServiceManager::refreshServiceState()
{
    // Without a store interface the state is still decided, from the files alone.
    if (!m_vsqinterface)
        return;
    // Only the read matters: it brings the root page into the store
    // interface's cache. Its callers catch nothing, so a page that does not
    // read or a field that is missing or of another type is only logged.
    QString etag;
    const int result = m_vsqinterface->readNamespace(NS_ZUV, &etag, false);
    if (result != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read the service state from the store, error %1").arg(result));
        return;
    }
    try {
        // The value is dropped; the call is made so that an unreadable field shows up in the log.
        m_vsqinterface->getString(NS_ZUV, QStringLiteral("ServiceState"), &etag);
    } catch (const std::exception &error) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read the service state from the store: %1")
                          .arg(QString::fromUtf8(error.what())));
    } catch (...) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read the service state from the store"));
    }
}

int CDWOToolsLinuxServiceManager::getServiceState()
{
    // The store's "ServiceState" does not enter the decision.
    refreshServiceState();
    // The script is tested first, so a pid file left behind without it still reports not
    // installed. The encoded name is a temporary that lives until the whole condition is
    // evaluated, so its pointer is valid during the call.
    if (!entryExists(QFile::encodeName(initScriptPath()).constData()))
        return kServiceNotInstalled;
    if (entryExists(CGlobal::kServicePidFile)) {
        // A pending stop counts only while the pid file exists, and a pending start only while it
        // does not. Once the pid file appears, a start still marked pending reports running.
        if (m_stoppending) {
            ZUV_LOG_INFO(QStringLiteral("ZUV Stop service request pending"));
            return kServiceStopPending;
        }
        return kServiceRunning;
    }
    if (m_startpending) {
        ZUV_LOG_INFO(QStringLiteral("ZUV Start service request pending"));
        return kServiceStartPending;
    }
    return kServiceStopped;
}

int CDWOToolsLinuxServiceManager::startService() { return 0; }

int CDWOToolsLinuxServiceManager::stopService() { return 0; }

int CDWOToolsLinuxServiceManager::installService(const QString &applicationFilePath)
{
    Q_UNUSED(applicationFilePath);
    return 0;
}

int CDWOToolsLinuxServiceManager::reservedOperationB() { return 0; }

bool CDWOToolsLinuxServiceManager::isSystemdPlatform()
{
    QString name;
    QString version;
    // An unidentified system is treated as one without systemd, which selects the /opt/zuv/bin/
    // directory.
    if (!CGlobal::getOsNameAndVersion(name, version))
        return false;
    return isSystemdRelease(name, version);
}

bool CDWOToolsLinuxServiceManager::isSystemdRelease(const QString &osName, const QString &osVersion)
{
    bool ok = false;
    const float number = osVersion.toFloat(&ok);
    // The version is read as a decimal number and cut to its whole part: "6.10" becomes 6.1 and
    // then 6, which is not above 6, while "15.5" becomes 15, which passes the SUSE test.
    const int major = ok ? static_cast<int>(number) : 0;
    // Names are compared exactly, case included, so they must match the spelling that
    // CGlobal::getOsNameAndVersion returns.
    if (osName == QLatin1String("Red Hat Linux"))
        return major > 6;
    if (osName == QLatin1String("SUSE Linux"))
        return major > 14;
    return false;
}
