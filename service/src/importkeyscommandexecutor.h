#pragma once
// CImportKeysCommandExecutor: IMPORTKEYS imports the maker's package-signing
// keys from a directory (its key archive or its single key files) into the
// agent's package key store. The directory is the last non-empty parameter
// value; refused while installing.
#include "commandexecutor.h"

#include <QSharedPointer>

class CSecurityUtilityLinux;
class CVSQInterface;
class CZUVMetadataInterface;

class CImportKeysCommandExecutor : public CCommandExecutor
{
public:
    CImportKeysCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                               CVSQInterface *storeInterface, QSharedPointer<CSecurityUtilityLinux> security,
                               QList<QSharedPointer<CHIntent> > parameters);
    ~CImportKeysCommandExecutor() override;

    // 0 imported; 1 refused or the import failed.
    int execute() override;
    // Finds the directory (execute relies on it) and refuses while installing.
    bool isCommandAllowed() override;

private:
    [[maybe_unused]] CVSQInterface *m_storeinterface; // not owned
    CZUVMetadataInterface *m_zuvmetadata;             // not owned
    QList<QSharedPointer<CHIntent> > m_parameters;
    QSharedPointer<CSecurityUtilityLinux> m_security;
    QString m_keydirectory;
};
