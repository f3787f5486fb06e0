// What rpm prints about a package, as the agent reads it: a "--checksig"
// line, the signature line of a package query, and the signer's short key id
// in it. Whatever rpm prints, a line passes only the package it names and
// only with its verdict OK, and the key id is a part of the line.
//
// Input: one byte choosing the reader, then rpm's output; for a checksig
// line the package's path, a NUL, then the line.
#include "securityutilitylinux.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void checksig(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul < 0)
        return;
    const QString path = QString::fromUtf8(bytes.left(nul));
    const QString line = QString::fromUtf8(bytes.mid(nul + 1));
    if (CSecurityUtilityLinux::checksigPassed(line, path)) {
        // The verdict ends the line; a final line feed may follow it, which
        // the callers' lines, split or simplified, never hold.
        const QString verdict = line.endsWith(QLatin1Char('\n')) ? line.chopped(1) : line;
        check(line.startsWith(path + QLatin1Char(':')) && verdict.endsWith(QLatin1String("OK")));
        check(!line.mid(path.size()).contains(QLatin1String("NOT OK")));
    }
}

void signature(const QByteArray &bytes)
{
    const QString line = CSecurityUtilityLinux::signatureLineIn(bytes);
    check(line.isEmpty() || line.startsWith(QLatin1String("Signature   : ")));
    const QString id = CSecurityUtilityLinux::signerShortIdOf(line);
    check(id.size() <= 8 && line.toLower().contains(id));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    if (data[0] % 2 == 0)
        checksig(bytes);
    else
        signature(bytes);
    return 0;
}
