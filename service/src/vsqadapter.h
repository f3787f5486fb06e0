#pragma once
// CVSQAdapter: the one way into the management processor's store. Every
// store call takes the inter-process lock "qmxrest.lock" in the program's
// temporary directory, makes sure the REST session exists and tries up to
// three times, two seconds apart; a successful write is answered with a
// read of its page. The path set (Redfish or legacy) is fixed at construction.
#include "hintent.h"
#include "qmxsessionlink.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

class CQmxCredentialStore;
class CRedfishLib;
class CStoreTransport;
class CDWOToolsNS;
class CDWOToolsSettingsNS;
class CTaskSettingsNS;
class CDWOToolsSystemInventoryNS;
class CDWOToolsDeployResultNS;
class COperatingSystemSettingsNS;
class CKELBTaskSettingsNS;
class CQMXTaskQueueNS;

class CVSQAdapter : private CQmxSessionLink
{
public:
    static constexpr int kAttempts = 3;
    static constexpr int kAttemptWaitMs = 2000;
    static constexpr int kLockWaitLimitMs = 5 * 60 * 1000;

    CVSQAdapter(const QString &applicationDirectory, bool veltraxFlag, bool isVyr10);
    ~CVSQAdapter() override;
    // A copy shares the lock file and, once it exists, the session.
    CVSQAdapter(const CVSQAdapter &) = default;
    CVSQAdapter &operator=(const CVSQAdapter &) = default;

    // true means failure.
    bool acquireRestLock();
    bool releaseRestLock();

    int executeRestCall(const QString &op, const QString &path, QByteArray *response, const QString &body,
                        QString *etag);
    int performOperation(const QString &op, const QString &path, QByteArray *response, QString *etag,
                         const CHIntent &body);
    void ensureRedfishSession();
    bool isVyr10System() const { return m_isvyr10; }
    // The "MessageId" of the first extended-info entry of an error body;
    // empty, with *found false, when the body has none or cannot be read
    // into a record.
    static QString errorMessageIdOf(const QByteArray &response, bool *found);
    // The record of the JSON object that starts at the first "{" of an
    // answer (up to a zero byte): 0 with *out set, 1 when there is none.
    static int recordFromAnswer(const QByteArray &response, HSharedPtr *out);

    // ---- Stored management-processor credentials (vsqadaptercredentials.cpp) ----
    // Kept by the adapter's credential store: scrambled in memory, the
    // secrets encrypted in the credential record, the AES key wrapped in the
    // key file. Results are 0 for success.
    void setQmxCredentials(const QString &user, const QString &password);
    void setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                           const QString &privateKeyPassword);
    // Empty texts when none is set.
    void getQmxCredentials(QString *user, QString *password) const;
    void getQmxCertificate(QString *certificatePath, QString *privateKeyPath, QString *privateKeyPassword) const;
    int storeQmxCredentials(const QString &user, const QString &password);
    int storeQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                            const QString &privateKeyPassword);
    int removeQmxCredentials();
    int removeQmxCertificate();
    int reloadQmxCredentials();
    int loadQmxCredentials(bool applyStoredCredentials);
    int initializeKeys();
    int writeCredentialsRecord(const QString &passphrase, const QString &user, const QString &encryptedPassword,
                               int providerType);
    int writeCertificateRecord(const QString &passphrase, const QString &certificatePath,
                               const QString &privateKeyPath, const QString &encryptedPrivateKeyPassword,
                               int providerType);
    // ---- end of stored credentials ----

    // ---- Provider registration, registries and schemas (vsqadapterprovider.cpp) ----
    // Data files are named relative to the bin directory ("../data/...").
    static const char *const kRegisterSequenceFile;
    // Registers the agent and creates its pages unless this process did so
    // already (force: again regardless); always ends with the recovery. A
    // registration whose pages could not all be created is undone and fails.
    int registerProvider(const CHIntent &rootDefaults, const CHIntent &settingsDefaults,
                         const CHIntent &systemInventoryDefaults, bool force);
    int postProviderRegistration(QString *etag);
    int registerMessageRegistries();
    int registerSchemas();
    // One gzip-encoded PUT under the lock, without retry or read-back; op is only logged.
    int uploadCompressedPayload(const QString &op, const QString &path, const char *data, int length);
    // Publishes what the recovery file says is missing and then removes it.
    void recoverProviderRegistration();
    // 0 also when there is no provider entry of the agent.
    int deleteProvider(QString *etag);
    int findProvider(QString *providerLink, QString *resourceHref, QString *providerType,
                     QString *serverSettingsHref);
    int findProviderRedfish(QString *providerLink, QString *resourceHref, QString *providerType,
                            QString *serverSettingsHref);
    int findProviderLegacy(QString *providerLink, QString *resourceHref, QString *providerType,
                           QString *serverSettingsHref);
    bool isProviderPagePresent(QString *etag);
    int deleteSession(QString *etag);
    // A JSON file (full path) into a record; 0 success, 1 failure.
    int getHIntentFromJSONFile(const QString &path, CHIntent *out);
    // ---- end of provider registration ----

    // ---- Store resource reads ----
    // GETs path and reads the JSON object of the answer (anything before its
    // first "{" is skipped) into *out; 0 only when a record was produced, 1
    // for an answer without one, else the store call's code. mock runs the
    // script "../MockData/qmxrest.sh" instead of the store (nothing calls it).
    int rawGet(const QString &path, HSharedPtr *out, QString *etag, bool mock = false);
    // The result code of the external REST tool's output for op.
    static int parseToolReturnCode(const QString &op, const QString &output);
    // prefix_dd-MM-yyyy_hh-mm-ss-z_service.txt (or _ondemand, by the role).
    static QString makeDatedFileName(const QString &prefix);

    // ---- Page reads and writes ----
    // Field kinds of a one-field write.
    enum FieldType { FieldBool = 0, FieldInt = 1, FieldDouble = 2, FieldString = 3, FieldLongLong = 4,
                     FieldObject = 5, FieldList = 6 };
    // The store path of a page: ns "" is the root page, "DwoServerSettings"
    // with a sub-page one of Tarvel's pages, "updatetaskqueue" (reads only)
    // the processor's task queue, any other name a page below the root page.
    QString pagePath(const QString &ns, const QString &subPage, bool forRead) const;
    int readPage(const QString &ns, CHIntent *page, QString *etag, const QString &subPage = QString());
    int writePage(const CHIntent &body, const QString &ns, const QString &op, QString *etag,
                  const QString &subPage = QString());
    // The validated reads leave *page as it was unless the page read passes its check.
    int readRootPage(CDWOToolsNS *page, QString *etag);
    int readSettingsPage(CDWOToolsSettingsNS *page, QString *etag);
    int readTaskSettingsPage(CTaskSettingsNS *page, QString *etag);
    int readSystemInventoryPage(CDWOToolsSystemInventoryNS *page, QString *etag);
    int readBaselineSettingsPage(COperatingSystemSettingsNS *page, QString *etag);
    int readKelbTaskSettingsPage(CKELBTaskSettingsNS *page, QString *etag);
    int readQmxTaskQueue(CQMXTaskQueueNS *page, QString *etag);
    int readDeployResultsPage(CDWOToolsDeployResultNS *page, QString *etag);
    // Whole-page writes; root, Settings and tasksettings pages are checked first (1 when refused).
    int putRootPage(const CDWOToolsNS &page, QString *etag);
    // Gives *page the program's version and, when it holds none, the default
    // staging directory, then writes it as putRootPage.
    int createRootPage(CDWOToolsNS *page, QString *etag);
    int putSettingsPage(const CDWOToolsSettingsNS &page, QString *etag);
    int createSettingsPage(const CDWOToolsSettingsNS &page, QString *etag);
    int putTaskSettingsPage(const CTaskSettingsNS &page, QString *etag);
    int putSystemInventoryPage(const CDWOToolsSystemInventoryNS &page, QString *etag);
    int createSystemInventoryPage(const CDWOToolsSystemInventoryNS &page, QString *etag);
    int putDeployResultsPage(const CDWOToolsDeployResultNS &page, QString *etag);
    int patchKelbTaskSettingsPage(const CKELBTaskSettingsNS &page, QString *etag);
    // Fills *page from "../data/ZUVTasksettings.json" and writes it as the tasksettings page.
    int readInitialValues(CTaskSettingsNS *page);
    // One-field PATCHes: the member key of the kind typeCode, copied from source.
    int patchRootField(const CHIntent &source, const QString &key, int typeCode, QString *etag);
    int patchSettingsField(const CHIntent &source, const QString &key, int typeCode, QString *etag);
    int patchTaskSettingsField(const CHIntent &source, const QString &key, int typeCode, QString *etag);
    int patchBaselineSettingsField(const CHIntent &source, const QString &key, int typeCode, QString *etag);
    // Copies the member key of the kind typeCode into *body; false when the
    // source has no such member of that kind, or for an unknown code.
    static bool buildSingleFieldBody(const CHIntent &source, CHIntent *body, const QString &key, int typeCode);
    // Any store path: a read into *out, and writes of a whole body (null: 1, nothing sent).
    int getResource(const QString &path, HSharedPtr *out, QString *etag);
    int patchPath(const HSharedPtr &body, const QString &path, QString *etag);
    int putPath(const HSharedPtr &body, const QString &path, QString *etag);

    // ---- Conditional whole-page write (vsqadapterconditional.cpp) ----
    // putPath with If-Match: ifMatch (the tag the page's read gave; empty:
    // unconditional). A 412 is answered 16 at once: trying the same tag again
    // cannot succeed.
    int putPathIfMatch(const HSharedPtr &body, const QString &path, const QString &ifMatch, QString *etag);
    // ---- end of conditional write ----

    // ---- Paths of the chosen set ----
    QString sessionsPath() const { return m_sessionspath; }
    QString providersPath() const { return m_providerspath; }
    QString managersPath() const { return m_managerspath; }
    QString manager1Path() const { return m_manager1path; }
    QString system1Path() const { return m_system1path; }
    QString registryPathEN() const { return m_registrypathen; }
    QString registryPathJP() const { return m_registrypathjp; }
    QString rootSchemaPathEN() const { return m_rootschemapathen; }
    QString settingsSchemaPathEN() const { return m_settingsschemapathen; }
    QString taskSettingsSchemaPathEN() const { return m_tasksettingsschemapathen; }
    QString systemInventorySchemaPathEN() const { return m_systeminventoryschemapathen; }
    QString rootSchemaPathJP() const { return m_rootschemapathjp; }
    QString settingsSchemaPathJP() const { return m_settingsschemapathjp; }
    QString taskSettingsSchemaPathJP() const { return m_tasksettingsschemapathjp; }
    QString systemInventorySchemaPathJP() const { return m_systeminventoryschemapathjp; }
    QString virtualMedia2Path() const { return m_vmedia2path; }
    QString virtualMedia1Path() const { return m_vmedia1path; }
    QString dateTimePath() const { return m_datetimepath; }
    QString zuvPagePath() const { return m_zuvpagepath; }
    QString serverSettingsPath() const { return m_serversettingspath; }
    QString providerFile() const { return m_providerfile; }
    QString registryFileEN() const { return m_registryfileen; }
    QString registryFileJP() const { return m_registryfilejp; }
    QString rootSchemaFile() const { return m_rootschemafile; }
    QString settingsSchemaFile() const { return m_settingsschemafile; }
    QString taskSettingsSchemaFile() const { return m_tasksettingsschemafile; }
    QString systemInventorySchemaFile() const { return m_systeminventoryschemafile; }
    QString settingsDefaultsFile() const { return m_settingsdefaultsfile; }
    QString vendorSectionName() const { return m_vendorsection; }
    QString applicationDirectory() const { return m_appdirectory; }
    QString lockFilePath() const { return m_lockpath; }



    // ---- Processor facts (vsqadapterfacts.cpp) ----
    // 0 with both filled, else the reader's code; text is not used.
    int getQmxFirmwareVersion(int *generation, float *version, QString *text, bool withoutSession);
    // 0, 24 (older than generation 4 with 2.30), or the read's code.
    int checkQmxMinimumVersion();
    int getQmxSecurityState(QString *state);
    // 0 when the host's SMBIOS data reports a TPM present and enabled.
    int getTPMState();
    // Empty when the clock cannot be read.
    QString getQmxDateTime(QString *etag);
    // The device whose "MediaTypes" holds the media type, cached per type for
    // the adapter's life; 1 when every read worked and no device serves it.
    // Both walk collections in either layout ("Members" or "links"/"Member").
    int findVirtualMediaPath(QString *path, const QString &mediaType);
    int lookupVirtualMediaPath(QString *path, const QString &mediaType, QString *etag);
    int lookupVirtualMediaPathLegacy(QString *path, const QString &mediaType, QString *etag);

    // ---- Virtual media, connection test, certificate login, diagnostics (vsqadaptermedia.cpp) ----
    bool isVirtualMediaInserted(const QString &mediaType, QString *etag);
    // The image URL the device holds; empty when none is inserted or the
    // device cannot be read.
    QString insertedVirtualMediaImage(const QString &mediaType);
    // 28 when the processor has no connection left for the image.
    int insertVirtualMediaImage(const QString &imageUrl, const QString &mediaType, QString *etag);
    int ejectVirtualMedia(const QString &mediaType);
    bool testQmxConnection(QString *etag);
    // One file of the processor's component repository into destinationPath,
    // under the lock and its attempts, without a read-back; 0 or 1. mock runs
    // the script "../MockData/qmxrest.sh" instead (nothing calls it).
    int downloadComponent(const QString &componentName, const QString &destinationPath, bool mock = false);
    int getCertificateAuthenticationState(bool *isCertificateLoginEnabled, bool *isStrictCACModeEnabled);
    // Prints why the store cannot be reached, once per process.
    void showQmxAccessDiagnostics();

    // Seams for tests: the waits between attempts go through one sleep
    // function (null: CGlobal::sleepMilliseconds), and the bound on waiting
    // for a lock held elsewhere can be shortened.
    using SleepFunction = void (*)(int milliseconds);
    static void setSleepFunction(SleepFunction sleep);
    static void setLockWaitLimit(int milliseconds);
    // Seam for tests: while set, every store call of every adapter goes to
    // this transport (not owned) and no REST session is made for it.
    static void setTransport(CStoreTransport *transport);

private:
    struct LockFile
    {
        int fd = -1;
        ~LockFile();
    };

    // The credential store, bound to this adapter as its session: copies
    // share the store as they share the session.
    CQmxCredentialStore &credentials() const;

    // Provider registration's steps.
    QString dataFilePath(const QString &relative) const;
    int registerProviderPages(const CHIntent &rootDefaults, const CHIntent &settingsDefaults,
                              const CHIntent &systemInventoryDefaults);
    int undoProviderRegistration(int failedStep, int pageResult);
    int uploadDataFile(const QString &file, const QStringList &paths);
    int walkProviders(bool redfish, QString *providerLink, QString *resourceHref, QString *providerType,
                      QString *serverSettingsHref);

    // CQmxSessionLink: the session object the stored credentials reach.
    bool hasQmxSession() const override;
    void createQmxSession(const QString &user, const QString &password, const QString &certificatePath,
                          const QString &privateKeyPath, const QString &privateKeyPassword) override;
    void passQmxCredentials(const QString &user, const QString &password) override;
    void passQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                            const QString &privateKeyPassword) override;
    void dropQmxSession() override;

    // The transport of the store calls: the seam's, else the REST session.
    CStoreTransport *transport();
    void openRestLockFile();
    void fillPathSet();
    // One operation under the lock with its attempts.
    int callUnderLock(const QString &op, const QString &path, QByteArray *response, const QString &body,
                      QString *etag);
    static void waitBetweenAttempts(int milliseconds);
    int writeCheckedPage(const CHIntent &page, const QString &ns, bool valid, const QString &failure, QString *etag);
    int patchField(const CHIntent &source, const QString &key, int typeCode, const QString &ns,
                   const QString &subPage, QString *etag);
    int walkVirtualMedia(QString *path, const QString &mediaType, QString *etag);
    QString qmxAccessDiagnosticsMessage();

    QString m_appdirectory;
    QString m_settingsdefaultsfile;
    std::shared_ptr<CQmxCredentialStore> m_credentials;
    QString m_scriptworkingtext;
    QString m_scripttoolpath;
    QString m_scripttooldirectory;
    QString m_zuvpagepath;
    QString m_serversettingspath;
    QHash<QString, QString> m_vmediapaths; // by media type in lower case
    bool m_vmediapathfound = false;
    bool m_providerregistered = false;
    bool m_isvyr10;
    QString m_qmxsessionid;
    QString m_sessionspath;
    QString m_providerspath;
    QString m_managerspath;
    QString m_manager1path;
    QString m_system1path;
    QString m_registrypathen;
    QString m_registrypathjp;
    QString m_rootschemapathen;
    QString m_settingsschemapathen;
    QString m_tasksettingsschemapathen;
    QString m_systeminventoryschemapathen;
    QString m_rootschemapathjp;
    QString m_settingsschemapathjp;
    QString m_tasksettingsschemapathjp;
    QString m_systeminventoryschemapathjp;
    QString m_vmedia2path;
    QString m_vmedia1path;
    QString m_datetimepath;
    QString m_providerfile;
    QString m_registryfileen;
    QString m_registryfilejp;
    QString m_rootschemafile;
    QString m_settingsschemafile;
    QString m_tasksettingsschemafile;
    QString m_systeminventoryschemafile;
    QString m_vendorsection;
    // Shared with copies; the last adapter holding one closes or deletes it.
    std::shared_ptr<CRedfishLib> m_redfishlib;
    bool m_redfishlibcreated = false;
    // The ETag a conditional write names while it runs; empty otherwise.
    QString m_ifmatch;
    bool m_diagnosticsshown = false;
    QString m_lockpath;
    std::shared_ptr<LockFile> m_lock;
};
