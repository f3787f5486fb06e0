#pragma once
// The executors' view of the program's state, kept in memory: values by
// "Namespace/Key", with knobs that make single writes, the granular message
// or the push to Tarvel's page fail. Writes that succeed change the values,
// so later reads see them. Every write, removal and push is recorded in order
// as one line of text:
//   "Settings/MessageID=Success"
//   "Settings/AdditionalMessageIDs=[Base.1.4.Err, zuv.2.7.2.X(a.zip,b.zip)] of 10"
//   "clear(false)"  "granular(id|args|split)"  "sync(false,false)"
// A list of records shows its non-empty MessageIDs, arguments joined by "|",
// and its length.
#include "executormetadataaccess.h"

#include <QHash>
#include <QString>
#include <string>
#include <vector>

namespace zuvtest {

class FakeExecutorMetadata : public CExecutorMetadataAccess
{
public:
    QString getString(const QString &nameSpace, const QString &key) override;
    bool getBool(const QString &nameSpace, const QString &key) override;
    HIntentList getHIntentList(const QString &nameSpace, const QString &key) override;
    int setString(const QString &nameSpace, const QString &key, const QString &value) override;
    int setHIntentList(const QString &nameSpace, const QString &key, const HIntentList &value) override;
    int setAdditionalMessageID(const QString &messageId, const QString &messageArgs,
                               bool splitArgsAtCommas) override;
    int clearAdditionalMessageIDs(bool alsoKelb) override;
    int syncDWOToolsToKELB(bool installStateOnly, bool replacePage) override;

    static std::string describe(const HIntentList &records);

    // The state, by "Namespace/Key".
    QHash<QString, QString> strings;
    QHash<QString, bool> bools;
    QHash<QString, HIntentList> lists;

    // Knobs: a write of "Namespace/Key" answers this code instead of 0.
    QHash<QString, int> failingWrites;
    int granularResult = 0;
    int syncResult = 0;

    std::vector<std::string> calls;
};

} // namespace zuvtest
