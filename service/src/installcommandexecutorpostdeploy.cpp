// What follows the update manager's install run: the settings restored when
// the registration vanished meanwhile, the deploy results recorded, and the
// request moved on by the update manager's result. These run on whichever
// executor finished the deployment, so they print and record through it.
#include "installcommandexecutor.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "dwotoolsapplication.h"
#include "dwotoolsapplicationstate.h"
#include "global.h"
#include "logger.h"
#include "vsqadapter.h"
#include "vsqinterface.h"
#include "zuvmetadatainterface.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <stdexcept>

namespace {

const int kSuccess = 33;
// Recorded as the detail of 102 or 47 when single components failed; its argument is the list of
// their names.
const int kComponentFailedToDeploy = 7;
const int kDWODRAVDeploymentFailed = 47;
const int kActivationFailed = 73;
const int kHigherZUVModeIsNeeded = 82;
const int kDRAVDeploymentFailed = 102;
// Waits of the offline client go by in pieces the sleep can take.
const qint64 kWaitPieceMs = 3600000;

const QString kOfflineActivated =
    QStringLiteral("Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline");

// The functions below that print belong to CCommandExecutor and cannot use the private printInfo()
// and printError() of the install executor, so they go through printMessage() of whichever
// executor runs them.
void printInfoOf(CCommandExecutor *executor, const QString &text)
{
    executor->printMessage(text, true, true, CCommandExecutor::MessageInfo, CLogger::AuditNone);
}

void printErrorOf(CCommandExecutor *executor, const QString &text)
{
    executor->printMessage(text, true, true, CCommandExecutor::MessageError, CLogger::AuditNone);
}

} // namespace

// Turns the update manager's result into the request's final state in one of three ways: installed
// with a reboot due, installed without one, or failed. The offline client goes straight to
// "Activated" on both successes and waits for the inventory reader before every return. The online
// client stops at "InstalledPendingReboot", or lets the verify executor decide between "Activated"
// and "ActivateFailed".
int CCommandExecutor::handlePostDeploy(CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
                                       CVSQInterface *vsqinterface, bool veltraxFlag, bool serviceMode,
                                       bool rebootAfterDeploy,
                                       const QSharedPointer<CCommandExecutor> &registerExecutor,
                                       const QSharedPointer<CCommandExecutor> &rebootExecutor,
                                       const QSharedPointer<CCommandExecutor> &verifyExecutor)
{
    // Comes before any metadata is read here: an import changes the stored settings, and the
    // cached pages are dropped with it. Reading the staging directory first could return a value
    // from before the import.
    CInstallCommandExecutor::restoreSettingsAfterDeploy(serviceMode, vsqinterface, adapter, veltraxFlag);
    const QString stagingDirectory = metadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    QString message;
    QStringList failedComponents;
    const int dravResult = CInstallCommandExecutor::recordDeployResults(stagingDirectory, veltraxFlag, metadata,
                                                                        &message, &failedComponents);
    printInfoOf(this, message);

    if (dravResult == CDWODRAVAdapter::RunSuccessRebootRequired) {
        int result = 0;
        if (veltraxFlag) {
            ZUV_LOG_INFO(kOfflineActivated);
            message.clear();
            // The offline client does not verify after a reboot, so the activation results are
            // recorded now, together with the deploy results.
            CInstallCommandExecutor::recordActivationResults(stagingDirectory, metadata, &message);
            printInfoOf(this, message);
            CInstallCommandExecutor::saveLastBootUptime(metadata);
            result = setStateAndMessage(QStringLiteral("Activated"), kSuccess, {}, false, {}, {}, QString());
            if (result != 0) {
                CInstallCommandExecutor::waitForInventoryReader(vsqinterface);
                return result;
            }
        } else {
            // Saved before the reboot executor can run, so the value is the boot time of the
            // session in which the install took place.
            CInstallCommandExecutor::saveLastBootUptime(metadata);
            const QString allowed = metadata->getString(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed"));
            const QString mode = metadata->getString(NS_ZUV, QStringLiteral("Mode"));
            // The state is the same in both branches and only the message differs. With mode
            // "autodeploy" and "reboot" among the allowed sub-operations, 82 says that this mode
            // does not go as far as the reboot. Other combinations get 33.
            if (mode.compare(QLatin1String("autodeploy"), Qt::CaseInsensitive) == 0 &&
                allowed.contains(QLatin1String("reboot"), Qt::CaseInsensitive)) {
                ZUV_LOG_INFO(QStringLiteral("Higher ZUV mode is needed to perform reboot"));
                result = setStateAndMessage(QStringLiteral("InstalledPendingReboot"), kHigherZUVModeIsNeeded, {},
                                            false, {}, {}, QString());
            } else {
                result = setStateAndMessage(QStringLiteral("InstalledPendingReboot"), kSuccess, {}, false, {}, {},
                                            QString());
            }
            if (result != 0)
                return result;
        }
        printInfoOf(this, QStringLiteral("Deployment successful"));
        printInfoOf(this, QStringLiteral("Reboot required"));
        message.clear();
        CInstallCommandExecutor::writeDeployResultsFile(metadata, &message);
        printInfoOf(this, message);
        // Cleared because registerForAutoVerification() leaves the text alone when it has nothing
        // to register; without this the text of the results file would be printed twice.
        message.clear();
        // Must follow the state change above, since the registration looks at the stored request
        // status. "InstalledPendingReboot" qualifies, while the offline client's "Activated" does
        // not.
        CInstallCommandExecutor::registerForAutoVerification(metadata, &message, registerExecutor);
        printInfoOf(this, message);
        result = kSuccess;
        // The reboot's result replaces 33, so a failed reboot shows in the command's result
        // although the install succeeded. A missing reboot executor gives 1.
        if (rebootAfterDeploy)
            result = rebootExecutor ? rebootExecutor->execute() : 1;
        if (veltraxFlag)
            CInstallCommandExecutor::waitForInventoryReader(vsqinterface);
        return result;
    }

    // An update manager that found everything up to date is handled like a successful install
    // without a reboot.
    if (dravResult == CDWODRAVAdapter::RunSuccess || dravResult == CDWODRAVAdapter::RunUpToDate) {
        if (veltraxFlag) {
            ZUV_LOG_INFO(kOfflineActivated);
            message.clear();
            CInstallCommandExecutor::recordActivationResults(stagingDirectory, metadata, &message);
            printInfoOf(this, message);
            const int result = setStateAndMessage(QStringLiteral("Activated"), kSuccess, {}, false, {}, {}, QString());
            CInstallCommandExecutor::waitForInventoryReader(vsqinterface);
            return result;
        }
        // The components are installed but not yet verified, so the request stands at "Activating"
        // while the verify executor runs.
        setStateAndMessage(QStringLiteral("Activating"), kSuccess, {}, false, {}, {}, QString());
        ZUV_LOG_INFO(QStringLiteral("reboot not required"));
        ZUV_LOG_INFO(QStringLiteral("verifying before moving the state to activated"));
        printInfoOf(this, QStringLiteral("Deployment successful"));
        message.clear();
        CInstallCommandExecutor::writeDeployResultsFile(metadata, &message);
        printInfoOf(this, message);
        const int verified = verifyExecutor ? verifyExecutor->execute() : 1;
        // Only 33 counts as verified. Any other result, including the 1 of a missing verify
        // executor, leads to "ActivateFailed".
        if (verified == kSuccess) {
            const int result = setStateAndMessage(QStringLiteral("Activated"), kSuccess, {}, false, {}, {}, QString());
            return result == 0 ? kSuccess : result;
        }
        // The verifier's own code is recorded as the message, while the caller gets the general
        // 73. For example, a verifier returning 1 leaves message 1 with the request, and the
        // command ends with 73.
        const int result = setStateAndMessage(QStringLiteral("ActivateFailed"), verified, {}, false, {}, {}, QString());
        return result == 0 ? kActivationFailed : result;
    }

    // The layout is worked out again from the staging directory, because the caller passes none.
    // It selects the failure code, 102 or 47.
    const bool newLayout = CDWODRAVAdapter::isNewDRAVLayout(stagingDirectory);
    ZUV_LOG_INFO(QStringLiteral("Failed Components are ") + failedComponents.join(QLatin1Char(',')));
    const int result = reportDeployFailure(newLayout, dravResult, failedComponents);
    if (veltraxFlag)
        CInstallCommandExecutor::waitForInventoryReader(vsqinterface);
    return result;
}

int CCommandExecutor::reportDeployFailure(bool newLayout, int dravResult, const QStringList &failedComponents)
{
    const int code = newLayout ? kDRAVDeploymentFailed : kDWODRAVDeploymentFailed;
    int result = 0;
    if (dravResult == CDWODRAVAdapter::RunComponentFailed) {
        QList<QStringList> arguments;
        // The names are joined into one argument: failed components A and B give "A,B". With no
        // names known, message 7 is recorded without arguments.
        if (!failedComponents.isEmpty())
            arguments << QStringList{failedComponents.join(QLatin1Char(','))};
        result = setStateAndMessage(QStringLiteral("InstallFailed"), code, {kComponentFailedToDeploy}, false, {},
                                    arguments, QString());
    } else {
        // No component is to blame here, so the update manager's execution error code is recorded
        // instead. Runs that did not finish and install details that could not be removed end up
        // here too.
        result = setStateAndMessage(QStringLiteral("InstallFailed"), code, {}, false, {}, {},
                                    CDWODRAVAdapter::getExecutionErrorCode());
    }
    if (result != 0)
        return result;
    printErrorOf(this, QStringLiteral("Deployment Failed"));
    return code;
}

// Only reports the timeout; it neither waits nor stops the process. The state and codes are those
// of reportDeployFailure(), but no component list or execution error code is recorded.
int CCommandExecutor::handleDravTimeout(bool newLayout)
{
    printErrorOf(this, QStringLiteral("DRAV process is still running after 6 hour; timeout happened"));
    const int code = newLayout ? kDRAVDeploymentFailed : kDWODRAVDeploymentFailed;
    const int result = setStateAndMessage(QStringLiteral("InstallFailed"), code, {}, false, {}, {}, QString());
    if (result != 0)
        return result;
    printErrorOf(this, QStringLiteral("Deployment Failed"));
    return code;
}

void CInstallCommandExecutor::restoreSettingsAfterDeploy(bool serviceMode, CVSQInterface *vsqinterface,
                                                         CVSQAdapter *adapter, bool veltraxFlag)
{
    // Without a backup file there is nothing to import, and the caches stay as they are.
    if (!QFileInfo::exists(CDWOTOOLSApplication::installingBackupPath()))
        return;
    {
        // The inner block destroys this state before the caches are dropped below, so pages loaded
        // afterwards come from after the import. A missing adapter is taken as a Vyr10 system.
        CDWOTOOLSApplicationState state(QCoreApplication::applicationDirPath(), veltraxFlag,
                                        adapter ? adapter->isVyr10System() : true);
        CDWOTOOLSApplication::restoreSettingsAfterInstall(serviceMode, &state, veltraxFlag);
    }
    // An import wrote through a state of its own: the pages this run cached
    // are old. The vital documents are read afresh on every access and hold
    // what the import wrote; they are never dropped here.
    if (vsqinterface) {
        vsqinterface->invalidateNamespaceCache(NS_ZUV);
        vsqinterface->invalidateNamespaceCache(NS_SETTINGS);
        vsqinterface->invalidateNamespaceCache(NS_SYSTEM_INVENTORY);
    }
}

void CInstallCommandExecutor::saveLastBootUptime(CZUVMetadataInterface *metadata)
{
    QDateTime bootTime;
    // A failed reading leaves no boot time to record: an empty one, never now.
    const QString text =
        CGlobal::getSystemUptime(bootTime) ? bootTime.toString(QStringLiteral("yyyyMMddhhmmss")) : QString();
    ZUV_LOG_INFO(QStringLiteral("Last boot uptime detected as %1. Saving it in VSQ\n").arg(text));
    // Written even when the text is empty, so a boot time from an earlier deployment does not
    // remain and pass for the current one.
    metadata->setString(NS_ZUV, QStringLiteral("LastBootUptime"), text);
}

void CInstallCommandExecutor::registerForAutoVerification(CZUVMetadataInterface *metadata, QString *message,
                                                          const QSharedPointer<CCommandExecutor> &registerExecutor)
{
    const QString verify = metadata->getString(NS_ZUV, QStringLiteral("Verify"));
    ZUV_LOG_INFO(QStringLiteral("auto verify is :%1 \n").arg(verify));
    const QString mode = metadata->getString(NS_ZUV, QStringLiteral("Mode"));
    const QString status = metadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    ZUV_LOG_INFO(QStringLiteral("status is :%1 \n").arg(status));
    const bool pending = status.compare(QLatin1String("InstalledPendingReboot"), Qt::CaseInsensitive) == 0 ||
                         status.compare(QLatin1String("Activating"), Qt::CaseInsensitive) == 0;
    // All three conditions must hold: an on-demand mode, "autoVerify", and a request still waiting
    // for its activation. Otherwise the message is left untouched.
    if (!mode.contains(QLatin1String("ondemand"), Qt::CaseInsensitive) ||
        verify.compare(QLatin1String("autoVerify"), Qt::CaseInsensitive) != 0 || !pending)
        return;
    *message = QStringLiteral("Registering ZUV service for autoVerification");
    // The register executor reports success as 0, not 33. A failed registration does not change
    // the result of the deployment.
    if (registerExecutor && registerExecutor->execute() == 0)
        ZUV_LOG_INFO(QStringLiteral("Successfully installed the service"));
}

void CInstallCommandExecutor::waitForInventoryReader(CVSQInterface *vsqinterface)
{
    qint64 seconds = 0;
    if (vsqinterface) {
        QString etag;
        try {
            // A value that cannot be read is logged and leaves the wait at 0 seconds, as does a
            // missing interface; a negative value also means no wait. The deployment's result is
            // settled by now and must not be lost over this setting.
            seconds = vsqinterface->getInteger(NS_SETTINGS, QStringLiteral("WaitTimeInSeconds"), &etag);
        } catch (const std::runtime_error &error) {
            ZUV_LOG_INFO(QString::fromUtf8(error.what()));
        }
    }
    ZUV_LOG_INFO(QStringLiteral("Waiting for %1 seconds for the client to read system inventory results").arg(seconds));
    // Sleeps an hour at most per round. A setting of 9000 seconds is 9000000 ms, which passes as
    // 3600000, 3600000 and 1800000.
    for (qint64 left = seconds > 0 ? seconds * 1000 : 0; left > 0;) {
        const qint64 piece = qMin(left, kWaitPieceMs);
        CGlobal::sleepMilliseconds(int(piece));
        left -= piece;
    }
}
