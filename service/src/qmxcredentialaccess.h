#pragma once
// CQmxCredentialAccess: what taking management-processor credentials from the
// command line needs of the store side -- the REST session that later store
// calls of the run use, the connection test, and the stored credential record.
// The application implements it over its store adapter and metadata interface.
#include <QString>

class CQmxCredentialAccess
{
public:
    virtual ~CQmxCredentialAccess() = default;

    // Certificate logins: the triple is kept for the following logins of the run.
    virtual void setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                   const QString &privateKeyPassword) = 0;
    // True when the processor's Managers collection can be read with what is in force.
    virtual bool testQmxConnection(QString *response) = 0;
    // In memory only, for the rest of the run.
    virtual void applyQmxCredentials(const QString &user, const QString &password) = 0;
    // Encrypted into the credential record and applied; 0 on success.
    virtual int storeQmxCredentials(const QString &user, const QString &password) = 0;
    virtual int reloadQmxCredentials() = 0;
};
