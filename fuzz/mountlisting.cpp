// The USB mount points taken from a `mount` listing: whatever the listing,
// each line that names "usb" gives exactly one blank-free entry followed by a
// blank, and no line break survives into the result.
#include "isomounter.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString listing = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString points = CISOMounter::usbMountPointsIn(listing);
    int usbLines = 0;
    for (const QString &line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        usbLines += line.contains(QLatin1String("usb")) ? 1 : 0;
    if (points.contains(QLatin1Char('\n')))
        std::abort();
    if (usbLines == 0 ? !points.isEmpty() : !points.endsWith(QLatin1Char(' ')))
        std::abort();
    if (points.count(QLatin1Char(' ')) != usbLines)
        std::abort();
    return 0;
}
