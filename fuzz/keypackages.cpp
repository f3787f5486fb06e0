// The package-signing keys the agent accepts: the entries of the
// imported-keys record as the file reader gives its text, and the key
// packages of "rpm -qa". Whatever the record and the listing hold, the record
// splits into entries that give its text back, a key package is one whole
// line of the listing, and a key is accepted only when both name it.
//
// Input: the record's bytes, a NUL, then the listing's bytes.
#include "global.h"
#include "securityutilitylinux.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// The record's text as the file reader gives it, read from a real file.
bool recordText(const QByteArray &bytes, QString &text)
{
    QTemporaryFile file;
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    file.close();
    return CGlobal::readFileToString(text, file.fileName());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int nul = bytes.indexOf('\0');
    const QByteArray listing = nul < 0 ? QByteArray() : bytes.mid(nul + 1);
    QString text;
    if (!recordText(nul < 0 ? bytes : bytes.left(nul), text))
        return 0;
    const QStringList entries = CSecurityUtilityLinux::importedKeysIn(text);
    check(entries.join(QLatin1Char(';')) == text);
    for (const QString &entry : entries)
        check(!entry.contains(QLatin1Char(';')));

    const QString output = QString::fromUtf8(listing);
    const QStringList lines = output.split(QLatin1Char('\n'));
    const QStringList packages = CSecurityUtilityLinux::installedKeyPackagesIn(listing);
    check(packages.size() <= lines.size());
    for (const QString &package : packages) {
        check(package.startsWith(QLatin1String("gpg-pubkey-")));
        check(package == package.trimmed() && !package.contains(QLatin1Char('\n')));
        bool whole = false;
        for (const QString &line : lines)
            whole = whole || line.trimmed() == package;
        check(whole);
        if (entries.contains(package))
            check(text.contains(package));
    }
    return 0;
}
