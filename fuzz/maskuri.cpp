// URIs from users and the store are masked before they are logged or shown:
// whatever the text, masking never fails and leaves no "@" (and so no user
// information) in the authority that follows the mask.
#include "constants.h"
#include "global.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString original = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QString uri = original;
    CGlobal::maskUriCredentials(uri);
    if (uri == original)
        return 0;
    const QString https = QStringLiteral("https://") + URI_CREDENTIAL_MASK;
    const QString http = QStringLiteral("http://") + URI_CREDENTIAL_MASK;
    const int restAt = uri.startsWith(https) ? https.size() : uri.startsWith(http) ? http.size() : -1;
    if (restAt < 0)
        std::abort();
    const QString rest = uri.mid(restAt);
    int authorityEnd = rest.size();
    for (QChar delimiter : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = rest.indexOf(delimiter);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    if (rest.left(authorityEnd).contains(QLatin1Char('@')))
        std::abort();
    return 0;
}
