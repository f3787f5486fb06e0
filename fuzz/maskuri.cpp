// URIs from users, files and the store are masked before they are logged or
// shown. Whatever the text, masking never fails; for every "://" of the input
// its user information (up to the last "@" before the authority ends at "/",
// "?", "#" or the end) is gone from the output, and no "://" of the output
// is followed by an authority holding an "@".
#include "constants.h"
#include "global.h"

#include <QString>
#include <QVector>
#include <cstdint>
#include <cstdlib>

namespace {

struct Span
{
    int from;
    int to; // one past the end
};

int authorityEnd(const QString &text, int from)
{
    for (int i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            return i;
    }
    return text.size();
}

// The user information of every "://" of the text.
QVector<Span> userInformation(const QString &text)
{
    QVector<Span> spans;
    for (int at = text.indexOf(QLatin1String("://")); at >= 0; at = text.indexOf(QLatin1String("://"), at + 1)) {
        const int from = at + 3;
        const int end = authorityEnd(text, from);
        const int lastAt = end > from ? text.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
        if (lastAt >= from)
            spans.append(Span{from, lastAt});
    }
    return spans;
}

bool insideSome(const QVector<Span> &spans, int from, int to)
{
    for (const Span &span : spans) {
        if (from >= span.from && to <= span.to)
            return true;
    }
    return false;
}

// Whether the text holds the piece anywhere but inside the user information.
bool heldOutside(const QString &text, const QString &piece, const QVector<Span> &spans)
{
    for (int at = text.indexOf(piece); at >= 0; at = text.indexOf(piece, at + 1)) {
        if (!insideSome(spans, at, at + piece.size()))
            return true;
    }
    return false;
}

bool holdsMaskCharacter(const QString &piece)
{
    for (const QChar c : URI_CREDENTIAL_MASK) {
        if (piece.contains(c))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString original = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QString uri = original;
    CGlobal::maskUriCredentials(uri);
    if (!userInformation(uri).isEmpty())
        std::abort();
    const QVector<Span> spans = userInformation(original);
    for (const Span &span : spans) {
        // A piece the rest of the input holds as well, or one the mask itself
        // could make up, can be in the output without being the secret.
        const QString secret = original.mid(span.from, span.to - span.from);
        if (secret.isEmpty() || holdsMaskCharacter(secret) || heldOutside(original, secret, spans))
            continue;
        if (uri.contains(secret))
            std::abort();
    }
    return 0;
}
