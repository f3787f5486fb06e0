// Keys come from /dev/urandom; the session key is wrapped with the master key
// (AES-256) for the key file, data goes through the AES containers of CGlobal.
#include "cryptointerfacelinux.h"

#include "logger.h"
#include "global.h"

#include <QByteArray>
#include <cstdio>
#include <cstring>

namespace {

// Larger keys than any cipher here takes are a caller's mistake.
constexpr int kMaxKeySize = 64;

// Reads exactly size bytes; a short read would make a weak key.
bool readRandom(QByteArray *bytes, int size)
{
    // Bytes are read as items of size 1, so the count fread returns is a byte count and can be
    // compared with size directly.
    FILE *random = std::fopen("/dev/urandom", "r");
    if (!random) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to open /dev/urandom to generate the key"));
        return false;
    }
    bytes->resize(size);
    const size_t got = std::fread(bytes->data(), 1, static_cast<size_t>(size), random);
    // Closed before the count is checked, so the short-read path does not leak the handle.
    std::fclose(random);
    if (got != static_cast<size_t>(size)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read /dev/urandom"));
        return false;
    }
    return true;
}

} // namespace

CCryptoInterfaceLinux::CCryptoInterfaceLinux() = default;

// The size is not checked here; an unusable one shows up later, as a failure of generateKey() or
// encryptData().
CCryptoInterfaceLinux::CCryptoInterfaceLinux(int keySize) : m_keySize(keySize) {}

CCryptoInterfaceLinux::~CCryptoInterfaceLinux() = default;

// The stored key is replaced only once the new one is complete, so a failed call leaves the former
// key in place.
int CCryptoInterfaceLinux::generateKey(int keyType)
{
    QByteArray bytes;
    bool generated = false;
    if (keyType != SessionKey && keyType != MasterKey)
        ZUV_LOG_ERROR(QStringLiteral("Key generation of an unknown type [%1] is requested").arg(keyType));
    else if (m_keySize > 0 && m_keySize <= kMaxKeySize)
        generated = readRandom(&bytes, m_keySize);
    if (generated) {
        // Passed by address: it goes in as the byte count and is then used as the text length, so
        // 32 random bytes become 64 hex characters.
        qint64 length = bytes.size();
        char *hex = CGlobal::hexEncode(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                       &length);
        if (hex) {
            (keyType == MasterKey ? m_masterKey : m_sessionKey) =
                QString::fromLatin1(hex, static_cast<int>(length));
            // The buffer holds the key in clear. explicit_bzero is used because the compiler may
            // drop a plain memset just before delete[].
            explicit_bzero(hex, static_cast<size_t>(length));
            delete[] hex;
        }
        generated = hex != nullptr;
    }
    // Runs on success and failure alike, so a partly read key is wiped too; bytes is still empty
    // when the type or size was refused.
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    if (generated)
        return 0;
    ZUV_LOG_ERROR(QStringLiteral("Failed to generate key"));
    return 1;
}

int CCryptoInterfaceLinux::stubOperation()
{
    return 0;
}

int CCryptoInterfaceLinux::exportKey(int keyType, QString *key, bool wrap)
{
    if (!key)
        return 1;
    // The master key leaves unwrapped whatever wrap says, since there is no key above it to wrap
    // it with.
    if (keyType == MasterKey || (keyType == SessionKey && !wrap)) {
        *key = keyType == MasterKey ? m_masterKey : m_sessionKey;
        return 0;
    }
    if (keyType == SessionKey) {
        // Wrapping uses the current master key, so that key must be generated or imported before
        // this call.
        if (CGlobal::encryptToHex(m_sessionKey, m_masterKey, key, true))
            return 0;
        ZUV_LOG_ERROR(QStringLiteral("Failed to encrypt the session key"));
        return 1;
    }
    ZUV_LOG_ERROR(QStringLiteral("Export operation of an unknown type [%1] is requested").arg(keyType));
    return 1;
}

int CCryptoInterfaceLinux::importKey(int keyType, const QString &key, bool wrapped)
{
    if (keyType == MasterKey || (keyType == SessionKey && !wrapped)) {
        (keyType == MasterKey ? m_masterKey : m_sessionKey) = key;
        return 0;
    }
    if (keyType == SessionKey) {
        // The wrapped key carries no padding, though its last byte may look like
        // some: keep every byte.
        QString unwrapped;
        // Needs the master key that wrapped it to be imported first. Decrypting into a local keeps
        // the present session key when unwrapping fails.
        if (CGlobal::decryptFromHex(key, m_masterKey, &unwrapped, true, false)) {
            m_sessionKey = unwrapped;
            return 0;
        }
        ZUV_LOG_ERROR(QStringLiteral("Failed to decrypt the session key"));
        return 1;
    }
    ZUV_LOG_ERROR(QStringLiteral("Import operation of an unknown type [%1] is requested").arg(keyType));
    return 1;
}

int CCryptoInterfaceLinux::encryptData(const QString &plain, QString *hexCipher)
{
    if (!hexCipher)
        return 1;
    if (m_keySize == 16) {
        QString hex;
        // This helper reports success as 0, while encryptToHex below returns true, hence the
        // different handling of the two results.
        const int result = CGlobal::encryptToHex128(plain, &hex, m_sessionKey);
        if (result == 0)
            *hexCipher = hex;
        return result;
    }
    if (m_keySize == 32)
        return CGlobal::encryptToHex(plain, m_sessionKey, hexCipher, false) ? 0 : 1;
    // A size such as 24 passes generateKey() but ends here, as only 16 and 32 have a cipher.
    ZUV_LOG_ERROR(QStringLiteral("Key Size [%1] is not supported").arg(m_keySize));
    return 1;
}

int CCryptoInterfaceLinux::decryptData(const QString &hexCipher, QString *plain)
{
    // A null plain skips the decryption and yields 1.
    return plain && CGlobal::decryptFromHex(hexCipher, m_sessionKey, plain, false) ? 0 : 1;
}
