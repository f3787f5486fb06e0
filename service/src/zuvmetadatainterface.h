#pragma once
// CZUVMetadataInterface: the one way the executors and the application read
// and write the program's state, by (namespace, key). The agent's own pages
// and Tarvel's baseline page are answered from the vital documents, the three
// task pages from the store. Every write goes to the store first and then,
// whatever the store answered, into the document, which records the page's
// etag and whether the store holds the value; a store answer 71 (no such
// page) registers the provider again, with force, and tries once more.
//
// It holds no state of its own: copies share the store interface and the
// document interface, which must outlive it. It stands behind the narrow
// state access of the executors, the update-manager adapter, the reports and
// the credential prompts. The application's access also reaches the executor
// factory and the credential handler; its state operations are found here
// under the same names and signatures.
//
// Units: zuvmetadatainterface.cpp (routing, typed writes, whole pages, the
// provider initialisation), zuvmetadatainterfacesync.cpp (store pages into
// the documents, both Tarvel directions), zuvmetadatainterfacestate.cpp
// (request state, schedule, queued updates, processor and credential forwards),
// zuvmetadatainterfacelogs.cpp (the offline log upload).
#include "dravmetadataaccess.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "dwotoolssysteminventoryns.h"
#include "executormetadataaccess.h"
#include "hintent.h"
#include "kelbtasksettingsns.h"
#include "operatingsystemsettingsns.h"
#include "qmxcredentialaccess.h"
#include "reportmetadataaccess.h"
#include "tasksettingsns.h"

#include <QString>
#include <QStringList>

class CJsonInterface;
class CVSQAdapter;
class CVSQInterface;

class CZUVMetadataInterface : public CDravMetadataAccess,
                              public CExecutorMetadataAccess,
                              public CReportMetadataAccess,
                              public CQmxCredentialAccess
{
public:
    // Neither interface is owned.
    CZUVMetadataInterface(CVSQInterface *store, CJsonInterface *documents, int veltraxFlag);
    CZUVMetadataInterface(const CZUVMetadataInterface &) = default;
    CZUVMetadataInterface &operator=(const CZUVMetadataInterface &) = default;
    ~CZUVMetadataInterface() override;

    // The vital document of a namespace; any other name is its own document.
    static QString getDocumentName(const QString &ns);
    // The three namespaces whose typed reads go to the store.
    static bool isStoreNamespace(const QString &ns);

    // ---- Typed reads: the task namespaces from the store (whose strict
    // reads THROW std::runtime_error for a missing or mistyped field), every
    // other namespace from its document; fallback values unchanged ----
    bool hasKey(const QString &ns, const QString &key) override;
    QString getString(const QString &ns, const QString &key) override;
    // The store and the documents hold ints; the wider type serves the reports.
    qlonglong getInteger(const QString &ns, const QString &key) override;
    double getNumber(const QString &ns, const QString &key);
    bool getBool(const QString &ns, const QString &key) override;
    HSharedPtr getHIntent(const QString &ns, const QString &key) override;
    HIntentList getHIntentList(const QString &ns, const QString &key) override;
    QStringList getStringList(const QString &ns, const QString &key);
    qint64 getInt(const QString &ns, const QString &key);

    // ---- Typed writes: store, then document; the document's answer ----
    int setString(const QString &ns, const QString &key, const QString &value) override;
    int setInteger(const QString &ns, const QString &key, int value);
    int setNumber(const QString &ns, const QString &key, double value);
    int setBool(const QString &ns, const QString &key, bool value);
    int setHIntent(const QString &ns, const QString &key, const HSharedPtr &value);
    int setHIntentList(const QString &ns, const QString &key, const HIntentList &value) override;

    // Marks the document synced and stores etag when it differs (in any
    // letter case) from the stored one; an empty etag changes nothing.
    void updateDocumentEtag(const QString &doc, const QString &etag);

    // ---- Whole pages ----
    CDWOToolsNS getDWOToolsNS();
    CDWOToolsSettingsNS getDWOToolsSettingsNS();
    COperatingSystemSettingsNS getOperatingSystemSettingsNS();
    // 0, or 1 when there is no inventory to copy.
    int loadSystemInventory(CDWOToolsSystemInventoryNS &inventory);
    // Document first, then the store; the caller's page loses its "etag" and
    // "isWriteSynced" members.
    int setDWOToolsNS(CDWOToolsNS &root);
    int setDWOToolsSettingsNS(CDWOToolsSettingsNS &settings);
    int setDWOToolsSystemInventoryNS(const CDWOToolsSystemInventoryNS &inventory);
    int clearSystemInventory();
    // The document is removed and the store page's cache dropped.
    void invalidateNamespace(const QString &ns);

    // ---- Provider initialisation ----
    // Registers the provider with the documents' content, or on a first start
    // with the shipped defaults; then (first start) the store's pages into
    // the documents. 1 when a defaults file cannot be read.
    int initializeVSQNamespaces(bool forceRegistration);
    int readInitialValues(const QString &file, CHIntentInheritor *target);
    QString getDWOZUVProviderType(QString *etag);

    // ---- Request state, schedule, queued updates ----
    QString getOperationMode();
    int resetRequestStatus();
    int setAdditionalMessageID(const QString &messageId, const QString &messageArgs,
                               bool splitArgsAtCommas) override;
    int clearAdditionalMessageIDs(bool alsoKelb) override;
    QStringList getMessageIDList(const HIntentList &entries) override;
    QString getScheduleOptions();
    int getScheduleState();
    bool isScheduleWaiting();
    static QString scheduleStateToString(int state);
    QString scheduleStateToDisplayString();
    void setScheduleState(int state);
    QString getScheduledDateTime();
    QString getQmxDateTime() override;
    int checkQueuedUpdateStatus();
    int getQueuedUpdateStatus() override;
    HIntentList getQueuedItems(int most) override;
    bool hasQmxTaskQueueEntries();
    bool isTolvenraMode() override;
    bool hasUnknownKELBData();
    int syncTaskSettingsFromKELB();

    // ---- Management processor, credentials, logs (the store interface's adapter) ----
    int getQmxFirmwareVersion(int *qmxType, float *version, bool withoutSession);
    int getQmxFirmwareVersion(int *generation, float *version);
    int checkQmxMinimumVersion();
    bool isVyr10System();
    int getQmxSecurityState(QString *state) override;
    int getTPMState() override;
    int getCertificateAuthenticationState(bool *certificateLoginEnabled, bool *strictCACModeEnabled) override;
    void getQmxCredentials(QString &user, QString &password) override;
    void applyQmxCredentials(const QString &user, const QString &password) override;
    void setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                           const QString &privateKeyPassword) override;
    bool testQmxConnection(QString *response) override;
    int storeQmxCredentials(const QString &user, const QString &password) override;
    int reloadQmxCredentials() override;
    int removeQmxCredentials();
    int gatherOfflineLogs(const QString &dravDirectory, const QString &fileNamePrefix);
    // A GET of any store path through the adapter (its answer rules).
    int getResource(const QString &path, HSharedPtr *page, QString *etag);

    // ---- Kept for completeness; nothing in the program calls them ----
    int initializeNamespace(const QString &ns);
    int setTaskSettingsNS(const CTaskSettingsNS &page);
    CTaskSettingsNS getTaskSettingsNS();
    CKELBTaskSettingsNS getKELBTaskSettingsNS();
    int setKELBTaskSettingsNS(const CKELBTaskSettingsNS &page);
    int setOperationRequestor();
    void setLastOperationTime();
    int writeOperatingSystemSettingsNS(const COperatingSystemSettingsNS &page);
    bool isKELBDataInitialised();
    int copyTaskSettingsToKELB(int index);
    int writeLogChunksToBlob(int pieceCount, const QString &dravDirectory, const QString &archivePath,
                             const QStringList &existingKeys);
    void revertBlobLogChunks();

    // ---- Store pages into the documents (zuvmetadatainterfacesync.cpp) ----
    // The refresh of the task queue and requestor, then the pages asked for;
    // the answer of the last step that ran.
    int syncFromVSQ(bool tools, bool kelb, bool taskQueue, bool requestor);
    // The root, Settings and Tarvel pages as asked, then always the
    // inventory; the inventory read's answer.
    int syncFromVSQToDB(bool tools, bool kelb);
    int syncKELBToDWOTools(bool skipWhenStateUnchanged);
    int syncDWOToolsToKELB(bool installStateOnly, bool replacePage) override;

private:
    CVSQAdapter *adapter() const;
    // isWriteSynced of doc, with neither etag nor sync mark written.
    void setWriteSynced(const QString &doc, bool synced);
    // Calls push; on 71 registers the provider again with force and calls it once more.
    template <typename Push> int pushWithRetry(Push push);
    template <typename StoreWrite, typename DocumentWrite>
    int writeTyped(const QString &ns, const char *word, StoreWrite storeWrite, DocumentWrite documentWrite);
    // One page of the agent pulled into its document, the refusal resolved
    // in favour of the documents.
    template <typename Page, typename Read, typename Write>
    void pullOwnPage(Read read, Write write, const QString &doc, const char *name);
    // Tarvel's page into its document; a fresh page (read with success) that
    // the document refuses replaces it all the same.
    int writeKELBPage(const COperatingSystemSettingsNS &page, const QString &etag, bool fresh);

    int m_veltraxflag;
    CVSQInterface *m_store;
    CJsonInterface *m_documents;
};

template <typename Push>
int CZUVMetadataInterface::pushWithRetry(Push push)
{
    int code = push();
    if (code == 71) {
        // The page is gone: a forced registration recreates the agent's pages.
        initializeVSQNamespaces(true);
        code = push();
    }
    return code;
}
