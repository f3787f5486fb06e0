// The install-set file of the offline high-security deploy: a JSON object
// whose "Sequence" lists the items in the order of application. An item is
// taken when exactly one updater, "RuntimeAgent", may apply it and its
// command is "ApplyUpdate" (letter case ignored), with a file name and
// parameters; the wait after it is a whole number of seconds or 0.
#include "highsecurityofflinedeploycommandexecutor.h"

#include "hintent.h"

#include <QFile>

#include <exception>

namespace {

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

bool takeItem(const CHIntent &item, CInstallSetEntry *entry)
{
    bool hasCommand = false;
    const QStringList updaters = item.getStringList(QStringLiteral("UpdatableBy"));
    const QString command = item.getString(QStringLiteral("Command"), &hasCommand);
    if (!hasCommand || updaters.size() != 1 || !same(updaters.first(), "RuntimeAgent") || !same(command, "ApplyUpdate"))
        return false;
    bool ok = false;
    entry->m_filename = item.getString(QStringLiteral("Filename"), &ok);
    if (!ok)
        return false;
    entry->m_executionparameters = item.getString(QStringLiteral("ExecutionParameters"), &ok);
    if (!ok)
        return false;
    const QString wait = item.getString(QStringLiteral("WaitTimeSeconds"), &ok);
    entry->m_waittimeseconds = ok ? wait.toInt(&ok, 10) : 0;
    if (!ok)
        entry->m_waittimeseconds = 0;
    return true;
}

} // namespace

void CHighSecurityOfflineDeployCommandExecutor::readInstallSet(const QString &path, QList<CInstallSetEntry> &entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.read(kInstallSetLimit + 1);
    if (bytes.size() > kInstallSetLimit)
        return;
    readInstallSetText(QString::fromUtf8(bytes), entries);
}

void CHighSecurityOfflineDeployCommandExecutor::readInstallSetText(const QString &text,
                                                                   QList<CInstallSetEntry> &entries)
{
    HSharedPtr root;
    try {
        root = CHIntent::fromJSONString(text);
    } catch (const std::exception &) {
        // Text the record reader refuses is no install set.
    }
    if (!root)
        return;
    bool ok = false;
    const HIntentList items = root->getHIntentList(QStringLiteral("Sequence"), &ok);
    if (!ok)
        return;
    for (const HSharedPtr &item : items) {
        CInstallSetEntry entry;
        if (item && takeItem(*item, &entry))
            entries.append(entry);
    }
}
