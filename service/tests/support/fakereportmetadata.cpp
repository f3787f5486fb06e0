/*
 * Answers the status report's queries from JSON documents that a test loads with setDocument.
 * Loading and lookup both pass the namespace through documentOf, so two names for one document
 * reach the same record, and a namespace with no document reads as empty, zero, false or null.
 * Queue, clock and security answers come from public fields instead.
 */
#include "support/fakereportmetadata.h"

#include <stdexcept>

namespace zuvtest {

QString FakeReportMetadata::documentOf(const QString &nameSpace)
{
    static const QHash<QString, QString> routes = {
        {QStringLiteral("DWOZUV"), QStringLiteral("CZUVData")},
        {QStringLiteral("Settings"), QStringLiteral("CZUVSettingsData")},
        {QStringLiteral("DwoServerSettings"), QStringLiteral("CKELBData")},
        {QStringLiteral("SystemInventory"), QStringLiteral("CSystemInventory")}};
    // A namespace without a route is its own document name: Settings becomes CZUVSettingsData,
    // while CZUVSettingsData and tasksettings stay as they are.
    return routes.value(nameSpace, nameSpace);
}

void FakeReportMetadata::setDocument(const QString &nameSpace, const QString &json)
{
    HSharedPtr document = CHIntent::fromJSONString(json);
    // An empty object is accepted even where fromJSONString gives null for it; other text that
    // yields null is refused before the stored document is touched.
    if (!document && json.trimmed() == QLatin1String("{}"))
        document = HSharedPtr(new CHIntent);
    if (!document)
        throw std::invalid_argument("not a JSON object: " + json.toStdString());
    m_documents.insert(documentOf(nameSpace), document);
}

HSharedPtr FakeReportMetadata::record(const QString &nameSpace) const
{
    return m_documents.value(documentOf(nameSpace));
}

QString FakeReportMetadata::getString(const QString &nameSpace, const QString &key)
{
    const HSharedPtr document = record(nameSpace);
    return document ? document->getString(key) : QString();
}

qlonglong FakeReportMetadata::getInteger(const QString &nameSpace, const QString &key)
{
    const HSharedPtr document = record(nameSpace);
    bool ok = false;
    const qlonglong value = document ? document->getLongLong(key, &ok) : 0;
    // A missing document leaves ok false, so it reads as 0 just like a value getLongLong does not
    // accept.
    return ok ? value : 0;
}

bool FakeReportMetadata::getBool(const QString &nameSpace, const QString &key)
{
    const HSharedPtr document = record(nameSpace);
    return document && document->getBool(key);
}

HSharedPtr FakeReportMetadata::getHIntent(const QString &nameSpace, const QString &key)
{
    const HSharedPtr document = record(nameSpace);
    return document ? document->getHIntent(key) : HSharedPtr();
}

HIntentList FakeReportMetadata::getHIntentList(const QString &nameSpace, const QString &key)
{
    const HSharedPtr document = record(nameSpace);
    return document ? document->getHIntentList(key) : HIntentList();
}

bool FakeReportMetadata::hasKey(const QString &nameSpace, const QString &key)
{
    static const QStringList storePages = {QStringLiteral("tasksettings"), QStringLiteral("kelbtasksettings"),
                                           QStringLiteral("updatetaskqueue")};
    // These three pages are reported as lacking every key even if a document was set for them; the
    // getters still read such a document.
    if (storePages.contains(nameSpace))
        return false;
    const HSharedPtr found = record(nameSpace);
    return found && found->hasMember(key);
}

QStringList FakeReportMetadata::getMessageIDList(const HIntentList &entries)
{
    QStringList ids;
    for (const HSharedPtr &entry : entries) {
        // Null entries and empty IDs are skipped, so positions in the result need not match those
        // in entries.
        const QString id = entry ? entry->getString(QStringLiteral("MessageID")) : QString();
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}

int FakeReportMetadata::getQmxSecurityState(QString *state)
{
    // On success state is written and must not be null; otherwise it is left untouched.
    if (securityStateResult == 0)
        *state = securityState;
    return securityStateResult;
}

int FakeReportMetadata::getCertificateAuthenticationState(bool *certificateLoginEnabled,
                                                           bool *strictCACModeEnabled)
{
    if (certificateResult == 0) {
        *certificateLoginEnabled = certificateLogin;
        *strictCACModeEnabled = strictMode;
    }
    return certificateResult;
}

} // namespace zuvtest
