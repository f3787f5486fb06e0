/*
 * Imports public keys from a directory named in the command's parameters. execute() depends on
 * isCommandAllowed() for two things: the permission, and the directory, which the check stores in
 * m_keydirectory as it scans the parameters. The check must therefore run before each import;
 * otherwise the key import would get an empty directory or one left from an earlier call.
 */
#include "importkeyscommandexecutor.h"

#include "constants.h"
#include "logger.h"
#include "securityutilitylinux.h"
#include "zuvmetadatainterface.h"

CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool serviceMode, bool silent,
                                                       CZUVMetadataInterface *metadata,
                                                       CVSQInterface *storeInterface,
                                                       QSharedPointer<CSecurityUtilityLinux> security,
                                                       QList<QSharedPointer<CHIntent> > parameters)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_storeinterface(storeInterface),
      m_zuvmetadata(metadata),
      m_parameters(parameters),
      m_security(security)
{
}

CImportKeysCommandExecutor::~CImportKeysCommandExecutor() = default;

bool CImportKeysCommandExecutor::isCommandAllowed()
{
    bool found = false;
    // The loop runs to the end, so a later value replaces an earlier one: "/a", "" and "/b" leave
    // "/b". Parameter names are not looked at, and a null parameter counts as empty. When no value
    // is found, m_keydirectory keeps its former content, and only the false return stops execute()
    // from using it.
    for (const QSharedPointer<CHIntent> &parameter : m_parameters) {
        const QString value = parameter ? parameter->getString(QStringLiteral("parameter_value")) : QString();
        if (!value.isEmpty()) {
            m_keydirectory = value;
            found = true;
        }
    }
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    // The status overrides the scan: even with a directory found, a running installation refuses
    // the command.
    if (state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0) {
        printMessage(QStringLiteral("The Import of public keys has failed since the status is Installing."), true,
                     true, MessageInfo, CLogger::AuditNone);
        return false;
    }
    return found;
}

int CImportKeysCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        printMessage(QStringLiteral("The Import of public keys has failed. The command was not structured correctly."),
                     true, true, MessageInfo, CLogger::AuditNone);
        return 1;
    }
    // A missing security object counts as a failed import and gets the same message as one.
    // Otherwise the import's own code is returned unchanged.
    const int result = m_security ? m_security->importPublicKeys(m_keydirectory, true) : 1;
    printMessage(result == 0 ? QStringLiteral("The Import of the public keys has been successfully done.")
                             : QStringLiteral("The Import of public keys has failed. Check Logs for more details."),
                 true, true, MessageInfo, CLogger::AuditNone);
    return result;
}
