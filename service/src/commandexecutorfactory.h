#pragma once
// CCommandExecutorFactory: turns a command index into one ready executor,
// together with the collaborators it calls while it runs. A caller builds a
// factory on its stack for one request, asks it once and lets it go; what it
// builds never refers back to it, and it runs nothing.
//
// The table holds the executors the program has. A command whose executor is
// not part of the program yet is refused as an index outside the table is:
// nothing is built and nothing is written for it.
#include "commandexecutor.h"
#include "hintent.h"

#include <QList>
#include <QSharedPointer>

class CStageCommandExecutor;
class CSetCommandExecutor;
class CInstallCommandExecutor;
class CDWOToolsServiceManager;
class CZUVMetadataInterface;
class CVSQAdapter;
class CVSQInterface;

class CCommandExecutorFactory
{
public:
    static constexpr const char *kUnsupportedCommand =
        "Failed to initialize command execution object; unsupported command";

    // None of the pointers is owned; they outlive every executor built.
    CCommandExecutorFactory(CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
                            CVSQInterface *storeInterface, bool serviceMode, bool veltraxFlag,
                            bool silent, bool queuedUpdateMode);

    // True with the executor in *out. False, with *out untouched, only for the
    // internal queued-update command outside the queued-update mode. An index
    // outside the table throws std::runtime_error (kUnsupportedCommand) and
    // leaves *out untouched.
    bool createCommandExecutor(int commandIndex, QList<QSharedPointer<CHIntent> > parameters,
                               QSharedPointer<CCommandExecutor> *out, bool fromInstaller);

    // A clear-staging executor as the stage and queued-update flows hold it:
    // allowed while "Staged", and in every state in the queued-update mode.
    QSharedPointer<CCommandExecutor> createClearStagingCollaborator();

    // A stage executor as the command and the deploy and schedule chains hold
    // it, with its own clear-staging collaborator and package verification.
    QSharedPointer<CStageCommandExecutor> createStageExecutor(bool veltraxFlag, bool queuedUpdateMode);

    // The silent settings-backup writer of a file name: "backup_cfg.dat" is
    // "/opt/zuv/vital/backup_cfg.dat", any other name lies in the log
    // directory. The metadata interface is not owned.
    static QSharedPointer<CCommandExecutor> createBackupExportExecutor(bool serviceMode, bool isBackup,
                                                                       const QString &name,
                                                                       CZUVMetadataInterface *metadata,
                                                                       bool includeOperationState);
    // The path of a backup name as the writer above takes it.
    static QString backupPath(const QString &name);
    // The service collaborators as the later chains take them. Every chain
    // gets a new service manager of its own; forceSilent adds the silent flag
    // (the import from a Vrk baseline passes it).
    QSharedPointer<CDWOToolsServiceManager> createServiceManager();
    QSharedPointer<CCommandExecutor> createStartCollaborator(QSharedPointer<CDWOToolsServiceManager> manager,
                                                             bool forceSilent = false);
    QSharedPointer<CCommandExecutor> createStopCollaborator(QSharedPointer<CDWOToolsServiceManager> manager,
                                                            bool forceSilent = false);
    // With a start executor of its own over the same manager.
    QSharedPointer<CCommandExecutor> createRegisterCollaborator(QSharedPointer<CDWOToolsServiceManager> manager,
                                                                bool ignoreMode, bool registerOnly,
                                                                bool forceSilent = false);
    // With a stop executor of its own over the same manager.
    QSharedPointer<CCommandExecutor> createDeregisterCollaborator(QSharedPointer<CDWOToolsServiceManager> manager,
                                                                  bool removeProvider, bool deleteLockFiles,
                                                                  bool forceSilent = false);
    QSharedPointer<CCommandExecutor> createRegisterProviderCollaborator();

    // The activate executor as the chains hold it: whether it asks before
    // rebooting, and in which queued-update mode.
    QSharedPointer<CCommandExecutor> createRebootCollaborator(bool prompt, bool queuedUpdateMode);
    // The verify executor with a service manager of its own and a deregister
    // executor with both flags clear, as VERIFY and the chains hold it.
    QSharedPointer<CCommandExecutor> createVerifyCollaborator(bool skipRebootCheck, bool forceFlag);

    // Sets the flags it finds among the parameter names (any case); never clears them.
    static void scanDeployParameters(const QList<QSharedPointer<CHIntent> > &parameters,
                                     bool *noAutoVerify, bool *offlineHighSecurity);

    // STATUS: the Tolvenra status executor while the store interface's
    // queued-update status is 85 to 88, else the status executor; either with
    // the "serversettings" flag (any case).
    QSharedPointer<CCommandExecutor> createStatusExecutor(const QList<QSharedPointer<CHIntent> > &parameters);

    // The set executor with its chain (service manager, register and
    // deregister kept and never run, the "backup_cfg.dat" backup writer), as
    // SET builds it and the import commands (fromImport) will.
    QSharedPointer<CSetCommandExecutor> createSetExecutor(const QList<QSharedPointer<CHIntent> > &parameters,
                                                          bool fromImport, bool forceSilent = false);
    // DEPLOY (rebootAfterDeploy clear) and DEPLOYREBOOT: the verification
    // marker written first (null: left as it is), then the deploy executor, or
    // in the queued-update mode the queued-update executor.
    QSharedPointer<CCommandExecutor> createDeployCommand(const char *verifyMarker, bool rebootAfterDeploy);
    // One pass over the processor's update task queue, with its clear-staging,
    // activate (never asking) and package-verifier collaborators. returnCode:
    // the result of the agent's own update (DEPLOYFINISH, the internal
    // queued update), empty for DEPLOY and DEPLOYREBOOT.
    QSharedPointer<CCommandExecutor> createQueuedUpdateExecutor(bool deployAndReboot, bool veltraxFlag,
                                                                const QString &returnCode);
    // The deploy executor with its own collaborators, as the chains hold it.
    QSharedPointer<CInstallCommandExecutor> createDeployExecutor(bool rebootAfterDeploy, bool veltraxFlag);
    // Its own stage and deploy executors; the deploy's verification skips the reboot check.
    QSharedPointer<CCommandExecutor> createScheduleExecutor();
    // The verify executor as the deploy chains hold it (reboot check skipped).
    QSharedPointer<CCommandExecutor> createDeployVerifyCollaborator();

    // The install finish of DEPLOYFINISH (runInitialisation) and of the
    // recover chain, with its own activate, register, verify, register-provider
    // and deploy collaborators.
    QSharedPointer<CCommandExecutor> createInstallFinishExecutor(const QString &returnCode, bool runInitialisation);
    // The recover executor with its install finish.
    QSharedPointer<CCommandExecutor> createRecoverExecutor();

private:
    // The veltrax flag goes only to executors that the program does not have yet.
    CVSQAdapter *m_adapter;
    CVSQInterface *m_storeInterface;
    CZUVMetadataInterface *m_metadata;
    bool m_serviceMode;
    [[maybe_unused]] bool m_veltraxFlag;
    bool m_silent;
    bool m_queuedUpdateMode;
};
