// CVSQAdapter: the stored management-processor credentials. The adapter's
// credential store keeps them in memory, in the credential record and in the
// key file; the adapter is the store's session, so what the store takes up
// reaches the REST session at once.
#include "vsqadapter.h"

#include "qmxcredentialstore.h"
#include "redfishlib.h"

// ---- The store ----

CQmxCredentialStore &CVSQAdapter::credentials() const
{
    // Copies share the store; whichever adapter uses it is the session it reaches.
    m_credentials->setSessionLink(const_cast<CVSQAdapter *>(this));
    return *m_credentials;
}

// ---- The session the store reaches ----

bool CVSQAdapter::hasQmxSession() const
{
    return m_redfishlib != nullptr;
}

void CVSQAdapter::createQmxSession(const QString &user, const QString &password, const QString &certificatePath,
                                   const QString &privateKeyPath, const QString &privateKeyPassword)
{
    // The construction logs in: like every other talk with the processor,
    // under the lock. Without it, the first store call makes the session.
    if (acquireRestLock())
        return;
    m_redfishlib = std::make_shared<CRedfishLib>(user, password, m_isvyr10, certificatePath, privateKeyPath,
                                                 privateKeyPassword);
    m_redfishlibcreated = true;
    releaseRestLock();
}

void CVSQAdapter::passQmxCredentials(const QString &user, const QString &password)
{
    m_redfishlib->setQmxCredentials(user, password);
    m_redfishlibcreated = true;
}

void CVSQAdapter::passQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                     const QString &privateKeyPassword)
{
    m_redfishlib->setQmxCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    m_redfishlibcreated = true;
}

void CVSQAdapter::dropQmxSession()
{
    m_redfishlib.reset();
    m_redfishlibcreated = false;
}

// ---- The operations, carried out by the store ----

void CVSQAdapter::setQmxCredentials(const QString &user, const QString &password)
{
    credentials().setQmxCredentials(user, password);
}

void CVSQAdapter::setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                    const QString &privateKeyPassword)
{
    credentials().setQmxCertificate(certificatePath, privateKeyPath, privateKeyPassword);
}

void CVSQAdapter::getQmxCredentials(QString *user, QString *password) const
{
    m_credentials->getQmxCredentials(user, password);
}

void CVSQAdapter::getQmxCertificate(QString *certificatePath, QString *privateKeyPath,
                                    QString *privateKeyPassword) const
{
    m_credentials->getQmxCertificate(certificatePath, privateKeyPath, privateKeyPassword);
}

int CVSQAdapter::storeQmxCredentials(const QString &user, const QString &password)
{
    return credentials().storeQmxCredentials(user, password);
}

int CVSQAdapter::storeQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                     const QString &privateKeyPassword)
{
    return credentials().storeQmxCertificate(certificatePath, privateKeyPath, privateKeyPassword);
}

int CVSQAdapter::removeQmxCredentials()
{
    return credentials().removeQmxCredentials();
}

int CVSQAdapter::removeQmxCertificate()
{
    return credentials().removeQmxCertificate();
}

int CVSQAdapter::reloadQmxCredentials()
{
    return credentials().reloadQmxCredentials();
}

int CVSQAdapter::loadQmxCredentials(bool applyStoredCredentials)
{
    return credentials().loadQmxCredentials(applyStoredCredentials);
}

int CVSQAdapter::initializeKeys()
{
    return credentials().initializeKeys();
}

int CVSQAdapter::writeCredentialsRecord(const QString &passphrase, const QString &user,
                                        const QString &encryptedPassword, int providerType)
{
    return credentials().writeCredentialsRecord(passphrase, user, encryptedPassword, providerType);
}

int CVSQAdapter::writeCertificateRecord(const QString &passphrase, const QString &certificatePath,
                                        const QString &privateKeyPath,
                                        const QString &encryptedPrivateKeyPassword, int providerType)
{
    return credentials().writeCertificateRecord(passphrase, certificatePath, privateKeyPath,
                                                encryptedPrivateKeyPassword, providerType);
}
