// What gpg prints about keys and signatures, as the agent reads it: the
// --with-colons listing of a key file, which names the rpm key package the
// imported-keys record keeps, and the --status-fd lines of a list's
// signature check. Whatever gpg prints, a key package has the one shape rpm
// gives it, and a signature is taken only for a key package accepted.
//
// Input: one byte choosing the reader, then gpg's output.
#include "securityutilitylinux.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void keyListing(const QByteArray &bytes)
{
    static const QRegularExpression shape(QStringLiteral("^gpg-pubkey-[^:]{8}-[0-9a-f]{8}$"));
    const QString package = CSecurityUtilityLinux::keyPackageNameIn(bytes);
    check(package.isEmpty() || shape.match(package).hasMatch());
}

void signatureStatus(const QByteArray &bytes)
{
    static const QStringList accepted = {QStringLiteral("gpg-pubkey-5c8fa0bb-62d0a1f3"),
                                         QStringLiteral("gpg-pubkey-0123abcd-5e1f0c2a")};
    const bool taken = CSecurityUtilityLinux::validSignatureAccepted(bytes, accepted);
    check(!CSecurityUtilityLinux::validSignatureAccepted(bytes, QStringList()));
    if (taken)
        check(bytes.contains("[GNUPG:] VALIDSIG "));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    if (data[0] % 2 == 0)
        keyListing(bytes);
    else
        signatureStatus(bytes);
    return 0;
}
