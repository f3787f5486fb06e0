#include "processtable.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

namespace {

// A link's own text, as readlink gives it; empty when it cannot be read.
QString linkText(const QString &path)
{
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(),
                                      static_cast<size_t>(target.size()));
    if (length <= 0 || length >= target.size())
        return QString();
    return QFile::decodeName(target.left(static_cast<int>(length)));
}

} // namespace

QList<CProcessTable::Entry> CProcessTable::read(const QString &root)
{
    QList<Entry> table;
    const QDir proc(root);
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QDir process(proc.filePath(pid));
        QFile comm(process.filePath(QStringLiteral("comm")));
        QFile cmdline(process.filePath(QStringLiteral("cmdline")));
        if (!comm.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;  // the process ended meanwhile
        Entry entry;
        entry.name = QString::fromLocal8Bit(comm.readAll().trimmed());
        for (const QByteArray &argument : cmdline.readAll().split('\0'))
            entry.arguments << QString::fromLocal8Bit(argument);
        while (!entry.arguments.isEmpty() && entry.arguments.last().isEmpty())
            entry.arguments.removeLast();
        QFile status(process.filePath(QStringLiteral("status")));
        if (status.open(QIODevice::ReadOnly))
            entry.realUid = realUidIn(status.read(64 * 1024));
        entry.executable = linkText(process.filePath(QStringLiteral("exe")));
        table << entry;
    }
    return table;
}

qint64 CProcessTable::realUidIn(const QByteArray &status)
{
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool numeric = false;
        const qint64 uid = fields.isEmpty() ? -1 : fields.first().toLongLong(&numeric);
        return numeric ? uid : -1;
    }
    return -1;
}

QString CProcessTable::listingLine(const Entry &entry)
{
    QString line = entry.name;
    if (!entry.arguments.isEmpty())
        line += QLatin1Char(' ') + entry.arguments.first().section(QLatin1Char('/'), -1);
    return line;
}

bool CProcessTable::hasRootProcessNamed(const QList<Entry> &table, const QString &processName)
{
    const QRegularExpression pattern(QRegularExpression::escape(processName) + QStringLiteral("($|\\s)"));
    for (const Entry &entry : table) {
        // Any user can give a process any name: only root's count.
        if (entry.realUid == 0 && pattern.match(listingLine(entry)).hasMatch())
            return true;
    }
    return false;
}

void CProcessTable::countInstances(const QList<Entry> &table, const QString &installed, int &serviceCount,
                                   int &onDemandCount)
{
    serviceCount = 0;
    onDemandCount = 0;
    const QString program = QStringLiteral("zuv");
    // One replaced by an upgrade runs on as "(deleted)". The arguments may
    // hold "zuv" too (a path below /opt/zuv) and are not searched for the
    // program.
    const QString replaced = installed + QStringLiteral(" (deleted)");
    for (const Entry &entry : table) {
        if (entry.realUid != 0 || (entry.executable != installed && entry.executable != replaced) ||
            entry.arguments.isEmpty())
            continue;
        const QString command =
            (program + QLatin1Char(' ') + entry.arguments.mid(1).join(QLatin1Char(' '))).simplified();
        const QStringList slashParts = command.split(QLatin1Char('/'));
        const QStringList dashParts = command.split(QLatin1Char('-'));
        // A command line whose arguments hold a "/" (a path, a URL) is still an
        // on-demand run when it is not the service.
        if (slashParts.size() >= 2 && slashParts.at(0).trimmed() == program &&
            slashParts.at(1).trimmed() == QLatin1String("svc"))
            ++serviceCount;
        else if (dashParts.size() >= 2 && dashParts.at(0).trimmed() == program)
            ++onDemandCount;
    }
}
