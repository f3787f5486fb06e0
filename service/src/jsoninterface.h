#pragma once
// CJsonInterface: the one reader and writer of the four vital documents in
// /opt/zuv/vital (CZUVData, CZUVSettingsData, CSystemInventory, CKELBData),
// key by key, with the two members that tie a document to its store page:
// "etag" and "isWriteSynced". Nothing is cached: every call loads the file.
//
// The service, command-line runs and the update manager's progress watcher
// write the same documents, so every read-modify-write holds the document's
// lock for its whole cycle: a lock file beside the document (flock, across
// processes) and a mutex (across the threads of one process). Whole-document
// reads take no lock; the atomic writer never shows a half-written file.
#include "hintent.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class CDWOToolsNS;
class CDWOToolsSettingsNS;
class COperatingSystemSettingsNS;

class CJsonInterface
{
public:
    enum ScheduleState {
        ScheduleIdleUnset = 0,
        ScheduleIdle = 1,
        SchedulePending = 2,
        ScheduleCouldNotHonor = 3,
        ScheduleWaitingForStageAndDeploy = 4,
        ScheduleWaitingForRetryStageAndDeploy = 5,
        ScheduleWaitingForDeploy = 6,
        ScheduleDeployInProgress = 7,
        ScheduleCompleted = 8
    };

    CJsonInterface(int veltraxFlag, bool isVyr10);
    ~CJsonInterface();
    CJsonInterface(const CJsonInterface &) = delete;
    CJsonInterface &operator=(const CJsonInterface &) = delete;

    // ---- Document lifecycle ----
    bool documentExists(const QString &docClass) const;
    // The next write of the document creates it again from its defaults.
    void removeDocument(const QString &docClass);
    // Replaces the inventory document by an empty one (write beside, rename);
    // 1 when written, 0 when not.
    int clearSystemInventory();
    // Creates a missing document on its first request in this process; 0.
    int ensureDocumentInitialised(const QString &docClass);
    void initZUVDataDocument();
    void initZUVSettingsDataDocument();
    void initSystemInventoryDocument();
    void initKELBDataDocument();
    bool isKELBDataInitialised() const;

    // ---- Typed reads: never create a document, never log ----
    // Unloadable document: false, 0, empty, 0.0, null. Absent key or another
    // kind: the failure values of CHIntent's getters.
    bool hasKey(const QString &docClass, const QString &key) const;
    int getInteger(const QString &docClass, const QString &key) const;
    QString getString(const QString &docClass, const QString &key) const;
    bool getBool(const QString &docClass, const QString &key) const;
    double getNumber(const QString &docClass, const QString &key) const;
    QStringList getStringList(const QString &docClass, const QString &key) const;
    HIntentList getHIntentList(const QString &docClass, const QString &key) const;
    // For CZUVSettingsData: a copy of the nested object's known fields, in an
    // object named after key (empty when the key has no such view or the
    // stored object lacks its first field); never null for a loadable document.
    HSharedPtr getHIntent(const QString &docClass, const QString &key) const;

    // ---- Typed writes: 0 after the save, 1 when the document cannot be loaded ----
    // writeSynced true sets "isWriteSynced"; a non-empty etag replaces "etag".
    int setString(const QString &docClass, const QString &key, const QString &value,
                  const QString &etag, bool writeSynced);
    int setInteger(const QString &docClass, const QString &key, int value, const QString &etag,
                   bool writeSynced);
    int setNumber(const QString &docClass, const QString &key, double value, const QString &etag,
                  bool writeSynced);
    int setBool(const QString &docClass, const QString &key, bool value, const QString &etag,
                bool writeSynced);
    int setHIntentList(const QString &docClass, const QString &key, const HIntentList &value,
                       const QString &etag, bool writeSynced);
    // For CZUVSettingsData the nested object is merged field by field.
    int setHIntent(const QString &docClass, const QString &key, const HSharedPtr &value,
                   const QString &etag, bool writeSynced);

    // ---- Schedule state, kept in memory ----
    int getScheduleState() const { return m_scheduleState.load(); }
    QString scheduleStateToDisplayString() const;
    static QString scheduleStateDisplayText(int state);

    // ---- Whole pages and request state (jsoninterfacepages.cpp) ----
    // Page writes: 0 written, 1 the page is not valid or the document cannot
    // be read, 126 refused: the document holds a local change the store has
    // not taken ("isWriteSynced" false) and the write names an etag. A null
    // etag always passes; an empty one does not.
    int writeDWOToolsNS(const CDWOToolsNS &page, const QString &etag);
    int writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &page, const QString &etag);
    int writeOperatingSystemSettingsNS(const COperatingSystemSettingsNS &page, const QString &etag);
    // The baseline page's members into the KELB document, as a page write
    // copies them once it is accepted.
    static void copyKELBPage(const CHIntent &page, CHIntent &document);
    // Replaces the inventory document whole; 0.
    int writeDWOToolsSystemInventoryNS(const CHIntent &page);
    // out := the document; unchanged (and an ERROR logged) when it cannot be read.
    void readDWOToolsNS(CDWOToolsNS &out);
    void readDWOToolsSettingsNS(CDWOToolsSettingsNS &out);
    void readOperatingSystemSettingsNS(COperatingSystemSettingsNS &out);
    // 0 copied, 1 no inventory to copy.
    int readDWOToolsSystemInventoryNS(CHIntent &out);

    bool isScheduleWaiting() const;
    // Keeps the state and shows it in the settings document's Schedule.
    void setScheduleState(int state);
    QString getScheduleOptions() const;
    QString getScheduledDateTime() const;

    int resetRequestStatus();
    // Ten records: the message (with its arguments) first, then nine empty ones.
    void setAdditionalMessageID(const QString &messageId, const QString &messageArgs, bool splitArgsAtCommas);
    static HIntentList additionalMessages(const QString &messageId, const QString &messageArgs,
                                          bool splitArgsAtCommas);
    // No additional messages left in the settings document (an empty list).
    void clearAdditionalMessageIDs();

    // Kept for completeness; nothing in the program calls them.
    int updateOperationRequestor(const QString &etag, bool writeSynced);
    void setLastOperationTime();
    static QStringList getMessageIDList(const HIntentList &entries);

private:
    using Change = std::function<void(CHIntent &document)>;
    int writeDocument(const QString &docClass, const Change &change, const QString &etag,
                      bool writeSynced);
    // The read-modify-write under the document's lock; a non-zero result of
    // update is returned and nothing is saved.
    using Update = std::function<int(CHIntent &document)>;
    int updateDocument(const QString &docClass, const Update &update, const QString &etag,
                       bool writeSynced, bool initialise);
    int writePage(const QString &docClass, const QString &etag, bool valid, const QString &invalidLog,
                  const Change &copy);
    // Callers hold the document's lock.
    void initialiseOnFirstRequest(int document);
    void initDocument(int document);
    void initDocumentLocked(int document);
    static HSharedPtr load(const QString &docClass);
    static void mergeSettingsObject(CHIntent &document, const QString &key,
                                    const HSharedPtr &value);
    // Every field of the key's view from value, with no marker test.
    static void copySettingsObject(CHIntent &document, const QString &key, const CHIntent &value,
                                   const QString &missingLog);

    static const int kDocumentCount = 4;
    int m_veltraxFlag;
    std::atomic<bool> m_requested[kDocumentCount];
    std::atomic<int> m_scheduleState{ScheduleIdle};
};
