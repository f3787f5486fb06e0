/*
 * Keeps the executors' state in hashes keyed by namespace and key, and appends a line to calls for
 * each write, clear and sync. A setter records the attempt first, then looks up its result code,
 * and changes the stored value only when that code is 0. Tests can thus check both the order of
 * attempts and the state left behind.
 */
#include "support/fakeexecutormetadata.h"

#include <QStringList>

namespace zuvtest {

namespace {

QString slot(const QString &nameSpace, const QString &key) { return nameSpace + QLatin1Char('/') + key; }

const char *flag(bool value) { return value ? "true" : "false"; }

} // namespace

QString FakeExecutorMetadata::getString(const QString &nameSpace, const QString &key)
{
    // A key that was never stored reads as an empty string here, as false in getBool and as an
    // empty list in getHIntentList.
    return strings.value(slot(nameSpace, key));
}

bool FakeExecutorMetadata::getBool(const QString &nameSpace, const QString &key)
{
    return bools.value(slot(nameSpace, key));
}

HIntentList FakeExecutorMetadata::getHIntentList(const QString &nameSpace, const QString &key)
{
    return lists.value(slot(nameSpace, key));
}

int FakeExecutorMetadata::setString(const QString &nameSpace, const QString &key, const QString &value)
{
    const QString name = slot(nameSpace, key);
    // Recorded before the result is known, so calls also holds writes that fail.
    calls.push_back((name + QLatin1Char('=') + value).toStdString());
    // A name absent from failingWrites yields 0, so a write succeeds unless a test names it.
    const int result = failingWrites.value(name);
    if (result == 0)
        strings[name] = value;
    return result;
}

int FakeExecutorMetadata::setHIntentList(const QString &nameSpace, const QString &key, const HIntentList &value)
{
    const QString name = slot(nameSpace, key);
    calls.push_back(name.toStdString() + "=" + describe(value));
    const int result = failingWrites.value(name);
    if (result == 0)
        lists[name] = value;
    return result;
}

int FakeExecutorMetadata::setAdditionalMessageID(const QString &messageId, const QString &messageArgs,
                                                 bool splitArgsAtCommas)
{
    // The message goes into calls only; the AdditionalMessageIDs in lists stay as they are.
    calls.push_back("granular(" + messageId.toStdString() + "|" + messageArgs.toStdString() + "|" +
                    (splitArgsAtCommas ? "split" : "whole") + ")");
    return granularResult;
}

int FakeExecutorMetadata::clearAdditionalMessageIDs(bool alsoKelb)
{
    calls.push_back(std::string("clear(") + flag(alsoKelb) + ")");
    lists.remove(QStringLiteral("Settings/AdditionalMessageIDs"));
    return 0;
}

int FakeExecutorMetadata::syncDWOToolsToKELB(bool installStateOnly, bool replacePage)
{
    calls.push_back(std::string("sync(") + flag(installStateOnly) + "," + flag(replacePage) + ")");
    return syncResult;
}

std::string FakeExecutorMetadata::describe(const HIntentList &records)
{
    QStringList shown;
    for (const HSharedPtr &record : records) {
        if (!record) {
            shown.append(QStringLiteral("null"));
            continue;
        }
        QString id = record->getString(QStringLiteral("MessageID"));
        if (record->hasMember(QStringLiteral("MessageArgs")))
            id += QLatin1Char('(') + record->getStringList(QStringLiteral("MessageArgs")).join(QLatin1Char('|')) +
                  QLatin1Char(')');
        // A record whose text stays empty is left out but still counted: a null, such a record and
        // one with the ID Success give "[null, Success] of 3".
        if (!id.isEmpty())
            shown.append(id);
    }
    return "[" + shown.join(QStringLiteral(", ")).toStdString() + "] of " + std::to_string(records.size());
}

} // namespace zuvtest
