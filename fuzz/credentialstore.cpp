// The stored processor credentials as the agent reads them back: the pass
// phrase of the credential record, the wrapped key of the key file, and the
// record's encrypted secrets decrypted with the keys the two give. Whatever
// the files hold, the readers take only keys of the store's form, hand out a
// secret only when it is exactly what the record stores, and a secret that
// was stored with the keys read back is read back unchanged.
//
// Input: the key file's bytes, a NUL, then the record's JSON text.
#include "qmxcredentialstore.h"

#include "cryptointerfacelinux.h"
#include "global.h"
#include "hintent.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

bool isHexKey(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

HSharedPtr recordOf(const QByteArray &bytes)
{
    try {
        return CHIntent::fromJSONString(QString::fromUtf8(bytes));
    } catch (const std::runtime_error &e) {
        if (std::strcmp(e.what(), "Type is not convertible to string") != 0)
            std::abort();
    }
    return HSharedPtr();
}

void secrets(CCryptoInterfaceLinux &crypto, CHIntent &record)
{
    for (const char *member : {"password", "privatekeypassword"}) {
        const QString stored = record.getString(QLatin1String(member));
        const QString plain = CQmxCredentialStore::decryptStored(crypto, record, member, "undecryptable");
        if (stored.isEmpty()) {
            check(plain.isEmpty());
            continue;
        }
        if (plain.isEmpty())
            continue;
        QString again;
        check(crypto.encryptData(plain, &again) == 0);
        check(again.compare(stored, Qt::CaseInsensitive) == 0);
    }
    // What the store writes under these keys it reads back: the user name
    // stands in for a password given on the command line.
    const QString secret = record.getString(QStringLiteral("username"));
    if (secret.isEmpty() || secret.contains(QChar(0)))
        return;
    QString encrypted;
    if (crypto.encryptData(secret, &encrypted) != 0)
        return;
    // A member of another kind stays as it is.
    if (!record.setString(QStringLiteral("password"), encrypted))
        return;
    check(CQmxCredentialStore::decryptStored(crypto, record, "password", "undecryptable") == secret);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The program opens libcrypto before any key is read.
    static const bool loaded = CGlobal::loadOpenSSLLibrary() == 0;
    check(loaded);
    if (size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int nul = bytes.indexOf('\0');
    if (nul < 0)
        return 0;
    const QString keyFile = QString::fromUtf8(bytes.left(nul));
    const HSharedPtr record = recordOf(bytes.mid(nul + 1));
    if (!record)
        return 0;
    record->getString(QStringLiteral("certificatepath"));
    record->getString(QStringLiteral("privatekeypath"));
    CCryptoInterfaceLinux crypto(32);
    if (!CQmxCredentialStore::importPassphrase(*record, crypto))
        return 0;
    check(isHexKey(record->getString(QStringLiteral("passphrase"))));
    if (!CQmxCredentialStore::importKeyFile(keyFile, crypto))
        return 0;
    check(isHexKey(keyFile.trimmed()));
    secrets(crypto, *record);
    return 0;
}
