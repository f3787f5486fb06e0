#pragma once
// CQmxSessionLink: what the stored credentials need of the REST session that
// the store adapter owns -- hand new credentials to it, create it with them
// (its construction logs in) or drop it so that the next store call makes a
// new one. The store adapter implements it over its session object and the
// flag that says one was created.
#include <QString>

class CQmxSessionLink
{
public:
    virtual ~CQmxSessionLink() = default;

    virtual bool hasQmxSession() const = 0;
    // Both leave the session marked as created.
    virtual void createQmxSession(const QString &user, const QString &password,
                                  const QString &certificatePath, const QString &privateKeyPath,
                                  const QString &privateKeyPassword) = 0;
    virtual void passQmxCredentials(const QString &user, const QString &password) = 0;
    virtual void passQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                    const QString &privateKeyPassword) = 0;
    // Deletes the session object and clears the created flag.
    virtual void dropQmxSession() = 0;
};
