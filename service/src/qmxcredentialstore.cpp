/*
 * Holds the Qmx login and certificate in memory and keeps them between runs, with the secrets
 * encrypted. The key file contains the session key wrapped under a master key, and the record
 * contains that master key as "passphrase" beside the encrypted secrets, so decrypting needs both.
 * Storing goes through prepareKeys, encryption and writeRecord, and only then through the setters
 * that update memory and the session; loading imports the keys, decrypts and ends in the same
 * setters. m_crypto is set only once it holds both keys, so null means that keys must be loaded or
 * made first.
 */
#include "qmxcredentialstore.h"

#include "cryptointerfacelinux.h"
#include "global.h"
#include "logger.h"
#include "qmxsessionlink.h"
#include "zuvqmxdetails.h"

#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/stat.h>

const char *const CQmxCredentialStore::kKeyFilePath = "/opt/zuv/vital/zuv_aes";
const char *const CQmxCredentialStore::kRecordName = "CZUVQmxDetails";

namespace {

constexpr int kKeySize = 32;
// Two hex digits for each byte, so a 32-byte key is a text of 64 characters.
constexpr int kKeyHexChars = 2 * kKeySize;
constexpr unsigned int kSecretFileMode = 0600;
const char kVitalDirectory[] = "/opt/zuv/vital";

QString keyFilePath() { return QString::fromLatin1(CQmxCredentialStore::kKeyFilePath); }
QString recordName() { return QString::fromLatin1(CQmxCredentialStore::kRecordName); }

// Best effort: the buffer is overwritten before it is let go.
void wipe(QString &secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

void wipe(QByteArray &bytes)
{
    // explicit_bzero is used because a plain memset before the release could be optimised away.
    // The empty case is skipped, as there is nothing to overwrite.
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// Gives the form in which the login is held in memory. Empty text gives an empty array, so
// isEmpty() on the held fields tells whether a value is set; a failed encoding looks the same as
// no value.
QByteArray scramble(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    QByteArray plain = text.toUtf8();
    char *encoded = CGlobal::encodeCredentialText(plain.constData());
    wipe(plain);
    if (!encoded)
        return QByteArray();
    // QByteArray makes its own copy of the encoded text, so the returned buffer can and must be
    // freed here.
    const QByteArray result(encoded);
    std::free(encoded);
    return result;
}

QString unscramble(const QByteArray &scrambled)
{
    if (scrambled.isEmpty())
        return QString();
    char *decoded = CGlobal::decodeCredentialText(scrambled.constData());
    if (!decoded)
        return QString();
    const QString text = QString::fromUtf8(decoded);
    // The decoded buffer holds the secret in plain form and is overwritten up to its terminator
    // before it is freed. This has to come after the copy into text.
    explicit_bzero(decoded, std::strlen(decoded));
    std::free(decoded);
    return text;
}

// Keys of the store are 32 bytes as hex text; anything else is damage, and
// the cipher would take it without complaint and give a wrong key.
bool isHexKey(const QString &text)
{
    if (text.size() != kKeyHexChars)
        return false;
    for (const QChar c : text) {
        // A character outside Latin-1 becomes 0 here and so fails the test below.
        const char l = c.toLatin1();
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f') || (l >= 'A' && l <= 'F')))
            return false;
    }
    return true;
}

// A record that does not parse counts as none.
HSharedPtr loadRecord()
{
    try {
        bool ok = false;
        const HSharedPtr record = CHIntent::loadJSONDocument(recordName(), &ok);
        return ok ? record : HSharedPtr();
    } catch (const std::exception &) {
        return HSharedPtr();
    }
}

// The directory holds the secrets' files: private to its owner when made here.
bool ensureVitalDirectory()
{
    // A directory that is there already counts as success and keeps the mode it has. errno is
    // looked at only after mkdir has failed, when it is meaningful.
    return ::mkdir(kVitalDirectory, 0700) == 0 || errno == EEXIST;
}

bool saveRecord(const HSharedPtr &record)
{
    // Stays false when the directory cannot be made, so the caller sees one failure for both
    // steps.
    bool ok = false;
    if (ensureVitalDirectory())
        CHIntent::saveJSONDocument(record, recordName(), &ok);
    return ok;
}

} // namespace

CQmxCredentialStore::CQmxCredentialStore(CQmxSessionLink *session) : m_session(session) {}

// Overwrites the held login and key password; the session is not owned and is left alone.
CQmxCredentialStore::~CQmxCredentialStore()
{
    wipe(m_qmxuser);
    wipe(m_qmxpassword);
    wipe(m_privatekeypassword);
}

// Replaces the login in memory and brings the session into line with it. Memory is updated first,
// so the new login is held even when there is no session object.
void CQmxCredentialStore::setQmxCredentials(const QString &user, const QString &password)
{
    m_qmxuser = scramble(user);
    m_qmxpassword = scramble(password);
    if (!m_session)
        return;
    // An open session takes just the new login. A new one also needs the certificate held so far,
    // which may have been set earlier by setQmxCertificate.
    if (m_session->hasQmxSession())
        m_session->passQmxCredentials(user, password);
    else
        m_session->createQmxSession(user, password, m_certificatepath, m_privatekeypath,
                                    m_privatekeypassword);
}

void CQmxCredentialStore::setQmxCertificate(const QString &certificatePath,
                                            const QString &privateKeyPath,
                                            const QString &privateKeyPassword)
{
    m_certificatepath = certificatePath;
    m_privatekeypath = privateKeyPath;
    // This shares its buffer with the caller's string until one of them changes; a caller that
    // wipes its own copy detaches first, so the text held here survives.
    m_privatekeypassword = privateKeyPassword;
    if (!m_session)
        return;
    if (m_session->hasQmxSession()) {
        m_session->passQmxCertificate(certificatePath, privateKeyPath, privateKeyPassword);
        return;
    }
    QString user;
    QString password;
    // Creating a session takes login and certificate together, so the held login is decoded for
    // the call and its password wiped again afterwards. Both texts are empty when no login has
    // been set.
    getQmxCredentials(&user, &password);
    m_session->createQmxSession(user, password, certificatePath, privateKeyPath, privateKeyPassword);
    wipe(password);
}

// Hands out plain text, so a caller should wipe the password when done with it. Either pointer may
// be null when that part is not wanted.
void CQmxCredentialStore::getQmxCredentials(QString *user, QString *password) const
{
    if (user)
        *user = unscramble(m_qmxuser);
    if (password)
        *password = unscramble(m_qmxpassword);
}

void CQmxCredentialStore::getQmxCertificate(QString *certificatePath, QString *privateKeyPath,
                                            QString *privateKeyPassword) const
{
    if (certificatePath)
        *certificatePath = m_certificatepath;
    if (privateKeyPath)
        *privateKeyPath = m_privatekeypath;
    if (privateKeyPassword)
        *privateKeyPassword = m_privatekeypassword;
}

int CQmxCredentialStore::storeQmxCredentials(const QString &user, const QString &password)
{
    return storeSecret(Kind::Credentials, user, QString(), password);
}

int CQmxCredentialStore::storeQmxCertificate(const QString &certificatePath,
                                             const QString &privateKeyPath,
                                             const QString &privateKeyPassword)
{
    return storeSecret(Kind::Certificate, certificatePath, privateKeyPath, privateKeyPassword);
}

int CQmxCredentialStore::removeQmxCredentials() { return removeKind(Kind::Credentials); }

int CQmxCredentialStore::removeQmxCertificate() { return removeKind(Kind::Certificate); }

// With the key file present the record decides: what is in memory is taken
// from it again whenever the two differ, also when credentials are held
// already (a command-line run may have stored new ones). Without a key file
// nothing is stored any more and the held user credentials are dropped; the
// certificate stays, since a command-line run may have been given one for
// this run only.
int CQmxCredentialStore::reloadQmxCredentials()
{
    const HSharedPtr record = loadRecord();
    bool userPresent = false;
    bool passwordPresent = false;
    if (record) {
        // The calls serve only to learn whether the members can be read; the texts themselves are
        // not used. An empty user name that is present still counts, as in a record that holds
        // just a certificate.
        record->getString(QStringLiteral("username"), &userPresent);
        record->getString(QStringLiteral("password"), &passwordPresent);
    }
    if (QFileInfo::exists(keyFilePath())) {
        if (!record || !userPresent || !passwordPresent)
            return 1;
        if (!m_crypto)
            return loadQmxCredentials(true);
        // Without both a held user and a held password the comparison is skipped and the record is
        // loaded again, which is also what happens on each call when only a certificate is stored.
        if (!m_qmxuser.isEmpty() && !m_qmxpassword.isEmpty() && recordMatchesMemory(record))
            return 1;
        forgetCredentials();
        // loadQmxCredentials sets a certificate only when the record names one. Without clearing
        // here, a certificate removed from the record would stay in use.
        m_certificatepath.clear();
        m_privatekeypath.clear();
        wipe(m_privatekeypassword);
        return loadQmxCredentials(true);
    }
    if (!m_qmxuser.isEmpty() || !m_qmxpassword.isEmpty())
        forgetCredentials();
    return 0;
}

// Imports the stored keys and, if asked, decrypts and applies the stored secrets. Returns 0 or 1.
// m_crypto is dropped first and set again only after both imports, so any failure leaves it null
// instead of half filled.
int CQmxCredentialStore::loadQmxCredentials(bool applyStoredCredentials)
{
    m_crypto.reset();
    const HSharedPtr record = loadRecord();
    if (!record)
        return 1;
    auto crypto = std::make_unique<CCryptoInterfaceLinux>(kKeySize);
    // The master key has to go in before the key file is read in, because the session key in that
    // file is wrapped under it.
    if (!importPassphrase(*record, *crypto)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to import passphrase key"));
        return 1;
    }
    QString wrapped;
    if (!CGlobal::readFileToString(wrapped, keyFilePath())) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to read from AES file"));
        return 1;
    }
    if (!importKeyFile(wrapped, *crypto)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to import session key"));
        return 1;
    }
    m_crypto = std::move(crypto);
    // prepareKeys stops here: it needs the keys only, and applying the old login would disturb the
    // session just before a new one is stored.
    if (!applyStoredCredentials)
        return 0;

    ZUV_LOG_INFO(QStringLiteral("Loading qmx credentials"));
    const QString user = record->getString(QStringLiteral("username"));
    // A secret that cannot be decrypted is logged and comes back empty. The load goes on with the
    // other values and still returns 0.
    QString password =
        decryptStored(*m_crypto, *record, "password", "Unable to decrypt qmx credentials");
    ZUV_LOG_INFO(QStringLiteral("Loading qmx certificate"));
    const QString certificatePath = record->getString(QStringLiteral("certificatepath"));
    const QString privateKeyPath = record->getString(QStringLiteral("privatekeypath"));
    QString privateKeyPassword =
        decryptStored(*m_crypto, *record, "privatekeypassword", "Unable to decrypt qmx certificate");
    if (!certificatePath.isEmpty())
        setQmxCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    if (!user.isEmpty())
        setQmxCredentials(user, password);
    wipe(password);
    wipe(privateKeyPassword);
    return 0;
}

// The flag false imports the key as it stands, since nothing wraps the master key; importKeyFile
// passes true for the session key. The length and digit test comes first, so a damaged text never
// reaches the cipher.
bool CQmxCredentialStore::importPassphrase(const CHIntent &record, CCryptoInterfaceLinux &crypto)
{
    bool present = false;
    const QString passphrase = record.getString(QStringLiteral("passphrase"), &present);
    return present && isHexKey(passphrase) &&
           crypto.importKey(CCryptoInterface::MasterKey, passphrase, false) == 0;
}

bool CQmxCredentialStore::importKeyFile(const QString &keyFileText, CCryptoInterfaceLinux &crypto)
{
    // Trimming lets a key file that ends in a line break pass the exact length test.
    const QString wrapped = keyFileText.trimmed();
    return isHexKey(wrapped) && crypto.importKey(CCryptoInterface::SessionKey, wrapped, true) == 0;
}

// The new pass phrase reaches the record before the key file it opens: a
// crash in between leaves no key file (nothing stored) rather than a key
// whose pass phrase is gone.
int CQmxCredentialStore::initializeKeys()
{
    ZUV_LOG_INFO(QStringLiteral("Initializing keys"));
    m_crypto.reset();
    auto crypto = std::make_unique<CCryptoInterfaceLinux>(kKeySize);
    ZUV_LOG_DEBUG(QStringLiteral("Generate pass phrase using generateKey"));
    int result = crypto->generateKey(CCryptoInterface::MasterKey);
    if (result != 0)
        return result;
    ZUV_LOG_DEBUG(QStringLiteral("Generate AES key"));
    result = crypto->generateKey(CCryptoInterface::SessionKey);
    if (result != 0)
        return result;
    ZUV_LOG_DEBUG(QStringLiteral("Export the AES key using passphrase"));
    QString wrapped;
    // The session key leaves the object only in wrapped form, while the master key is exported
    // plainly below, as the record needs it to unwrap the key file later.
    result = crypto->exportKey(CCryptoInterface::SessionKey, &wrapped, true);
    if (result != 0)
        return result;
    ZUV_LOG_DEBUG(QStringLiteral("Export the passphrase"));
    QString passphrase;
    result = crypto->exportKey(CCryptoInterface::MasterKey, &passphrase, false);
    if (result != 0)
        return result;

    ZUV_LOG_DEBUG(QStringLiteral("Store passphrase in DB"));
    ZUV_LOG_DEBUG(QStringLiteral("Store provider type %1 in DB").arg(0));
    // Empty user and password leave the stored ones as they are, so this call changes only
    // "passphrase" and "isread".
    result = writeCredentialsRecord(passphrase, QString(), QString(), 0);
    wipe(passphrase);
    if (result != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to update Qmx credentials to DB"));
        return result;
    }
    ZUV_LOG_DEBUG(QStringLiteral("Store AES key in file"));
    // The mode gives read and write to the owner alone. The atomic write keeps a crash from
    // leaving a half-written key, which isHexKey would refuse at the next load.
    if (!ensureVitalDirectory() ||
        !CGlobal::writeFileAtomically(wrapped.toLatin1(), keyFilePath(), kSecretFileMode)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to write AES key to file"));
        return 1;
    }
    m_crypto = std::move(crypto);
    return 0;
}

int CQmxCredentialStore::writeCredentialsRecord(const QString &passphrase, const QString &user,
                                                const QString &encryptedPassword, int providerType)
{
    return writeRecord(Kind::Credentials, passphrase, user, QString(), encryptedPassword,
                       providerType);
}

int CQmxCredentialStore::writeCertificateRecord(const QString &passphrase,
                                                const QString &certificatePath,
                                                const QString &privateKeyPath,
                                                const QString &encryptedPrivateKeyPassword,
                                                int providerType)
{
    return writeRecord(Kind::Certificate, passphrase, certificatePath, privateKeyPath,
                       encryptedPrivateKeyPassword, providerType);
}

// A store with a key file that holds a key takes the stored keys, also when
// keys are held already, so the other kind of secret, encrypted under them,
// stays readable.
int CQmxCredentialStore::prepareKeys()
{
    QString text;
    if (!CGlobal::readFileToString(text, keyFilePath()))
        return initializeKeys();
    if (text.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("File content is empty"));
        return initializeKeys();
    }
    const int loaded = loadQmxCredentials(false);
    return loaded == 1 ? initializeKeys() : loaded;
}

// Common path for both kinds: first and second are the plain members (user name and nothing, or
// certificate and key path) and secret is the one to encrypt. Memory and session change only after
// the record is saved, so a failed store leaves the held secrets as they were.
int CQmxCredentialStore::storeSecret(Kind kind, const QString &first, const QString &second,
                                     const QString &secret)
{
    int result = prepareKeys();
    if (result != 0)
        return result;
    QString encrypted;
    // An empty secret is stored as empty text, not as a ciphertext; decryptStored and
    // recordMatchesMemory both count on that.
    if (!secret.isEmpty()) {
        result = m_crypto->encryptData(secret, &encrypted);
        if (result != 0)
            return result;
    }
    // The pass phrase is passed empty because prepareKeys has made sure that the record already
    // holds the right one.
    result = writeRecord(kind, QString(), first, second, encrypted, 0);
    if (result != 0) {
        ZUV_LOG_ERROR(kind == Kind::Credentials
                          ? QStringLiteral("Failed to update Qmx credentials to DB")
                          : QStringLiteral("Failed to update Qmx certificate to DB"));
        return result;
    }
    if (kind == Kind::Credentials)
        setQmxCredentials(first, secret);
    else
        setQmxCertificate(first, second, secret);
    return 0;
}

// Empty texts leave stored values as they are, except that a user name or a
// certificate is stored together with its secret: an old password must not
// outlive the login it belonged to.
int CQmxCredentialStore::writeRecord(Kind kind, const QString &passphrase, const QString &first,
                                     const QString &second, const QString &encryptedSecret,
                                     int providerType)
{
    const bool credentials = kind == Kind::Credentials;
    HSharedPtr record = loadRecord();
    if (record) {
        ZUV_LOG_INFO(credentials
                         ? QStringLiteral("DB contain Qmx credentials, updating the entry")
                         : QStringLiteral("DB contain Qmx certificate, updating the entry"));
    } else {
        ZUV_LOG_INFO(credentials
                         ? QStringLiteral("DB does not contain Qmx credentials, creating a new entry")
                         : QStringLiteral("DB does not contain Qmx certificate, creating a new entry"));
        record = HSharedPtr(new CZUVQmxDetails());
    }
    // Storing user "admin" with no password gives whole = true, so the old password is overwritten
    // with empty text. The call from initializeKeys has an empty user, so whole is false and the
    // stored login stays.
    const bool whole = !first.isEmpty();
    bool ok = true;
    // After the first failed setString the remaining calls do nothing, so ok still tells of the
    // failure at the end and the partly changed record is not saved.
    auto set = [&](const char *member, const QString &value, bool always) {
        if (ok && (always || !value.isEmpty()))
            ok = record->setString(QLatin1String(member), value);
    };
    set("passphrase", passphrase, false);
    if (credentials) {
        set("username", first, false);
        set("password", encryptedSecret, whole);
    } else {
        set("certificatepath", first, false);
        set("privatekeypath", second, whole);
        set("privatekeypassword", encryptedSecret, whole);
    }
    // Zero is treated as "not given", so a provider type already in the record is kept.
    if (ok && providerType != 0)
        ok = record->setLongLong(QStringLiteral("providertype"), providerType);
    ok = ok && record->setBool(QStringLiteral("isread"), false);
    return ok && saveRecord(record) ? 0 : 1;
}

// The record changes, so "isread" goes false: a running service then drops
// what was removed instead of logging in with it until it restarts.
int CQmxCredentialStore::removeKind(Kind kind)
{
    const bool credentials = kind == Kind::Credentials;
    const HSharedPtr record = loadRecord();
    if (!record) {
        ZUV_LOG_INFO(credentials ? QStringLiteral("DB does not contain Qmx credentials, doing nothing")
                                 : QStringLiteral("DB does not contain Qmx certificate, doing nothing"));
        return 1;
    }
    ZUV_LOG_INFO(credentials ? QStringLiteral("DB contain Qmx credentials, removing it")
                             : QStringLiteral("DB contain Qmx certificate, removing it"));
    const QStringList members =
        credentials ? QStringList{QStringLiteral("username"), QStringLiteral("password")}
                    : QStringList{QStringLiteral("certificatepath"), QStringLiteral("privatekeypath"),
                                  QStringLiteral("privatekeypassword")};
    for (const QString &member : members) {
        // Leaving early is harmless to the stored record, because only the loaded copy has changed
        // until saveRecord runs.
        if (!record->setString(member, QString()))
            return 1;
    }
    if (!record->setBool(QStringLiteral("isread"), false) || !saveRecord(record))
        return 1;
    ZUV_LOG_INFO(QStringLiteral("In success"));
    const QString other =
        record->getString(credentials ? QStringLiteral("certificatepath") : QStringLiteral("username"));
    // The key file serves both kinds, so it goes only when the other one is absent too. With a
    // certificate still stored, removing the login keeps the file. The save comes first, so the
    // key is not deleted while the record still holds the secrets.
    if (other.isEmpty())
        CGlobal::deleteFile(keyFilePath());
    return 0;
}

// Compared in stored form: the cipher is deterministic, so the held secrets
// encrypt to the record's texts exactly when nothing changed.
bool CQmxCredentialStore::recordMatchesMemory(const HSharedPtr &record) const
{
    QString passphrase;
    // The held master key is compared with the record's, so newly made keys count as a change even
    // if user name and paths are the same.
    if (!m_crypto || m_crypto->exportKey(CCryptoInterface::MasterKey, &passphrase, false) != 0)
        return false;
    auto storedSecretIs = [&](const char *member, const QString &plain) {
        const QString stored = record->getString(QLatin1String(member));
        // Matches how storeSecret writes an empty secret; encrypting it here would never equal the
        // stored empty text.
        if (plain.isEmpty())
            return stored.isEmpty();
        // Hex digits may differ in case without a difference in value, hence the comparison that
        // ignores case. User name and paths below are compared exactly.
        QString encrypted;
        return m_crypto->encryptData(plain, &encrypted) == 0 &&
               encrypted.compare(stored, Qt::CaseInsensitive) == 0;
    };
    QString user;
    QString password;
    getQmxCredentials(&user, &password);
    // The plain comparisons stand first, so the two encryptions run only when everything else
    // agrees.
    const bool same =
        record->getString(QStringLiteral("passphrase")).compare(passphrase, Qt::CaseInsensitive) == 0 &&
        record->getString(QStringLiteral("username")) == user &&
        record->getString(QStringLiteral("certificatepath")) == m_certificatepath &&
        record->getString(QStringLiteral("privatekeypath")) == m_privatekeypath &&
        storedSecretIs("password", password) &&
        storedSecretIs("privatekeypassword", m_privatekeypassword);
    wipe(password);
    wipe(passphrase);
    return same;
}

// The cipher has no check of its own: a wrong key or a damaged text decrypts
// to some bytes all the same. Only a text that encrypts back to exactly what
// is stored counts as the secret.
QString CQmxCredentialStore::decryptStored(CCryptoInterfaceLinux &crypto, const CHIntent &record,
                                           const char *member, const char *failure)
{
    const QString stored = record.getString(QLatin1String(member));
    // Empty comes back both for "nothing stored" and for a failed decryption; only the latter is
    // logged.
    if (stored.isEmpty())
        return QString();
    QString plain;
    if (crypto.decryptData(stored, &plain) == 0) {
        QString again;
        if (crypto.encryptData(plain, &again) == 0 &&
            again.compare(stored, Qt::CaseInsensitive) == 0)
            return plain;
    }
    wipe(plain);
    ZUV_LOG_ERROR(QLatin1String(failure));
    return QString();
}

// Drops the login, the session and the keys, but not the certificate, which reloadQmxCredentials
// clears itself where needed. With m_crypto null, the next reload that finds a key file and a
// complete record loads without comparing.
void CQmxCredentialStore::forgetCredentials()
{
    wipe(m_qmxuser);
    wipe(m_qmxpassword);
    if (m_session)
        m_session->dropQmxSession();
    m_crypto.reset();
}
