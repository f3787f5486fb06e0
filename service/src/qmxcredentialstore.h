#pragma once
// CQmxCredentialStore: the management processor's user credentials and
// certificate login, kept in three places -- in memory (user name and
// password scrambled), in the credential record "CZUVQmxDetails" (password
// and private-key password AES-encrypted) and in the key file, which holds
// the AES key wrapped with the record's pass phrase. The store adapter owns
// one and forwards its credential operations to it; the session is reached
// through CQmxSessionLink. Results are 0 for success.
//
// Both files are written atomically and are readable by their owner only
// from the moment they exist. New keys go into the record before the key
// file, so a crash between the two never leaves a key file whose pass
// phrase is lost. Secrets never reach a log.
#include "hintent.h"

#include <QByteArray>
#include <QString>
#include <memory>

class CCryptoInterfaceLinux;
class CQmxSessionLink;

class CQmxCredentialStore
{
public:
    static const char *const kKeyFilePath;
    static const char *const kRecordName;

    explicit CQmxCredentialStore(CQmxSessionLink *session = nullptr);
    ~CQmxCredentialStore();
    CQmxCredentialStore(const CQmxCredentialStore &) = delete;
    CQmxCredentialStore &operator=(const CQmxCredentialStore &) = delete;

    void setSessionLink(CQmxSessionLink *session) { m_session = session; }

    // In memory and handed to the session.
    void setQmxCredentials(const QString &user, const QString &password);
    void setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                           const QString &privateKeyPassword);
    // Empty texts when none is set.
    void getQmxCredentials(QString *user, QString *password) const;
    void getQmxCertificate(QString *certificatePath, QString *privateKeyPath,
                           QString *privateKeyPassword) const;
    bool hasKeys() const { return m_crypto != nullptr; }

    int storeQmxCredentials(const QString &user, const QString &password);
    int storeQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                            const QString &privateKeyPassword);
    // 0 when removed and saved, 1 otherwise (also without a record).
    int removeQmxCredentials();
    int removeQmxCertificate();
    // Takes up what the record holds now; see the definition for the cases.
    int reloadQmxCredentials();

    int loadQmxCredentials(bool applyStoredCredentials);
    int initializeKeys();
    int writeCredentialsRecord(const QString &passphrase, const QString &user,
                               const QString &encryptedPassword, int providerType);
    int writeCertificateRecord(const QString &passphrase, const QString &certificatePath,
                               const QString &privateKeyPath,
                               const QString &encryptedPrivateKeyPassword, int providerType);

    // The readers of the two files: false unless the record's pass phrase, or
    // the key file's text, is a key of the store that the cipher took.
    static bool importPassphrase(const CHIntent &record, CCryptoInterfaceLinux &crypto);
    static bool importKeyFile(const QString &keyFileText, CCryptoInterfaceLinux &crypto);
    // The record's secret member decrypted, empty (failure logged) unless it
    // encrypts back to exactly what is stored.
    static QString decryptStored(CCryptoInterfaceLinux &crypto, const CHIntent &record,
                                 const char *member, const char *failure);

private:
    enum class Kind { Credentials, Certificate };

    int prepareKeys();
    int storeSecret(Kind kind, const QString &first, const QString &second, const QString &secret);
    int writeRecord(Kind kind, const QString &passphrase, const QString &first,
                    const QString &second, const QString &encryptedSecret, int providerType);
    int removeKind(Kind kind);
    bool recordMatchesMemory(const HSharedPtr &record) const;
    void forgetCredentials();

    CQmxSessionLink *m_session; // not owned
    QByteArray m_qmxuser;       // scrambled
    QByteArray m_qmxpassword;   // scrambled
    QString m_certificatepath;
    QString m_privatekeypath;
    QString m_privatekeypassword;
    std::unique_ptr<CCryptoInterfaceLinux> m_crypto;
};
