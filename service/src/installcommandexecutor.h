#pragma once
// CInstallCommandExecutor: DEPLOY and DEPLOYREBOOT. The gate (environment,
// request state, a running update manager, what the automatic modes allow),
// then the frame of the deployment: the stage first when the request still
// needs it, the start time, "Installing", the staging directory checked, the
// staged files and the update manager's version checked, old results and
// journals cleared, the settings backed up, the update manager's install run
// and the post-deploy handling (results, reboot or verification, final state).
// A staged baseline that carries a newer agent hands over to its self-update.
// The saved logs are gathered at the end.
//
// The post-deploy handling itself belongs to every executor that finishes a
// deployment (CCommandExecutor::handlePostDeploy); the helpers without an
// executor are the static members below.
#include "commandexecutor.h"
#include "hintent.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QDateTime;

class CDWODRAVAdapter;
class CDWOToolsSystemInventoryNS;
class CSecurityUtility;
class CVSQAdapter;
class CVSQInterface;
class CZUVMetadataInterface;

class CInstallCommandExecutor : public CCommandExecutor
{
public:
    static constexpr const char *kDeployResultsFileName = "zuv_deploy_results.txt";
    static constexpr const char *kInstallingBackupName = "../config/backup_cfg_installing.dat";

    // None of the pointers is owned; the collaborators are shared.
    CInstallCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
                            CVSQInterface *vsqinterface, const QSharedPointer<CCommandExecutor> &stageExecutor,
                            const QSharedPointer<CCommandExecutor> &rebootExecutor,
                            const QSharedPointer<CCommandExecutor> &registerExecutor,
                            const QSharedPointer<CCommandExecutor> &verifyExecutor,
                            const QSharedPointer<CSecurityUtility> &securityUtility, bool rebootAfterDeploy,
                            bool veltraxFlag);
    ~CInstallCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    bool rebootAfterDeploy() const { return m_rebootafterdeploy; }
    bool veltraxFlag() const { return m_veltraxflag; }
    const QSharedPointer<CCommandExecutor> &registerExecutor() const { return m_registerexecutor; }

    // ---- Preparation and the update manager's install run ----
    // True when the update manager's files and (unless DirectDeploy) the
    // inventory's components are all staged; else "InstallFailed" 78.
    bool checkStagedFiles(CDWODRAVAdapter &adapter);
    // The staged update manager's files verified once more, right before a
    // run of it: the stage that checked them may be days old.
    bool stagedDravVerified(const QString &stagingDirectory);
    // "InstallFailed" 72 for staged files that no longer verify.
    int reportUnverifiedDrav();
    int reportDravVersionFailure(int versionCode);
    void removeDravDatabaseJournals(const QString &stagingDirectory, CDWODRAVAdapter &adapter);
    int runInstall(CDWODRAVAdapter &adapter, bool newLayout);

    // ---- Self-update hand-off: 0, or 32 when the agent's package failed its check ----
    int handleSelfUpdate(const QString &stagingDirectory);
    int startSelfUpdate(const QString &stagingDirectory);

    // ---- Helpers of the post-deploy handling ----
    static void saveLastBootUptime(CZUVMetadataInterface *metadata);
    static void registerForAutoVerification(CZUVMetadataInterface *metadata, QString *message,
                                            const QSharedPointer<CCommandExecutor> &registerExecutor);
    static void waitForInventoryReader(CVSQInterface *vsqinterface);
    // The settings backup imported when the agent's registration vanished
    // during the install; the backup is used up either way.
    static void restoreSettingsAfterDeploy(bool serviceMode, CVSQInterface *vsqinterface, CVSQAdapter *adapter,
                                           bool veltraxFlag);

    // ---- Deploy results ----
    // The update manager's result from its install-details file (1: missing).
    static int recordDeployResults(const QString &stagingDirectory, bool shortInstallTimeout,
                                   CZUVMetadataInterface *metadata, QString *message,
                                   QStringList *failedComponents);
    static int recordActivationResults(const QString &stagingDirectory, CZUVMetadataInterface *metadata,
                                       QString *message);
    static void writeDeployResultsFile(CZUVMetadataInterface *metadata, QString *message);
    static QString deployResultsFilePath();
    // The system inventory with the stage's and the deploy's own members,
    // which a write of the whole inventory must not lose.
    static int loadWholeInventory(CZUVMetadataInterface *metadata, CDWOToolsSystemInventoryNS &inventory);
    // Whole seconds from start ("yyyyMMddhhmmss") to end; 0 when start does not parse.
    static qint64 deployDurationSeconds(const QString &start, const QDateTime &end);

private:
    void printError(const QString &text);
    void printInfo(const QString &text);
    int deploy(bool *newLayout, bool *gather);
    int runStageIfRequested(const QString &requestStatus, const QStringList &messageIds);
    void recordDeployStart();
    int prepareAndInstall(const QString &stagingDirectory, bool newLayout);
    void gatherDeployLogs(bool newLayout);

    CZUVMetadataInterface *m_zuvmetadata;
    CVSQAdapter *m_adapter;
    CVSQInterface *m_vsqinterface;
    QSharedPointer<CCommandExecutor> m_stageexecutor;
    QSharedPointer<CCommandExecutor> m_rebootexecutor;
    QSharedPointer<CCommandExecutor> m_registerexecutor;
    QSharedPointer<CCommandExecutor> m_verifyexecutor;
    QSharedPointer<CSecurityUtility> m_securityutility;
    bool m_rebootafterdeploy;
    bool m_veltraxflag;
};
