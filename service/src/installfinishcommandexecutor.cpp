/*
 * Carries on after the agent's own package was installed, picking one path from the state kept in
 * the metadata. execute() can first take in saved configuration files. A queued update then takes
 * over completely; otherwise RequestStatus decides between waiting for a running deployment and
 * recording the self-update's outcome before an on-demand deployment continues. The import and
 * queued-update commands are built through a factory, and a runtime error from it counts as a
 * failed creation. updateSelfUpdateResults() has to run before the deploy executor, since it
 * closes the self-update in the metadata and the component inventory.
 */
#include "installfinishcommandexecutor.h"

#include "command.h"
#include "commandexecutorfactory.h"
#include "constants.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

// Tested twice: execute() uses it to hand over to the queued-update command, and
// updateSelfUpdateResults() uses it to leave IsSelfUpdate set.
const int kQueuedUpdateInProgress = 87;

// Compares the whole text and ignores only case: "installing" matches "Installing", but a text
// with a trailing blank does not.
bool sameText(const QString &text, const char *literal)
{
    return text.compare(QLatin1String(literal), Qt::CaseInsensitive) == 0;
}

// Builds one name and value record in the form createCommandExecutor() takes its parameters.
HSharedPtr parameter(const QString &name, const QString &value)
{
    HSharedPtr record(new CHIntent());
    record->setString(QStringLiteral("parameter_name"), name);
    record->setString(QStringLiteral("parameter_value"), value);
    return record;
}

} // namespace

// The five executors share one type, so two swapped arguments would still compile; their order
// here also differs from the order of the members. The metadata, adapter and interface pointers
// are kept as given and must outlive this object.
CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool serviceMode, bool silent, CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
    CVSQInterface *vsqinterface, const QSharedPointer<CCommandExecutor> &rebootExecutor,
    const QSharedPointer<CCommandExecutor> &registerExecutor, const QSharedPointer<CCommandExecutor> &verifyExecutor,
    const QSharedPointer<CCommandExecutor> &registerProviderExecutor,
    const QSharedPointer<CCommandExecutor> &deployExecutor, const QString &returnCode, bool runInitialisation,
    bool rebootAfterDeploy, bool veltraxFlag)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_adapter(adapter),
      m_vsqinterface(vsqinterface),
      m_rebootexecutor(rebootExecutor),
      m_registerproviderexecutor(registerProviderExecutor),
      m_verifyexecutor(verifyExecutor),
      m_registerexecutor(registerExecutor),
      m_deployexecutor(deployExecutor),
      m_returncode(returnCode),
      m_runinitialisation(runInitialisation),
      m_rebootafterdeploy(rebootAfterDeploy),
      m_veltraxflag(veltraxFlag)
{
}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

bool CInstallFinishCommandExecutor::isCommandAllowed() { return true; }

void CInstallFinishCommandExecutor::print(const QString &text, int kind)
{
    printMessage(text, true, true, kind, CLogger::AuditNone);
}

// Each path returns directly, so at most one of the queued update, the wait and the self-update
// handling runs per call. The value 1 is not a plain failure code, as the handled "Staged" path
// ends with it too.
int CInstallFinishCommandExecutor::execute()
{
    isCommandAllowed();
    // A false result also covers a missing recovery marker, not only a failed import. In that case
    // neither the queued update nor the request state is looked at.
    if (m_runinitialisation && !initializeAfterInstall())
        return 1;
    const int status = m_zuvmetadata->checkQueuedUpdateStatus();
    ZUV_LOG_INFO(QStringLiteral("update mode is detected as : %1").arg(status));
    if (status == kQueuedUpdateInProgress)
        return runQueuedUpdate();
    // The state is read before syncFromVSQ(), so the choice of path rests on what was stored when
    // the command started.
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    if (sameText(state, "Installing")) {
        m_zuvmetadata->syncFromVSQ(true, true, true, true);
        return waitForDeployment();
    }
    if (!sameText(state, "Staged") && !sameText(state, "Scheduled"))
        return 0;
    // updateSelfUpdateResults() sets this status to "Completed", so running the command again in
    // the same state ends here and does not start the deployment a second time.
    if (!sameText(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("SelfUpdateStatus")), "InProgress"))
        return 1;
    m_zuvmetadata->syncFromVSQ(true, true, true, true);
    updateSelfUpdateResults();
    if (sameText(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("Mode")), "ondemand")) {
        // The deploy executor is optional and its result is not passed on; the method returns 1
        // either way.
        if (m_deployexecutor)
            m_deployexecutor->execute();
    } else {
        ZUV_LOG_INFO(QStringLiteral("Mode is not ondemand; so exiting"));
    }
    return 1;
}

// Returns 1 when the command cannot be built, otherwise the command's own result. The factory gets
// a fixed false where importConfiguration() passes m_serviceMode, and its last two flags are the
// reverse of those used there.
int CInstallFinishCommandExecutor::runQueuedUpdate()
{
    CCommandExecutorFactory factory(m_zuvmetadata, m_adapter, m_vsqinterface, false, m_veltraxflag, false, true);
    QSharedPointer<CCommandExecutor> executor;
    bool created = false;
    try {
        // Creation counts only if the factory reports success and has also set the executor, which
        // protects the call below from a null pointer. A runtime error leaves created at false;
        // other exception types pass through to the caller.
        created = factory.createCommandExecutor(CCommand::CommandQueuedUpdate,
                                                {parameter(QStringLiteral("zuvreturncode"), m_returncode)}, &executor,
                                                false) &&
                  executor;
    } catch (const std::runtime_error &error) {
        // A command the factory refuses to build: a failed creation.
        ZUV_LOG_INFO(QString::fromUtf8(error.what()));
    }
    if (!created) {
        ZUV_LOG_INFO(QStringLiteral("qmxqueuedupdate command executor object creation failed"));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("qmxqueuedupdate object creation successful"));
    return executor->execute();
}

// Returns 0 only when the import command was built and itself returned 0. initializeAfterInstall()
// relies on this, because it deletes the file on 0.
int CInstallFinishCommandExecutor::importConfiguration(const QString &file)
{
    CCommandExecutorFactory factory(m_zuvmetadata, m_adapter, m_vsqinterface, m_serviceMode, m_veltraxflag, true,
                                    false);
    QSharedPointer<CCommandExecutor> executor;
    bool created = false;
    try {
        created = factory.createCommandExecutor(CCommand::CommandImportConfig,
                                                {parameter(QStringLiteral("FILENAME"), file)}, &executor, false) &&
                  executor;
    } catch (const std::runtime_error &error) {
        // Without the import executor the file stays for a later attempt.
        ZUV_LOG_INFO(QString::fromUtf8(error.what()));
    }
    if (!created) {
        ZUV_LOG_INFO(QStringLiteral("Unable to create import command executor object"));
        ZUV_LOG_INFO(QStringLiteral("Unable to import settings from backup"));
        return 1;
    }
    const int result = executor->execute();
    ZUV_LOG_INFO(result == 0 ? QStringLiteral("Imported settings from backup successfully")
                             : QStringLiteral("Unable to import settings from backup"));
    return result;
}

// The order matters: the provider is registered, both files are imported, imported files are
// deleted, and the recovery marker goes last. The marker therefore stays in place as long as one
// of the imports has failed.
bool CInstallFinishCommandExecutor::initializeAfterInstall()
{
    ZUV_LOG_INFO(QStringLiteral("Performing the initialization related to installation"));
    // The result is ignored, so a failed registration does not stop the imports.
    if (m_registerproviderexecutor)
        m_registerproviderexecutor->execute();
    // Starts at 0 so that a missing file counts as success and does not block the removal of the
    // marker.
    int backupResult = 0;
    if (QFileInfo::exists(QLatin1String(kBackupConfigFile))) {
        ZUV_LOG_INFO(QStringLiteral("Importing backup config"));
        backupResult = importConfiguration(QLatin1String(kBackupConfigFile));
    }
    // Kept apart from the backup result, since the user file is imported even after the backup
    // import failed.
    int userResult = 0;
    if (QFileInfo::exists(QLatin1String(kUserConfigFile))) {
        ZUV_LOG_INFO(QStringLiteral("Importing user config"));
        userResult = importConfiguration(QLatin1String(kUserConfigFile));
    }
    // Each file is deleted on its own result. With a backup result of 0 and a user result of 1,
    // the backup file goes, the user file stays for another attempt, and the method returns false
    // below.
    if (backupResult == 0 && CGlobal::deleteFile(QLatin1String(kBackupConfigFile)))
        ZUV_LOG_INFO(QStringLiteral("Backup config file successfully deleted after import"));
    if (userResult == 0 && CGlobal::deleteFile(QLatin1String(kUserConfigFile)))
        ZUV_LOG_INFO(QStringLiteral("User config file successfully deleted after import"));
    if (backupResult != 0 || userResult != 0 || !QFileInfo::exists(QLatin1String(kRecoveryMarker)))
        return false;
    ZUV_LOG_INFO(QStringLiteral("Recovery file exists, removing it"));
    // A marker that cannot be deleted also makes the initialisation fail, although both imports
    // succeeded by then.
    if (!CGlobal::deleteFile(QLatin1String(kRecoveryMarker)))
        return false;
    ZUV_LOG_INFO(QStringLiteral("Recovery file successfully deleted after initialisation"));
    return true;
}

// "1" and "01" are successes. "0", an empty text and "1x" are not: the last two fail to parse,
// which yields 0 and leaves valid false.
bool CInstallFinishCommandExecutor::isSuccessReturnCode(const QString &returnCode)
{
    bool valid = false;
    return returnCode.toInt(&valid, 10) == 1 && valid;
}

// Records the outcome in the inventory, closes the self-update in NS_ZUV and then deletes the
// agent's package from the staging directory. It returns nothing; failures on the way are logged
// and do not keep SelfUpdateStatus from being set.
void CInstallFinishCommandExecutor::updateSelfUpdateResults()
{
    const bool queued = m_zuvmetadata->checkQueuedUpdateStatus() == kQueuedUpdateInProgress;
    if (queued) {
        ZUV_LOG_INFO(QStringLiteral("ZUV is in tolvenra mode, not setting self-update flag to false"));
    } else {
        CDWOToolsSystemInventoryNS inventory;
        // A failed load skips only the inventory part; the flags further down are still set.
        if (m_zuvmetadata->loadSystemInventory(inventory) != 0) {
            ZUV_LOG_ERROR(QStringLiteral("Failed to read the System Inventory name space"));
        } else {
            if (isSuccessReturnCode(m_returncode)) {
                m_zuvmetadata->setBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), false);
                m_zuvmetadata->setString(NS_ZUV, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
                updateZUVStatus(inventory, true);
            } else {
                updateZUVStatus(inventory, false);
                ZUV_LOG_INFO(QStringLiteral("ZUV installation failed"));
            }
            // updateZUVStatus() changes only the inventory object, so this one save is what stores
            // either outcome.
            if (m_zuvmetadata->setDWOToolsSystemInventoryNS(inventory) != 0) {
                print(QStringLiteral("Failed to update deploy results"), MessageInfo);
                ZUV_LOG_ERROR(
                    QStringLiteral("Failed to update the ZUV deployment result in System Inventory namespace"));
            }
        }
    }
    // Set for a failed installation, an unreadable inventory and a queued update as well.
    // "Completed" therefore says that the self-update is over, not that it succeeded; the outcome
    // is in the record's DeploymentResult.
    m_zuvmetadata->setString(NS_ZUV, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
    if (!queued)
        m_zuvmetadata->setBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), false);
    const QString name = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("ZUVCompName"));
    // No name deletes nothing; one that is not a plain file name would reach
    // outside the staging directory.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        ZUV_LOG_ERROR(QStringLiteral("The agent's package name \"%1\" is not a file name; nothing is deleted")
                          .arg(name));
        return;
    }
    // The name was checked above and holds no slash, so the joined path names an entry directly in
    // the staging directory.
    const QString staging = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    CGlobal::deleteFile(staging + QLatin1Char('/') + name);
}

// Changes only the inventory passed in; the caller has to save it. An empty component list is
// logged and left alone.
void CInstallFinishCommandExecutor::updateZUVStatus(CDWOToolsSystemInventoryNS &inventory, bool success)
{
    ZUV_LOG_INFO(QStringLiteral("In CInstallFinishCommandExecutor::updateZUVStatus()"));
    const QString listName = QStringLiteral("ComponentInventory");
    const HIntentList records = inventory.getHIntentList(listName);
    if (records.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Component inventory is empty"));
        return;
    }
    const QString name = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("ZUVCompName"));
    // Every file name contains the empty text: without a name no record is the agent's.
    if (name.isEmpty())
        ZUV_LOG_ERROR(QStringLiteral("The agent's package name is empty; no component record is updated"));
    // Every record is carried over, including null ones and those of other components, because
    // this list is set in place of the old one. Adding only the matches would drop the rest.
    HIntentList updated;
    for (const HSharedPtr &record : records) {
        // This is a substring match without an early exit: the name "agent.bin" matches both
        // "packages/agent.bin" and "old-agent.bin", and every matching record is updated.
        if (record && !name.isEmpty() &&
            record->getString(QStringLiteral("ComponentFileName")).contains(name, Qt::CaseSensitive)) {
            if (success) {
                // The old version has to be read before InstalledVersion is overwritten below.
                // With 1.0 installed and 1.1 in the baseline, the record ends with 1.0 as previous
                // and 1.1 as installed; an empty installed version becomes "NotInstalled" as the
                // previous one.
                const QString installed = record->getString(QStringLiteral("InstalledVersion"));
                record->setString(QStringLiteral("PreviousInstalledVersion"),
                                  installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
                record->setString(QStringLiteral("InstalledVersion"),
                                  record->getString(QStringLiteral("VersionInBaseline")));
                record->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
            } else {
                // After a failure the installed version is cleared, while PreviousInstalledVersion
                // keeps whatever it held.
                record->setString(QStringLiteral("InstalledVersion"), QString());
                record->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Failed"));
            }
        }
        updated << record;
    }
    inventory.setHIntentList(listName, updated, true);
}
