/*
 * Takes a verification from the gate to its closing steps and keeps its progress in the metadata
 * documents. execute() wraps run(), so the lock that isCommandAllowed() takes is dropped whichever
 * way run() returns. run() keeps the earlier marker in m_earliermarker before it overwrites it,
 * then goes through the forced path, the activation check alone, or the check behind the reboot
 * detection. The result travels as an int through these steps, while the boot time is read once
 * and shared by the detection and the final record.
 */
#include "verifycommandexecutor.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "dwotoolsservicemanager.h"
#include "global.h"
#include "logger.h"
#include "rebootcommandexecutor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const CVerifyCommandExecutor::kRunLockName = "zuvverify.lock";

namespace {

bool equalsIgnoringCase(const QString &value, const char *text)
{
    return value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0;
}

const QString kVerify = QStringLiteral("Verify");
const QString kVerifying = QStringLiteral("verifying");
const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kBootTimeFormat = QStringLiteral("yyyyMMddhhmmss");

} // namespace

// A null metadata pointer gives an interface built on null arguments, so the later reads and
// writes need no test of their own. The lock is not taken here: -1 stands for none held, and
// isCommandAllowed() is what takes it.
CVerifyCommandExecutor::CVerifyCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                               QSharedPointer<CCommandExecutor> deregisterExecutor,
                                               QSharedPointer<CDWOToolsServiceManager> serviceManager,
                                               bool skipRebootCheck, bool forceFlag,
                                               QSharedPointer<CSecurityUtility> securityUtility)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_skiprebootcheck(skipRebootCheck),
      m_forceflag(forceFlag),
      m_metadatacopy(metadata ? *metadata : CZUVMetadataInterface(nullptr, nullptr, 0)),
      m_servicemanager(serviceManager),
      m_deregisterexecutor(deregisterExecutor),
      m_securityutility(securityUtility),
      m_resuming(false),
      m_boottimeread(false),
      m_lockfd(-1)
{
}

// Covers a caller that asks isCommandAllowed() and never runs execute(); the lock would otherwise
// last as long as the descriptor.
CVerifyCommandExecutor::~CVerifyCommandExecutor() { releaseRunLock(); }

void CVerifyCommandExecutor::print(const QString &text)
{
    printMessage(text, true, true, MessageInfo, CLogger::AuditNone);
}

QString CVerifyCommandExecutor::runLockPath()
{
    return g_tempDirectory.absoluteFilePath(QLatin1String(kRunLockName));
}

CVerifyCommandExecutor::LockState CVerifyCommandExecutor::holdRunLock()
{
    // run() asks the gate again after a caller may have asked it. Opening the file a second time
    // would be harmful: closing any descriptor of a file drops all fcntl locks the process has on
    // it.
    if (m_lockfd >= 0)
        return LockHeld;
    const QByteArray path = QFile::encodeName(runLockPath());
    // O_NOFOLLOW makes the open fail on a symbolic link at this path, and the S_ISREG test below
    // turns away anything but a regular file.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        ZUV_LOG_WARN(QStringLiteral("Unable to open the verification lock file %1").arg(runLockPath()));
        return LockUnavailable;
    }
    // Zeroed start and length cover the whole file, as a length of 0 reaches to its end however
    // long it is. F_SETLK answers at once instead of waiting.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        // Saved before close(), which may change errno.
        const int error = errno;
        ::close(fd);
        // POSIX allows either code for a lock held by another process; other errors say nothing
        // about a holder.
        if (error == EACCES || error == EAGAIN)
            return LockHeldByOther;
        ZUV_LOG_WARN(QStringLiteral("Unable to lock the verification lock file %1").arg(runLockPath()));
        return LockUnavailable;
    }
    m_lockfd = fd;
    return LockHeld;
}

void CVerifyCommandExecutor::releaseRunLock()
{
    // Closing the descriptor gives up the lock, and the -1 makes a second call, such as the
    // destructor's after execute(), do nothing. The file itself stays in the directory.
    if (m_lockfd < 0)
        return;
    ::close(m_lockfd);
    m_lockfd = -1;
}

// More than a question: it takes the run lock and sets m_resuming. A refusal because of the
// request status comes after the lock was taken, so the lock then stays until execute() or the
// destructor releases it. Only LockHeldByOther refuses; a lock file that cannot be used does not
// stop the verification.
bool CVerifyCommandExecutor::isCommandAllowed()
{
    const QString requestStatus = m_metadatacopy.getString(NS_SETTINGS, kRequestStatus);
    const QString marker = m_metadatacopy.getString(NS_ZUV, kVerify);
    ZUV_LOG_INFO(QStringLiteral("auto verify value is : %1 \n").arg(marker));
    if (equalsIgnoringCase(marker, "noVerify")) {
        print(QStringLiteral("Verify command is not allowed as verification is already performed"));
        return false;
    }
    // A live run holds the lock; a marker without one was left by a run that died.
    if (holdRunLock() == LockHeldByOther) {
        print(QStringLiteral("Verify command is not allowed when verification is in progress"));
        return false;
    }
    m_resuming = equalsIgnoringCase(marker, "verifying");
    if (m_resuming)
        ZUV_LOG_INFO(QStringLiteral("Resuming an interrupted verification"));
    // "Activated" passes too, so that run() can answer it with 33 instead of a refusal.
    if (equalsIgnoringCase(requestStatus, "InstalledPendingReboot") || equalsIgnoringCase(requestStatus, "Activating")
        || equalsIgnoringCase(requestStatus, "Activated"))
        return true;
    print(QStringLiteral("Current deploy status is %1. Verify command is not allowed").arg(requestStatus));
    return false;
}

int CVerifyCommandExecutor::execute()
{
    const int result = run();
    releaseRunLock();
    if (CLogger *logger = g_globalLogger)
        logger->flushAuditLog();
    return result;
}

// *result comes in as the service state and, if the deregistration runs, goes out as that
// command's result. In a mode without "onDemand", or with the service neither running nor stopped,
// it is left unchanged.
void CVerifyCommandExecutor::removeAutoVerificationService(int *result)
{
    const QString mode = m_metadatacopy.getString(NS_ZUV, QStringLiteral("Mode"));
    if (!mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive))
        return;
    if (*result != CDWOToolsServiceManager::kServiceRunning && *result != CDWOToolsServiceManager::kServiceStopped)
        return;
    print(QStringLiteral("Stopping and deregistering the service used for autoverification"));
    if (m_deregisterexecutor)
        *result = m_deregisterexecutor->execute();
}

int CVerifyCommandExecutor::run()
{
    if (!isCommandAllowed())
        return kGateRefused;
    m_stagingdirectory = m_metadatacopy.getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    const QString requestStatus = m_metadatacopy.getString(NS_SETTINGS, kRequestStatus);
    // Without a service manager the state is "not installed", which keeps
    // removeAutoVerificationService() from deregistering anything.
    int result = m_servicemanager ? m_servicemanager->getServiceState()
                                  : CDWOToolsServiceManager::kServiceNotInstalled;
    // Nothing is left to verify: the marker and the recorded boot time stay as they are, and the
    // answer is 33 whatever the deregistration returned.
    if (equalsIgnoringCase(requestStatus, "Activated")) {
        removeAutoVerificationService(&result);
        return kSuccess;
    }

    const QString marker = m_metadatacopy.getString(NS_ZUV, kVerify);
    // "verifying" is no state to go back to, since it would look like an interrupted run again. If
    // a killed run left it and no reboot is found now, restoreMarker() writes "autoVerify"
    // instead.
    m_earliermarker = m_resuming || equalsIgnoringCase(marker, "verifying") ? QStringLiteral("autoVerify") : marker;
    if (m_metadatacopy.setString(NS_ZUV, kVerify, kVerifying) == 0)
        ZUV_LOG_INFO(QStringLiteral("successfully set verify field to verifying"));
    else
        ZUV_LOG_INFO(QStringLiteral("Failed to set verify field to verifying"));
    removeAutoVerificationService(&result);

    bool newLayout = false;
    if (m_skiprebootcheck) {
        ZUV_LOG_INFO(QStringLiteral("Verifying before moving the state to activated"));
        result = m_forceflag ? forceActivated(result) : checkActivation(&newLayout);
    } else if (m_forceflag) {
        result = forceActivated(result);
    } else {
        ZUV_LOG_INFO(QStringLiteral("In else case of m_forceflag"));
        // For the other two outcomes detectReboot() has already set the result and put the marker
        // back.
        if (detectReboot(&result) == RebootDetected)
            result = checkActivation(&newLayout);
    }
    // Runs after failures as well. newLayout is still false here unless checkActivation() ran.
    closingSteps(newLayout);
    return result;
}

int CVerifyCommandExecutor::forceActivated(int result)
{
    if (m_metadatacopy.setString(NS_SETTINGS, kRequestStatus, QStringLiteral("Activated")) == 0) {
        if (setStateAndMessage(QStringLiteral("Activated"), kSuccess, {}, false, {}, {}, QString()) == 0) {
            print(QStringLiteral("Force Verification successful"));
            result = kSuccess;
        } else {
            print(QStringLiteral("Verification failed"));
            result = kActivationFailed;
        }
    }
    // Done as a verification is: the next deployment starts afresh.
    recordVerified();
    return result;
}

// Cached so that the time the detection compared is the same one recordVerified() stores.
QDateTime CVerifyCommandExecutor::currentBootTime()
{
    if (!m_boottimeread) {
        m_boottimeread = true;
        // A garbage or zero uptime leaves the current time behind: no boot time.
        if (!CGlobal::getSystemUptime(m_boottime))
            m_boottime = QDateTime();
    }
    return m_boottime;
}

// "noVerify" makes the gate refuse the next VERIFY until the marker changes. The boot time stored
// here is the one a later detectReboot() compares with; an unknown one is stored as empty text.
void CVerifyCommandExecutor::recordVerified()
{
    if (m_metadatacopy.setString(NS_ZUV, kVerify, QStringLiteral("noVerify")) == 0)
        ZUV_LOG_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    const QDateTime bootTime = currentBootTime();
    m_metadatacopy.setString(NS_ZUV, QStringLiteral("LastBootUptime"),
                             bootTime.isValid() ? bootTime.toString(kBootTimeFormat) : QString());
}

void CVerifyCommandExecutor::closingSteps(bool newLayout)
{
    if (m_metadatacopy.getBool(NS_SETTINGS, QStringLiteral("SaveLogs"))) {
        QString logFile;
        CDWODRAVAdapter::gatherlogs(QStringLiteral("Verify"), true, true, m_stagingdirectory, &logFile, false,
                                    newLayout, m_securityutility.data());
    }
    // Cleared last, because checkActivation() reads this name to build its exclusions.
    m_metadatacopy.setString(NS_ZUV, QStringLiteral("ZUVCompName"), QString());
}

// With 10:00:00 recorded, a current time from 09:59:55 to 10:00:05 is NoReboot, 10:00:06 is
// RebootDetected and 09:59:54 is DetectionFailed. The margin absorbs small shifts in a boot time
// worked out anew.
CVerifyCommandExecutor::RebootOutcome CVerifyCommandExecutor::compareBootTimes(const QDateTime &recorded,
                                                                               const QDateTime &current)
{
    if (!recorded.isValid() || !current.isValid())
        return DetectionFailed;
    if (recorded.addSecs(5) < current)
        return RebootDetected;
    // A boot time clearly before the recorded one cannot come from a later boot on the same clock,
    // so it proves nothing either way.
    if (current < recorded.addSecs(-5))
        return DetectionFailed;
    return NoReboot;
}
