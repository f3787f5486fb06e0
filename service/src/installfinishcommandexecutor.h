#pragma once
// CInstallFinishCommandExecutor: DEPLOYFINISH, run by the new agent after its
// own self-update replaced it while the deployment's Drav may still run. It
// takes in the saved configuration (DEPLOYFINISH only; the recover chain
// does without), re-registers the provider, then by the request state waits
// for Drav and completes the deployment's results ("Installing"), or records
// the self-update's own outcome and continues an on-demand deployment
// ("Staged" or "Scheduled" with the self-update in progress). While the
// processor's task queue is worked through the queued-update command takes over.
#include "commandexecutor.h"

#include <QSharedPointer>
#include <QString>

class CZUVMetadataInterface;
class CVSQAdapter;
class CVSQInterface;
class CDWOToolsSystemInventoryNS;

class CInstallFinishCommandExecutor : public CCommandExecutor
{
public:
    static constexpr const char *kBackupConfigFile = "/usr/local/zuv/zuv_cfg_bkp.dat";
    static constexpr const char *kUserConfigFile = "/usr/local/zuv/zuv_cfg.dat";
    static constexpr const char *kRecoveryMarker = "/usr/local/zuv/zuv_recovery.dat";
    static constexpr const char *kOldStagingDirectory = "/opt/dwo/dwozuv/stagingdirectory";
    static constexpr int kPollIntervalMs = 10000;
    static constexpr qint64 kWaitLimitMs = 21600000;
    static constexpr qint64 kOfflineWaitLimitMs = 3600000;

    // Whether "zuvreturncode=N" says the agent's own install succeeded: N a decimal 1.
    static bool isSuccessReturnCode(const QString &returnCode);

    // Nothing is owned but the collaborators' shares.
    CInstallFinishCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                  CVSQAdapter *adapter, CVSQInterface *vsqinterface,
                                  const QSharedPointer<CCommandExecutor> &rebootExecutor,
                                  const QSharedPointer<CCommandExecutor> &registerExecutor,
                                  const QSharedPointer<CCommandExecutor> &verifyExecutor,
                                  const QSharedPointer<CCommandExecutor> &registerProviderExecutor,
                                  const QSharedPointer<CCommandExecutor> &deployExecutor, const QString &returnCode,
                                  bool runInitialisation, bool rebootAfterDeploy, bool veltraxFlag);
    ~CInstallFinishCommandExecutor() override;

    // 1 when the initialisation failed; the queued-update command's result
    // (status 87); the wait's result ("Installing"); 1 for "Staged" and
    // "Scheduled"; else 0.
    int execute() override;
    bool isCommandAllowed() override;

    // The saved configuration files imported and deleted; true only when the
    // recovery marker was found and removed after both imports succeeded.
    bool initializeAfterInstall();
    // Waits for the deployment's Drav, then its post-deploy handling; 1 for
    // an invalid process id.
    int waitForDeployment();
    void removeStagingDirectoryLock();
    // The self-update's outcome in the agent's inventory record.
    void updateSelfUpdateResults();
    void updateZUVStatus(CDWOToolsSystemInventoryNS &inventory, bool success);

    const QString &returnCode() const { return m_returncode; }
    const QSharedPointer<CCommandExecutor> &deployExecutor() const { return m_deployexecutor; }
    const QSharedPointer<CCommandExecutor> &registerExecutor() const { return m_registerexecutor; }
    bool runsInitialisation() const { return m_runinitialisation; }

private:
    // Runs IMPORTCONFIG on one file as the settings restore does; 0 on success.
    int importConfiguration(const QString &file);
    int runQueuedUpdate();
    // What follows Drav's end, or the limit reached.
    int finishDeployment(bool timedOut, bool newLayout);
    void print(const QString &text, int kind);

    CZUVMetadataInterface *m_zuvmetadata;
    CVSQAdapter *m_adapter;
    CVSQInterface *m_vsqinterface;
    QSharedPointer<CCommandExecutor> m_rebootexecutor;
    QSharedPointer<CCommandExecutor> m_registerproviderexecutor;
    QSharedPointer<CCommandExecutor> m_verifyexecutor;
    QSharedPointer<CCommandExecutor> m_registerexecutor;
    QSharedPointer<CCommandExecutor> m_deployexecutor;
    QString m_returncode;
    bool m_runinitialisation;
    bool m_rebootafterdeploy;
    bool m_veltraxflag;
};
