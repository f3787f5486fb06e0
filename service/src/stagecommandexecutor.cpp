/*
 * Runs the stage command: a gate on environment, status, running service and mode, then the
 * opening steps, the baseline, the update manager and the component phases. Each step returns 0 to
 * let the next one run; any other value skips the rest and becomes the result. The steps hand
 * their work on through members such as the adapter, the baseline root and the staging directory.
 * Once the gate is passed, closingSteps runs whatever the result, releasing the baseline and
 * gathering logs if the settings ask for them.
 */
#include "stagecommandexecutor.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "securityutility.h"
#include "vsqadapter.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

#include <initializer_list>

namespace {

bool isAnyOf(const QString &value, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Codes recorded with the status, some of them also returned as the command's result. kSuccess is
// what gets recorded for a good state; the steps themselves report success to run() as 0.
const int kStateChangedInServerSettings = 16;
const int kSuccess = 33;
const int kClearStagingFailed = 34;
const int kDravRunningInstanceFound = 49;
const int kUnknownDataInServerSettings = 58;
const int kRetryStageAtScheduleTime = 70;
const int kWaitingForUpdateManagerInstruction = 81;
const int kFailedDependencyComponent = 110;
const int kGateRefused = 14;

const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kRebootOptions = QStringLiteral("RebootOptions");

// The reboot actions the settings accept, spelled as the activation compares them.
const char *const kRebootActions[] = {"Always", "Never", "Yes", "No", "IfNeeded"};

} // namespace

CStageCommandExecutor::CStageCommandExecutor(bool serviceMode, bool silent, CVSQAdapter *adapter,
                                             CZUVMetadataInterface *metadata,
                                             QSharedPointer<CCommandExecutor> clearStagingExecutor,
                                             QSharedPointer<CSecurityUtility> securityUtility, bool veltraxFlag,
                                             bool queuedUpdateMode)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_hasfaileddependencies(false),
      m_adapter(adapter),
      m_zuvmetadata(metadata),
      m_veltraxflag(veltraxFlag),
      m_queuedupdatemode(queuedUpdateMode),
      m_clearstagingexecutor(clearStagingExecutor),
      m_securityutility(securityUtility),
      m_baselineinreach(false)
{
}

CStageCommandExecutor::~CStageCommandExecutor() = default;

void CStageCommandExecutor::print(const QString &text)
{
    // The severity comes from the wording: a text containing "error" is printed as an error and
    // any other as information, so rewording a text can change its severity.
    const bool error = text.contains(QLatin1String("error"), Qt::CaseInsensitive);
    printMessage(text, true, true, error ? MessageError : MessageInfo, CLogger::AuditNone);
}

bool CStageCommandExecutor::isCommandAllowed()
{
    const QString requestStatus = m_zuvmetadata->getString(NS_SETTINGS, kRequestStatus);
    const QString operationMode = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("OperationMode"));
    // The flag and the stored OperationMode have to agree: the flag set with "Offline", or clear
    // with any other value, an empty one included.
    const bool offline = isAnyOf(operationMode, {"Offline"});
    if (m_veltraxflag && !offline) {
        printMessage(QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
                     true, true, MessageError, CLogger::AuditNone);
        return false;
    }
    if (m_veltraxflag)
        ZUV_LOG_INFO(QStringLiteral("Stage Command, Mode is recognised as Offline"));
    if (!m_veltraxflag && offline) {
        printMessage(QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
                     true, true, MessageError, CLogger::AuditNone);
        return false;
    }
    // "Staged" and "Scheduled" are in the list, so a finished stage can be repeated;
    // "StageFailed", for example, is refused.
    if (!isAnyOf(requestStatus, {"Pending", "Staged", "Scheduled"})) {
        print(QStringLiteral("Current deploy status is %1. Staging not allowed").arg(requestStatus));
        return false;
    }
    if (CGlobal::isUpdateManagerServiceRunning()) {
        print(QStringLiteral("An instance of DRAV is already running. Staging not allowed"));
        return false;
    }
    const QString mode = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("Mode"));
    // The test that follows concerns automatic modes only; ondemand is through at this point.
    if (!mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive))
        return true;
    // In an automatic mode the stage needs permission from this setting. "Ignore" and "Stage" give
    // it, also as part of a longer value.
    const QString allowed = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed"));
    if (allowed.contains(QLatin1String("Ignore"), Qt::CaseInsensitive) ||
        allowed.contains(QLatin1String("Stage"), Qt::CaseInsensitive))
        return true;
    // The status is written back as it was, and only the waiting message is new; run() then
    // returns kGateRefused.
    setStateAndMessage(requestStatus, kWaitingForUpdateManagerInstruction, {}, false, {}, {}, QString());
    return false;
}

int CStageCommandExecutor::execute()
{
    const int result = run();
    // Flushed here, outside run(), so that each of its exits is covered.
    if (CLogger *logger = g_globalLogger)
        logger->flushAuditLog();
    return result;
}

int CStageCommandExecutor::run()
{
    // Comes before the gate, so neither status nor mode matters. A failed clearing is printed
    // only, and the result is 1 either way.
    if (m_queuedupdatemode) {
        if (m_clearstagingexecutor->execute() != 0)
            print(QStringLiteral("Failed to clear staging directory"));
        print(QStringLiteral("Qmx queued updates mode is enabled, staging operation is not required"));
        return 1;
    }
    if (!isCommandAllowed()) {
        // The gate gives only a yes or no, so the service is asked about again to choose the code:
        // 14 if it is not running, otherwise 49, or 1 if that message could not be recorded.
        if (!CGlobal::isUpdateManagerServiceRunning())
            return kGateRefused;
        return setAdditionalMessages({kDravRunningInstanceFound}) == 0 ? kDravRunningInstanceFound : 1;
    }
    // Reset before the first step, so that closingSteps releases a baseline only if this run
    // reached one.
    m_baselineinreach = false;
    int result = openingSteps();
    if (result == 0)
        result = acquireBaseline();
    if (result == 0)
        result = stageUpdateManager();
    // The adapter is dereferenced here, so the steps before must have created it whenever they
    // return 0.
    if (result == 0)
        result = runComponentPhases(*m_dravadapter, m_baselineroot, m_stagingdirectory, m_updatemanagersource,
                                    m_newlayout, m_catalogueflag, m_cataloguelist);
    // Also reached after a failed step, when later members may never have been set up;
    // m_baselineinreach guards the release for that reason.
    closingSteps(result);
    return result;
}

void CStageCommandExecutor::resetRebootOptions()
{
    HSharedPtr options = m_zuvmetadata->getHIntent(NS_SETTINGS, kRebootOptions);
    // A missing object and a missing action both end up as an empty string, which matches none of
    // the words.
    const QString action = options ? options->getString(QStringLiteral("Action")) : QString();
    QString spelled;
    for (const char *word : kRebootActions) {
        // Finds the listed spelling for a value that differs only in case: "ifneeded" gives
        // "IfNeeded".
        if (action.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            spelled = QLatin1String(word);
    }
    // The operator's choice stays, in the spelling the activation compares.
    if (!spelled.isEmpty() && spelled == action)
        return;
    // Nothing stored yet: start from an empty object, which gets the defaults below.
    if (!options)
        options = HSharedPtr(new CHIntent(kRebootOptions));
    options->removeMember(QStringLiteral("Action"));
    // A known action is only respelled, and its delay and message stay. An unknown or empty one
    // has all three replaced: "IfNeeded", 60 seconds and the standard message.
    if (!spelled.isEmpty()) {
        options->setString(QStringLiteral("Action"), spelled);
    } else {
        options->removeMember(QStringLiteral("DelaySeconds"));
        options->removeMember(QStringLiteral("RebootMessage"));
        options->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
        options->setInt(QStringLiteral("DelaySeconds"), 60);
        options->setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    }
    m_zuvmetadata->setHIntent(NS_SETTINGS, kRebootOptions, options);
}

QString CStageCommandExecutor::debugLogDirectory() const
{
    return g_tempDirectory.canonicalPath() + QStringLiteral("/drav");
}

void CStageCommandExecutor::removeDebugLogDirectory()
{
    const QString directory = debugLogDirectory();
    ZUV_LOG(CLogger::LevelInfo, QStringLiteral("DRAV debugLogDir is %1").arg(directory), CLogger::AuditService);
    // Nothing left by an earlier run, so nothing to remove.
    if (!QFileInfo(directory).isDir())
        return;
    ZUV_LOG_INFO(QStringLiteral("Removing DRAV debugLogDir before the update"));
    // A failure is a warning and does not stop the stage.
    if (CGlobal::removeDirectoryRecursively(directory))
        ZUV_LOG_INFO(QStringLiteral("Successfully removed DRAV debug log dir folder"));
    else
        ZUV_LOG_WARN(QStringLiteral("Failed to remove DRAV debug log dir folder"));
}

int CStageCommandExecutor::openingSteps()
{
    // Only a notice, and only outside service mode; the schedule itself is not changed here.
    if (!m_serviceMode && m_zuvmetadata->isScheduleWaiting())
        print(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand stage will start"));
    ZUV_LOG_INFO(QStringLiteral("Clearing existing system inventory and deploy results in ZUV namespace\n"));
    // Inventory, results and message ids of the previous operation go first, so they cannot be
    // taken for those of this stage.
    m_zuvmetadata->clearSystemInventory();
    ZUV_LOG_INFO(QStringLiteral("Clearing previous Additional Message ID's from ZUV Settings \n"));
    m_zuvmetadata->clearAdditionalMessageIDs(false);
    resetRebootOptions();

    // A variable because setStageStateAndMessage takes it by reference and may turn it into
    // "Scheduled".
    QString state = QStringLiteral("StageFailed");
    // Unknown request data stops the stage for this requestor only; for others it is not even
    // looked up.
    if (isAnyOf(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("OperationRequestor")), {"DWOTarvel"}) &&
        m_zuvmetadata->hasUnknownKELBData())
        return setStageStateAndMessage(state,
                                       QStringLiteral("ZUV could not understand request received from Fyx Tarvel. "
                                                      "Staging failed"),
                                       kUnknownDataInServerSettings, false, kNoAdditionalCode, {}, QString());
    // A failure here ends the stage, since new components would otherwise land among old ones. The
    // two removals that follow are less strict and are only logged.
    if (m_clearstagingexecutor->execute() != 0)
        return setStageStateAndMessage(state, QStringLiteral("Could not clear the staging directory. Staging failed"),
                                       kClearStagingFailed, false, kNoAdditionalCode, {}, QString());

    removeDebugLogDirectory();
    if (!CGlobal::removeUpdateManagerTempDirectory(m_serviceMode))
        ZUV_LOG_INFO(QStringLiteral("Failed to remove DWODRAV directory."));
    // Timer and start time are set after the clearing, so the time it takes is not counted in the
    // stage.
    CGlobal::restartStageTimer();
    m_stagestarttime = CGlobal::currentDateTime();

    // Recorded last, once the preparations are done. From here on the stored status is "Staging",
    // in which the SET rules refuse changes such as force options or a baseline.
    const int recorded = setStateAndMessage(QStringLiteral("Staging"), kSuccess, {kSuccess}, false, {}, {}, QString());
    // The one recording failure with a text of its own: the request changed in the meantime.
    // Either way a nonzero code goes back and no further step runs.
    if (recorded == kStateChangedInServerSettings) {
        print(QStringLiteral("Operation request was changed unexpectedly while processing previous request. "
                             "stage failed"));
        return recorded;
    }
    if (recorded != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to update OS Settings name space"));
        return recorded;
    }
    print(QStringLiteral("Staging in progress..."));
    return 0;
}

void CStageCommandExecutor::closingSteps(int result)
{
    // Has to come before the resets, because releaseBaseline uses m_isomounter to unmount the
    // image.
    if (m_baselineinreach)
        releaseBaseline(result);
    m_dravadapter.reset();
    m_isomounter.reset();
    m_baselineinreach = false;
    // Taken from the stored page rather than m_stagingdirectory, so it is also there when an early
    // step failed.
    const QString staging = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    if (!m_zuvmetadata->getBool(NS_SETTINGS, QStringLiteral("SaveLogs")))
        return;
    QString archive;
    // Runs after a failed stage as well as a good one, and does not affect the result.
    CDWODRAVAdapter::gatherlogs(QStringLiteral("Stage"), false, true, staging, &archive, false, true, nullptr);
}

void CStageCommandExecutor::releaseBaseline(int result)
{
    if (m_veltraxflag) {
        // The boot medium stays; a failed offline stage sends its logs to the processor instead.
        if (result == 0 || result == kSuccess)
            return;
        const QString staging = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
        if (m_zuvmetadata->gatherOfflineLogs(staging, QStringLiteral("Stage")) == 0)
            print(QStringLiteral("Successful collection of gatherlogs during offline mode"));
        else
            printMessage(QStringLiteral("Collection of gatherlogs during offline mode failed"), true, true,
                         MessageError, CLogger::AuditNone);
        return;
    }
    ZUV_LOG_INFO(QStringLiteral("Dismounting ISO\n"));
    // Logged only: a failed unmount does not change the result that run() returns.
    if (m_isomounter->unmountISO(QStringLiteral("DVD")) != 0)
        ZUV_LOG_INFO(QStringLiteral("Dismounting ISO failed\n"));
}

// Records the status with its codes and returns statusCode, so a failing step can end with "return
// setStageStateAndMessage(...)". If the recording fails, that error is returned instead and the
// message is not printed. For example, "StageFailed" with code 34 while a schedule waits is stored
// as "Scheduled" with 34 as its status code, plus code 70 if the schedule options ask for a retry
// at deploy time.
int CStageCommandExecutor::setStageStateAndMessage(QString &requestStatus, const QString &message, int statusCode,
                                                   bool upToDate, int additionalCode,
                                                   const QStringList &additionalArgs, const QString &messageArgs)
{
    QList<int> codes;
    QList<QStringList> argLists;
    // A waiting schedule outlives a failed stage, so the status returns to "Scheduled";
    // "Activated" is exempt.
    if (m_zuvmetadata->isScheduleWaiting() && requestStatus != QLatin1String("Activated") &&
        isAnyOf(m_zuvmetadata->scheduleStateToDisplayString(), {"Waiting"})) {
        if (isAnyOf(m_zuvmetadata->getScheduleOptions(), {"StageImmediatelyAndRetryAtDeployTime"}) &&
            isAnyOf(requestStatus, {"StageFailed"})) {
            codes.append(kRetryStageAtScheduleTime);
            // An empty entry for code 70 keeps the two lists in step: with an additional code,
            // codes holds 70 and that code, and argLists holds an empty list and its arguments.
            if (additionalCode != kNoAdditionalCode)
                argLists.append(QStringList());
        }
        requestStatus = QStringLiteral("Scheduled");
    }
    // Looks at the status as changed above, so a failure turned into "Scheduled" does not list its
    // components.
    if (m_hasfaileddependencies && isAnyOf(requestStatus, {"StageFailed"})) {
        QString files;
        // Each name is preceded by a comma, the first one too: two components give ",a,b". A null
        // component adds just the comma.
        for (const HSharedPtr &component : m_faileddependencycomponents)
            files += QLatin1Char(',') + (component ? component->getString(QStringLiteral("ComponentFileName")) : QString());
        codes.append(kFailedDependencyComponent);
        // All names travel as one argument, not one each.
        argLists.append(QStringList(files));
    }
    // Appended last to both lists, so its arguments stay at the same position as its code.
    if (additionalCode != kNoAdditionalCode) {
        codes.append(additionalCode);
        argLists.append(additionalArgs);
    }
    const int recorded = setStateAndMessage(requestStatus, statusCode, codes, upToDate, {}, argLists, messageArgs);
    if (recorded != 0)
        return recorded;
    printMessage(message, true, true, MessageInfo, CLogger::AuditNone);
    return statusCode;
}
