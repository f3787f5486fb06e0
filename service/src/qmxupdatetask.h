#pragma once
// CQMXUpdateTask: the queued-update executor's window on the management
// processor's update service. It reads one item of the update task queue with
// the repository component it names into records of the agent's own member
// names and codes, PATCHes an item, and downloads a component's file. It keeps
// nothing but the store adapter; every call is one store call of the adapter
// (under its lock and with its attempts).
//
// Item record (plain CHIntent): "id" ("T" + the item's path), "name",
// "Filename", "executiontimeoutminutes" (always; 0 unless a positive 32-bit
// integer), "state" (State code), "updatableby", "command", "uri", "date",
// "modified", "scheduledatetime", "resultlog", "result" (nested), "CurrentTime",
// "StartAfter", "Expire", "waittimeseconds" (text, 0 to 2147483647) and
// "component" (the component record).
// Component record: "id" ("C" + its path), "name", "filename", "version",
// "locked", "componenttype", "componenturi", "activates", "updatableby" (Bmc
// as "QMX", RuntimeAgent as "DRAV/ZUV"), "citicality", "sizebytes",
// "deviceguid", "targetguids", "executionparameters" (always) and
// "configuration".
//
// The pages come from outside, so a property is taken only in its own kind:
// a text only when it is text (not empty, and not a JSON null, which the
// record reader keeps as the text "null"), an integer only when it is one
// or decimal text spelling one, a boolean only when it is one, a list only
// when it is a list of texts or a single text. Anything else leaves the
// member out.
#include "hintent.h"

#include <QString>

class CVSQAdapter;

class CQMXUpdateTask
{
public:
    // Item states; 0 for any other text.
    enum State { Pending = 1, InProgress = 2, Complete = 3, Expired = 4, Exception = 5 };

    static constexpr int kComponentAttempts = 5;
    static constexpr int kComponentRetryWaitMs = 5000;

    // The adapter is not owned.
    explicit CQMXUpdateTask(CVSQAdapter *adapter);
    ~CQMXUpdateTask();
    CQMXUpdateTask(const CQMXUpdateTask &) = delete;
    CQMXUpdateTask &operator=(const CQMXUpdateTask &) = delete;

    // task always designates a new record afterwards, empty when the item
    // could not be read. 0, the item read's code, or the code of the last
    // component read when the component stayed unavailable (the record then
    // lacks only "component").
    int getUpdateTask(const QString &path, HSharedPtr &task);
    // Fills component with the entry at path; the read's code (0: filled).
    int getComponentInfo(const QString &path, HSharedPtr component);
    // The body as it stands; the adapter's code.
    int patchUpdateTask(const QString &path, const HSharedPtr &body);
    // The repository file fileName into destination; 1 without a store call
    // when either is empty.
    int downloadComponent(const QString &fileName, const QString &destination);

    static int stateFromText(const QString &text);
    // Whether an item's result MessageId tells of an update that succeeded
    // (a reset it asks for or an update not needed included).
    static bool isSuccessResult(const QString &messageId);
    // What names an item record to the user: its file name, else its name,
    // else its page's path.
    static QString displayName(const CHIntent &item);
    // "Unknown" for a code outside the table.
    static QString stateToText(int state);
    static int activatesFromText(const QString &text);
    static int criticalityFromText(const QString &text);

    // The members of an item page or a component page, as read from the store.
    static void fillItem(const CHIntent &page, CHIntent &item);
    static void fillComponent(const CHIntent &page, CHIntent &component);

private:
    // Up to kComponentAttempts reads, waiting between them; the last code.
    int readComponent(const QString &path, CHIntent &item);

    CVSQAdapter *m_adapter;
};
