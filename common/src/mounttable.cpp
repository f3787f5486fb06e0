// The mount table: /proc/self/mountinfo read and parsed, the visible mounts
// and the judgement of a block-device mount.
#include "mounttable.h"

#include <QFile>
#include <QHash>
#include <QMultiHash>
#include <QPair>
#include <QStringList>

#include <climits>

#include <sys/sysmacros.h>

namespace {

// Lines: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS".
constexpr int kFixedFields = 6;

bool readNumber(const QByteArray &text, unsigned int *value)
{
    bool ok = false;
    *value = text.toUInt(&ok, 10);
    return ok && !text.isEmpty() && text.at(0) >= '0' && text.at(0) <= '9';
}

bool readDevice(const QByteArray &text, dev_t *device)
{
    const QList<QByteArray> numbers = text.split(':');
    unsigned int major = 0;
    unsigned int minor = 0;
    if (numbers.size() != 2 || !readNumber(numbers.at(0), &major) || !readNumber(numbers.at(1), &minor))
        return false;
    *device = makedev(major, minor);
    return true;
}

bool parseLine(const QByteArray &line, CMountTable::Entry *entry)
{
    const QList<QByteArray> fields = line.split(' ');
    const int separator = fields.indexOf("-", kFixedFields);
    if (separator < 0 || separator + 4 != fields.size())
        return false;
    unsigned int id = 0;
    unsigned int parent = 0;
    if (!readNumber(fields.at(0), &id) || !readNumber(fields.at(1), &parent) || id > INT_MAX || parent > INT_MAX ||
        !readDevice(fields.at(2), &entry->device) || fields.at(4).isEmpty() || fields.at(separator + 1).isEmpty())
        return false;
    entry->id = int(id);
    entry->parent = int(parent);
    entry->root = CMountTable::unescape(fields.at(3));
    entry->mountPoint = CMountTable::unescape(fields.at(4));
    entry->options = CMountTable::unescape(fields.at(5));
    entry->fsType = CMountTable::unescape(fields.at(separator + 1));
    entry->source = CMountTable::unescape(fields.at(separator + 2));
    entry->superOptions = CMountTable::unescape(fields.at(separator + 3));
    return true;
}

} // namespace

QString CMountTable::unescape(const QByteArray &field)
{
    QByteArray plain;
    plain.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const auto octal = [&](int at) { return at < field.size() && field.at(at) >= '0' && field.at(at) <= '7'; };
        if (field.at(i) == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            const int value = (field.at(i + 1) - '0') * 64 + (field.at(i + 2) - '0') * 8 + (field.at(i + 3) - '0');
            if (value <= 0xFF) {
                plain.append(char(value));
                i += 3;
                continue;
            }
        }
        plain.append(field.at(i));
    }
    return QFile::decodeName(plain);
}

QVector<CMountTable::Entry> CMountTable::parse(const QByteArray &text)
{
    QVector<Entry> entries;
    for (const QByteArray &line : text.split('\n')) {
        Entry entry;
        if (parseLine(line, &entry))
            entries.append(entry);
    }
    return entries;
}

bool CMountTable::read(QVector<Entry> *entries)
{
    entries->clear();
    QFile file(QString::fromLatin1(kMountInfoFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file reports no size: it is read to its end, within a bound.
    QByteArray text;
    while (text.size() <= kMountInfoLimit) {
        const QByteArray chunk = file.read(65536);
        if (chunk.isEmpty())
            break;
        text.append(chunk);
    }
    if (file.error() != QFileDevice::NoError || text.size() > kMountInfoLimit)
        return false;
    *entries = parse(text);
    return true;
}

QVector<CMountTable::Entry> CMountTable::visible(const QVector<Entry> &entries)
{
    // A mount is hidden when another one sits on the same point with it as
    // its parent (mounted over it); the kernel lists the older one first.
    QMultiHash<QPair<int, QString>, int> children;
    for (const Entry &entry : entries)
        children.insert(qMakePair(entry.parent, entry.mountPoint), entry.id);
    // Of uncovered ones on one point, the later is taken, as the later mount.
    QHash<QString, int> lastAt;
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries.at(i);
        bool covered = false;
        const auto key = qMakePair(entry.id, entry.mountPoint);
        for (auto it = children.constFind(key); it != children.constEnd() && it.key() == key && !covered; ++it)
            covered = it.value() != entry.id;
        if (!covered)
            lastAt.insert(entry.mountPoint, i);
    }
    QVector<Entry> seen;
    for (int i = 0; i < entries.size(); ++i) {
        if (lastAt.value(entries.at(i).mountPoint, -1) == i)
            seen.append(entries.at(i));
    }
    return seen;
}

bool CMountTable::mountAt(const QVector<Entry> &entries, const QString &mountPoint, Entry *entry)
{
    const QVector<Entry> seen = visible(entries);
    for (int i = seen.size() - 1; i >= 0; --i) {
        if (seen.at(i).mountPoint == mountPoint) {
            *entry = seen.at(i);
            return true;
        }
    }
    return false;
}

bool CMountTable::isBlockDeviceMount(const Entry &entry)
{
    // Memory, FUSE, overlay and network file systems all get an anonymous
    // device (major 0); the types are named as well, as fuseblk is not one.
    static const QStringList notOnADisk = {
        QStringLiteral("fuse"),  QStringLiteral("fuseblk"), QStringLiteral("tmpfs"),   QStringLiteral("ramfs"),
        QStringLiteral("overlay"), QStringLiteral("nfs"),   QStringLiteral("nfs4"),    QStringLiteral("cifs"),
        QStringLiteral("smb3"),  QStringLiteral("smbfs"),   QStringLiteral("9p"),      QStringLiteral("ceph"),
        QStringLiteral("afs"),   QStringLiteral("virtiofs")};
    const QString type = entry.fsType.section(QLatin1Char('.'), 0, 0);
    return major(entry.device) != 0 && entry.source.startsWith(QLatin1String("/dev/")) &&
           !notOnADisk.contains(type);
}
