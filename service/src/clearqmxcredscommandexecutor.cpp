/*
 * Removes stored credentials behind a state gate: execute() first asks isCommandAllowed(), which
 * reads RequestStatus from the metadata, and only then has the metadata interface drop the
 * credentials. A refused state and a failed removal both end in the value 1, so the printed
 * message is what tells them apart.
 */
#include "clearqmxcredscommandexecutor.h"

#include "constants.h"
#include "deletecertificatecommandexecutor.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

CClearQMXCredsCommandExecutor::CClearQMXCredsCommandExecutor(bool serviceMode, bool silent,
                                                             CZUVMetadataInterface *metadata)
    : CCommandExecutor(serviceMode, silent, metadata), m_zuvmetadata(metadata)
{
}

CClearQMXCredsCommandExecutor::~CClearQMXCredsCommandExecutor() = default;

bool CClearQMXCredsCommandExecutor::isCommandAllowed()
{
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    // The busy test is the one kept by the certificate deletion, so a change to isBusyState moves
    // this gate as well.
    if (!CDeleteCertificateCommandExecutor::isBusyState(state))
        return true;
    printMessage(QStringLiteral("Current deploy status is %1. Qmx credentials cannot be cleared in this state")
                     .arg(state),
                 true, true, MessageInfo, CLogger::AuditNone);
    return false;
}

int CClearQMXCredsCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    if (m_zuvmetadata->removeQmxCredentials() == 0) {
        printMessage(QStringLiteral("Removed Qmx credentials from database."), true, true, MessageInfo,
                     CLogger::AuditNone);
        return 0;
    }
    printMessage(QStringLiteral("Unable to remove Qmx credentials from database."), true, true, MessageInfo,
                 CLogger::AuditNone);
    return 1;
}
