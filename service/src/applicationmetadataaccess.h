#pragma once
// What the application object's own operations need of the program's state:
// typed reads of a (namespace, key), typed writes, the reload of the stored
// processor credentials and the processor facts of the store adapter; for the
// on-demand dispatch and the start-up initialisation also the store
// synchronisation, the queued-update status, the provider entry, the vital
// documents' creation and the executors the factory builds. The metadata
// interface, the store adapter and the executor factory provide these; tests
// give their own.
#include "hintent.h"

#include <QSharedPointer>
#include <QString>

class CCommandExecutor;
class CDWOToolsNS;
class CDWOToolsSettingsNS;

// One request to the executor factory, with the flags of its construction.
struct CExecutorRequest
{
    int index = 0;
    HIntentList parameters;
    bool serviceMode = false;
    bool veltraxFlag = false;
    bool silent = false;
    bool queuedUpdateMode = false;
    bool fromInstaller = false;
};

class CApplicationMetadataAccess
{
public:
    virtual ~CApplicationMetadataAccess() = default;

    virtual QString getString(const QString &nameSpace, const QString &key) = 0;
    virtual bool getBool(const QString &nameSpace, const QString &key) = 0;
    virtual qint64 getInt(const QString &nameSpace, const QString &key) = 0;
    // The write's result code, 0 for success.
    virtual int setString(const QString &nameSpace, const QString &key, const QString &value) = 0;
    virtual int reloadQmxCredentials() = 0;
    virtual bool isVyr10System() = 0;
    // 0 with the processor's generation and firmware version.
    virtual int getQmxFirmwareVersion(int *generation, float *version) = 0;

    // ---- On-demand dispatch and start-up initialisation ----
    virtual int setBool(const QString &nameSpace, const QString &key, bool value) = 0;
    // Takes the credential parameters out of the list (the executor gets the rest).
    virtual void handleQMXCredentials(int commandIndex, HIntentList &parameters) = 0;
    // The store's root page: its provider type (empty when unreadable) and etag.
    virtual QString getDWOZUVProviderType(QString *etag) = 0;
    virtual QString getOperationMode() = 0;
    virtual int syncFromVSQ(bool tools, bool kelb, bool taskQueue, bool requestor) = 0;
    virtual int syncKELBToDWOTools(bool skipWhenStateUnchanged) = 0;
    virtual int syncTaskSettingsFromKELB() = 0;
    virtual int resetRequestStatus() = 0;
    // 1 unreadable, 83 empty queue, 84 not applicable, 85-88 queued work.
    virtual int checkQueuedUpdateStatus() = 0;
    virtual int initializeVSQNamespaces(bool force) = 0;
    virtual void invalidateNamespace(const QString &nameSpace) = 0;
    // The store adapter's session and provider entry.
    virtual int deleteSession() = 0;
    virtual bool isProviderPagePresent() = 0;
    // 0 when the entry is gone (or there was none), else a result code.
    virtual int deleteProvider() = 0;
    // The vital documents, by class name ("CZUVData", "CZUVSettingsData", "CSystemInventory").
    virtual bool isDocumentLoadable(const QString &docClass) = 0;
    virtual int writeDWOToolsNS(const CDWOToolsNS &record) = 0;
    virtual int writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &record) = 0;
    virtual void initSystemInventoryDocument() = 0;
    // The executor factory: true with the executor in *out, false when none was
    // built (*out untouched); throws std::runtime_error for an index it does not hold.
    virtual bool createCommandExecutor(const CExecutorRequest &request, QSharedPointer<CCommandExecutor> *out) = 0;
    // The settings-backup exporter; null when it cannot be built.
    virtual QSharedPointer<CCommandExecutor> createBackupExportExecutor(bool serviceMode, bool excludeSelfUpdateState,
                                                                        const QString &fileName,
                                                                        bool includeSelfUpdateState) = 0;

    // ---- Service loop and automatic-mode pass ----
    // A nested settings object (such as "Settings"/"RebootOptions"); null when absent.
    virtual HSharedPtr getHIntent(const QString &nameSpace, const QString &key) = 0;
    virtual int setHIntent(const QString &nameSpace, const QString &key, const HSharedPtr &value) = 0;
    // Whether a scheduled deployment is pending.
    virtual bool isScheduleWaiting() = 0;
};
