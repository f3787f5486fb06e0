#pragma once
// What the executors' status reporting needs of the program's state: typed
// reads of a (namespace, key), the writes of a text and of a list of records
// (each into the store and the vital document), the one granular message, the
// removal of the stored additional messages from the store's Settings page
// (the store interface's), and the push of the Settings state on to Tarvel's
// baseline page. The metadata interface and its store interface provide these;
// tests give their own.
#include "hintent.h"

#include <QString>

class CExecutorMetadataAccess
{
public:
    virtual ~CExecutorMetadataAccess() = default;

    // Absent values read as an empty text, false or an empty list.
    virtual QString getString(const QString &nameSpace, const QString &key) = 0;
    virtual bool getBool(const QString &nameSpace, const QString &key) = 0;
    virtual HIntentList getHIntentList(const QString &nameSpace, const QString &key) = 0;
    // 0 on success, else the store's result code.
    virtual int setString(const QString &nameSpace, const QString &key, const QString &value) = 0;
    virtual int setHIntentList(const QString &nameSpace, const QString &key, const HIntentList &value) = 0;
    // The id as the only additional message of the settings document and the
    // store's Settings page; the store's result.
    virtual int setAdditionalMessageID(const QString &messageId, const QString &messageArgs,
                                       bool splitArgsAtCommas) = 0;
    // Removes "AdditionalMessageIDs" from the store's Settings page (with
    // alsoKelb, Tarvel's too) and empties the settings document's list; the
    // store's result.
    virtual int clearAdditionalMessageIDs(bool alsoKelb) = 0;
    // 0 on success; 16 when the request on Tarvel's page changed meanwhile;
    // another code when the store failed.
    virtual int syncDWOToolsToKELB(bool installStateOnly, bool replacePage) = 0;
};
