// The pieces taken from a BLOB listing: whatever the listing, each line that
// is the whole piece name followed only by ASCII digits comes out exactly
// once, nothing else comes out, and the bare name leads the rest in order of
// their numbers' values (text order between equal values such as "07" and "7").
// The first byte picks the kind of piece; the rest is the listing.
#include "configurecommandexecutor.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace {

bool allDigits(const QString &text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// -1, 0 or 1 as the value of digits a is below, equal to or above that of b,
// however long they are.
int compareValues(const QString &a, const QString &b)
{
    int i = 0;
    while (i < a.size() - 1 && a.at(i) == QLatin1Char('0'))
        ++i;
    int j = 0;
    while (j < b.size() - 1 && b.at(j) == QLatin1Char('0'))
        ++j;
    const QString x = a.mid(i);
    const QString y = b.mid(j);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x < y ? -1 : (x == y ? 0 : 1);
}

// true when piece a must come before piece b.
bool before(const QString &a, const QString &b)
{
    if (a.isEmpty() != b.isEmpty())
        return a.isEmpty();
    const int values = compareValues(a, b);
    return values != 0 ? values < 0 : a < b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const kinds[] = {"BIOS", "STORAGE", "bios", "NIC"};
    static const char *const names[] = {"biosActuatorZIP", "localStorageActuatorZIP", "biosActuatorZIP", ""};
    const int kind = data[0] % 4;
    const QString base = QString::fromLatin1(names[kind]);
    const QString listing = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    const QStringList pieces = CConfigureCommandExecutor::piecesInListing(listing, QString::fromLatin1(kinds[kind]));

    QSet<QString> wanted;
    if (!base.isEmpty()) {
        for (const QString &line : listing.split(QLatin1Char('\n'))) {
            if (line.startsWith(base) && allDigits(line.mid(base.size())))
                wanted.insert(line);
        }
    }
    if (pieces.size() != wanted.size())
        std::abort();
    QSet<QString> seen;
    for (int i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        if (!wanted.contains(piece) || seen.contains(piece))
            std::abort();
        seen.insert(piece);
        if (i > 0 && !before(pieces.at(i - 1).mid(base.size()), piece.mid(base.size())))
            std::abort();
    }
    return 0;
}
