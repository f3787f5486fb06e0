#pragma once
// CProcessTable: the command name, the argument vector, the real user id and
// the executable of every process, read from /proc, so the process probes
// need no listing files at fixed names; and the judgements made on it. The
// name and the arguments are whatever the process made them; only the user
// id and the executable are the kernel's own word.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class CProcessTable
{
public:
    struct Entry
    {
        QString name;
        QStringList arguments;
        qint64 realUid = -1;  // -1 when the status could not be read
        QString executable;   // the target of PID/exe, empty when unreadable
    };

    // The processes of the table below root, one for each numeric directory
    // whose comm and cmdline open.
    static QList<Entry> read(const QString &root = QStringLiteral("/proc"));
    // The first field of a status file's "Uid:" line; -1 without a number.
    static qint64 realUidIn(const QByteArray &status);
    // The line that stands for a process in a listing: its command name and,
    // since the kernel cuts that name at 15 characters, also its program's
    // file name.
    static QString listingLine(const Entry &entry);
    // Whether the listing line of a process of real user id 0 holds
    // processName followed by a blank or the line's end.
    static bool hasRootProcessNamed(const QList<Entry> &table, const QString &processName);
    // Root's runs of the program installed (its executable as the kernel
    // names it, or that path deleted by an upgrade), as the service
    // ("zuv svc/...") and as on-demand commands ("zuv -...").
    static void countInstances(const QList<Entry> &table, const QString &installed, int &serviceCount,
                               int &onDemandCount);
};
