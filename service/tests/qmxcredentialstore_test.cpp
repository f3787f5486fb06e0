// labels: unit
// Stored processor credentials: the key file and the encrypted record checked
// on disk (modes, contents, the openssl CLI as an independent decrypter),
// keys reused across runs, remove and reload, damaged files, and what the
// session is handed. The files' creation modes and a kill -9 between the two
// writes are watched with strace on a forked child.
#include "qmxcredentialstore.h"

#include "global.h"
#include "hintent.h"
#include "logger.h"
#include "qmxsessionlink.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The tests delete and rewrite the fixed directory /opt/zuv/vital, so they must not run where an
// installation keeps its files.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

// The two secrets are later put between single quotes in a shell command, so they must not contain
// a single quote themselves.
const QString kUser = QStringLiteral("zuvadmin");
const QString kPassword = QStringLiteral("Pa55-w0rd:clear");
// Stored and compared as text; no file is created at these paths.
const QString kCertificate = QStringLiteral("/etc/zuv/client.pem");
const QString kPrivateKey = QStringLiteral("/etc/zuv/client.key");
const QString kKeyPassword = QStringLiteral("Key-Secret#42");
// Holds the AES key in encrypted form, as hex text. The key to it is the record's "passphrase", so
// neither file alone is enough to read a secret.
const std::string kKeyFile = "/opt/zuv/vital/zuv_aes";
const std::string kRecordFile = "/opt/zuv/vital/CZUVQmxDetails.json";

// What a session was last given, kept together so that dropping the session can reset it in one
// step.
struct Login
{
    QString user, password, certificate, key, keyPassword;
};

// The session side: remembers what it was handed and how often it was made
// and dropped.
class CFakeSession : public CQmxSessionLink
{
public:
    bool hasQmxSession() const override { return exists; }
    void createQmxSession(const QString &user, const QString &password, const QString &certificate,
                          const QString &key, const QString &keyPassword) override
    {
        // Creating replaces the whole login, whereas the two pass methods below change just their
        // own part and leave the counters alone.
        exists = true;
        ++created;
        login = {user, password, certificate, key, keyPassword};
    }
    void passQmxCredentials(const QString &user, const QString &password) override
    {
        login.user = user;
        login.password = password;
    }
    void passQmxCertificate(const QString &certificate, const QString &key,
                            const QString &keyPassword) override
    {
        login.certificate = certificate;
        login.key = key;
        login.keyPassword = keyPassword;
    }
    void dropQmxSession() override
    {
        // The login is emptied as well, so values seen after a drop must have been handed over
        // again.
        exists = false;
        ++dropped;
        login = Login();
    }

    bool exists = false;
    // Counts creations over the fake's lifetime; together with dropped it tells a replaced session
    // from one left alone.
    int created = 0;
    int dropped = 0;
    Login login;
};

// Text that is not valid JSON gives an empty object, whose members then read as empty strings.
QJsonObject readRecord()
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(zuvtest::readFile(kRecordFile))).object();
}

// Rewrites the record behind the store's back, for the tests that damage it or change a single
// member.
void writeRecord(const QJsonObject &record)
{
    zuvtest::writeFile(kRecordFile, QJsonDocument(record).toJson().toStdString());
}

QString keyFileText() { return QString::fromStdString(zuvtest::readFile(kKeyFile)); }

// Uses lstat, so a symbolic link counts as existing even if its target is gone.
bool exists(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Returns the permission bits without the file type. A failed stat gives 0, so a missing file
// cannot pass for one with mode 0600.
unsigned modeOf(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Requires complete pairs of digits, so an odd number of digits, an upper-case letter or an empty
// string is refused.
bool isLowerHex(const QString &text)
{
    return QRegularExpression(QStringLiteral("^([0-9a-f]{2})+$")).match(text).hasMatch();
}

// AES-256-CBC, zero IV, no padding, by the openssl CLI.
std::string opensslDecrypt(const QString &hexKey, const QString &hexCipher)
{
    zuvtest::TempDir dir;
    // The files hold hex text while openssl expects raw bytes here; -K and -iv, on the other hand,
    // take hex.
    zuvtest::writeFile(dir.file("in"), QByteArray::fromHex(hexCipher.toLatin1()).toStdString());
    // The 32 zeros are the 16 bytes of the IV in hex. With -nopad openssl leaves the padding in
    // place, so that decryptOnDisk() can check it.
    const std::string command = "openssl enc -d -aes-256-cbc -nopad -K " + hexKey.toStdString() +
                                " -iv " + std::string(32, '0') + " -in " + dir.file("in") +
                                " -out " + dir.file("out");
    // The text returned on failure is 14 bytes long, neither a key of 32 nor a multiple of 32, so
    // decryptOnDisk() reports it as a bad key or a bad length.
    if (zuvtest::runShell(command) != 0)
        return "openssl failed";
    return zuvtest::readFile(dir.file("out"));
}

// What the record's secret decrypts to with the keys on disk, padding removed
// after checking it.
std::string decryptOnDisk(const char *member)
{
    // Goes the way the two files are linked: the pass phrase from the record opens the key file,
    // and the key found there opens the secret named by member.
    const QJsonObject record = readRecord();
    const std::string aesKey =
        opensslDecrypt(record.value(QStringLiteral("passphrase")).toString(), keyFileText());
    // AES-256 needs exactly 32 bytes; anything else means the key file was not what the record's
    // pass phrase belongs to.
    if (aesKey.size() != 32)
        return "bad key";
    const std::string plain =
        opensslDecrypt(QString::fromLatin1(QByteArray::fromStdString(aesKey).toHex()),
                       record.value(QLatin1String(member)).toString());
    // Secrets are padded to blocks of 32 bytes, twice the AES block, so a multiple of 16 is not
    // enough.
    if (plain.empty() || plain.size() % 32 != 0)
        return "bad length";
    // The last byte gives the number of padding bytes. kPassword has 15 characters, so 17 bytes of
    // value 17 follow it and the first 15 are returned.
    const unsigned char pad = static_cast<unsigned char>(plain.back());
    // A value outside 1 to 31 cannot be padding, so the text is taken as filling its block exactly
    // and is returned whole.
    if (pad == 0 || pad >= 32)
        return plain;
    // Each padding byte must repeat the count; a wrong key would hardly produce that by chance.
    for (size_t i = plain.size() - pad; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != pad)
            return "bad padding";
    return plain.substr(0, plain.size() - pad);
}

// Compares whole lines including the level, so the same text logged at another level does not
// count.
bool logHas(const zuvtest::LogLines &log, const std::string &line)
{
    for (const std::string &entry : log.lines())
        if (entry == line)
            return true;
    return false;
}

// Changes the digit for certain, 0 to 1 and anything else to 0, and keeps the text valid hex. The
// damage is thus met in the decryption and not when the hex is read.
void flipHexDigit(QString &hex, int index)
{
    hex[index] = hex[index] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
}

// Reads, changes and writes the record in one go; the members that edit does not touch keep their
// values.
void editRecord(const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject record = readRecord();
    edit(record);
    writeRecord(record);
}

void editMember(const char *member, const std::function<void(QString &)> &edit)
{
    // A member that is not there is handed to edit as an empty string and is then added to the
    // record.
    editRecord([&](QJsonObject &record) {
        QString value = record.value(QLatin1String(member)).toString();
        edit(value);
        record.insert(QLatin1String(member), value);
    });
}

class QmxCredentialStoreTest : public ::testing::Test
{
protected:
    // The library is loaded once for each suite, before its first test; the suites derived from
    // this one inherit the step.
    static void SetUpTestSuite() { ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0); }
    // Each test starts without key file, record or directory, so the store has to create them and
    // nothing carries over from the test before.
    void SetUp() override { ASSERT_EQ(zuvtest::runShell("rm -rf /opt/zuv/vital"), 0); }

    // Credentials and a certificate stored by two command-line runs.
    void storeBoth()
    {
        // Two objects, since the second must then find the keys on disk instead of holding them
        // from the first store.
        CQmxCredentialStore first;
        ASSERT_EQ(first.storeQmxCredentials(kUser, kPassword), 0);
        CQmxCredentialStore second;
        ASSERT_EQ(second.storeQmxCertificate(kCertificate, kPrivateKey, kKeyPassword), 0);
    }

    // Collects the log of the current test. Tests clear it after their preparation when the
    // messages of one step matter.
    zuvtest::LogLines m_log;
};

TEST_F(QmxCredentialStoreTest, FirstStoreMakesPrivateKeyFileAndRecordThatOpensslDecrypts)
{
    CFakeSession session;
    CQmxCredentialStore store(&session);
    // Filled beforehand, so that the check below shows getQmxCredentials() empties both when
    // nothing is stored.
    QString user = QStringLiteral("x");
    QString password = QStringLiteral("x");
    store.getQmxCredentials(&user, &password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());

    ASSERT_EQ(store.storeQmxCredentials(kUser, kPassword), 0);

    EXPECT_EQ(modeOf(kKeyFile), 0600u);
    EXPECT_EQ(modeOf(kRecordFile), 0600u);
    EXPECT_EQ(modeOf("/opt/zuv/vital"), 0700u);
    const QJsonObject record = readRecord();
    // A fixed number of members, so the record is written whole even when no certificate has been
    // stored.
    EXPECT_EQ(record.size(), 10);
    const QString passphrase = record.value(QStringLiteral("passphrase")).toString();
    // 64 hex digits are the 32 bytes of an AES-256 key.
    EXPECT_EQ(passphrase.size(), 64);
    EXPECT_TRUE(isLowerHex(passphrase));
    EXPECT_EQ(record.value(QStringLiteral("username")).toString(), kUser);
    EXPECT_TRUE(isLowerHex(record.value(QStringLiteral("password")).toString()));
    // Marks the record as not yet taken up; a running service goes by this at its next reload.
    EXPECT_EQ(record.value(QStringLiteral("isread")), QJsonValue(false));
    EXPECT_EQ(record.value(QStringLiteral("providertype")), QJsonValue(0));
    EXPECT_TRUE(isLowerHex(keyFileText()));
    // The wrapped key has the length of the key itself, since 32 bytes are two full AES blocks and
    // need no padding.
    EXPECT_EQ(keyFileText().size(), 64);
    // Decrypted by openssl and not by the store, so an error made in the same way when writing and
    // reading would still show.
    EXPECT_EQ(decryptOnDisk("password"), kPassword.toStdString());

    // Storing alone hands the credentials to the session; no reload is needed in the process that
    // stores.
    EXPECT_EQ(session.created, 1);
    EXPECT_EQ(session.login.user, kUser);
    EXPECT_EQ(session.login.password, kPassword);
    store.getQmxCredentials(&user, &password);
    EXPECT_EQ(user, kUser);
    EXPECT_EQ(password, kPassword);
}

TEST_F(QmxCredentialStoreTest, FilesArePrivateUnderAPermissiveUmask)
{
    // With nothing masked out, the modes below can come only from the store's own calls.
    const mode_t saved = ::umask(0);
    CQmxCredentialStore store;
    // Kept in a variable because a failing assertion would leave the test before the umask is put
    // back.
    const int result = store.storeQmxCredentials(kUser, kPassword);
    ::umask(saved);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(modeOf(kKeyFile), 0600u);
    EXPECT_EQ(modeOf(kRecordFile), 0600u);
    EXPECT_EQ(modeOf("/opt/zuv/vital"), 0700u);
}

TEST_F(QmxCredentialStoreTest, SecondRunReusesTheKeysAndAReloadDecryptsBothSecrets)
{
    {
        // The inner scope ends the first object before the second starts, as two separate
        // command-line runs would.
        CQmxCredentialStore first;
        ASSERT_EQ(first.storeQmxCredentials(kUser, kPassword), 0);
    }
    const QString passphrase = readRecord().value(QStringLiteral("passphrase")).toString();
    const QString wrapped = keyFileText();
    {
        CQmxCredentialStore second;
        ASSERT_EQ(second.storeQmxCertificate(kCertificate, kPrivateKey, kKeyPassword), 0);
    }
    // Both halves have to stay the same: a new pass phrase or a new wrapped key would make the
    // password stored earlier unreadable.
    EXPECT_EQ(readRecord().value(QStringLiteral("passphrase")).toString(), passphrase);
    EXPECT_EQ(keyFileText(), wrapped);
    EXPECT_EQ(decryptOnDisk("password"), kPassword.toStdString());
    EXPECT_EQ(decryptOnDisk("privatekeypassword"), kKeyPassword.toStdString());

    CFakeSession session;
    CQmxCredentialStore service(&session);
    // A fresh object holds no keys, so both secrets have to come from the two files.
    EXPECT_EQ(service.reloadQmxCredentials(), 0);
    EXPECT_EQ(session.created, 1);
    EXPECT_EQ(session.login.user, kUser);
    EXPECT_EQ(session.login.password, kPassword);
    EXPECT_EQ(session.login.certificate, kCertificate);
    EXPECT_EQ(session.login.key, kPrivateKey);
    EXPECT_EQ(session.login.keyPassword, kKeyPassword);
}

// Storing the other kind while keys are held must not orphan the first secret.
TEST_F(QmxCredentialStoreTest, StoreWhileKeysAreHeldKeepsTheOtherSecretReadable)
{
    CQmxCredentialStore run;
    ASSERT_EQ(run.storeQmxCredentials(kUser, kPassword), 0);
    // Makes sure the next store starts with keys in memory, which is the situation this test is
    // about.
    ASSERT_TRUE(run.hasKeys());
    const QString passphrase = readRecord().value(QStringLiteral("passphrase")).toString();
    ASSERT_EQ(run.storeQmxCertificate(kCertificate, kPrivateKey, kKeyPassword), 0);
    EXPECT_EQ(readRecord().value(QStringLiteral("passphrase")).toString(), passphrase);

    CFakeSession session;
    CQmxCredentialStore service(&session);
    // Without this, messages from the stores above would be searched along with those of the load.
    m_log.clear();
    ASSERT_EQ(service.loadQmxCredentials(true), 0);
    EXPECT_FALSE(logHas(m_log, "ERROR Unable to decrypt qmx credentials"));
    EXPECT_EQ(session.login.password, kPassword);
    EXPECT_EQ(session.login.keyPassword, kKeyPassword);
}

TEST_F(QmxCredentialStoreTest, EmptyKeyFileMakesNewKeys)
{
    // The fixture removed the directory, so it is made by hand before an empty key file can be put
    // in it.
    ASSERT_EQ(::mkdir("/opt/zuv/vital", 0700), 0);
    zuvtest::writeFile(kKeyFile, "");
    CQmxCredentialStore store;
    ASSERT_EQ(store.storeQmxCredentials(kUser, kPassword), 0);
    // The messages show that the empty file was noticed and replaced, not merely that the store
    // succeeded.
    EXPECT_TRUE(logHas(m_log, "INFO File content is empty"));
    EXPECT_TRUE(logHas(m_log, "INFO Initializing keys"));
    EXPECT_EQ(keyFileText().size(), 64);
    EXPECT_EQ(decryptOnDisk("password"), kPassword.toStdString());
}

TEST_F(QmxCredentialStoreTest, KeyFileGoesWithTheLastKindRemoved)
{
    storeBoth();
    CQmxCredentialStore clear;
    // Read before the removal, to compare with what both removals leave behind.
    const QString passphrase = readRecord().value(QStringLiteral("passphrase")).toString();
    ASSERT_EQ(clear.removeQmxCredentials(), 0);
    EXPECT_TRUE(logHas(m_log, "INFO DB contain Qmx credentials, removing it"));
    // The certificate's key password is still encrypted with this key, so the file must outlast
    // the first removal.
    EXPECT_TRUE(exists(kKeyFile));
    QJsonObject record = readRecord();
    EXPECT_TRUE(record.value(QStringLiteral("username")).toString().isEmpty());
    EXPECT_TRUE(record.value(QStringLiteral("password")).toString().isEmpty());
    EXPECT_EQ(record.value(QStringLiteral("certificatepath")).toString(), kCertificate);
    EXPECT_EQ(record.value(QStringLiteral("passphrase")).toString(), passphrase);
    EXPECT_EQ(decryptOnDisk("privatekeypassword"), kKeyPassword.toStdString());

    ASSERT_EQ(clear.removeQmxCertificate(), 0);
    // Now no secret is left that needs the key. The pass phrase stays in the record, but there is
    // no longer a wrapped key it could open.
    EXPECT_FALSE(exists(kKeyFile));
    record = readRecord();
    EXPECT_TRUE(record.value(QStringLiteral("certificatepath")).toString().isEmpty());
    EXPECT_TRUE(record.value(QStringLiteral("privatekeypassword")).toString().isEmpty());
    EXPECT_EQ(record.value(QStringLiteral("passphrase")).toString(), passphrase);
    EXPECT_EQ(modeOf(kRecordFile), 0600u);
}

TEST_F(QmxCredentialStoreTest, RemovalWithoutRecordFails)
{
    CQmxCredentialStore store;
    // Nothing to remove is reported as 1, and the last check shows that trying does not create a
    // record either.
    EXPECT_EQ(store.removeQmxCredentials(), 1);
    EXPECT_EQ(store.removeQmxCertificate(), 1);
    EXPECT_TRUE(logHas(m_log, "INFO DB does not contain Qmx credentials, doing nothing"));
    EXPECT_TRUE(logHas(m_log, "INFO DB does not contain Qmx certificate, doing nothing"));
    EXPECT_FALSE(exists(kRecordFile));
}

TEST_F(QmxCredentialStoreTest, ReloadWithoutKeyFileDropsHeldCredentialsAndSession)
{
    CFakeSession session;
    CQmxCredentialStore service(&session);
    ASSERT_EQ(service.storeQmxCredentials(kUser, kPassword), 0);
    ASSERT_TRUE(session.exists);
    // Removes the key file alone while the record still holds the encrypted password, which can no
    // longer be read.
    ASSERT_EQ(::unlink(kKeyFile.c_str()), 0);

    // Returns 0 although nothing can be loaded: the reload did change the state, by dropping what
    // was held.
    EXPECT_EQ(service.reloadQmxCredentials(), 0);
    QString user, password;
    service.getQmxCredentials(&user, &password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    EXPECT_FALSE(session.exists);
    EXPECT_EQ(session.dropped, 1);
    EXPECT_FALSE(service.hasKeys());
}

TEST_F(QmxCredentialStoreTest, ReloadWithoutRecordChangesNothing)
{
    CFakeSession session;
    CQmxCredentialStore service(&session);
    ASSERT_EQ(service.storeQmxCredentials(kUser, kPassword), 0);
    ASSERT_EQ(::unlink(kRecordFile.c_str()), 0);
    // A missing record gives 1 and is no reason to forget credentials, in contrast to a missing
    // key file, which drops them.
    EXPECT_EQ(service.reloadQmxCredentials(), 1);
    QString user, password;
    service.getQmxCredentials(&user, &password);
    EXPECT_EQ(user, kUser);
    EXPECT_EQ(password, kPassword);
    EXPECT_EQ(session.dropped, 0);
    EXPECT_TRUE(exists(kKeyFile));
}

// The service holds credentials; a command-line run stores new ones; the
// service's next reload ("isread" false) takes them up. An unchanged record
// leaves the session alone.
TEST_F(QmxCredentialStoreTest, ServiceTakesUpCredentialsStoredByAnotherRun)
{
    CQmxCredentialStore first;
    ASSERT_EQ(first.storeQmxCredentials(kUser, kPassword), 0);
    CFakeSession session;
    CQmxCredentialStore service(&session);
    ASSERT_EQ(service.reloadQmxCredentials(), 0);
    ASSERT_EQ(session.login.password, kPassword);

    // The first reload took the record up, so this one has nothing new; 1 here means unchanged,
    // and the session is kept.
    EXPECT_EQ(service.reloadQmxCredentials(), 1);
    EXPECT_EQ(session.dropped, 0);

    CQmxCredentialStore commandLine;
    ASSERT_EQ(commandLine.storeQmxCredentials(QStringLiteral("other"), QStringLiteral("N3w-pass")), 0);
    EXPECT_EQ(service.reloadQmxCredentials(), 0);
    EXPECT_EQ(session.login.user, QStringLiteral("other"));
    EXPECT_EQ(session.login.password, QStringLiteral("N3w-pass"));
    // One drop for the changed record, so the session is replaced instead of being handed the new
    // password while it runs.
    EXPECT_EQ(session.dropped, 1);
}

// Clearing credentials marks the record changed, so a running service stops
// using them at its next pass.
TEST_F(QmxCredentialStoreTest, RemovalIsTakenUpByARunningService)
{
    storeBoth();
    CFakeSession session;
    CQmxCredentialStore service(&session);
    ASSERT_EQ(service.reloadQmxCredentials(), 0);
    ASSERT_EQ(session.login.user, kUser);
    // Set by hand, so that the false seen after the removal must have been written by the removal
    // itself.
    editRecord([](QJsonObject &record) { record.insert(QStringLiteral("isread"), true); });

    CQmxCredentialStore clear;
    ASSERT_EQ(clear.removeQmxCredentials(), 0);
    EXPECT_EQ(readRecord().value(QStringLiteral("isread")), QJsonValue(false));
    // The removal is taken up like a newly stored record. The certificate must come through it
    // intact, since its secret is still in the record.
    EXPECT_EQ(service.reloadQmxCredentials(), 0);
    QString user, password;
    service.getQmxCredentials(&user, &password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    EXPECT_EQ(session.login.certificate, kCertificate);
    EXPECT_EQ(session.login.keyPassword, kKeyPassword);
}

// A new certificate without a key password must not inherit the old one's.
TEST_F(QmxCredentialStoreTest, NewCertificateReplacesTheWholeTriple)
{
    CQmxCredentialStore run;
    ASSERT_EQ(run.storeQmxCertificate(kCertificate, kPrivateKey, kKeyPassword), 0);
    // An empty key path and password are a complete answer and not a request to keep the old
    // values, so both must end up empty.
    ASSERT_EQ(run.storeQmxCertificate(QStringLiteral("/etc/zuv/new.pem"), QString(), QString()), 0);
    const QJsonObject record = readRecord();
    EXPECT_EQ(record.value(QStringLiteral("certificatepath")).toString(), QStringLiteral("/etc/zuv/new.pem"));
    EXPECT_TRUE(record.value(QStringLiteral("privatekeypath")).toString().isEmpty());
    EXPECT_TRUE(record.value(QStringLiteral("privatekeypassword")).toString().isEmpty());
}

TEST_F(QmxCredentialStoreTest, NoSecretInAnyFileOrLog)
{
    // Storing, reloading, removing and storing again puts the messages of these operations into
    // the log searched below.
    storeBoth();
    CFakeSession session;
    CQmxCredentialStore service(&session);
    ASSERT_EQ(service.reloadQmxCredentials(), 0);
    ASSERT_EQ(service.removeQmxCredentials(), 0);
    ASSERT_EQ(service.storeQmxCredentials(kUser, kPassword), 0);

    const QJsonObject record = readRecord();
    const QString passphrase = record.value(QStringLiteral("passphrase")).toString();
    // The AES key is the one value that lies on disk only in wrapped form, so it has to be
    // unwrapped before it can be searched for.
    const std::string aesKey = QByteArray::fromStdString(opensslDecrypt(passphrase, keyFileText()))
                                   .toHex()
                                   .toStdString();
    ASSERT_EQ(aesKey.size(), 64u);
    for (const std::string &secret : {kPassword.toStdString(), kKeyPassword.toStdString()}) {
        // grep returns 0 on a match, so finding the secret in a file under /opt/zuv fails the
        // test. -F takes the characters literally and -- guards against a leading dash.
        EXPECT_NE(zuvtest::runShell("grep -rqF -- '" + secret + "' /opt/zuv"), 0) << secret;
        EXPECT_NE(zuvtest::runShell("grep -qF -- '" + secret + "' " + m_log.path()), 0) << secret;
    }
    // Keys are searched without regard to case, because hex may be printed either way. The pass
    // phrase is looked for in the log alone, as it belongs in the record.
    for (const std::string &key : {passphrase.toStdString(), aesKey})
        EXPECT_NE(zuvtest::runShell("grep -qiF -- '" + key + "' " + m_log.path()), 0) << "key in log";
    // An empty log would pass the searches above without showing anything.
    EXPECT_FALSE(m_log.lines().empty());
}

// ---- Damaged files: the failure the operations describe, never a wrong secret ----

struct DamageCase
{
    const char *name;
    // Runs once storeBoth() has written valid files, so it changes exactly one thing about them.
    std::function<void()> damage;
    // 0 when the load goes on without the secrets it cannot decrypt, 1 when it gives up as a
    // whole.
    int loadResult;
    // Lines that must be in the log; further lines are allowed.
    std::vector<std::string> errors;
    // This and the next are looked at only if the load returns 0, since otherwise the test ends
    // before the secrets are compared.
    bool passwordSurvives;
    bool keyPasswordSurvives;
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

// Takes the clean directory and storeBoth() from the plain fixture and adds the table's case as a
// parameter.
class QmxCredentialDamageTest : public QmxCredentialStoreTest,
                                public ::testing::WithParamInterface<DamageCase>
{
};

TEST_P(QmxCredentialDamageTest, LoadFailsOrDropsTheSecretItCannotTrust)
{
    const DamageCase &c = GetParam();
    storeBoth();
    c.damage();
    // The stores in storeBoth() log too; the errors must come from the load alone.
    m_log.clear();
    CFakeSession session;
    CQmxCredentialStore service(&session);
    EXPECT_EQ(service.loadQmxCredentials(true), c.loadResult);
    for (const std::string &error : c.errors)
        EXPECT_TRUE(logHas(m_log, error)) << error;
    // A load that gives up must not have started a session or kept keys from its first steps.
    if (c.loadResult != 0) {
        EXPECT_EQ(session.created, 0);
        EXPECT_FALSE(service.hasKeys());
        return;
    }
    EXPECT_EQ(session.login.user, kUser);
    // A lost secret arrives empty, never as the garbage a wrong key produces, while the user name,
    // which is not encrypted, still comes through.
    EXPECT_EQ(session.login.password, c.passwordSurvives ? kPassword : QString());
    EXPECT_EQ(session.login.certificate, kCertificate);
    EXPECT_EQ(session.login.keyPassword, c.keyPasswordSurvives ? kKeyPassword : QString());
}

// The names come from the cases that lose both; a case losing one secret lists just the line that
// fits.
const char kBothLost1[] = "ERROR Unable to decrypt qmx credentials";
const char kBothLost2[] = "ERROR Unable to decrypt qmx certificate";

// Damage that stays valid hex of the right length gives a wrong key or text, so the load returns 0
// and drops the secrets. Damage that prevents a key from being imported returns 1: 40 digits in
// KeyFileCut are 20 bytes instead of 32. PasswordCut takes 8 of 64 digits and leaves 28 bytes, no
// multiple of the AES block, and costs only the password. Index 63 is the last digit of the pass
// phrase.
INSTANTIATE_TEST_SUITE_P(
    Files, QmxCredentialDamageTest,
    ::testing::Values(
        DamageCase{"KeyFileDigitChanged",
                   [] {
                       // Index 10 lies in the sixth byte of the wrapped key. The result is still
                       // 32 bytes but another key, so neither secret can be decrypted.
                       QString text = keyFileText();
                       flipHexDigit(text, 10);
                       zuvtest::writeFile(kKeyFile, text.toStdString());
                   },
                   0, {kBothLost1, kBothLost2}, false, false},
        DamageCase{"KeyFileNotHex",
                   [] { zuvtest::writeFile(kKeyFile, std::string(64, 'z')); }, 1,
                   {"ERROR Failed to import session key"}, false, false},
        DamageCase{"KeyFileCut",
                   [] { zuvtest::writeFile(kKeyFile, keyFileText().left(40).toStdString()); }, 1,
                   {"ERROR Failed to import session key"}, false, false},
        DamageCase{"KeyFileEmpty", [] { zuvtest::writeFile(kKeyFile, ""); }, 1,
                   {"ERROR Failed to import session key"}, false, false},
        DamageCase{"KeyFileGone", [] { ::unlink(kKeyFile.c_str()); }, 1,
                   {"ERROR Failed to read from AES file"}, false, false},
        DamageCase{"PassphraseDigitChanged",
                   [] { editMember("passphrase", [](QString &v) { flipHexDigit(v, 63); }); }, 0,
                   {kBothLost1, kBothLost2}, false, false},
        DamageCase{"PassphraseEmpty", [] { editMember("passphrase", [](QString &v) { v.clear(); }); },
                   1, {"ERROR Failed to import passphrase key"}, false, false},
        DamageCase{"PasswordDigitChanged",
                   [] { editMember("password", [](QString &v) { flipHexDigit(v, 3); }); }, 0,
                   {kBothLost1}, false, true},
        DamageCase{"PasswordCut", [] { editMember("password", [](QString &v) { v.chop(8); }); }, 0,
                   {kBothLost1}, false, true},
        DamageCase{"KeyPasswordNotHex",
                   [] { editMember("privatekeypassword", [](QString &v) { v.fill(QLatin1Char('x')); }); },
                   0, {kBothLost2}, true, false},
        DamageCase{"RecordNotJson", [] { zuvtest::writeFile(kRecordFile, "{\"passphrase\": \"ab"); },
                   1, {}, false, false}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

// ---- Creation modes and a kill between the writes, watched by strace ----

// Runs body in a forked child under strace (attached before body starts);
// returns the child's wait status. The child shares this namespace.
int runTraced(const std::vector<std::string> &straceOptions, const std::function<void()> &body)
{
    // The child waits on this pipe, so that the tracer is attached before body makes its first
    // system call.
    int go[2];
    if (::pipe(go) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        // If the parent closes the pipe without sending, the read returns 0 and the child ends
        // with status 3, without running body.
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(3);
        // May end the child itself through _exit with a status of its own; if it returns, the
        // status is 0.
        body();
        ::_exit(0);
    }
    ::close(go[0]);
    // strace runs as a second child next to the traced one, so the parent can wait for the traced
    // child itself and get its true status.
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        // -qq keeps strace's own attach and exit messages out of the test output.
        std::vector<std::string> args = {"strace", "-qq", "-p", std::to_string(child)};
        args.insert(args.end(), straceOptions.begin(), straceOptions.end());
        // Holds pointers into args, which therefore must not change or go away before execvp.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        // execvp finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execvp("strace", argv.data());
        ::_exit(127);
    }
    // Go once the tracer is attached (a loaded machine may take a while).
    for (int i = 0; i < 6000; ++i) {
        // The kernel reports the tracer's process id here, and 0 while there is none. "TracerPid:"
        // is 10 characters long, and stoi skips the white space after it. At 10 ms a round the
        // loop waits about 60 seconds and then goes on regardless.
        const std::string status = zuvtest::readFile("/proc/" + std::to_string(child) + "/status");
        const size_t at = status.find("TracerPid:");
        if (at != std::string::npos && std::stoi(status.substr(at + 10)) != 0)
            break;
        ::usleep(10000);
    }
    const char byte = 1;
    // Remembered rather than checked at once, so that both children are waited for in either case.
    const bool sent = ::write(go[1], &byte, 1) == 1;
    ::close(go[1]);
    int status = -1;
    ::waitpid(child, &status, 0);
    // Waiting for strace too means its output file is complete when the caller reads it.
    int tracerStatus = 0;
    ::waitpid(tracer, &tracerStatus, 0);
    // Without the byte body did not run, so the child's status would say nothing about it.
    return sent ? status : -1;
}

// Two processes: the command line's store happens in a child with its own
// memory and keys; the parent, as the service, takes the result up.
TEST_F(QmxCredentialStoreTest, CredentialsStoredByAnotherProcessReachTheService)
{
    CFakeSession session;
    CQmxCredentialStore service(&session);
    // The parent now holds keys and credentials in memory and must give up the old credentials for
    // those found on disk.
    ASSERT_EQ(service.storeQmxCredentials(QStringLiteral("old"), QStringLiteral("Old-pass")), 0);
    // Nothing is recorded here; runTraced() serves to run the store in a separate process.
    const int status = runTraced({"-e", "trace=none", "-o", "/dev/null"}, [] {
        // The bitwise or runs both stores whatever the first returns, and the child exits with 0
        // only if both returned 0.
        CQmxCredentialStore commandLine;
        ::_exit(commandLine.storeQmxCredentials(kUser, kPassword) |
                commandLine.storeQmxCertificate(kCertificate, kPrivateKey, kKeyPassword));
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(service.reloadQmxCredentials(), 0);
    EXPECT_EQ(session.login.user, kUser);
    EXPECT_EQ(session.login.password, kPassword);
    EXPECT_EQ(session.login.keyPassword, kKeyPassword);
}

TEST_F(QmxCredentialStoreTest, BothFilesAreCreatedPrivate)
{
    zuvtest::TempDir dir;
    const std::string trace = dir.file("trace");
    // Makes a file created with a wider mode visible, as the umask no longer narrows it; it is
    // restored before the first assertion.
    const mode_t saved = ::umask(0);
    const int status = runTraced({"-e", "trace=open,openat,creat,chmod,fchmod,fchmodat", "-o", trace}, [] {
        CQmxCredentialStore store;
        ::_exit(store.storeQmxCredentials(kUser, kPassword));
    });
    ::umask(saved);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Counted so that the check of the modes cannot pass merely because no line matched.
    int creations = 0;
    for (const QString &line : QString::fromStdString(zuvtest::readFile(trace)).split('\n')) {
        // Matches on part of the path, so temporary files whose names contain one of the two names
        // are included.
        if (!line.contains(QLatin1String("zuv_aes")) && !line.contains(QLatin1String("CZUVQmxDetails")))
            continue;
        if (line.contains(QLatin1String("O_CREAT"))) {
            ++creations;
            // Looks at the mode given at creation. A file made wider and narrowed afterwards would
            // have the right mode in the end but could be read in between.
            EXPECT_TRUE(line.contains(QLatin1String(", 0600)"))) << line.toStdString();
        }
    }
    EXPECT_GE(creations, 3) << zuvtest::readFile(trace); // key file, record twice
    const std::string chmods = zuvtest::readFile(trace);
    // Matches a mode whose last digit but one is not 0: 0640 and 0644 are caught, 0600 is not. It
    // is applied to the whole trace and not just to lines with the two names.
    EXPECT_EQ(QString::fromStdString(chmods).count(QRegularExpression(QStringLiteral("chmod\\([^\\n]*, 0[0-7]*[1-7][0-7]\\)"))), 0)
        << chmods;
}

struct KillCase
{
    const char *name;
    // Decides whether keys exist already, and with that how many renames the run makes.
    bool storedBefore; // credentials stored by an earlier run
    int renameToKill;  // the n-th rename of the run never happens
    // Whether the key file exists right after the kill, before the reload.
    bool keyFileAfter;
    // At most one of this and the next is true; with both false the reload must not create a
    // session.
    bool newCredentialsLoad;
    bool oldCredentialsLoad;
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

class QmxCredentialKillTest : public QmxCredentialStoreTest,
                              public ::testing::WithParamInterface<KillCase>
{
};

// rename 1 puts the record with the new pass phrase in place, rename 2 the key
// file, rename 3 the record with the password; with keys on disk only the
// record is written.
TEST_P(QmxCredentialKillTest, KillBetweenWritesLeavesWhatLoadsOrNothing)
{
    const KillCase &c = GetParam();
    // Other credentials than those of the killed run, so the test can tell which of the two were
    // loaded.
    if (c.storedBefore) {
        CQmxCredentialStore earlier;
        ASSERT_EQ(earlier.storeQmxCredentials(QStringLiteral("old"), QStringLiteral("Old-pass")), 0);
    }
    // strace answers the chosen rename with EIO without carrying it out and sends SIGKILL with it.
    // With when=2 the first rename takes effect, and the child dies with the second undone.
    const std::string inject = "inject=rename,renameat,renameat2:error=EIO:signal=KILL:when=" +
                               std::to_string(c.renameToKill);
    zuvtest::TempDir dir;
    const int status = runTraced({"-e", "trace=rename,renameat,renameat2", "-e", inject, "-o",
                                  dir.file("trace")},
                                 [] {
                                     CQmxCredentialStore store;
                                     store.storeQmxCredentials(kUser, kPassword);
                                 });
    // A child that ended by itself never reached the n-th rename, and the case would then test
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << status << zuvtest::readFile(dir.file("trace"));
    EXPECT_EQ(exists(kKeyFile), c.keyFileAfter);

    CFakeSession session;
    CQmxCredentialStore service(&session);
    const int loaded = service.reloadQmxCredentials();
    // Finding no credentials is allowed, but a password that does not fit the keys on disk is not:
    // the order of the renames has to rule that out.
    EXPECT_FALSE(logHas(m_log, "ERROR Unable to decrypt qmx credentials"));
    if (c.newCredentialsLoad) {
        EXPECT_EQ(session.login.user, kUser);
        EXPECT_EQ(session.login.password, kPassword);
    } else if (c.oldCredentialsLoad) {
        EXPECT_EQ(session.login.user, QStringLiteral("old"));
        EXPECT_EQ(session.login.password, QStringLiteral("Old-pass"));
    } else {
        // In the fresh cases nothing usable was saved, so no session may be started from the
        // half-finished files.
        EXPECT_EQ(session.created, 0) << loaded;
    }
    // Whatever was left, the next store works and loads.
    CQmxCredentialStore again;
    ASSERT_EQ(again.storeQmxCredentials(kUser, kPassword), 0);
    CFakeSession after;
    // A separate object loads from disk, so the success does not rest on what the storing object
    // still holds.
    CQmxCredentialStore check(&after);
    EXPECT_EQ(check.loadQmxCredentials(true), 0);
    EXPECT_EQ(after.login.password, kPassword);
}

// In FreshBeforeKeyFile the record has a pass phrase but no key file exists yet; in
// FreshBeforePassword both halves of the key are there but no password. StoredBeforeRecord dies at
// its first rename because keys exist and just the record is written, so the old record is still
// in place and loads with the old keys.
INSTANTIATE_TEST_SUITE_P(
    Renames, QmxCredentialKillTest,
    ::testing::Values(KillCase{"FreshBeforeRecord", false, 1, false, false, false},
                      KillCase{"FreshBeforeKeyFile", false, 2, false, false, false},
                      KillCase{"FreshBeforePassword", false, 3, true, false, false},
                      KillCase{"StoredBeforeRecord", true, 1, true, false, true}),
    [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

} // namespace
