// rpm's "--checksig" answer for the agent's own package, read as the
// self-update check reads it (the output simplified, then the verdict): it
// passes only the very line "PATH: digests signatures OK" for the package it
// asked about, never digests alone or a "NOT OK", and whatever passes also
// passes the staging check's reader. For any package path the exact verdict
// line passes and the digests-only line does not.
//
// Input: the package's path, a NUL, then rpm's output.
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

const QString kSigned = QStringLiteral(": digests signatures OK");

void readAnswer(const QString &path, const QByteArray &output)
{
    const QString line = QString::fromUtf8(output).simplified();
    if (!CSecurityUtilityLinux::checksigSigned(line, path))
        return;
    check(line == path + kSigned);
    check(path.endsWith(QLatin1String(".rpm")));
    check(!line.mid(path.size()).contains(QLatin1String("NOT OK"), Qt::CaseInsensitive));
    check(CSecurityUtilityLinux::checksigPassed(line, path));
}

// A path the simplified output can name as it is: no control characters, no
// blanks at either end or two in a row.
bool plainPath(const QString &path)
{
    if (path != path.simplified())
        return false;
    for (const QChar c : path)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

void readExactLines(const QString &path)
{
    if (!plainPath(path))
        return;
    check(!CSecurityUtilityLinux::checksigSigned(path + QStringLiteral(": digests OK"), path));
    check(!CSecurityUtilityLinux::checksigSigned(path + QStringLiteral(": digests SIGNATURES NOT OK"), path));
    check(CSecurityUtilityLinux::checksigSigned(path + kSigned, path) == path.endsWith(QLatin1String(".rpm")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int nul = bytes.indexOf('\0');
    if (nul < 0)
        return 0;
    const QString path = QString::fromUtf8(bytes.left(nul));
    readAnswer(path, bytes.mid(nul + 1));
    readExactLines(path);
    return 0;
}
