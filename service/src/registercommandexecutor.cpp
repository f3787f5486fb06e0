/*
 * Registers the agent's service with the system and, unless only registration is wanted, starts it
 * through a second executor. execute first finds out whether the processor can be used and keeps
 * the answer in m_qmxAccessible, which the later steps depend on. A deployment in progress refuses
 * the command; otherwise the stored mode decides whether the service is touched, and the outcome
 * is printed and audited. The staging directory is seen to last.
 */
#include "registercommandexecutor.h"

#include "constants.h"
#include "dwotoolsapplication.h"
#include "dwotoolsservicemanager.h"
#include "global.h"
#include "logger.h"
#include "stagingdirectory.h"
#include "startcommandexecutor.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

const int kRefused = 14;

} // namespace

CRegisterCommandExecutor::CRegisterCommandExecutor(bool serviceMode, bool silent,
                                                   QSharedPointer<CDWOToolsServiceManager> serviceManager,
                                                   QSharedPointer<CCommandExecutor> startExecutor,
                                                   const QString &applicationFilePath,
                                                   CZUVMetadataInterface *metadata, bool ignoreMode,
                                                   bool registerOnly)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_serviceManager(serviceManager),
      m_startExecutor(startExecutor),
      m_applicationFilePath(applicationFilePath),
      m_zuvmetadata(metadata),
      m_ignoreMode(ignoreMode),
      m_registerOnly(registerOnly)
{
    // registerService uses the manager without a check, so a null one is stopped here. A null
    // start executor is accepted and handled there; metadata is not checked and must be valid.
    if (!m_serviceManager)
        throw std::runtime_error(kNullServiceManagerText);
}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

bool CRegisterCommandExecutor::isCommandAllowed()
{
    // The request status lives in the store, so without access there is nothing to hold the
    // command back.
    if (!m_qmxAccessible)
        return true;
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
    // A state ending in "ing" counts as work in progress, with two exceptions. "Pending" is
    // allowed, and "Installing" is allowed during a self update; "Downloading" is refused even
    // then. An empty state is allowed.
    if ((selfUpdate && state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0)
        || state.compare(QLatin1String("Pending"), Qt::CaseInsensitive) == 0
        || !state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive))
        return true;
    printMessage(QStringLiteral("Current deploy status is %1. Register command is not allowed").arg(state), true,
                 true, MessageInfo, CLogger::AuditNone);
    return false;
}

int CRegisterCommandExecutor::registerService()
{
    const int state = m_serviceManager->getServiceState();
    // Running or stopped both mean installed; any other state leads to an installation. An
    // installed service still goes on to the start step.
    if (state == CDWOToolsServiceManager::kServiceRunning || state == CDWOToolsServiceManager::kServiceStopped) {
        printMessage(QStringLiteral("Service already registered"), true, true, MessageInfo, CLogger::AuditNone);
    } else {
        const int installed = m_serviceManager->installService(m_applicationFilePath);
        // The wait comes before the result is examined, so a failed installation waits as well.
        CDWOTOOLSApplication::waitMs(kWaitAfterInstallMs);
        ZUV_LOG_INFO(QStringLiteral("installService status is = %1").arg(installed));
        if (installed != 0)
            return installed;
    }
    if (m_registerOnly)
        return 0;
    // Without a start executor the result is 1, and execute then reports the registration as
    // failed, just as it does when the start itself fails.
    const int started = m_startExecutor ? m_startExecutor->execute() : 1;
    ZUV_LOG_INFO(QStringLiteral("start command retCode is = %1").arg(started));
    return started;
}

void CRegisterCommandExecutor::ensureStagingDirectory()
{
    const QString path = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    // Made as the agent's own; a refusal is logged and shown by the command that needs it.
    CStagingDirectory(path).open(true);
}

int CRegisterCommandExecutor::execute()
{
    // Must be set before isCommandAllowed, which reads it.
    m_qmxAccessible = m_zuvmetadata->checkQmxMinimumVersion() == 0;
    if (!isCommandAllowed())
        return kRefused;
    ZUV_LOG_INFO(QStringLiteral("Qmx Accessibility = %1").arg(m_qmxAccessible ? 1 : 0));
    const QString mode = m_qmxAccessible ? m_zuvmetadata->getString(NS_ZUV, QStringLiteral("Mode")) : QString();
    int result = 0;
    // Without access the mode is unknown and the service is registered anyway. With a mode lacking
    // "auto" and m_ignoreMode off, registerService is skipped and result stays 0, which takes the
    // success branch below.
    if (m_ignoreMode || !m_qmxAccessible || mode.contains(QLatin1String("auto"), Qt::CaseInsensitive))
        result = registerService();
    if (result != 0) {
        printMessage(QStringLiteral("Registration failed"), true, true, MessageError, CLogger::AuditService);
        logServiceAuditEvent(QStringLiteral("ZUV service registration failed"));
    } else {
        printMessage(QStringLiteral("Registration successful"), true, true, MessageInfo, CLogger::AuditService);
        logServiceAuditEvent(QStringLiteral("ZUV service is registered successfully"));
    }
    // Also done after a failed registration, but only with access, since the path comes from the
    // store.
    if (m_qmxAccessible)
        ensureStagingDirectory();
    return result;
}
