// What rpm prints about a package, as the agent reads it: a "--checksig"
// line, the answer of one "--checksig" run over several packages, the
// signature line of a package query, and the signer's short key id in it.
// Whatever rpm prints, a line passes only the package it names and only with
// its verdict OK, a shared answer passes a package only by the one line that
// names it, and the key id is a part of the line.
//
// Input: one byte choosing the reader (2 modulo 4: a shared answer; else
// even: a checksig line, odd: a signature line), then rpm's output; for a
// checksig line the package's path, a NUL, then the line; for a shared answer
// the paths, each ended by a NUL, an empty one ending them, then the output.
#include "securityutilitylinux.h"

#include <QByteArray>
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

void sharedAnswer(const QByteArray &bytes)
{
    QStringList paths;
    int start = 0;
    for (;;) {
        const int nul = bytes.indexOf('\0', start);
        if (nul < 0)
            return;
        if (nul == start)
            break;
        paths << QString::fromUtf8(bytes.mid(start, nul - start));
        start = nul + 1;
    }
    const QByteArray output = bytes.mid(start + 1);
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList passed = CSecurityUtilityLinux::checksigPassedIn(output, paths);
    for (const QString &path : passed) {
        check(paths.contains(path));
        int naming = 0;
        bool verdict = false;
        for (const QString &line : lines) {
            if (line.startsWith(path + QLatin1Char(':'))) {
                ++naming;
                verdict = CSecurityUtilityLinux::checksigPassed(line, path);
            }
        }
        check(naming == 1 && verdict);
    }
    // Each path alone with its own passing line passes, whatever else it holds.
    for (const QString &path : paths) {
        const QString line = path + QStringLiteral(": digests signatures OK");
        if (path.contains(QLatin1Char('\n')) || !CSecurityUtilityLinux::checksigPassed(line, path))
            continue;
        check(CSecurityUtilityLinux::checksigPassedIn(line.toUtf8() + '\n', {path}) == QStringList{path});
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
    if (data[0] % 4 == 2)
        sharedAnswer(bytes);
    else if (data[0] % 2 == 0)
        checksig(bytes);
    else
        signature(bytes);
    return 0;
}
