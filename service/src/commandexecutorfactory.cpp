/*
 * Builds the executor for a command index, together with the other executors and helpers it may
 * call on, and hands them over through constructors. createCommandExecutor() picks the case and
 * reads the parameters that choose between variants; the create...Collaborator() methods assemble
 * the nested parts, so a deploy holds a stage, reboot, register and verify executor, and an
 * install-finish holds a whole deploy. The factory's mode flags and its metadata, adapter and
 * store pointers are passed down these chains, with single flags overridden where a nested part
 * must act differently. Nothing is executed here, but building a deploy command may already store
 * the verification marker.
 */
#include "commandexecutorfactory.h"

#include "addcertificatecommandexecutor.h"
#include "clearqmxcredscommandexecutor.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "command.h"
#include "configurecommandexecutor.h"
#include "deletecertificatecommandexecutor.h"
#include "deregistercommandexecutor.h"
#include "dwotoolslinuxservicemanager.h"
#include "exportconfigcommandexecutor.h"
#include "global.h"
#include "helpcommandexecutor.h"
#include "highsecurityofflinedeploycommandexecutor.h"
#include "importconfigcommandexecutor.h"
#include "importconfigfromvrkcommandexecutor.h"
#include "importkeyscommandexecutor.h"
#include "installcommandexecutor.h"
#include "installfinishcommandexecutor.h"
#include "isselfupdatecommandexecutor.h"
#include "logger.h"
#include "qmxqueuedupdateexecutor.h"
#include "rebootcommandexecutor.h"
#include "recovercommandexecutor.h"
#include "registercommandexecutor.h"
#include "registerprovidercommandexecutor.h"
#include "schedulecommandexecutor.h"
#include "securityutilitylinux.h"
#include "setcommandexecutor.h"
#include "stagecommandexecutor.h"
#include "startcommandexecutor.h"
#include "statuscommandexecutor.h"
#include "stopcommandexecutor.h"
#include "tolvenrastatuscommandexecutor.h"
#include "verifycommandexecutor.h"
#include "versioncommandexecutor.h"
#include "vsqinterface.h"

#include <QCoreApplication>
#include <QDir>

#include <stdexcept>

namespace {

typedef QList<QSharedPointer<CHIntent> > ParameterList;

// A null entry matches no name, so callers can scan a list without testing its entries. Names are
// compared ignoring case.
bool isNamed(const QSharedPointer<CHIntent> &parameter, const char *name)
{
    return parameter
           && parameter->getString(QStringLiteral("parameter_name"))
                      .compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// For options that count only in first place; the same name further back in the list has no
// effect.
bool firstIsNamed(const ParameterList &parameters, const char *name)
{
    return !parameters.isEmpty() && isNamed(parameters.first(), name);
}

// Being marked as not returning, it can close the default case without a break, and a null
// executor never reaches the assignment after the switch.
[[noreturn]] void refuse()
{
    throw std::runtime_error(CCommandExecutorFactory::kUnsupportedCommand);
}

} // namespace

// Only stores what it is given. The executors built later keep the metadata pointer without owning
// it, so the metadata object must outlive them as well as the factory.
CCommandExecutorFactory::CCommandExecutorFactory(CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
                                                 CVSQInterface *storeInterface, bool serviceMode,
                                                 bool veltraxFlag, bool silent, bool queuedUpdateMode)
    : m_adapter(adapter),
      m_storeInterface(storeInterface),
      m_metadata(metadata),
      m_serviceMode(serviceMode),
      m_veltraxFlag(veltraxFlag),
      m_silent(silent),
      m_queuedUpdateMode(queuedUpdateMode)
{
}

// There are three outcomes: true with *out replaced, false for a queued update outside its mode,
// or an exception for an index without a case, such as 24. In the last two *out keeps its old
// value, so the caller must not take a filled pointer as proof of success.
bool CCommandExecutorFactory::createCommandExecutor(int commandIndex, ParameterList parameters,
                                                    QSharedPointer<CCommandExecutor> *out,
                                                    bool fromInstaller)
{
    QSharedPointer<CCommandExecutor> built;
    switch (commandIndex) {
    case CCommand::CommandHelp:
        built = QSharedPointer<CHelpCommandExecutor>::create(m_serviceMode, m_silent, m_metadata);
        break;
    case CCommand::CommandStatus:
        built = createStatusExecutor(parameters);
        break;
    case CCommand::CommandDeploy: {
        bool noAutoVerify = false;
        bool offlineHighSecurity = false;
        // The whole list is scanned, so the order of the two options does not matter. When both
        // are given the offline variant wins and the verification option has no effect.
        scanDeployParameters(parameters, &noAutoVerify, &offlineHighSecurity);
        // The offline deploy writes nothing, not even the verification marker.
        if (!offlineHighSecurity) {
            built = createDeployCommand(noAutoVerify ? "noAutoVerify" : "autoVerify", false);
            break;
        }
        // The queued-update mode is looked at in createDeployCommand(), which this branch
        // bypasses, so the offline variant is built in that mode too.
        built = QSharedPointer<CHighSecurityOfflineDeployCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                                                  m_veltraxFlag);
        break;
    }
    case CCommand::CommandDeployReboot: {
        // Only a first parameter decides; any other first parameter leaves the marker.
        const char *marker = "autoVerify";
        // A null marker tells createDeployCommand() to leave the stored value alone. No parameter
        // gives "autoVerify", a leading NOAUTOVERIFY gives "noAutoVerify", and a leading parameter
        // of another name gives null, even if NOAUTOVERIFY follows it.
        if (!parameters.isEmpty())
            marker = firstIsNamed(parameters, "noautoverify") ? "noAutoVerify" : nullptr;
        built = createDeployCommand(marker, true);
        break;
    }
    case CCommand::CommandClearStaging:
        // Both closing flags are false here, even in the queued-update mode. The form nested in
        // other executors comes from createClearStagingCollaborator(), which passes true and the
        // current mode instead.
        built = QSharedPointer<CClearStagingDirectoryCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                                              false, false);
        break;
    case CCommand::CommandExportConfig:
        // The two false values mean no backup and no operation state, in the argument order
        // createBackupExportExecutor() shows. Unlike a backup, the user's own export follows
        // m_silent.
        built = QSharedPointer<CExportConfigCommandExecutor>::create(m_serviceMode, m_silent, false, m_metadata,
                                                                     parameters, false);
        break;
    case CCommand::CommandConfigure: {
        bool serverSettings = false;
        // SERVERSETTINGS may stand anywhere in the list. The full list is passed on as well, so
        // the executor still sees the option itself.
        for (const QSharedPointer<CHIntent> &parameter : parameters)
            serverSettings = serverSettings || isNamed(parameter, "serversettings");
        built = QSharedPointer<CConfigureCommandExecutor>::create(m_serviceMode, m_silent, parameters, m_metadata,
                                                                  m_storeInterface, m_adapter, m_veltraxFlag,
                                                                  serverSettings);
        break;
    }
    case CCommand::CommandVersion:
        // SHORT counts only as the first parameter.
        built = QSharedPointer<CVersionCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                                firstIsNamed(parameters, "short"));
        break;
    case CCommand::CommandRegister:
        built = createRegisterCollaborator(createServiceManager(), false, false);
        break;
    case CCommand::CommandDeregister:
        // This is the one case that reads fromInstaller: it decides whether the lock files are
        // deleted. The provider is removed in either case, which the deregister executors nested
        // elsewhere do not ask for.
        built = createDeregisterCollaborator(createServiceManager(), true, fromInstaller);
        break;
    case CCommand::CommandStop:
        built = createStopCollaborator(createServiceManager());
        break;
    case CCommand::CommandStart:
        built = createStartCollaborator(createServiceManager());
        break;
    case CCommand::CommandIsSelfUpdate:
        built = QSharedPointer<CIsSelfUpdateCommandExecutor>::create(m_serviceMode, m_silent, m_metadata);
        break;
    case CCommand::CommandImportKeys:
        // The executor gets a security helper of its own; the factory keeps no shared one.
        built = QSharedPointer<CImportKeysCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                                   m_storeInterface,
                                                                   QSharedPointer<CSecurityUtilityLinux>::create(),
                                                                   parameters);
        break;
    case CCommand::CommandClearQmxCreds:
        built = QSharedPointer<CClearQMXCredsCommandExecutor>::create(m_serviceMode, m_silent, m_metadata);
        break;
    case CCommand::CommandAddCertificate:
        built = QSharedPointer<CAddCertificateCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                                       m_adapter, parameters);
        break;
    case CCommand::CommandClearCertificate:
        built = QSharedPointer<CDeleteCertificateCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                                          m_adapter);
        break;
    case CCommand::CommandActivate:
        // The flag means "prompt", hence the negation: a leading FORCE restarts without asking,
        // anything else asks first.
        built = createRebootCollaborator(!firstIsNamed(parameters, "force"), m_queuedUpdateMode);
        break;
    case CCommand::CommandSet:
        built = createSetExecutor(parameters, false);
        break;
    case CCommand::CommandStage:
        // Only the STAGE command passes on the real queued-update mode; the stage executors nested
        // in a deploy or a schedule get false.
        built = createStageExecutor(m_veltraxFlag, m_queuedUpdateMode);
        break;
    case CCommand::CommandVerify: {
        bool force = false;
        // FORCE is accepted at any position here, while ACTIVATE accepts it only as the first
        // parameter.
        for (const QSharedPointer<CHIntent> &parameter : parameters)
            force = force || isNamed(parameter, "force");
        // The user's own VERIFY keeps the reboot check; the verification that follows a deploy
        // skips it.
        built = createVerifyCollaborator(false, force);
        break;
    }
    case CCommand::CommandImportConfig: {
        bool importEverything = false;
        for (const QSharedPointer<CHIntent> &parameter : parameters)
            importEverything = importEverything || isNamed(parameter, "importeverything");
        // The nested SET executor starts with an empty parameter list and is marked as coming from
        // an import. The import's own parameters go to the import executor alone.
        built = QSharedPointer<CImportConfigCommandExecutor>::create(m_serviceMode, m_silent, m_metadata, parameters,
                                                                     createSetExecutor({}, true), importEverything,
                                                                     m_veltraxFlag);
        break;
    }
    case CCommand::CommandImportConfigFromVrk:
        // Built inside a self-update: the whole chain speaks to the log only.
        built = QSharedPointer<CImportConfigFromVRKCommandExecutor>::create(
            m_serviceMode, true, m_metadata, m_adapter, m_storeInterface, parameters,
            createSetExecutor({}, true, true));
        break;
    case CCommand::CommandSchedule:
        built = createScheduleExecutor();
        break;
    case CCommand::CommandDeployFinish: {
        // "1" stands in when ZUVRETURNCODE is not the first parameter. A given value is only
        // trimmed, so " 0 " becomes "0", and an empty one stays empty rather than turning into
        // "1".
        QString returnCode = QStringLiteral("1");
        if (firstIsNamed(parameters, "zuvreturncode"))
            returnCode = parameters.first()->getString(QStringLiteral("parameter_value")).trimmed();
        // In the queued-update mode a pass over the queue finishes the item
        // the agent's own update interrupted.
        if (m_queuedUpdateMode)
            built = createQueuedUpdateExecutor(false, false, returnCode);
        else
            built = createInstallFinishExecutor(returnCode, true);
        break;
    }
    case CCommand::CommandRecover:
        built = createRecoverExecutor();
        break;
    case CCommand::CommandQueuedUpdate: {
        // Outside the queued-update mode there is nothing to build; the caller
        // reports it.
        if (!m_queuedUpdateMode)
            return false;
        // Without ZUVRETURNCODE the code stays empty, the same value createDeployCommand() passes
        // when a pass over the queue starts from DEPLOY. DEPLOYFINISH differs by falling back to
        // "1".
        QString returnCode;
        if (firstIsNamed(parameters, "zuvreturncode"))
            returnCode = parameters.first()->getString(QStringLiteral("parameter_value")).trimmed();
        built = createQueuedUpdateExecutor(false, false, returnCode);
        break;
    }
    default:
        // Index 24 ends here, as does any number outside the enumeration.
        refuse();
    }
    *out = built;
    return true;
}

// The form used inside other executors: it passes true where the CLEARSTAGING command passes
// false, and it follows the factory's queued-update mode.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createClearStagingCollaborator()
{
    return QSharedPointer<CClearStagingDirectoryCommandExecutor>::create(m_serviceMode, m_silent, m_metadata, true,
                                                                         m_queuedUpdateMode);
}

// The veltrax flag and the queued mode are arguments rather than read from the members, because a
// deploy has to override both. The clear-staging executor inside still follows the member, so the
// two can differ within one chain.
QSharedPointer<CStageCommandExecutor> CCommandExecutorFactory::createStageExecutor(bool veltraxFlag,
                                                                                 bool queuedUpdateMode)
{
    return QSharedPointer<CStageCommandExecutor>::create(m_serviceMode, m_silent, m_adapter, m_metadata,
                                                         createClearStagingCollaborator(),
                                                         QSharedPointer<CSecurityUtilityLinux>::create(), veltraxFlag,
                                                         queuedUpdateMode);
}

// One name has a fixed place; every other name goes to the log directory. The comparison respects
// case, so "Backup_cfg.dat" would be placed among the logs.
QString CCommandExecutorFactory::backupPath(const QString &name)
{
    if (name == QLatin1String("backup_cfg.dat"))
        return QStringLiteral("/opt/zuv/vital/backup_cfg.dat");
    // A log directory not made yet has no canonical path; its own path stands in.
    const QString canonical = g_logDirectory.canonicalPath();
    const QString directory = canonical.isEmpty() ? g_logDirectory.absolutePath() : canonical;
    // cleanPath() drops a doubled slash, which the joining leaves when the directory is the root:
    // "/" and "a.dat" give "/a.dat".
    return QDir::cleanPath(directory + QLatin1Char('/') + name);
}

// Drives the ordinary export executor by handing it a made-up parameter list, so backups and user
// exports share one path of code. The run is silent whatever the factory's setting.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createBackupExportExecutor(bool serviceMode, bool isBackup,
                                                                                     const QString &name,
                                                                                     CZUVMetadataInterface *metadata,
                                                                                     bool includeOperationState)
{
    // The record must have the shape the command parser gives its parameters, with the name and
    // value fields that other code here reads through the same keys.
    HSharedPtr file(new CHIntent());
    file->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    file->setString(QStringLiteral("parameter_value"), backupPath(name));
    return QSharedPointer<CExportConfigCommandExecutor>::create(serviceMode, true, isBackup, metadata,
                                                                ParameterList{file}, includeOperationState);
}

// Each call makes a new manager. A caller that builds several service executors for one chain
// therefore creates one and passes it to each, so that they work on the same object.
QSharedPointer<CDWOToolsServiceManager> CCommandExecutorFactory::createServiceManager()
{
    return QSharedPointer<CDWOToolsLinuxServiceManager>::create(m_storeInterface);
}

// forceSilent can only add silence: it is combined with m_silent by "or", so false does not make a
// silent factory speak.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createStartCollaborator(
    QSharedPointer<CDWOToolsServiceManager> manager, bool forceSilent)
{
    return QSharedPointer<CStartCommandExecutor>::create(m_serviceMode, m_silent || forceSilent, manager, m_metadata,
                                                         m_adapter, m_queuedUpdateMode);
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createStopCollaborator(
    QSharedPointer<CDWOToolsServiceManager> manager, bool forceSilent)
{
    return QSharedPointer<CStopCommandExecutor>::create(m_serviceMode, m_silent || forceSilent, manager, m_adapter,
                                                        m_metadata);
}

// A register executor carries a start executor that shares its manager and its silence. The path
// of the running program comes from Qt, so a QCoreApplication has to exist before this is called.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createRegisterCollaborator(
    QSharedPointer<CDWOToolsServiceManager> manager, bool ignoreMode, bool registerOnly, bool forceSilent)
{
    return QSharedPointer<CRegisterCommandExecutor>::create(
        m_serviceMode, m_silent || forceSilent, manager, createStartCollaborator(manager, forceSilent),
        QCoreApplication::applicationFilePath(), m_metadata, ignoreMode, registerOnly);
}

// The counterpart of registering: it carries a stop executor on the same manager, with forceSilent
// passed down so that the nested stop does not print when the outer one must not.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createDeregisterCollaborator(
    QSharedPointer<CDWOToolsServiceManager> manager, bool removeProvider, bool deleteLockFiles, bool forceSilent)
{
    return QSharedPointer<CDeregisterCommandExecutor>::create(m_serviceMode, m_silent || forceSilent, manager,
                                                              createStopCollaborator(manager, forceSilent), m_adapter,
                                                              m_metadata, removeProvider, deleteLockFiles);
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createRegisterProviderCollaborator()
{
    return QSharedPointer<CRegisterProviderCommandExecutor>::create(m_serviceMode, m_silent, m_metadata);
}

// The queued-update mode is an argument because the reboot executor inside a deploy is given
// false, whatever mode the factory is in.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createRebootCollaborator(bool prompt, bool queuedUpdateMode)
{
    return QSharedPointer<CRebootCommandExecutor>::create(m_serviceMode, m_silent, m_metadata, prompt,
                                                          queuedUpdateMode);
}

// The verification shares its manager with the deregister executor nested in it. That one is told
// to leave the provider and the lock files in place, unlike the DEREGISTER command.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createVerifyCollaborator(bool skipRebootCheck, bool forceFlag)
{
    const QSharedPointer<CDWOToolsServiceManager> manager = createServiceManager();
    return QSharedPointer<CVerifyCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                          createDeregisterCollaborator(manager, false, false), manager,
                                                          skipRebootCheck, forceFlag,
                                                          QSharedPointer<CSecurityUtilityLinux>::create());
}

// The flags are only ever raised, never reset, so the caller must set both to false beforehand.
// Parameters with other names are passed over.
void CCommandExecutorFactory::scanDeployParameters(const ParameterList &parameters, bool *noAutoVerify,
                                                   bool *offlineHighSecurity)
{
    for (const QSharedPointer<CHIntent> &parameter : parameters) {
        if (isNamed(parameter, "noautoverify"))
            *noAutoVerify = true;
        else if (isNamed(parameter, "offlinehighsecurity"))
            *offlineHighSecurity = true;
    }
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createStatusExecutor(const ParameterList &parameters)
{
    bool serverSettings = false;
    for (const QSharedPointer<CHIntent> &parameter : parameters)
        serverSettings = serverSettings || isNamed(parameter, "serversettings");
    // Without a store interface there is no queued-update status: not Tolvenra.
    if (m_storeInterface && m_storeInterface->isTolvenraMode())
        return QSharedPointer<CTolvenraStatusCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                                      m_veltraxFlag, serverSettings);
    return QSharedPointer<CStatusCommandExecutor>::create(m_serviceMode, m_silent, m_metadata, m_veltraxFlag,
                                                          serverSettings);
}

// fromImport marks a SET that an import drives. forceSilent is passed on to the service executors
// too, so one flag keeps the whole chain off the console.
QSharedPointer<CSetCommandExecutor> CCommandExecutorFactory::createSetExecutor(const ParameterList &parameters,
                                                                             bool fromImport, bool forceSilent)
{
    // The service collaborators are kept, never run: a mode change starts,
    // stops, registers and deregisters nothing.
    const QSharedPointer<CDWOToolsServiceManager> manager = createServiceManager();
    // Registering brings a start executor along and deregistering a stop executor; all four share
    // the one manager made above.
    const QSharedPointer<CCommandExecutor> registerExecutor =
        createRegisterCollaborator(manager, false, false, forceSilent);
    const QSharedPointer<CCommandExecutor> deregisterExecutor =
        createDeregisterCollaborator(manager, false, false, forceSilent);
    // This backup gets the fixed path for "backup_cfg.dat", not the log directory, leaves out the
    // operation state, and is silent even when the SET itself prints.
    const QSharedPointer<CCommandExecutor> backup =
        createBackupExportExecutor(m_serviceMode, true, QStringLiteral("backup_cfg.dat"), m_metadata, false);
    return QSharedPointer<CSetCommandExecutor>::create(m_serviceMode, m_silent || forceSilent, m_metadata, parameters,
                                                       registerExecutor, deregisterExecutor, backup,
                                                       QCoreApplication::applicationFilePath(), fromImport);
}

// Serves DEPLOY and DEPLOYREBOOT alike and decides between the queue and a single deployment. The
// marker is written while building, before execute() asks the executor's gate.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createDeployCommand(const char *verifyMarker,
                                                                            bool rebootAfterDeploy)
{
    if (verifyMarker) {
        const QString marker = QLatin1String(verifyMarker);
        // A failed write only misses its log line; the deploy is built all the same. Writing
        // before any executor is constructed also matters: their constructor clears the store's
        // last error, so one left by this write does not show up in the deploy's status.
        if (m_metadata && m_metadata->setString(QStringLiteral("DWOZUV"), QStringLiteral("Verify"), marker) == 0)
            ZUV_LOG_INFO(QStringLiteral("successfully set verify field to %1\n").arg(marker.toLower()));
    }
    // DEPLOYREBOOT's chains take no veltrax flag.
    if (m_queuedUpdateMode)
        return createQueuedUpdateExecutor(rebootAfterDeploy, rebootAfterDeploy ? false : m_veltraxFlag, QString());
    // With the veltrax flag set, DEPLOY passes false and true, while DEPLOYREBOOT passes true and
    // false.
    return createDeployExecutor(rebootAfterDeploy, rebootAfterDeploy ? false : m_veltraxFlag);
}

// Used by DEPLOY and DEPLOYREBOOT in the queued-update mode, by DEPLOYFINISH and by the queued
// update itself. The reboot executor inside never prompts; deployAndReboot is handed to the queue
// executor separately.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createQueuedUpdateExecutor(bool deployAndReboot,
                                                                                   bool veltraxFlag,
                                                                                   const QString &returnCode)
{
    return QSharedPointer<CQMXQueuedUpdateExecutor>::create(
        m_serviceMode, m_silent, m_metadata, m_adapter, createClearStagingCollaborator(),
        createRebootCollaborator(false, m_queuedUpdateMode), QSharedPointer<CSecurityUtilityLinux>::create(),
        deployAndReboot, veltraxFlag, returnCode);
}

// Assembles a single deployment, so its stage and reboot parts get false for the queued mode. The
// reboot part prompts only when no reboot was asked for: rebootAfterDeploy true gives prompt
// false. The register part is created with both ignoreMode and registerOnly set, unlike the plain
// REGISTER command.
QSharedPointer<CInstallCommandExecutor> CCommandExecutorFactory::createDeployExecutor(bool rebootAfterDeploy,
                                                                                     bool veltraxFlag)
{
    // Only the register executor and its nested start use this manager; the verify executor makes
    // its own.
    const QSharedPointer<CDWOToolsServiceManager> manager = createServiceManager();
    return QSharedPointer<CInstallCommandExecutor>::create(
        m_serviceMode, m_silent, m_metadata, m_adapter, m_storeInterface, createStageExecutor(veltraxFlag, false),
        createRebootCollaborator(!rebootAfterDeploy, false), createRegisterCollaborator(manager, true, true),
        createDeployVerifyCollaborator(), QSharedPointer<CSecurityUtilityLinux>::create(), rebootAfterDeploy,
        veltraxFlag);
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createScheduleExecutor()
{
    // A schedule deploys with the reboot only where the stored mode asks for it.
    const bool rebootAfterDeploy =
        m_metadata && m_metadata->getString(QStringLiteral("DWOZUV"), QStringLiteral("Mode"))
                              .compare(QLatin1String("autodeployreboot"), Qt::CaseInsensitive) == 0;
    // The mode is read while building, so a later change of the setting does not alter an executor
    // already made. With "autodeployreboot" the deploy gets no veltrax flag, while the stage and
    // schedule executors still get the factory's. Without metadata the deploy is built without the
    // reboot.
    return QSharedPointer<CScheduleCommandExecutor>::create(
        m_serviceMode, m_silent, m_metadata, createStageExecutor(m_veltraxFlag, false),
        createDeployExecutor(rebootAfterDeploy, rebootAfterDeploy ? false : m_veltraxFlag), m_veltraxFlag);
}

// Skips the reboot check and does not force. The deploy and recover executors both take their
// verification from here, so a change affects both.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createDeployVerifyCollaborator()
{
    return createVerifyCollaborator(true, false);
}

// runInitialisation does more than its name says: it also sets the reboot check of the
// verification and both register flags. DEPLOYFINISH passes true, giving a skipped check and
// register flags true and true; the recover chain passes false, which turns all three around.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createInstallFinishExecutor(const QString &returnCode,
                                                                                    bool runInitialisation)
{
    const QSharedPointer<CDWOToolsServiceManager> manager = createServiceManager();
    // DEPLOYFINISH's verification skips the reboot check, the recover chain's does not.
    const QSharedPointer<CCommandExecutor> verifyExecutor = createVerifyCollaborator(runInitialisation, false);
    // The deployment a self-update interrupted goes on to its reboot, as
    // DEPLOYREBOOT's; DEPLOYFINISH registers the service as a deploy does,
    // the recover chain as a plain register.
    const QSharedPointer<CCommandExecutor> deployExecutor = createDeployExecutor(true, false);
    // The reboot executor here never prompts but follows the factory's queued mode, while the one
    // inside the nested deploy is built with false for that mode.
    return QSharedPointer<CInstallFinishCommandExecutor>::create(
        m_serviceMode, m_silent, m_metadata, m_adapter, m_storeInterface,
        createRebootCollaborator(false, m_queuedUpdateMode),
        createRegisterCollaborator(manager, runInitialisation, runInitialisation),
        verifyExecutor, createRegisterProviderCollaborator(), deployExecutor, returnCode, runInitialisation, false,
        false);
}

// The deepest chain: recover holds an install-finish, which holds a deploy, which holds a stage
// executor. The install-finish gets "1", the code DEPLOYFINISH also assumes when none is given.
// The register and verify executors passed beside it are separate objects with other flags than
// those inside the install-finish, so the two sets cannot be merged without changing how one of
// them acts.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createRecoverExecutor()
{
    // What records a deployment whose Drav ended after a kill: the deploy's
    // own post-deploy collaborators.
    return QSharedPointer<CRecoverCommandExecutor>::create(
        m_serviceMode, m_silent, m_metadata, m_adapter, createInstallFinishExecutor(QStringLiteral("1"), false),
        createRegisterCollaborator(createServiceManager(), true, true), createDeployVerifyCollaborator(),
        m_storeInterface, m_veltraxFlag);
}
