// The install finish's wait for the deployment's Drav after a self-update.
#include "installfinishcommandexecutor.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "dwotoolsapplication.h"
#include "global.h"
#include "logger.h"
#include "securityutilitylinux.h"
#include "zuvmetadatainterface.h"

#include <QFileInfo>

#include <cstdio>

namespace {

// Console without a line end, and the log.
void progress(bool quiet, const QString &text)
{
    // Standard output to a terminal is usually held back until a line end. These texts have none,
    // so without the flush the dots would not appear as the wait goes on.
    if (!quiet) {
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    ZUV_LOG_INFO(text);
}

} // namespace

// The closing steps, which clear the flag and the process id and may gather the logs, run on every
// path, also for an invalid process id. The result is settled before them and they do not change
// it.
int CInstallFinishCommandExecutor::waitForDeployment()
{
    // Read at the start because the flag is cleared after the wait, while the log gathering at the
    // end still depends on it.
    const bool selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
    const qint64 pid = m_zuvmetadata->getInt(NS_ZUV, QStringLiteral("DWODRAVPID"));
    const bool newLayout =
        CDWODRAVAdapter::isNewDRAVLayout(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory")));
    // The limits are 3600000 ms, one hour, with m_veltraxflag set and 21600000 ms, six hours,
    // without it.
    const qint64 limit = m_veltraxflag ? kOfflineWaitLimitMs : kWaitLimitMs;
    int result = 1;
    // The closing steps below store 0 as the process id, so a second call without a new deployment
    // ends up here and returns 1.
    if (pid < 1) {
        print(QStringLiteral("Invalid DRAV pid found"), MessageError);
    } else {
        // A monotonic clock keeps a change of the system time from shortening or stretching the
        // wait.
        const qint64 started = CGlobal::monotonicMilliseconds();
        ZUV_LOG_INFO(QStringLiteral("Check for DRAV PID %1").arg(pid));
        const bool quiet = m_serviceMode || m_silent;
        if (CGlobal::isProcessAlive(pid))
            progress(quiet, QStringLiteral("Deployment in progress..."));
        // The limit is tested only between pauses of 10 seconds, so the wait can overrun it by
        // about one pause: a test at 3595000 ms of 3600000 still waits until about 3605000. The
        // end of the process can likewise be noticed up to 10 seconds late.
        while (CGlobal::isProcessAlive(pid) && CGlobal::monotonicMilliseconds() - started < limit) {
            ZUV_LOG_INFO(QStringLiteral("Waiting for DRAV to exit"));
            CDWOTOOLSApplication::waitMs(kPollIntervalMs);
            progress(quiet, QStringLiteral("."));
        }
        const bool timedOut = CGlobal::monotonicMilliseconds() - started >= limit;
        result = finishDeployment(timedOut, newLayout);
    }
    // Cleared only after finishDeployment() has returned, so the stored flag and process id remain
    // in the metadata during the whole wait.
    m_zuvmetadata->setBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), false);
    m_zuvmetadata->setInteger(NS_ZUV, QStringLiteral("DWODRAVPID"), 0);
    const bool saveLogs = m_zuvmetadata->getBool(NS_SETTINGS, QStringLiteral("SaveLogs"));
    const QString staging = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    if (selfUpdate && saveLogs) {
        QString archive;
        CSecurityUtilityLinux verifier;
        CDWODRAVAdapter::gatherlogs(QStringLiteral("Deploy"), true, true, staging, &archive, false, newLayout,
                                    &verifier);
    }
    return result;
}

// On a timeout this method touches neither the deploy input file nor the staging directory lock,
// as Drav may still be running. Both are dealt with only once its process has ended, before the
// post-deploy handling.
int CInstallFinishCommandExecutor::finishDeployment(bool timedOut, bool newLayout)
{
    if (timedOut)
        return handleDravTimeout(newLayout);
    ZUV_LOG_INFO(QStringLiteral("DRAV process finished"));
    // The interrupted deployment's run ended without the agent that started
    // it: its input file, which holds the processor's credentials, goes here.
    CDWODRAVAdapter::removeDeployInputFile(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory")));
    removeStagingDirectoryLock();
    return handlePostDeploy(m_zuvmetadata, m_adapter, m_vsqinterface, m_veltraxflag, m_serviceMode,
                            m_rebootafterdeploy, m_registerexecutor, m_rebootexecutor, m_verifyexecutor);
}

// Works on the fixed old staging directory, not on the StagingDirectory value in the metadata. A
// missing directory is a normal case and is only logged.
void CInstallFinishCommandExecutor::removeStagingDirectoryLock()
{
    const QString directory = QLatin1String(kOldStagingDirectory);
    if (!QFileInfo(directory).isDir()) {
        ZUV_LOG_INFO(QStringLiteral("Old staging directory is not present"));
        return;
    }
    // A fixed text: the directory is a constant, never outside input.
    const QString command = QStringLiteral("chattr -R -i ") + QLatin1Char(' ') + directory;
    ZUV_LOG_INFO(QStringLiteral("Removing the lock created on dwozuv staging directory using %1").arg(command));
    // chattr -i clears the immutable attribute, which otherwise keeps even root from changing or
    // deleting the files, and -R covers the whole tree. A failure is only logged, so the
    // post-deploy handling goes ahead regardless.
    if (CGlobal::runSystemCommand(command, true) != 0)
        ZUV_LOG_INFO(QStringLiteral("Could not remove dwozuv staging directory lock"));
    else
        ZUV_LOG_INFO(QStringLiteral("dwozuv staging directory lock successfully removed"));
}
