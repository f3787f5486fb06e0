#pragma once
// CDWOTOOLSApplicationState: the application's state access in a real run.
// It owns the process's single store adapter, store interface, vital-document
// interface and the one metadata interface over them, and answers the
// application's reads, writes and synchronisation through that metadata
// interface, so the application and every executor it builds see the same
// routing and the same page caches. The provider entry and the session go to
// the adapter, the creation of the vital documents to the document interface.
#include "applicationmetadataaccess.h"
#include "jsoninterface.h"
#include "vsqadapter.h"
#include "vsqinterface.h"
#include "zuvmetadatainterface.h"

class CDWOTOOLSApplicationState : public CApplicationMetadataAccess
{
public:
    CDWOTOOLSApplicationState(const QString &applicationDirectory, bool veltraxFlag, bool isVyr10);
    ~CDWOTOOLSApplicationState() override;

    QString getString(const QString &nameSpace, const QString &key) override;
    bool getBool(const QString &nameSpace, const QString &key) override;
    qint64 getInt(const QString &nameSpace, const QString &key) override;
    int setString(const QString &nameSpace, const QString &key, const QString &value) override;
    int reloadQmxCredentials() override;
    bool isVyr10System() override;
    int getQmxFirmwareVersion(int *generation, float *version) override;

    int setBool(const QString &nameSpace, const QString &key, bool value) override;
    void handleQMXCredentials(int commandIndex, HIntentList &parameters) override;
    QString getDWOZUVProviderType(QString *etag) override;
    QString getOperationMode() override;
    int syncFromVSQ(bool tools, bool kelb, bool taskQueue, bool requestor) override;
    int syncKELBToDWOTools(bool skipWhenStateUnchanged) override;
    int syncTaskSettingsFromKELB() override;
    int resetRequestStatus() override;
    int checkQueuedUpdateStatus() override;
    int initializeVSQNamespaces(bool force) override;
    void invalidateNamespace(const QString &nameSpace) override;
    int deleteSession() override;
    bool isProviderPagePresent() override;
    int deleteProvider() override;
    bool isDocumentLoadable(const QString &docClass) override;
    int writeDWOToolsNS(const CDWOToolsNS &record) override;
    int writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &record) override;
    void initSystemInventoryDocument() override;
    bool createCommandExecutor(const CExecutorRequest &request, QSharedPointer<CCommandExecutor> *out) override;
    QSharedPointer<CCommandExecutor> createBackupExportExecutor(bool serviceMode, bool excludeSelfUpdateState,
                                                                const QString &fileName,
                                                                bool includeSelfUpdateState) override;
    HSharedPtr getHIntent(const QString &nameSpace, const QString &key) override;
    int setHIntent(const QString &nameSpace, const QString &key, const HSharedPtr &value) override;
    bool isScheduleWaiting() override;

private:
    // Declared in the order they are built: each works through the ones before it.
    CVSQAdapter m_adapter;
    CVSQInterface m_vsqInterface;
    CJsonInterface m_jsonInterface;
    CZUVMetadataInterface m_metadata;
};
