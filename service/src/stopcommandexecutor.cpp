/*
 * Handles the stop command in stages. execute() probes the processor and reads the mode, asks
 * isCommandAllowed(), and then acts on the service state. stopRunningService() sends the request
 * and judges by the state seen afterwards, handing a pending stop to waitWhileStopPending(). A
 * result of 0 from there, like a service that was already stopped, leads to recordStopped(), which
 * stores the service state and writes the audit record.
 */
#include "stopcommandexecutor.h"

#include "constants.h"
#include "dwotoolsapplication.h"
#include "dwotoolsservicemanager.h"
#include "global.h"
#include "logger.h"
#include "startcommandexecutor.h"
#include "vsqadapter.h"
#include "zuvmetadatainterface.h"

#include <stdexcept>

namespace {

const int kRefused = 14;
// This and the next value are compared with getQueuedUpdateStatus(). A status other than these two
// permits the stop even when the update state alone would refuse it.
const int kQueuedUpdateNotApplicable = 84;
const int kQueuedUpdateInProgress = 87;

const QString kStoppedSuccessfully = QStringLiteral("ZUV Service stopped successfully");
const QString kCouldNotStop = QStringLiteral("ZUV Service could not be stopped");

} // namespace

CStopCommandExecutor::CStopCommandExecutor(bool serviceMode, bool silent,
                                           QSharedPointer<CDWOToolsServiceManager> serviceManager,
                                           CVSQAdapter *adapter, CZUVMetadataInterface *metadata)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_serviceManager(serviceManager),
      m_adapter(adapter),
      m_zuvmetadata(metadata)
{
    if (!m_serviceManager)
        throw std::runtime_error(kNullServiceManagerText);
}

CStopCommandExecutor::~CStopCommandExecutor() = default;

bool CStopCommandExecutor::isCommandAllowed()
{
    QString etag;
    // Without a readable processor, an adapter or the provider page there is no update state to
    // judge by, so the stop is allowed at once and none of the messages below appears.
    if (!m_qmxAccessible || !m_adapter || !m_adapter->isProviderPagePresent(&etag))
        return true;
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    const int queued = m_zuvmetadata->getQueuedUpdateStatus();
    const QString requestor = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("OperationRequestor"));
    const bool selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
    // Tested ahead of the general rule because it refuses even when the update state is at rest,
    // such as "Completed". With another requestor the same queue status falls through, and the
    // update state decides.
    if (queued == kQueuedUpdateInProgress
        && requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0) {
        printMessage(QStringLiteral("Stop command is not allowed when Qmx queued update is in progress"), true, true,
                     MessageInfo, CLogger::AuditNone);
        return false;
    }
    // One of three grounds is enough. "Installing" without a self-update is refused for queue
    // status 84 or 87 but allowed for another status. A self-update excuses "Installing" and no
    // other busy state.
    const bool allowed = isRequestStateAtRest(state)
                         || (state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0 && selfUpdate)
                         || (queued != kQueuedUpdateNotApplicable && queued != kQueuedUpdateInProgress);
    if (!allowed) {
        printMessage(QStringLiteral("Current deploy status is %1. stop command is not allowed").arg(state), true, true,
                     MessageInfo, CLogger::AuditNone);
        return false;
    }
    // "Scheduled" counts as at rest, so this is a notice and the stop still goes ahead.
    if (state.compare(QLatin1String("Scheduled"), Qt::CaseInsensitive) == 0)
        printMessage(QStringLiteral("A deploy request has been Scheduled at %1. Scheduled deploy request will not be "
                                    "processed when the service is stopped.")
                         .arg(m_zuvmetadata->getScheduledDateTime()),
                     true, true, MessageInfo, CLogger::AuditNone);
    // The check itself prints the acceptance, so calling this method twice in one command would
    // repeat the line.
    printMessage(QStringLiteral("ZUV Service accepted the stop request successfully"), true, true, MessageInfo,
                 CLogger::AuditNone);
    return true;
}

int CStopCommandExecutor::waitWhileStopPending()
{
    const qint64 started = CGlobal::monotonicMilliseconds();
    printMessage(QStringLiteral("Waiting for ZUV Service to stop"), true, true, MessageInfo, CLogger::AuditNone);
    int state = CDWOToolsServiceManager::kServiceStopPending;
    // The loop sleeps before it reads, so at least one full interval passes. Elapsed time is
    // checked after each read: at about 290 seconds it is within 299999 ms and another round
    // follows, and the read at about 300 seconds is the last, roughly 30 reads in all.
    do {
        CGlobal::sleepMilliseconds(kPendingPollMs);
        state = m_serviceManager->getServiceState();
    } while (state == CDWOToolsServiceManager::kServiceStopPending
             && CGlobal::monotonicMilliseconds() - started <= kPendingLimitMs);
    if (state == CDWOToolsServiceManager::kServiceStopPending) {
        printMessage(QStringLiteral("ZUV Service is performing an operation, Check the service status after the "
                                    "operation is completed"),
                     true, true, MessageInfo, CLogger::AuditNone);
        return 0;
    }
    if (state == CDWOToolsServiceManager::kServiceStopped) {
        printMessage(kStoppedSuccessfully, true, true, MessageInfo, CLogger::AuditNone);
        return 0;
    }
    printMessage(kCouldNotStop, true, true, MessageInfo, CLogger::AuditNone);
    return 1;
}

int CStopCommandExecutor::stopRunningService()
{
    // The lock spans the stop request alone. Holding it further would keep other users of the
    // store out for the 20 second wait and any polling after it. Without an adapter the request is
    // sent unlocked.
    if (m_adapter)
        m_adapter->acquireRestLock();
    printMessage(QStringLiteral("ZUV Service is running; stopping it"), true, true, MessageInfo, CLogger::AuditNone);
    m_serviceManager->stopService();
    if (m_adapter)
        m_adapter->releaseRestLock();
    CDWOTOOLSApplication::waitMs(kWaitAfterRequestMs);
    // The state after the wait decides the outcome, not the return value of stopService().
    switch (m_serviceManager->getServiceState()) {
    case CDWOToolsServiceManager::kServiceStopped:
        printMessage(kStoppedSuccessfully, true, true, MessageInfo, CLogger::AuditNone);
        return 0;
    case CDWOToolsServiceManager::kServiceStopPending:
        return waitWhileStopPending();
    default:
        printMessage(kCouldNotStop, true, true, MessageInfo, CLogger::AuditNone);
        return 1;
    }
}

int CStopCommandExecutor::recordStopped(const QString &mode)
{
    // A mode containing "onDemand" in any letter case gives "Disabled"; other modes, an empty one
    // included, give "Stopped".
    const QString state = mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive) ? QStringLiteral("Disabled")
                                                                                        : QStringLiteral("Stopped");
    m_zuvmetadata->setString(NS_ZUV, QStringLiteral("ServiceState"), state);
    ZUV_LOG(CLogger::LevelInfo, kStoppedSuccessfully, CLogger::AuditService);
    logServiceAuditEvent(kStoppedSuccessfully);
    return 0;
}

int CStopCommandExecutor::execute()
{
    // The probe has to precede isCommandAllowed(), which would otherwise see the initial false and
    // skip its checks. A null adapter counts as not accessible.
    m_qmxAccessible = m_adapter && m_adapter->checkQmxMinimumVersion() == 0;
    // Read even when the processor is not accessible, since recordStopped() and the final branch
    // both depend on it.
    const QString mode = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("Mode"));
    if (!isCommandAllowed())
        return kRefused;
    switch (m_serviceManager->getServiceState()) {
    case CDWOToolsServiceManager::kServiceRunning:
        if (stopRunningService() != 0)
            return 1;
        return recordStopped(mode);
    // A service that is already stopped is still recorded, so the stored state is written on this
    // path too, and the command succeeds.
    case CDWOToolsServiceManager::kServiceStopped:
        printMessage(QStringLiteral("ZUV is not running as a service"), true, true, MessageInfo, CLogger::AuditNone);
        return recordStopped(mode);
    case CDWOToolsServiceManager::kServiceNotInstalled:
        ZUV_LOG_WARN(QStringLiteral("Failed to get details of ZUV Service; ZUV may not be registered as a service\n"));
        [[fallthrough]];
    // Pending states end here along with a service that is not installed: no request is sent,
    // nothing is recorded and the result is 1.
    default:
        if (mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive))
            printMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                         MessageInfo, CLogger::AuditNone);
        return 1;
    }
}
