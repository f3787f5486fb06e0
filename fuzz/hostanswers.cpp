// Host and tool output as the agent reads it: the mount table (USB mount
// points), the update manager's signed hash lists (the hash of one file), a
// tool's output split into lines, and the truth values of the update
// manager's reports. Whatever the output, each reader ends and gives only
// what the output holds.
//
// Input: one byte choosing the reader, then the output's bytes.
#include "dwodravadapter.h"
#include "isomounter.h"
#include "report.h"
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

void mounts(const QString &listing)
{
    const QVector<CMountTable::Entry> entries = CMountTable::parse(listing.toUtf8());
    CMountTable::Entry entry;
    for (const QString &point : CISOMounter::usbMountPointsIn(entries))
        check(CMountTable::mountAt(entries, point, &entry) && entry.mountPoint == point);
}

void hashes(const QString &text)
{
    // The file name is the input's first line; the list the rest.
    const int end = text.indexOf(QLatin1Char('\n'));
    const QString name = end < 0 ? text : text.left(end);
    const QString list = end < 0 ? QString() : text.mid(end + 1);
    const QString hash = CSecurityUtilityLinux::findHashForFile(list, name);
    check(hash.isEmpty() || list.contains(hash));
}

// A message registry's text with the arguments of the update manager's
// MessageArgs: a placeholder is filled once, never from an argument.
void placeholders(const QString &input)
{
    QStringList parts = input.split(QChar(0x1f));
    const QString text = parts.takeFirst();
    const QString filled = CReport::fillPlaceholders(text, parts);
    int arguments = 0;
    for (const QString &part : parts)
        arguments += part.size();
    check(filled.size() <= text.size() + arguments * (text.count(QLatin1Char('%')) + 1));
}

void truth(const QString &text)
{
    CDWODRAVAdapter::parseXmlBool(text, QStringLiteral("has_failed_dependencies"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (data[0] % 4) {
    case 0: mounts(text); break;
    case 1: hashes(text); break;
    case 2: placeholders(text); break;
    default: truth(text); break;
    }
    return 0;
}
