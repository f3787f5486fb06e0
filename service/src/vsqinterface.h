#pragma once
// CVSQInterface: the program's view of its pages in the management processor's
// store. Seven pages are cached per process and read from the store once unless
// a caller forces or invalidates the read (the task queue is read on every
// call); fields are read strictly by type and written through the cache, as a
// one-field PATCH where the page allows it. Beside the cache it keeps the
// schedule state and the queued-update status, checks Tarvel's baseline page,
// and uploads gathered logs to the BLOB store.
//
// Units: vsqinterface.cpp (cache, page reads and writes, typed fields, clock),
// vsqinterfaceschedule.cpp (schedule and queued-update state),
// vsqinterfacekelb.cpp (checks of Tarvel's baseline page),
// vsqinterfacekelbsync.cpp (the program's own writes of Tarvel's InstallState),
// vsqinterfacelogs.cpp (offline log upload).
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "dwotoolssysteminventoryns.h"
#include "hintent.h"
#include "kelbtasksettingsns.h"
#include "operatingsystemsettingsns.h"
#include "qmxtaskqueuens.h"
#include "tasksettingsns.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

class CVSQAdapter;

class CVSQInterface
{
public:
    // Type ids of the strict reads: those of the member's value.
    static constexpr int kTypeBool = 1;
    static constexpr int kTypeLongLong = 4;
    static constexpr int kTypeDouble = 6;
    static constexpr int kTypeString = 10;

    static constexpr int kQmxDateTimeTries = 3;
    static constexpr int kQmxDateTimeWaitMs = 10000;

    // The adapter is not owned and must outlive this object.
    CVSQInterface(CVSQAdapter *adapter, bool veltraxFlag);
    ~CVSQInterface();
    CVSQInterface(const CVSQInterface &) = delete;
    CVSQInterface &operator=(const CVSQInterface &) = delete;

    // ---- Page cache ----
    int readNamespace(const QString &ns, QString *etag, bool force);
    void invalidateNamespaceCache(const QString &ns);
    // A deep copy of the cached page; empty for a name without a cache.
    CHIntent copyCachedNamespace(const QString &ns) const;

    // A read of the page, then *out := the cached page whatever the result.
    int readDWOToolsNS(CHIntent *out, QString *etag, bool force);
    int readDWOToolsSettingsNS(CHIntent *out, QString *etag, bool force);
    int readOperatingSystemSettingsNS(CHIntent *out, QString *etag, bool force);
    int readKELBTaskSettingsNS(CHIntent *out, QString *etag);
    int readTaskSettingsNS(CHIntent *out, QString *etag);
    // 1 without touching *out until the inventory has been read once.
    int readDWOToolsSystemInventoryNS(CHIntent *out, QString *etag, bool force);

    // Replace the cached page, then send it whole.
    int writeDWOToolsNS(const CDWOToolsNS &page, QString *etag);
    int writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &page, QString *etag);
    int writeDWOToolsSystemInventoryNS(const CDWOToolsSystemInventoryNS &page, QString *etag);
    int writeTaskSettingsNS(const CTaskSettingsNS &page, QString *etag);
    int writeKELBTaskSettingsNS(const CKELBTaskSettingsNS &page, QString *etag);

    // Copies a valid Tarvel "TaskSettings" list into the program's own page.
    int syncTaskSettingsFromKELB();

    // ---- Typed field reads ----
    // A page that cannot be read gives the empty value. On a readable page the
    // first four THROW std::runtime_error for a member that is absent or of
    // another type.
    int getInteger(const QString &ns, const QString &key, QString *etag);
    QString getString(const QString &ns, const QString &key, QString *etag);
    double getNumber(const QString &ns, const QString &key, QString *etag);
    bool getBool(const QString &ns, const QString &key, QString *etag);
    // No type test: null or empty when absent or of another kind. The object
    // is a copy; changing it changes nothing in the cache.
    HSharedPtr getHIntent(const QString &ns, const QString &key, QString *etag);
    HIntentList getHIntentList(const QString &ns, const QString &key, QString *etag);
    QStringList getStringList(const QString &ns, const QString &key, QString *etag);
    bool hasKey(const QString &ns, const QString &key);
    // Throws unless page has key with exactly the expected type id.
    static void checkFieldType(const CHIntent &page, const QString &key, int expectedType);

    // ---- Typed field writes ----
    // The read's code when the page cannot be read; 0 when nothing had to be
    // written (an unchanged value, or a name without a writable page); else
    // the store's answer. A write the store refuses leaves the cache as it was.
    int setString(const QString &ns, const QString &key, const QString &value, QString *etag);
    int setInteger(const QString &ns, const QString &key, int value, QString *etag);
    int setNumber(const QString &ns, const QString &key, double value, QString *etag);
    int setBool(const QString &ns, const QString &key, bool value, QString *etag);
    // Always written.
    int setHIntent(const QString &ns, const QString &key, const HSharedPtr &value, QString *etag);

    // ---- Root and Settings facts, the processor's clock ----
    int setLastOperationTime(QString *etag);
    int getOperationMode(QString *out);
    int getProviderType(QString *out, QString *etag);
    // Up to three tries ten seconds apart; empty when none answered.
    QString getQmxDateTime(QString *etag);
    int getQmxFirmwareVersion(int *generation, float *version, QString *text, bool withoutSession);

    // ---- Schedule state and queued-update status ----
    int getScheduleState() const { return m_schedulestate; }
    QString scheduleStateToDisplayString() const;
    static QString scheduleStateToString(int state);
    static QString scheduleStateDisplayText(int state);
    bool isScheduleWaiting() const;
    QString getScheduleOptions() const;
    QString getScheduledDateTime() const;
    // May THROW std::runtime_error through the strict reads.
    // 85 a task of the expanded queue is pending, 87 one is in progress
    // (the first such task decides), 88 none is.
    static int taskQueueStateOf(const CHIntent &queue);
    // The queued-update status of what was read: the queue's state (0 when
    // the queue page counts no task), the queued-update flag, the task count,
    // and whether a queue that is done still waits for a reboot.
    static int queuedUpdateStatusOf(int queueState, bool enabled, int taskCount, bool rebootRequired);
    int updateQueuedUpdateStatus();
    int getQmxTaskQueueState();
    int getQueuedUpdateStatus() const { return m_queuedupdatestatus; }
    bool hasQmxTaskQueueEntries() const { return m_qmxtaskcount > 0; }
    bool isTolvenraMode() const;

    // ---- Checks of Tarvel's baseline page ----
    bool hasUnknownKELBData() const;
    static bool canUpdateKELBInstallState(const CHIntent &freshPage, const CHIntent &cachedPage);
    bool isKELBStateMismatch(const CHIntent &freshPage, const CHIntent &cachedPage) const;
    // Sets the four option bools (a new options object when *options is null).
    static void mapInstallTypeToInstallationOptions(const CHIntent &kelbPage, HSharedPtr *options);
    int clearAdditionalMessageIDs(bool alsoKELB);
    static QStringList getMessageIDList(const HIntentList &entries);
    // The program's request states that Tarvel spells differently, both ways;
    // any other word is the same on both sides.
    static QString kelbInstallStateFor(const QString &requestStatus);
    static QString requestStatusFor(const QString &kelbInstallState);

    // ---- Tarvel synchronisation (vsqinterfacesync.cpp) ----
    // The pull: Tarvel's request on the cached baseline page into Settings.
    // May THROW std::runtime_error through the strict reads.
    int syncKELBToSettings(QString *etag, bool skipWhenStateUnchanged);
    void syncKELBScheduleToSettings(const QString &kelbState, const COperatingSystemSettingsNS &kelbPage,
                                    HSharedPtr &schedule, QString *etag);
    int setScheduleState(int state, QString *etag);
    // The push while Tarvel owns the request: 16 when Tarvel changed the
    // install state behind the program.
    int syncSettingsToKELB(QString *etag, bool installStateOnly, bool replacePage);
    int updateKELBInstallState(const COperatingSystemSettingsNS &freshPage);
    int updateKELBInstallStateAndMessages(const COperatingSystemSettingsNS &freshPage, bool skipStateCheck,
                                          bool replacePage);

    // ---- Request messages, ownership, refresh (vsqinterfacerequest.cpp) ----
    // Always ten message records in Settings, pushed to Tarvel.
    int setAdditionalMessageID(const QString &messageId, const QString &messageArgs, bool splitArgsAtCommas);
    // Always written.
    int setHIntentList(const QString &ns, const QString &key, const HIntentList &value, QString *etag);
    int copyTaskSettingsToKELB(int index);
    int resetRequestStatus(QString *etag);
    bool isKELBNamespacePresent();
    // May THROW std::runtime_error through the strict reads.
    int updateOperationRequestor(QString *etag);
    int refreshNamespaces(bool tools, bool kelb, bool taskQueue, bool requestor, QString *etag);
    int clearSystemInventory();

    // ---- For the metadata interface: the adapter this interface works through ----
    CVSQAdapter *adapter() const { return m_adapter; }

    // ---- Offline log upload (vsqinterfacelogs.cpp) ----
    // The update manager's gathered archive into the BLOB store, namespace
    // "tmp", in pieces of 15280 bytes: 0 uploaded, 1 the gathering or the count
    // write failed, 60 an empty archive, 61 no count file, 62 a piece failed.
    // The count is written after the pieces; an upload that fails leaves none.
    int gatherOfflineLogs(const QString &dravDirectory, const QString &fileNamePrefix);
    // 0 when every piece was written, 1 otherwise (the count taken away). An
    // empty existingKeys means the store could not list its keys.
    int writeLogChunksToBlob(int pieceCount, const QString &dravDirectory, const QString &archivePath,
                             const QStringList &existingKeys);
    // Takes the piece count away: without a count no piece is valid.
    void revertBlobLogChunks();

    // Seam for tests: the waits between clock tries (null: CGlobal::sleepMilliseconds).
    using SleepFunction = void (*)(int milliseconds);
    static void setSleepFunction(SleepFunction sleep);

private:
    enum class FieldKind { Bool = 0, Integer = 1, Number = 2, Text = 3, Object = 5, ObjectList = 6 };

    // The cached page of a name with a cache; null otherwise.
    CHIntent *cachedPage(const QString &ns);
    const CHIntent *cachedPage(const QString &ns) const;
    bool isReadOnce(const QString &ns) const;
    int readFromStore(const QString &ns, QString *etag);
    // Sets key in the cached page of ns and sends it; the cache is restored
    // when the store refuses the write.
    int writeField(const QString &ns, const QString &key, FieldKind kind, const QVariant &value,
                   QString *etag);
    int sendField(const QString &ns, const QString &key, FieldKind kind, QString *etag);
    static void sleepMilliseconds(int milliseconds);
    // The pull's copy of a request Tarvel's page holds into Settings.
    void takeOverRequest(const CHIntent &installState, const QString &requestStatus, bool offline,
                         bool skipWhenStateUnchanged, QString *etag);
    // The schedule state Tarvel's install state and schedule call for; -1 leaves it.
    int nextScheduleState(const QString &kelbState, const QString &options, const QString &via,
                          const QStringList &ids, const QDateTime &dateTime, QString *etag);
    // Whether the cached Tarvel page has an InstallState object; *state its State.
    bool cachedKELBInstallState(QString *state) const;

    // ---- The program's own writes of Tarvel's InstallState (vsqinterfacekelbsync.cpp) ----
    // After each the cached page holds what Tarvel's page now holds, so the
    // program's write is never taken for a change by Tarvel.
    // installState as a one-field PATCH (merged into Tarvel's InstallState).
    int patchKELBInstallState(const CHIntent &freshPage, const HSharedPtr &installState);
    // installState in place of Tarvel's in the whole page as just read,
    // written with If-Match; on 412 read and applied once more, or 16 with
    // nothing written when Tarvel changed its install state meanwhile.
    int putKELBInstallState(const HSharedPtr &installState);
    void keepKELBPage(const CHIntent &page);
    // ---- end of the program's own writes ----

    bool m_veltraxflag;
    QString m_appdir;
    QString m_settingsdefaultsfile;
    COperatingSystemSettingsNS m_kelbpage;
    CDWOToolsSettingsNS m_settingspage;
    CDWOToolsSystemInventoryNS m_inventorypage;
    CDWOToolsNS m_rootpage;
    CKELBTaskSettingsNS m_kelbtasksettingspage;
    CTaskSettingsNS m_tasksettingspage;
    CQMXTaskQueueNS m_qmxtaskqueuepage;
    CVSQAdapter *m_adapter;
    int m_qmxtaskcount = 0;
    bool m_rootread = false;
    bool m_settingsread = false;
    bool m_inventoryread = false;
    bool m_kelbpagetried = false;
    bool m_kelbpagepresent = false;
    bool m_kelbtasksettingsread = false;
    bool m_tasksettingsread = false;
    int m_schedulestate = 1;
    int m_queuedupdatestatus = 84;
    // The code of the last failed read of Tarvel's page, answered again until
    // the page is read anew.
    int m_kelbpageresult = 0;
};
