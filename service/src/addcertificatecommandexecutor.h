#pragma once
// CAddCertificateCommandExecutor: ADDCERTIFICATE installs a client
// certificate for certificate logins to the processor (Qmx 5 from firmware
// 2.10): it asks for the private key's path and, without echo, its pass
// phrase, proves with a test connection that the processor accepts the
// certificate, and only then stores it in the access record. The pass phrase
// goes only to the store adapter, which keeps it encrypted.
#include "commandexecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CVSQAdapter;
class CZUVMetadataInterface;

class CAddCertificateCommandExecutor : public CCommandExecutor
{
public:
    CAddCertificateCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                   CVSQAdapter *adapter, QList<QSharedPointer<CHIntent> > parameters);
    ~CAddCertificateCommandExecutor() override;

    // 14 refused; 0 tested and stored; 1 a file is missing, or the processor
    // refused the certificate, or it could not be stored (a script can tell).
    int execute() override;
    bool isCommandAllowed() override;
    // Applies, tests and stores the three values and prints the outcome;
    // 0 when the certificate was tested and stored, else 1.
    int addCertificate();

private:
    bool fileIsMissing(const QString &path);

    CVSQAdapter *m_adapter; // not owned
    QList<QSharedPointer<CHIntent> > m_parameters;
    QString m_certificatepath;
    QString m_privatekeypath;
    QString m_privatekeypassword;
};
