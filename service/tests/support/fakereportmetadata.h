#pragma once
// The status report's view of the program's state, held in memory: one JSON
// record per vital document or store page, routed by namespace as the
// metadata interface routes it, and knobs for the queued-update status, the
// processor's clock and its two security queries.
#include "reportmetadataaccess.h"

#include <QHash>
#include <QString>

namespace zuvtest {

class FakeReportMetadata : public CReportMetadataAccess
{
public:
    // The record behind a namespace ("Settings" and "CZUVSettingsData" are one
    // document); throws when json is not an object.
    void setDocument(const QString &nameSpace, const QString &json);

    QString getString(const QString &nameSpace, const QString &key) override;
    qlonglong getInteger(const QString &nameSpace, const QString &key) override;
    bool getBool(const QString &nameSpace, const QString &key) override;
    HSharedPtr getHIntent(const QString &nameSpace, const QString &key) override;
    HIntentList getHIntentList(const QString &nameSpace, const QString &key) override;
    bool hasKey(const QString &nameSpace, const QString &key) override;
    QStringList getMessageIDList(const HIntentList &entries) override;
    int getQueuedUpdateStatus() override { return queuedUpdateStatus; }
    bool isTolvenraMode() override { return queuedUpdateStatus >= 85 && queuedUpdateStatus <= 88; }
    HIntentList getQueuedItems(int most) override
    {
        ++queuedItemReads;
        return queuedItems.mid(0, most);
    }
    QString getQmxDateTime() override
    {
        ++qmxDateTimeReads;
        return qmxDateTime;
    }
    int getQmxSecurityState(QString *state) override;
    int getCertificateAuthenticationState(bool *certificateLoginEnabled, bool *strictCACModeEnabled) override;

    // Knobs.
    int queuedUpdateStatus = 84;
    QString qmxDateTime;
    int securityStateResult = 0;
    QString securityState = QStringLiteral("Production");
    int certificateResult = 0;
    bool certificateLogin = false;
    bool strictMode = false;
    // The queue's item records, as the pass reads them.
    HIntentList queuedItems;
    // Seen.
    int qmxDateTimeReads = 0;
    int queuedItemReads = 0;

private:
    static QString documentOf(const QString &nameSpace);
    HSharedPtr record(const QString &nameSpace) const;

    QHash<QString, HSharedPtr> m_documents;
};

} // namespace zuvtest
