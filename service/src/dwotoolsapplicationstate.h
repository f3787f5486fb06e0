#pragma once
// CDWOTOOLSApplicationState: the application's state access in a real run,
// over the process's store adapter, store interface and vital-document
// interface. Reads and writes of a (namespace, key) go to the vital document
// the namespace names. The synchronisation of documents and store pages is
// not part of the program yet and answers as a store that cannot be read;
// executors come from the executor factory's table as far as it holds them.
#include "applicationmetadataaccess.h"
#include "jsoninterface.h"
#include "qmxcredentialaccess.h"
#include "vsqadapter.h"
#include "vsqinterface.h"

class CDWOTOOLSApplicationState : public CApplicationMetadataAccess, public CQmxCredentialAccess
{
public:
    CDWOTOOLSApplicationState(const QString &applicationDirectory, bool veltraxFlag, bool isVyr10);
    ~CDWOTOOLSApplicationState() override;

    QString getString(const QString &nameSpace, const QString &key) override;
    bool getBool(const QString &nameSpace, const QString &key) override;
    qint64 getInt(const QString &nameSpace, const QString &key) override;
    int setString(const QString &nameSpace, const QString &key, const QString &value) override;
    // Both interfaces' reload: the stored credentials into the adapter's session.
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
    // Service loop and automatic-mode pass (dwotoolsapplicationstateservice.cpp).
    HSharedPtr getHIntent(const QString &nameSpace, const QString &key) override;
    int setHIntent(const QString &nameSpace, const QString &key, const HSharedPtr &value) override;
    bool isScheduleWaiting() override;

    // Credentials from the command line, through the adapter's session and credential store.
    void setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                           const QString &privateKeyPassword) override;
    bool testQmxConnection(QString *response) override;
    void applyQmxCredentials(const QString &user, const QString &password) override;
    int storeQmxCredentials(const QString &user, const QString &password) override;

    CVSQAdapter &adapter() { return m_adapter; }
    CJsonInterface &jsonInterface() { return m_jsonInterface; }

private:
    // The vital document of a namespace; empty for the store's own namespaces.
    static QString documentOf(const QString &nameSpace);

    bool readRegistrationPage(const QString &docClass, const QString &defaultsFile, CHIntent *page);

    CVSQAdapter m_adapter;
    CVSQInterface m_vsqInterface; // works through m_adapter
    CJsonInterface m_jsonInterface;
    bool m_veltraxFlag;
};
