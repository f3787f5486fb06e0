#pragma once
// What the status and inventory reports read of the program's state: typed
// reads of a (namespace, key) routed to a vital document or the store, the
// queued-update status, the processor's clock, and the two security queries
// of the store adapter behind the metadata interface. Nothing is written.
// The metadata interface provides these; tests give their own.
#include "hintent.h"

#include <QString>
#include <QStringList>

class CReportMetadataAccess
{
public:
    virtual ~CReportMetadataAccess() = default;

    // Absent values read as the empty text, 0, false, a null record or an empty list.
    virtual QString getString(const QString &nameSpace, const QString &key) = 0;
    virtual qlonglong getInteger(const QString &nameSpace, const QString &key) = 0;
    virtual bool getBool(const QString &nameSpace, const QString &key) = 0;
    virtual HSharedPtr getHIntent(const QString &nameSpace, const QString &key) = 0;
    virtual HIntentList getHIntentList(const QString &nameSpace, const QString &key) = 0;
    // Whether the namespace's vital document has the member (documents only).
    virtual bool hasKey(const QString &nameSpace, const QString &key) = 0;
    // The non-empty "MessageID" texts of the entries, in order, as stored.
    virtual QStringList getMessageIDList(const HIntentList &entries) = 0;
    // The last computed queued-update status (84 until the first computation).
    virtual int getQueuedUpdateStatus() = 0;
    // The kept queued-update status lies from 85 to 88.
    virtual bool isTolvenraMode() = 0;
    // The items of the processor's update task queue, each read from its own
    // page as the queued pass reads it (CQMXUpdateTask's item record, without
    // the component), in the queue's order: at most most of them, and none
    // after the first that cannot be read.
    virtual HIntentList getQueuedItems(int most) = 0;
    // ISO 8601 text; empty when it cannot be read.
    virtual QString getQmxDateTime() = 0;
    // 0 with the state text; non-zero on failure.
    virtual int getQmxSecurityState(QString *state) = 0;
    // 0 with both flags; non-zero on failure.
    virtual int getCertificateAuthenticationState(bool *certificateLoginEnabled,
                                                  bool *strictCACModeEnabled) = 0;
};
