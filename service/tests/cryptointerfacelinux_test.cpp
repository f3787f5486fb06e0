// labels: unit
// Key generation, wrapping and data encryption, checked against the openssl CLI.
#include "cryptointerfacelinux.h"
#include "global.h"
#include "logger.h"

#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using zuvtest::TempDir;

// QByteArray::fromHex skips characters that are not hex digits and reports no error, so malformed
// text comes back as shorter bytes; isLowerHex is the check on the form.
std::string fromHex(const QString &hex)
{
    return QByteArray::fromHex(hex.toLatin1()).toStdString();
}

// The size is passed explicitly so that zero bytes inside a key are kept, and Qt writes lower-case
// digits, which lets the result be compared directly with an exported key.
QString toHex(const std::string &bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), static_cast<int>(bytes.size())).toHex());
}

// The generator is seeded by the caller, so the same seed gives the same bytes and a failing case
// can be repeated.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Decrypts raw blocks with the zero IV and no padding.
std::string opensslDecrypt(const char *cipher, const QString &hexKey, const std::string &input)
{
    TempDir dir;
    zuvtest::writeFile(dir.file("in"), input);
    // The 32 zero digits are a 16-byte IV, the AES block size for both key lengths used here. With
    // -nopad openssl hands back the padding bytes as well, so a caller can check them.
    const std::string command = std::string("openssl enc -d -") + cipher + " -nopad -K " +
                                hexKey.toStdString() + " -iv " + std::string(32, '0') + " -in " +
                                dir.file("in") + " -out " + dir.file("out");
    // This text stands in for the plaintext, so the caller's comparison fails and prints it.
    if (zuvtest::runShell(command) != 0)
        return "openssl failed";
    return zuvtest::readFile(dir.file("out"));
}

// The length counts hex digits, two per byte: a 32-byte key is 64.
bool isLowerHex(const QString &text, int length)
{
    return text.size() == length && QRegularExpression(QStringLiteral("^[0-9a-f]*$")).match(text).hasMatch();
}

class CryptoInterfaceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0); }

    // Every test logs into a file of its own through the global logger.
    void SetUp() override
    {
        // The log file is attached before the logger is published, so the first line the code
        // under test writes already has a file to go to.
        m_logger = new CLogger(QStringLiteral("Global"), true, 3);
        m_logger->initialize();
        g_globalLogFile = QString::fromStdString(m_logDir.file("zuv_1.log"));
        m_logger->addLogFile(g_globalLogFile, QStringLiteral("ZUV Log"));
        g_globalLogger = m_logger;
    }
    void TearDown() override
    {
        // The global pointer is cleared before the delete, so nothing can log through a dangling
        // pointer.
        g_globalLogger = nullptr;
        delete m_logger;
    }
    std::string logged() const { return zuvtest::readFile(m_logDir.file("zuv_1.log")); }

    // EXPECT is used because ASSERT cannot return from a function with a result; after a failed
    // export the caller gets whatever the call left in key, an empty string if it wrote nothing.
    static QString exported(CCryptoInterfaceLinux &crypto, int type, bool wrap)
    {
        QString key;
        EXPECT_EQ(crypto.exportKey(type, &key, wrap), 0);
        return key;
    }

    // As a fixture member it outlives TearDown, where the logger writing into it is deleted.
    TempDir m_logDir;
    CLogger *m_logger = nullptr;
};

TEST_F(CryptoInterfaceTest, GeneratedKeysAreFreshLowerCaseHex)
{
    CCryptoInterfaceLinux crypto;
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::MasterKey), 0);
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
    const QString master = exported(crypto, CCryptoInterface::MasterKey, false);
    const QString session = exported(crypto, CCryptoInterface::SessionKey, false);
    EXPECT_TRUE(isLowerHex(master, 64)) << master.toStdString();
    EXPECT_TRUE(isLowerHex(session, 64)) << session.toStdString();
    EXPECT_NE(master, session);
    // A second generation must replace the session key, not keep the one already held.
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
    EXPECT_NE(exported(crypto, CCryptoInterface::SessionKey, false), session);

    // The constructor argument is the key length in bytes, so 16 gives 32 digits.
    CCryptoInterfaceLinux small(16);
    ASSERT_EQ(small.generateKey(CCryptoInterface::SessionKey), 0);
    EXPECT_TRUE(isLowerHex(exported(small, CCryptoInterface::SessionKey, false), 32));
}

TEST_F(CryptoInterfaceTest, WrappedKeyIsTheSessionKeyUnderTheMasterKey)
{
    CCryptoInterfaceLinux crypto;
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::MasterKey), 0);
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
    // The master key is exported with wrap set and then used by openssl as it stands, so the flag
    // must leave this key type unwrapped.
    const QString master = exported(crypto, CCryptoInterface::MasterKey, true);
    const QString wrapped = exported(crypto, CCryptoInterface::SessionKey, true);
    EXPECT_TRUE(isLowerHex(wrapped, 64));
    const QString session = exported(crypto, CCryptoInterface::SessionKey, false);
    // The 32 key bytes become exactly two cipher blocks, with no padding block after them, which
    // is why the whole decrypted text can equal the session key.
    EXPECT_EQ(toHex(opensslDecrypt("aes-256-cbc", master, fromHex(wrapped))), session);

    // Encrypting, decrypting and importing run only so that the log check below covers them too.
    QString hex;
    ASSERT_EQ(crypto.encryptData(QStringLiteral("secret password"), &hex), 0);
    QString plain;
    ASSERT_EQ(crypto.decryptData(hex, &plain), 0);
    ASSERT_EQ(crypto.importKey(CCryptoInterface::SessionKey, wrapped, true), 0);
    const std::string log = logged();
    // Searching for the first 16 characters also catches a secret logged in part; the 15-character
    // password is searched whole.
    for (const QString &secret : {master, session, wrapped, QStringLiteral("secret password")}) {
        EXPECT_EQ(log.find(secret.left(16).toStdString()), std::string::npos) << log;
    }
}

// A last byte of 1..31 looks like padding; the key must come back whole.
TEST_F(CryptoInterfaceTest, EverySessionKeySurvivesWrapping)
{
    CCryptoInterfaceLinux writer;
    ASSERT_EQ(writer.generateKey(CCryptoInterface::MasterKey), 0);
    const QString master = exported(writer, CCryptoInterface::MasterKey, false);
    for (int last = 0; last < 256; ++last) {
        // With last = 1 the key ends in 01, which is complete one-byte padding; stripping it would
        // leave 31 bytes, 62 digits instead of 64.
        const QString session = toHex(randomBytes(31, static_cast<unsigned>(last)) +
                                      std::string(1, static_cast<char>(last)));
        ASSERT_EQ(writer.importKey(CCryptoInterface::SessionKey, session, false), 0);
        const QString wrapped = exported(writer, CCryptoInterface::SessionKey, true);

        // The reader shares only the master key and the wrapped text with the writer, so a right
        // answer cannot come from state the writer kept. The master key goes in first because
        // unwrapping needs it.
        CCryptoInterfaceLinux reader;
        ASSERT_EQ(reader.importKey(CCryptoInterface::MasterKey, master, false), 0);
        ASSERT_EQ(reader.importKey(CCryptoInterface::SessionKey, wrapped, true), 0) << last;
        EXPECT_EQ(exported(reader, CCryptoInterface::SessionKey, false), session) << last;
    }
}

TEST_F(CryptoInterfaceTest, FailedUnwrapKeepsTheFormerKey)
{
    CCryptoInterfaceLinux crypto;
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::MasterKey), 0);
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
    const QString session = exported(crypto, CCryptoInterface::SessionKey, false);
    // Three bytes are not a whole cipher block. The next input is 48 bytes, whole blocks but
    // longer than a wrapped 32-byte key. Both must fail before the stored key is touched.
    EXPECT_EQ(crypto.importKey(CCryptoInterface::SessionKey, QStringLiteral("abcdef"), true), 1);
    EXPECT_EQ(crypto.importKey(CCryptoInterface::SessionKey, QString(48 * 2, QChar('a')), true), 1);
    EXPECT_EQ(exported(crypto, CCryptoInterface::SessionKey, false), session);

    CCryptoInterfaceLinux noMaster;
    QString wrapped;
    EXPECT_EQ(noMaster.exportKey(CCryptoInterface::SessionKey, &wrapped, true), 1);
}

TEST_F(CryptoInterfaceTest, DataRoundTripsWithThirtyTwoByteKeys)
{
    CCryptoInterfaceLinux crypto;
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
    const QString key = exported(crypto, CCryptoInterface::SessionKey, false);
    // The lengths sit around the 32-byte step: 0, 1, 31, 32 and 33. The last text is 13 UTF-16
    // units but 18 bytes in UTF-8, so a size taken from the string instead of the bytes would
    // show.
    for (const QString &plain :
         {QString(), QStringLiteral("p"), QString(31, QChar('x')), QString(32, QChar('y')),
          QString(33, QChar('z')), QStringLiteral("Pa55w\u00f6rd \u20ac \U0001F511")}) {
        QString hex;
        ASSERT_EQ(crypto.encryptData(plain, &hex), 0);
        // 64 digits are 32 bytes, so the data is padded to 32 and not to the 16-byte AES block.
        EXPECT_EQ(hex.size() % 64, 0);
        const std::string container = opensslDecrypt("aes-256-cbc", key, fromHex(hex));
        // Only the front is compared: the text starts at offset 0, and what follows it is left to
        // decryptData to remove.
        EXPECT_EQ(container.substr(0, static_cast<size_t>(plain.toUtf8().size())),
                  plain.toUtf8().toStdString());
        QString back;
        ASSERT_EQ(crypto.decryptData(hex, &back), 0);
        EXPECT_EQ(back, plain);
    }
}

TEST_F(CryptoInterfaceTest, SixteenByteKeysWriteTheAes128Container)
{
    CCryptoInterfaceLinux crypto(16);
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
    const QString key = exported(crypto, CCryptoInterface::SessionKey, false);
    const QString input = QStringLiteral("SILENT=YES\nSOURCEPATH=/tmp/stage\n");
    QString hex;
    ASSERT_EQ(crypto.encryptData(input, &hex), 0);
    EXPECT_EQ(hex.size() % 32, 0);
    const std::string plain = input.toLatin1().toStdString();
    // The outer remainder turns a pad of 16 into 0 for text that already fills its blocks. Here
    // the text is 33 bytes, so pad is 15.
    const size_t pad = (16 - plain.size() % 16) % 16;
    // The container opens with a block of 16 bytes that each hold the pad count, then the text,
    // then the padding: 16 + 33 + 15 = 64 bytes.
    EXPECT_EQ(opensslDecrypt("aes-128-cbc", key, fromHex(hex)),
              std::string(16, static_cast<char>(pad)) + plain + std::string(pad, static_cast<char>(pad)));

    // Empty input has a pad of 0 and leaves the opening block alone, 16 bytes or 32 digits.
    QString empty;
    ASSERT_EQ(crypto.encryptData(QString(), &empty), 0);
    EXPECT_EQ(empty.size(), 32);
}

TEST_F(CryptoInterfaceTest, RefusesUnknownTypesSizesAndMissingKeys)
{
    CCryptoInterfaceLinux crypto;
    // Every refused call below gets this same string, so one comparison at the end shows that none
    // of them wrote to its output.
    QString out = QStringLiteral("unchanged");
    EXPECT_EQ(crypto.generateKey(2), 1);
    EXPECT_EQ(crypto.exportKey(2, &out, false), 1);
    EXPECT_EQ(crypto.importKey(2, QStringLiteral("00"), false), 1);
    EXPECT_EQ(crypto.importKey(-1, QStringLiteral("00"), true), 1);
    EXPECT_EQ(crypto.encryptData(QStringLiteral("x"), &out), 1);
    // The input is 32 whole bytes, so its size gives no reason to refuse; no key has been set.
    EXPECT_EQ(crypto.decryptData(QString(64, QChar('0')), &out), 1);
    EXPECT_EQ(out, QStringLiteral("unchanged"));
    EXPECT_EQ(crypto.stubOperation(), 0);

    // A 24-byte key can be generated, but encryption refuses the size and logs it; a size of 0
    // already fails at generation.
    CCryptoInterfaceLinux odd(24);
    ASSERT_EQ(odd.generateKey(CCryptoInterface::SessionKey), 0);
    EXPECT_EQ(odd.encryptData(QStringLiteral("x"), &out), 1);
    const std::string log = logged();
    EXPECT_NE(log.find("Key Size [24] is not supported"), std::string::npos) << log;
    EXPECT_NE(log.find("Key generation of an unknown type [2] is requested"), std::string::npos);
    EXPECT_NE(log.find("Export operation of an unknown type [2] is requested"), std::string::npos);
    EXPECT_NE(log.find("Import operation of an unknown type [2] is requested"), std::string::npos);
    CCryptoInterfaceLinux none(0);
    EXPECT_EQ(none.generateKey(CCryptoInterface::SessionKey), 1);
}

} // namespace
