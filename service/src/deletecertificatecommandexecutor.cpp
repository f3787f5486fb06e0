/*
 * Clears the stored Qmx certificate details unless a deployment is under way. The command first
 * reads RequestStatus from the settings and refuses, with a message, while that names a busy
 * state. Only then is the adapter told to remove the certificate, and the outcome is printed and
 * returned as 0 or 1.
 */
#include "deletecertificatecommandexecutor.h"

#include "constants.h"
#include "logger.h"
#include "vsqadapter.h"
#include "zuvmetadatainterface.h"

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool serviceMode, bool silent,
                                                                     CZUVMetadataInterface *metadata,
                                                                     CVSQAdapter *adapter)
    : CCommandExecutor(serviceMode, silent, metadata), m_zuvmetadata(metadata), m_adapter(adapter)
{
}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

// The whole text must match, ignoring case: "staging" is busy, while an empty or unlisted status
// is not and lets the removal go ahead.
bool CDeleteCertificateCommandExecutor::isBusyState(const QString &requestStatus)
{
    for (const char *state : {"Staging", "Installing", "Activating"})
        if (requestStatus.compare(QLatin1String(state), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool CDeleteCertificateCommandExecutor::isCommandAllowed()
{
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    if (!isBusyState(state))
        return true;
    printMessage(QStringLiteral("Current deploy status is %1. Qmx certificates cannot be cleared in this state")
                     .arg(state),
                 true, true, MessageInfo, CLogger::AuditNone);
    return false;
}

int CDeleteCertificateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // A null adapter ends in the same failure message and result as a removal that returns
    // non-zero.
    if (m_adapter && m_adapter->removeQmxCertificate() == 0) {
        printMessage(QStringLiteral("Removed Qmx certificate details from database."), true, true, MessageInfo,
                     CLogger::AuditNone);
        return 0;
    }
    printMessage(QStringLiteral("Unable to remove Qmx certificate details from database."), true, true,
                 MessageInfo, CLogger::AuditNone);
    return 1;
}
