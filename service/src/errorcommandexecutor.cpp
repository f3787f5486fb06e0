/*
 * Decides from the requestor and the error code whether a conflicting update request is failed or
 * only annotated. execute reads the requestor and the request status from the metadata interface,
 * asks failsRequest, and for a failed request maps the status to the failure state of the stage it
 * had reached. That state goes out through the base class's setStateAndMessage, whose result
 * becomes the command's result.
 */
#include "errorcommandexecutor.h"

#include "constants.h"
#include "logger.h"
#include "messageidkey.h"
#include "zuvmetadatainterface.h"

namespace {

const int kLegacyAndQueuedUpdates = 89;
const int kQueuedUpdateDisabled = 90;

bool isAnyOf(const QString &value, std::initializer_list<const char *> texts)
{
    // Whole texts are compared, so "Staged" does not match "Staging"; only case is ignored.
    for (const char *text : texts)
        if (value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

CErrorCommandExecutor::CErrorCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                             void *unused, int errorCode)
    : CCommandExecutor(serviceMode, silent, metadata), m_zuvmetadata(metadata), m_errorcode(errorCode)
{
    Q_UNUSED(unused);
}

CErrorCommandExecutor::~CErrorCommandExecutor() = default;

bool CErrorCommandExecutor::isCommandAllowed() { return true; }

QString CErrorCommandExecutor::failureStateFor(const QString &requestStatus)
{
    if (isAnyOf(requestStatus, {"Pending", "Staging"}))
        return QStringLiteral("StageFailed");
    // "Staged" already counts as the install stage: staging is done, so what fails next is the
    // installation.
    if (isAnyOf(requestStatus, {"Staged", "Installing"}))
        return QStringLiteral("InstallFailed");
    if (isAnyOf(requestStatus, {"InstalledPendingReboot", "Activating"}))
        return QStringLiteral("ActivateFailed");
    return QString();
}

bool CErrorCommandExecutor::failsRequest(const QString &requestor) const
{
    if (isAnyOf(requestor, {"DWOTarvel", "Qmx Harnoq Pack"}))
        return true;
    // An administrator's request fails for 89 only; with 90 it keeps its state and just gets the
    // MessageID.
    return isAnyOf(requestor, {"OS Administrator"}) && m_errorcode == kLegacyAndQueuedUpdates;
}

int CErrorCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    const QString requestor = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("OperationRequestor"));
    const QString requestStatus = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    if (!failsRequest(requestor)) {
        m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("MessageID"), getMessageIdKey(m_errorcode));
        return 0;
    }
    if (m_errorcode == kLegacyAndQueuedUpdates)
        printMessage(QStringLiteral("Both legacy mode of update and Qmx task update are requested at the same time"),
                     true, true, MessageError, CLogger::AuditService);
    else if (m_errorcode == kQueuedUpdateDisabled)
        printMessage(QStringLiteral("There are components in the Qmx task queue but enable Qmx queue update flag "
                                    "is disabled"),
                     true, true, MessageInfo, CLogger::AuditService);
    const QString newState = failureStateFor(requestStatus);
    // A status outside the three stages, an empty one included, ends here with the conflict
    // already reported but the state untouched.
    if (newState.isEmpty())
        return 0;
    const int result = setStateAndMessage(newState, m_errorcode, QList<int>{m_errorcode}, false, QStringList(),
                                          QList<QStringList>(), QString());
    printMessage(newState, true, true, MessageError, CLogger::AuditNone);
    return result;
}
