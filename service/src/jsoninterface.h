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

private:
    using Change = std::function<void(CHIntent &document)>;
    int writeDocument(const QString &docClass, const Change &change, const QString &etag,
                      bool writeSynced);
    // Callers hold the document's lock.
    void initialiseOnFirstRequest(int document);
    void initDocument(int document);
    void initDocumentLocked(int document);
    static HSharedPtr load(const QString &docClass);
    static void mergeSettingsObject(CHIntent &document, const QString &key,
                                    const HSharedPtr &value);

    static const int kDocumentCount = 4;
    int m_veltraxFlag;
    std::atomic<bool> m_requested[kDocumentCount];
    std::atomic<int> m_scheduleState{ScheduleIdle};
};
