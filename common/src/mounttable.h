#pragma once
// CMountTable: the kernel's table of this process's mounts, read from
// /proc/self/mountinfo, and the judgement of what a mount is. A mount's
// source text and its mount point are chosen by whoever mounts it (a FUSE
// file system of any local user names itself as it likes); its file system
// type and its device number are the kernel's.
#include <QByteArray>
#include <QString>
#include <QVector>

#include <sys/types.h>

class CMountTable
{
public:
    struct Entry
    {
        int id = 0;
        int parent = 0;
        dev_t device = 0;
        QString root;
        QString mountPoint;
        QString options;
        QString fsType;
        QString source;
        QString superOptions;
    };

    static constexpr const char *kMountInfoFile = "/proc/self/mountinfo";
    static constexpr qint64 kMountInfoLimit = 16 * 1024 * 1024;

    // The well-formed lines of a mountinfo text, in their order; others are left out.
    static QVector<Entry> parse(const QByteArray &text);
    // This process's table; false when it cannot be read whole.
    static bool read(QVector<Entry> *entries);
    // The mounts a path lookup reaches, in the table's order: one for each
    // mount point, the topmost of those stacked on it.
    static QVector<Entry> visible(const QVector<Entry> &entries);
    // The visible mount at mountPoint; false when nothing is mounted there.
    static bool mountAt(const QVector<Entry> &entries, const QString &mountPoint, Entry *entry);
    // A file system the kernel reads from a block device named under /dev:
    // no FUSE, memory, overlay or network file system, whatever it calls its source.
    static bool isBlockDeviceMount(const Entry &entry);
    // The text of one field with the kernel's octal escapes (\040 for a blank) undone.
    static QString unescape(const QByteArray &field);
};
