// The mount judgement from a mountinfo text: whatever the text, every USB
// medium and every mount of the floppy's devices is a visible mount of the
// table on a block device under /dev, never a FUSE, memory, overlay or
// network file system, each named once; a field without escapes is read as it is.
#include "isomounter.h"
#include "mounttable.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <cstdint>
#include <cstdlib>

#include <sys/sysmacros.h>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool isDiskMount(const QVector<CMountTable::Entry> &entries, const QString &point)
{
    CMountTable::Entry entry;
    if (!CMountTable::mountAt(entries, point, &entry))
        return false;
    const QString type = entry.fsType.section(QLatin1Char('.'), 0, 0);
    return major(entry.device) != 0 && entry.source.startsWith(QLatin1String("/dev/")) &&
           type != QLatin1String("fuse") && type != QLatin1String("fuseblk") && type != QLatin1String("tmpfs") &&
           type != QLatin1String("overlay") && type != QLatin1String("nfs") && type != QLatin1String("nfs4") &&
           type != QLatin1String("cifs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QVector<CMountTable::Entry> entries = CMountTable::parse(text);
    check(entries.size() <= text.count('\n') + 1);
    check(CMountTable::visible(entries).size() <= entries.size());
    QVector<dev_t> devices;
    for (const CMountTable::Entry &entry : entries) {
        if (minor(entry.device) % 2 == 0)
            devices.append(entry.device);
    }
    for (const QStringList &points :
         {CISOMounter::usbMountPointsIn(entries), CISOMounter::mountPointsOfDevices(entries, devices)}) {
        check(QSet<QString>(points.begin(), points.end()).size() == points.size());
        for (const QString &point : points)
            check(isDiskMount(entries, point));
    }
    for (const QByteArray &field : text.split(' ')) {
        if (!field.contains('\\'))
            check(CMountTable::unescape(field) == QFile::decodeName(field));
    }
    return 0;
}
