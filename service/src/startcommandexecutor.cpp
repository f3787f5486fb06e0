/*
 * Handles the start command. execute() first probes the processor, because isCommandAllowed()
 * relies on the flag that probe sets, then checks the update state and the mode, and looks at the
 * service last. A stopped service goes on to startStoppedService(), which sends the request, waits
 * a fixed time and judges by the state it then finds. The null-manager text, the audit helper and
 * the at-rest test are free functions that the stop command uses too, so a change to them alters
 * both commands.
 */
#include "startcommandexecutor.h"

#include "constants.h"
#include "dwotoolsapplication.h"
#include "dwotoolsservicemanager.h"
#include "logger.h"
#include "vsqadapter.h"
#include "zuvmetadatainterface.h"

#include <stdexcept>

const char *const kNullServiceManagerText = "Uninitialized pointer of type CDWOToolsServiceManagerSharedPtr";

namespace {
// The system log and the blackbox; a service event's record kind.
const int kAuditSinks = 3;
const int kServiceEventRecord = 1;
} // namespace

void logServiceAuditEvent(const QString &text)
{
    // Without a global logger the record is dropped silently, so callers need no check of their
    // own.
    if (CLogger *logger = g_globalLogger)
        logger->logAuditEvent(text, 0, QString(), false, kAuditSinks, kServiceEventRecord);
}

bool isRequestStateAtRest(const QString &requestStatus)
{
    // "Pending" and "Activating" are named because the suffix test would otherwise class them as
    // busy. "Installing" matches neither name and ends in "ing", so it gives false; "Scheduled"
    // lacks the suffix and gives true. A new state name ending in "ing" counts as busy until it is
    // listed here.
    return requestStatus.compare(QLatin1String("Pending"), Qt::CaseInsensitive) == 0
           || requestStatus.compare(QLatin1String("Activating"), Qt::CaseInsensitive) == 0
           || !requestStatus.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
}

namespace {

const QString kFailedToStart = QStringLiteral("Failed to start ZUV Service");
const QString kFailedToStartAudit = QStringLiteral("ZUV failed to start its service");

} // namespace

CStartCommandExecutor::CStartCommandExecutor(bool serviceMode, bool silent,
                                             QSharedPointer<CDWOToolsServiceManager> serviceManager,
                                             CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
                                             bool queuedUpdateMode)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_serviceManager(serviceManager),
      m_adapter(adapter),
      m_zuvmetadata(metadata),
      m_queuedUpdateMode(queuedUpdateMode)
{
    // Later calls dereference the manager without a check, so null has to be turned away here.
    if (!m_serviceManager)
        throw std::runtime_error(kNullServiceManagerText);
}

CStartCommandExecutor::~CStartCommandExecutor() = default;

bool CStartCommandExecutor::isCommandAllowed()
{
    // The flag is false until execute() has probed the processor, so a call made before that
    // returns true without reading the update state.
    if (!m_qmxAccessible)
        return true;
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
    if (isRequestStateAtRest(state))
        return true;
    // A self-update excuses "Installing" alone; another busy state is still refused unless the
    // queued-update mode is set.
    if ((state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0 && selfUpdate) || m_queuedUpdateMode)
        return true;
    printMessage(QStringLiteral("Current deploy status is %1. start command is not allowed").arg(state), true, true,
                 MessageInfo, CLogger::AuditNone);
    return false;
}

int CStartCommandExecutor::startStoppedService()
{
    if (m_serviceManager->startService() != 0) {
        printMessage(kFailedToStart, true, true, MessageError, CLogger::AuditService);
        logServiceAuditEvent(kFailedToStartAudit);
        return 1;
    }
    // The request returning 0 shows acceptance, not a running service, hence the wait before the
    // state is read.
    CDWOTOOLSApplication::waitMs(kWaitAfterRequestMs);
    // Failure is the preset outcome, and the two cases below replace it. A start still pending
    // after the wait counts as success with result 0, while a service found stopped again keeps
    // the failure texts and 1.
    QString console = kFailedToStart;
    QString audit = kFailedToStartAudit;
    int result = 1;
    switch (m_serviceManager->getServiceState()) {
    case CDWOToolsServiceManager::kServiceRunning:
        console = audit = QStringLiteral("ZUV Service started successfully");
        result = 0;
        break;
    case CDWOToolsServiceManager::kServiceStartPending:
        console = audit = QStringLiteral(
            "ZUV Service accepted the start request successfully\nCheck the service status after some time");
        result = 0;
        break;
    default:
        break;
    }
    printMessage(console, true, true, MessageInfo, CLogger::AuditService);
    logServiceAuditEvent(audit);
    return result;
}

int CStartCommandExecutor::execute()
{
    m_qmxAccessible = m_adapter && m_adapter->checkQmxMinimumVersion() == 0;
    if (!isCommandAllowed())
        return 1;
    const QString mode = m_qmxAccessible ? m_zuvmetadata->getString(NS_ZUV, QStringLiteral("Mode")) : QString();
    // The test is for "auto" anywhere in the mode, in any letter case, so a readable processor
    // with an empty mode is refused as well. When the processor is not accessible, the mode is
    // neither read nor tested.
    if (m_qmxAccessible && !mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        printMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true, MessageInfo,
                     CLogger::AuditNone);
        return 1;
    }
    switch (m_serviceManager->getServiceState()) {
    case CDWOToolsServiceManager::kServiceStopped:
        return startStoppedService();
    case CDWOToolsServiceManager::kServiceRunning:
        printMessage(QStringLiteral("ZUV Service is already running"), true, true, MessageInfo, CLogger::AuditNone);
        return 0;
    case CDWOToolsServiceManager::kServiceNotInstalled:
        printMessage(QStringLiteral("Failed to get details of ZUV Service; ZUV may not be registered as a service"),
                     true, true, MessageInfo, CLogger::AuditNone);
        return 1;
    // A start or stop that is already pending ends here, with 1 and no new request.
    default:
        return 1;
    }
}
