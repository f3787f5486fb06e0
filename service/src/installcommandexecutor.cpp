/*
 * Runs a deployment from the gate to the recorded outcome. execute() asks isCommandAllowed()
 * first, then deploy() stages if the request still needs it, branches off for a self-update or
 * goes on through prepareAndInstall() to runInstall(), and the logs are gathered last. Control
 * between the steps rests on the RequestStatus kept in the metadata: the stage and
 * setStateAndMessage() move it, and deploy() reads it again after staging. Failures are recorded
 * as "InstallFailed" with a numeric message before they are printed. If that record cannot be
 * written, its own error code is returned in place of the failure's code.
 */
#include "installcommandexecutor.h"

#include "commandexecutorfactory.h"
#include "constants.h"
#include "dwodravadapter.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "logger.h"
#include "securityutility.h"
#include "stagecommandexecutor.h"
#include "stagingdirectory.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

#include <initializer_list>

namespace {

// Matches the whole text and ignores case, so "staged" equals "Staged" but "StagedX" does not. An
// empty value matches none of the texts passed in this file.
bool isAnyOf(const QString &value, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Looks for a part of the value, unlike isAnyOf(): a mode of "autodeploy" holds both "Auto" and
// "Deploy". The mode and the allowed sub-operations are tested this way because one value can name
// several steps.
bool holds(const QString &value, const char *text)
{
    return value.contains(QLatin1String(text), Qt::CaseInsensitive);
}

const int kGateRefused = 14;
// Passes only from startSelfUpdate() through handleSelfUpdate() to deploy(), which turns it into
// 79 before execute() returns.
const int kSelfUpdateSignatureFailed = 32;
// The result of a finished stage, verification or deployment. setStateAndMessage() reports success
// as 0 instead, so the two kinds of result must not be compared with the same constant.
const int kSuccess = 33;
const int kDravRunningInstanceFound = 49;
const int kStagingDirectoryValidationFailed = 50;
const int kStagingDirectoryValidationFailedDetail = 51;
const int kRetryStageAtScheduleTime = 70;
const int kInstallFailedDueToMissingFiles = 78;
const int kCompSecurityVerificationFailed = 79;
const int kWaitingForUpdateManagerInstruction = 81;
const int kHigherZUVModeIsNeeded = 82;
const int kDRAVSecurityVerficationFailed = 72;
const int kPendingRequestAccepted = 113;
const int kLaunchDRAVInstall = 118;
const int kVerifyStagedFiles = 121;
// Selects the failure branch without a component list.
const int kNoComponentFailure = 111;

const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kSubOperation = QStringLiteral("UpdateSubOperationAllowed");
const QString kStagingDirectory = QStringLiteral("StagingDirectory");

// The agent's own staging directory (CStagingDirectory), or the reason it is
// not; an unreadable document leaves the value empty, which is refused too.
bool isUsableStagingDirectory(const QString &directory, QString *refusal)
{
    // Sets the refusal only when the directory is there but was turned down. For a missing
    // directory the text stays as the caller passed it, and deploy() takes an empty text as "does
    // not exist".
    CStagingDirectory staging(directory);
    if (staging.open(false))
        return true;
    if (!staging.isMissing())
        *refusal = staging.refusal();
    return false;
}

} // namespace

// The metadata pointer is used without a check and must not be null. The executors and the
// security utility may be null: a missing stage, reboot or verify executor counts as result 1, and
// a missing security utility counts as a failed signature check.
CInstallCommandExecutor::CInstallCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                                 CVSQAdapter *adapter, CVSQInterface *vsqinterface,
                                                 const QSharedPointer<CCommandExecutor> &stageExecutor,
                                                 const QSharedPointer<CCommandExecutor> &rebootExecutor,
                                                 const QSharedPointer<CCommandExecutor> &registerExecutor,
                                                 const QSharedPointer<CCommandExecutor> &verifyExecutor,
                                                 const QSharedPointer<CSecurityUtility> &securityUtility,
                                                 bool rebootAfterDeploy, bool veltraxFlag)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_adapter(adapter),
      m_vsqinterface(vsqinterface),
      m_stageexecutor(stageExecutor),
      m_rebootexecutor(rebootExecutor),
      m_registerexecutor(registerExecutor),
      m_verifyexecutor(verifyExecutor),
      m_securityutility(securityUtility),
      m_rebootafterdeploy(rebootAfterDeploy),
      m_veltraxflag(veltraxFlag)
{
}

CInstallCommandExecutor::~CInstallCommandExecutor() = default;

void CInstallCommandExecutor::printError(const QString &text)
{
    printMessage(text, true, true, MessageError, CLogger::AuditNone);
}

void CInstallCommandExecutor::printInfo(const QString &text)
{
    printMessage(text, true, true, MessageInfo, CLogger::AuditNone);
}

// Checks in a fixed order: environment, request state, running update manager, then what the
// automatic modes allow. The first three refusals are only printed. The last one also records a
// message, but writes back the request status it has just read, so the request does not move.
bool CInstallCommandExecutor::isCommandAllowed()
{
    // The environment's own word, compared in its case.
    const QString operationMode = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("OperationMode"));
    // The offline client needs exactly "Offline" here, so an empty or differently cased mode is
    // refused. The online client is refused only for exactly "Offline", so an empty mode lets it
    // pass.
    if (m_veltraxflag) {
        if (operationMode != QLatin1String("Offline")) {
            printError(QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"));
            return false;
        }
        ZUV_LOG_INFO(QStringLiteral("Deploy Command, Mode is recognised as Offline"));
        // With "noVerify" stored, registerForAutoVerification() later returns without registering
        // the service. The value is written before the request state is checked, so it remains
        // even when the command is then refused.
        if (m_zuvmetadata->setString(NS_ZUV, QStringLiteral("Verify"), QStringLiteral("noVerify")) == 0)
            ZUV_LOG_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    } else if (operationMode == QLatin1String("Offline")) {
        printError(QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"));
        return false;
    }
    const QString requestStatus = m_zuvmetadata->getString(NS_SETTINGS, kRequestStatus);
    // "InstalledPendingReboot" passes only for the variant that reboots, since all that is left
    // for such a request is the reboot that deploy() runs.
    const bool allowedState = isAnyOf(requestStatus, {"Pending", "Staged", "Scheduled"}) ||
                              (m_rebootafterdeploy && isAnyOf(requestStatus, {"InstalledPendingReboot"}));
    if (!allowedState) {
        printInfo(QStringLiteral("Current deploy status is %1. Deployment not allowed").arg(requestStatus));
        return false;
    }
    if (CGlobal::isUpdateManagerServiceRunning()) {
        printInfo(QStringLiteral("An instance of DRAV is already running. Deployment not allowed"));
        return false;
    }
    const QString mode = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("Mode"));
    const QString allowed = m_zuvmetadata->getString(NS_SETTINGS, kSubOperation);
    // Modes without "Auto" are not limited at this point, and "Ignore" lifts the limit for the
    // automatic ones. deploy() tests the allowed sub-operations once more, then for every mode.
    if (!holds(mode, "Auto") || holds(allowed, "Ignore"))
        return true;
    // An allowed "Stage" is enough here for a mode that holds "Deploy". With mode "autodeploy" and
    // allowed "Stage" the gate opens, deploy() runs the stage and then stops with message 81,
    // because neither "Deploy" nor "Ignore" is allowed. A mode without "Deploy" gets 82 instead.
    if (holds(allowed, "Deploy") || holds(allowed, "Stage")) {
        if (holds(mode, "Deploy"))
            return true;
        setStateAndMessage(requestStatus, kHigherZUVModeIsNeeded, {}, false, {}, {}, QString());
        return false;
    }
    setStateAndMessage(requestStatus, kWaitingForUpdateManagerInstruction, {}, false, {}, {}, QString());
    return false;
}

int CInstallCommandExecutor::execute()
{
    // isCommandAllowed() gives no reason for its refusal, so the running update manager is asked
    // for again. If one runs now, the result is 49 whichever check refused, or 1 when that message
    // cannot be stored. Otherwise it is 14.
    if (!isCommandAllowed()) {
        if (!CGlobal::isUpdateManagerServiceRunning())
            return kGateRefused;
        return setAdditionalMessages({kDravRunningInstanceFound}) == 0 ? kDravRunningInstanceFound : 1;
    }
    // Defaults for the early returns of deploy(): the layout stays false until the staging
    // directory has been looked at, and logs are gathered unless deploy() switches that off. A
    // failed stage therefore still gets its logs.
    bool newLayout = false;
    bool gather = true;
    const int result = deploy(&newLayout, &gather);
    if (gather)
        gatherDeployLogs(newLayout);
    // Flushed after the logs are gathered, so audit entries written along the way are included.
    if (CLogger *logger = g_globalLogger)
        logger->flushAuditLog();
    return result;
}

int CInstallCommandExecutor::deploy(bool *newLayout, bool *gather)
{
    QString requestStatus = m_zuvmetadata->getString(NS_SETTINGS, kRequestStatus);
    const QStringList messageIds =
        m_zuvmetadata->getMessageIDList(m_zuvmetadata->getHIntentList(NS_SETTINGS, QStringLiteral("AdditionalMessageIDs")));
    const QString stagingDirectory = m_zuvmetadata->getString(NS_ZUV, kStagingDirectory);

    // The install is already done and only the reboot is left. Without the reboot variant or a
    // reboot executor the result is 1.
    if (isAnyOf(requestStatus, {"InstalledPendingReboot"}))
        return m_rebootafterdeploy && m_rebootexecutor ? m_rebootexecutor->execute() : 1;

    const int stageResult = runStageIfRequested(requestStatus, messageIds);
    // Success is not the only result that lets the deployment go on: 2, 3 and 4 do as well. 33 is
    // also what runStageIfRequested() returns when no stage was needed. The 1 of a missing stage
    // executor ends here.
    if (stageResult != 2 && stageResult != 3 && stageResult != 4 && stageResult != kSuccess) {
        printError(QStringLiteral("Staging failed; could not proceed to deploy"));
        return stageResult;
    }
    // Taken after the stage, so staging time does not count as deploy time. It is written before
    // the checks below, so a run that stops at one of them has recorded a start time too.
    recordDeployStart();

    // The stage may have moved the request, so the value read at the top is stale. Only a request
    // that now stands at "Staged" or "Scheduled" is installed; any other state ends the command
    // with the stage's result.
    requestStatus = m_zuvmetadata->getString(NS_SETTINGS, kRequestStatus);
    if (!isAnyOf(requestStatus, {"Staged", "Scheduled"}))
        return stageResult;
    const QString allowed = m_zuvmetadata->getString(NS_SETTINGS, kSubOperation);
    // Unlike the gate, this applies to on-demand modes too, and an empty value also stops here.
    // The request keeps its status and its staged files for a later run. No logs are gathered, as
    // nothing was deployed.
    if (!holds(allowed, "Ignore") && !holds(allowed, "Deploy")) {
        ZUV_LOG_INFO(QStringLiteral("Deploy is not performed since the updatesuboperationallowed is %1").arg(allowed));
        setStateAndMessage(requestStatus, kWaitingForUpdateManagerInstruction, {}, false, {}, {}, QString());
        *gather = false;
        return stageResult;
    }
    if (!m_serviceMode && m_zuvmetadata->isScheduleWaiting())
        printInfo(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand "
                                 "deploy will start."));

    // Decided before "Installing" is written: a self-update leaves the request status as it is
    // unless the package check fails. A started self-update returns 0, not 33.
    if (m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"))) {
        int result = handleSelfUpdate(stagingDirectory);
        if (result == kSelfUpdateSignatureFailed) {
            result = setStateAndMessage(QStringLiteral("InstallFailed"), kCompSecurityVerificationFailed, {}, false,
                                        {}, {}, QString());
            if (result == 0) {
                printError(QStringLiteral("Signature verification of components failed; Staging Failed"));
                result = kCompSecurityVerificationFailed;
            }
        }
        return result;
    }

    // Written before the staging directory and files are checked, so every failure from here on
    // moves the request from "Installing" to "InstallFailed". If the state cannot be written,
    // nothing is installed.
    int result = setStateAndMessage(QStringLiteral("Installing"), kSuccess, {}, false, {}, {}, QString());
    if (result != 0)
        return result;
    printInfo(QStringLiteral("Deploying using baseline %1")
                  .arg(m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("UriBaselineVersion"))));
    *newLayout = CDWODRAVAdapter::isNewDRAVLayout(stagingDirectory);

    QString refusal;
    // The layout was set just before this check, so the logs of a refused directory are still
    // gathered for the right layout. Message 50 is recorded with 51 as its detail, which carries
    // the directory as its argument.
    if (!isUsableStagingDirectory(stagingDirectory, &refusal)) {
        result = setStateAndMessage(QStringLiteral("InstallFailed"), kStagingDirectoryValidationFailed,
                                    {kStagingDirectoryValidationFailedDetail}, false, {}, {{stagingDirectory}},
                                    QString());
        if (result == 0) {
            printError(refusal.isEmpty() ? QStringLiteral("Staging directory does not exists; deploy failed")
                                         : refusal + QStringLiteral("; deploy failed"));
            result = kStagingDirectoryValidationFailed;
        }
        return result;
    }
    return prepareAndInstall(stagingDirectory, *newLayout);
}

int CInstallCommandExecutor::runStageIfRequested(const QString &requestStatus, const QStringList &messageIds)
{
    QString retryMark;
    CGlobal::buildMessageId(kRetryStageAtScheduleTime, &retryMark);
    // A scheduled request is staged again only when message 70 is among its additional messages,
    // the mark of a stage put off to the schedule time. Any other scheduled request goes straight
    // to the install with 33.
    const bool needed = isAnyOf(requestStatus, {"Pending"}) ||
                        (isAnyOf(requestStatus, {"Scheduled"}) && messageIds.contains(retryMark, Qt::CaseInsensitive));
    if (!needed)
        return kSuccess;
    setGranularStatus(kPendingRequestAccepted, QString(), true);
    const int result = m_stageexecutor ? m_stageexecutor->execute() : 1;
    ZUV_LOG_INFO(QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(result));
    return result;
}

void CInstallCommandExecutor::recordDeployStart()
{
    CDWOToolsSystemInventoryNS inventory;
    // The whole inventory is loaded first because the write below replaces all of it; writing only
    // the start time would lose the other members. A failed write is logged and does not stop the
    // deployment.
    loadWholeInventory(m_zuvmetadata, inventory);
    const QString start = CGlobal::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    ZUV_LOG_INFO(QStringLiteral("Deploy Start time - %1").arg(start));
    inventory.setString(QStringLiteral("DeployStartTime"), start);
    if (m_zuvmetadata->setDWOToolsSystemInventoryNS(inventory) != 0)
        ZUV_LOG_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));
}

void CInstallCommandExecutor::gatherDeployLogs(bool newLayout)
{
    // These values are read after the deployment has ended, so changes made during it count. The
    // offline client and self-updates gather nothing, even with SaveLogs set.
    const bool saveLogs = m_zuvmetadata->getBool(NS_SETTINGS, QStringLiteral("SaveLogs"));
    const QString stagingDirectory = m_zuvmetadata->getString(NS_ZUV, kStagingDirectory);
    const bool selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
    if (m_veltraxflag || selfUpdate || !saveLogs)
        return;
    QString logFile;
    CDWODRAVAdapter::gatherlogs(QStringLiteral("Deploy"), true, true, stagingDirectory, &logFile, false, newLayout,
                                m_securityutility.data());
}

// ---- Preparation and the update manager's install run ----

bool CInstallCommandExecutor::checkStagedFiles(CDWODRAVAdapter &adapter)
{
    setGranularStatus(kVerifyStagedFiles, QString(), true);
    const bool dravFileMissing = adapter.compareDWODRAVFiles();
    bool componentMissing = false;
    if (!m_zuvmetadata->getBool(NS_SETTINGS, QStringLiteral("DirectDeploy"))) {
        CDWOToolsSystemInventoryNS inventory;
        if (m_zuvmetadata->loadSystemInventory(inventory) != 0) {
            componentMissing = true;
        } else {
            QStringList excluded;
            // A finished self-update has already consumed the agent's own package.
            if (isAnyOf(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("SelfUpdateStatus")), {"Completed"}))
                excluded << m_zuvmetadata->getString(NS_ZUV, QStringLiteral("ZUVCompName"));
            componentMissing = adapter.compareComponents(inventory, excluded) != 0;
        }
    }
    return !dravFileMissing && !componentMissing;
}

bool CInstallCommandExecutor::stagedDravVerified(const QString &stagingDirectory)
{
    // Without a security utility nothing can be verified, so the answer is false and the update
    // manager is not run.
    return m_securityutility && m_securityutility->verifyDRAVFiles(stagingDirectory) == 0;
}

int CInstallCommandExecutor::reportUnverifiedDrav()
{
    ZUV_LOG_ERROR(QStringLiteral("The staged update manager's files no longer verify; nothing of them is run"));
    const int result = setStateAndMessage(QStringLiteral("InstallFailed"), kDRAVSecurityVerficationFailed, {}, false,
                                          {}, {}, QString());
    if (result != 0)
        return result;
    printError(QStringLiteral("Signature verification of DRAV files failed; Deploy Failed"));
    return kDRAVSecurityVerficationFailed;
}

// The version code serves as message id and return value alike, so each case only has to choose
// the printed text. Codes outside the cases return 1 and leave the recorded state alone.
int CInstallCommandExecutor::reportDravVersionFailure(int versionCode)
{
    QString message;
    switch (versionCode) {
    case CDWODRAVAdapter::kExecutionErrorLegacyLayout:
    case CDWODRAVAdapter::kExecutionErrorNewLayout:
        message = QStringLiteral("Unable to execute DRAV to verify DRAV version; Deploy Failed");
        break;
    case CDWODRAVAdapter::kVersionMismatch:
        message = QStringLiteral("Version of DRAV in the baseline ISO is lower than 7.4; Deploy Failed");
        break;
    case CDWODRAVAdapter::kVersionMismatchInHighSecurityMode:
        message = QStringLiteral("Version of DRAV in the baseline ISO is lower than 8.1.0; in higher security modes, "
                                 "the minimum required version of DRAV is 8.1.0; Deploy Failed");
        break;
    default:
        return 1;
    }
    const int result = setStateAndMessage(QStringLiteral("InstallFailed"), versionCode, {}, false, {}, {}, QString());
    if (result != 0)
        return result;
    printError(message);
    return versionCode;
}

void CInstallCommandExecutor::removeDravDatabaseJournals(const QString &stagingDirectory, CDWODRAVAdapter &adapter)
{
    // Journals are cleared only when the staging directory brings its own baseline database. The
    // removal is skipped when the database directory cannot be found, and neither failure stops
    // the install; both are just logged.
    if (!QFileInfo(stagingDirectory + QStringLiteral("/db/BaselineDB.pdb")).exists())
        return;
    QString databaseDirectory;
    if (!adapter.getDRAVDatabaseDir(&databaseDirectory) || !adapter.removeDatabaseJournalFiles(databaseDirectory))
        ZUV_LOG_INFO(QStringLiteral("Unable to remove .db and .shm files\n"));
}

// The order matters: files must be present before they can be verified, and verified before
// checkDRAVVersion() runs the update manager. Old results are cleared before the install so that
// they cannot pass for its outcome. Each failure returns before the settings backup is written, so
// a refused install leaves no new backup behind.
int CInstallCommandExecutor::prepareAndInstall(const QString &stagingDirectory, bool newLayout)
{
    CDWODRAVAdapter adapter(stagingDirectory, stagingDirectory, m_zuvmetadata, m_veltraxflag, newLayout);
    if (!checkStagedFiles(adapter)) {
        const int result = setStateAndMessage(QStringLiteral("InstallFailed"), kInstallFailedDueToMissingFiles, {},
                                              false, {}, {}, QString());
        if (result != 0)
            return result;
        printError(QStringLiteral("Deployment failed due to missing DRAV files/components in the staging directory"));
        return kInstallFailedDueToMissingFiles;
    }
    if (!stagedDravVerified(stagingDirectory))
        return reportUnverifiedDrav();
    const int versionCode = adapter.checkDRAVVersion();
    if (versionCode != 0)
        return reportDravVersionFailure(versionCode);
    if (CDWODRAVAdapter::removeExecutionDetailsFiles())
        ZUV_LOG_INFO(QStringLiteral("Failed to remove DRAV_Execution_Details.xml from path %1\n")
                         .arg(QStringLiteral("/var/log/drav")));
    // The install-details file is where recordDeployResults() finds the outcome. A leftover would
    // be read as the result of this run, so failing to remove it ends the deployment: 102 for the
    // new layout, 47 for the old one. The execution details above are less critical, and a failed
    // removal there is only logged.
    if (CDWODRAVAdapter::removeInstallDetailsFile(newLayout)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to remove %1\n").arg(CDWODRAVAdapter::getInstallDetailsFilePath(newLayout)));
        return reportDeployFailure(newLayout, kNoComponentFailure, {});
    }
    removeDravDatabaseJournals(stagingDirectory, adapter);
    // Verified a second time because the version check and the clean-up lie between the first
    // check and the install run.
    if (!stagedDravVerified(stagingDirectory))
        return reportUnverifiedDrav();

    // Written last, so it holds the settings as they stand right before the install.
    // restoreSettingsAfterDeploy() looks for it once the run is over. The install goes on whether
    // or not the backup succeeded.
    const QSharedPointer<CCommandExecutor> backup = CCommandExecutorFactory::createBackupExportExecutor(
        m_serviceMode, true, QLatin1String(kInstallingBackupName), m_zuvmetadata, true);
    if (backup)
        backup->execute();
    else
        ZUV_LOG_INFO(QStringLiteral("No settings backup was written before the install"));
    return runInstall(adapter, newLayout);
}

int CInstallCommandExecutor::runInstall(CDWODRAVAdapter &adapter, bool newLayout)
{
    ZUV_LOG_INFO(QStringLiteral("Calling install() in dwodrav adapter\n"));
    setGranularStatus(kLaunchDRAVInstall, QString(), true);
    // The return code is only logged. Whether the run ended decides the branch below, and for a
    // run that ended the outcome comes from the install-details file.
    const int result = adapter.install();
    ZUV_LOG(CLogger::LevelInfo, QStringLiteral("install() returned retCode=%1\n").arg(result), CLogger::AuditService);
    if (!adapter.lastRunEnded()) {
        // Whatever file a run that did not end left behind, it is no outcome.
        ZUV_LOG_ERROR(QStringLiteral("DRAV install did not finish; the deployment failed"));
        // handlePostDeploy() is not reached on this path, so its restore and the offline client's
        // wait are done here. The restore comes before the failure is reported, because an import
        // afterwards could overwrite the state just written.
        restoreSettingsAfterDeploy(m_serviceMode, m_vsqinterface, m_adapter, m_veltraxflag);
        const int failure = reportDeployFailure(newLayout, CDWODRAVAdapter::RunNotCompleted, {});
        if (m_veltraxflag)
            waitForInventoryReader(m_vsqinterface);
        return failure;
    }
    return handlePostDeploy(m_zuvmetadata, m_adapter, m_vsqinterface, m_veltraxflag, m_serviceMode,
                            m_rebootafterdeploy, m_registerexecutor, m_rebootexecutor, m_verifyexecutor);
}

// ---- Self-update hand-off ----

int CInstallCommandExecutor::handleSelfUpdate(const QString &stagingDirectory)
{
    // Only "Pending" starts the hand-over. Any other value, an empty one included, returns 0, so a
    // second deploy command does not start the same self-update twice.
    if (!isAnyOf(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("SelfUpdateStatus")), {"Pending"})) {
        ZUV_LOG_INFO(QStringLiteral("Self-update is in progress; doing nothing"));
        return 0;
    }
    return startSelfUpdate(stagingDirectory);
}

int CInstallCommandExecutor::startSelfUpdate(const QString &stagingDirectory)
{
    const QString name = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("ZUVCompName"));
    // The name must stay a file of the staging directory.
    if (!CStageCommandExecutor::isPlainComponentName(name))
        return kSelfUpdateSignatureFailed;
    const QString package = CGlobal::pathIn(QDir(stagingDirectory).absolutePath(), name);
    if (!m_securityutility || m_securityutility->verifyRpmChecksig(package) != 0)
        return kSelfUpdateSignatureFailed;
    CGlobal::resetComponentBuildCheck();
    // Written only after the signature check has passed. From now on handleSelfUpdate() sees a
    // status other than "Pending" and does nothing.
    m_zuvmetadata->setString(NS_ZUV, QStringLiteral("SelfUpdateStatus"), QStringLiteral("InProgress"));
    printInfo(QStringLiteral("Another version of ZUV is about to get deployed. ZUV will now exit for self-update. "
                             "Use status command after sometime to know the deployment status"));
    return 0;
}
