// The automatic-mode pass of the service: the interrupted initialisation
// recovered, the provider entry checked, the service state reported, a full
// sync from the store, and in the automatic modes the deploy or
// deploy-and-reboot executor for the work of the processor's update task
// queue; outside the queued-update statuses a deployment that waits for its
// automatic verification is verified once the host has rebooted. The
// state-driven pass below it is kept for its executors but is called by
// nothing.
#include "dwotoolsapplication.h"

#include "command.h"
#include "commandexecutor.h"
#include "global.h"
#include "logger.h"
#include "rebootcommandexecutor.h"
#include "recovercommandexecutor.h"

#include <QDateTime>
#include <QFileInfo>

#include <stdexcept>

namespace {

const char kOsAdministrator[] = "OS Administrator";
const char kDelayKey[] = "DelaySeconds";
const int kRebootDelaySeconds = 60;

bool sameText(const QString &text, const char *literal)
{
    return text.compare(QLatin1String(literal), Qt::CaseInsensitive) == 0;
}

// The commands that runServiceExecutor may run in interruptible mode. Recover and schedule are not
// among them and run outside it.
bool isLifecycleCommand(int index)
{
    return index == CCommand::CommandStage || index == CCommand::CommandDeploy ||
           index == CCommand::CommandDeployReboot || index == CCommand::CommandActivate ||
           index == CCommand::CommandVerify;
}

bool isOneOf(const QString &text, const QStringList &allowed)
{
    // Entries are compared whole and without regard to case; an empty list matches nothing.
    for (const QString &entry : allowed)
        if (text.compare(entry, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The audit records of a pass reach their sinks however the pass ends.
class AuditFlush
{
public:
    AuditFlush() = default;
    AuditFlush(const AuditFlush &) = delete;
    AuditFlush &operator=(const AuditFlush &) = delete;
    ~AuditFlush()
    {
        if (g_globalLogger)
            g_globalLogger->flushAuditLog();
    }
};

} // namespace

void CDWOTOOLSApplication::runAutoMode()
{
    // The logger is replaced at the start of each pass, before anything is logged in it.
    CGlobal::deleteGlobalLogger();
    CGlobal::createGlobalLogger(QStringLiteral("zuvservice"));
    // Declared after the new logger is created, so its destructor flushes that logger on the early
    // returns below as well as at the end.
    AuditFlush flush;
    if (QFileInfo::exists(QLatin1String(kRecoveryMarker))) {
        // While an on-demand command is doing the initialisation, this pass leaves it alone and
        // does nothing else. A later pass tests the marker again.
        if (CGlobal::isOnDemandCommandRunning()) {
            ZUV_LOG_INFO(QStringLiteral("ZUV initialization is being done by an onDemand command"));
            return;
        }
        // Nothing below runs on an unfinished initialisation: a non-zero result ends the pass
        // here.
        if (recoverInitialisation() != 0)
            return;
    }
    initializeProvider(true);
    if (!m_metadataAccess)
        return;
    CApplicationMetadataAccess &state = *m_metadataAccess;
    const QString zuv = QStringLiteral("DWOZUV");
    // Mode "ondemand" is reported as "Disabled", yet the pass goes on with its sync and recovery.
    // runAutoModeDeployment later refuses that mode because it does not contain "auto".
    setServiceState(sameText(state.getString(zuv, QStringLiteral("Mode")), "ondemand") ? QStringLiteral("Disabled")
                                                                                       : QStringLiteral("Running"));
    // Done before the status, mode and request state are read, so the decisions below rest on
    // synchronised values.
    state.syncFromVSQ(true, true, true, true);
    const int status = state.checkQueuedUpdateStatus();
    ZUV_LOG_INFO(QStringLiteral("Mode of update is detected as %1.").arg(status));
    // A stage or deployment that a kill interrupted is repaired here; under
    // 85 to 88 the queued-update executor owns the request states.
    if (status < 85 || status > 88) {
        // Only 27, 56 and 57 let the pass continue. Any other result ends it before the switch,
        // including 0 and the 1 that runServiceExecutor returns when no executor could be built.
        const int recovered = runRecoverCommand(true);
        if (recovered != 27 && recovered != 56 && recovered != 57) {
            ZUV_LOG_INFO(QStringLiteral("ZUV Recovery failed"));
            return;
        }
        // Its result is not needed here, as it logs its own outcome. The switch below still uses
        // the status read before the recovery and this verification.
        runAutoVerification();
    }
    if (m_veltraxFlag)
        state.syncTaskSettingsFromKELB();
    switch (status) {
    case 1:
        ZUV_LOG_ERROR(QStringLiteral("Not able to determine the update mode"));
        break;
    case 83:
        state.syncKELBToDWOTools(true);
        ZUV_LOG_INFO(
            QStringLiteral("No action needed, firmware deployment request is empty and Qmx queue is empty."));
        break;
    case 84:
        ZUV_LOG_INFO(QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
        break;
    case 85:
    case 86:
    case 87:
        state.syncKELBToDWOTools(true);
        // Reset before the deployment starts. runAutoModeDeployment accepts this requestor
        // whatever the request state is, so the reset cannot make it refuse.
        if (status == 85 && sameText(state.getString(zuv, QStringLiteral("OperationRequestor")), kOsAdministrator))
            state.resetRequestStatus();
        runAutoModeDeployment();
        break;
    case 88:
        state.syncKELBToDWOTools(true);
        ZUV_LOG_INFO(QStringLiteral("No action needed, Qmx queued firmware/software update is completed."));
        // Done once the queued update is complete, so reboot options chosen for it do not carry
        // over to the next one.
        resetRebootOptions();
        break;
    default:
        break;
    }
}

int CDWOTOOLSApplication::runAutoVerification()
{
    if (!m_metadataAccess)
        return -1;
    CApplicationMetadataAccess &state = *m_metadataAccess;
    const QString zuv = QStringLiteral("DWOZUV");
    const QString requestState = state.getString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"));
    // Both conditions must hold: the deployment asked for automatic verification, and it is in one
    // of the two states that wait for a reboot. Otherwise -1 says that nothing was run.
    if (!sameText(state.getString(zuv, QStringLiteral("Verify")), "autoVerify") ||
        !isOneOf(requestState, {QStringLiteral("InstalledPendingReboot"), QStringLiteral("Activating")}))
        return -1;
    QDateTime bootTime;
    const QDateTime recorded =
        CRebootCommandExecutor::parseBootTime(state.getString(zuv, QStringLiteral("LastBootUptime")));
    // An unknown boot time counts as no reboot. The stored state is untouched, so a later pass can
    // try again.
    if (!CGlobal::getSystemUptime(bootTime) || !CRebootCommandExecutor::rebootedSince(recorded, bootTime))
        return -1;
    ZUV_LOG_INFO(QStringLiteral("The host has rebooted since the deployment; verifying it"));
    // Service mode without queued-update mode makes the verification interruptible, so a stop of
    // the service can end it at a wait.
    const int result = runServiceExecutor(CCommand::CommandVerify, true, false, nullptr);
    ZUV_LOG_INFO(QStringLiteral("The automatic verification ended with %1").arg(result));
    return result;
}

void CDWOTOOLSApplication::resetRebootOptions()
{
    const QString settings = QStringLiteral("Settings");
    const QString key = QStringLiteral("RebootOptions");
    // m_metadataAccess must not be null here; runAutoMode has tested it before this call.
    const HSharedPtr options = m_metadataAccess->getHIntent(settings, key);
    // Absent only when the settings document cannot be read: nothing to reset.
    if (!options)
        return;
    const QString action = options->getString(QStringLiteral("Action"));
    // Exact on purpose: only the two canonical spellings stay as they are.
    if (action == QLatin1String("IfNeeded") || action == QLatin1String("No"))
        return;
    // Any other action, an empty one or "ifneeded" in lower case included, ends up as "IfNeeded"
    // with a delay of 60 and the standard message. Other members of the entry are kept, because
    // the loaded object is changed and stored back.
    options->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    options->setInt(QLatin1String(kDelayKey), kRebootDelaySeconds);
    options->setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    m_metadataAccess->setHIntent(settings, key, options);
}

int CDWOTOOLSApplication::runServiceExecutor(int index, bool serviceMode, bool queuedUpdateMode, const char *before)
{
    if (!m_metadataAccess)
        return 1;
    // The request carries what the executor needs to know about the run. queuedUpdateMode also
    // decides below whether a stop signal may interrupt the command.
    CExecutorRequest request;
    request.index = index;
    request.serviceMode = serviceMode;
    request.veltraxFlag = m_veltraxFlag;
    request.queuedUpdateMode = queuedUpdateMode;
    QSharedPointer<CCommandExecutor> executor;
    bool created = false;
    try {
        // Success needs both a true return and an executor in the pointer; the pointer is tested
        // after the call has had the chance to fill it.
        created = m_metadataAccess->createCommandExecutor(request, &executor) && executor;
    } catch (const std::runtime_error &error) {
        // A command the program has no executor for: as a failed creation.
        ZUV_LOG_ERROR(QString::fromUtf8(error.what()));
    }
    if (!created) {
        ZUV_LOG_INFO(QStringLiteral("Object creation failed for command %1").arg(index));
        return 1;
    }
    if (before)
        ZUV_LOG_INFO(QLatin1String(before));
    // Queued deployments from runAutoModeDeployment leave here, as do recover and schedule: they
    // run without interruptible mode. What remains is a lifecycle command of the service's own
    // pass.
    if (!serviceMode || queuedUpdateMode || !isLifecycleCommand(index))
        return executor->execute();
    // The service's stop ends a stage, deployment or verification of its pass
    // at the next wait, through the recovery; the loop then ends as after any
    // pass.
    CGlobal::beginInterruptible();
    try {
        const int result = executor->execute();
        CGlobal::endInterruptible();
        return result;
    } catch (const CInterrupted &interrupted) {
        // Interruptible mode is left before the recovery starts, so the recovery does not run as
        // an interruptible command itself.
        CGlobal::endInterruptible();
        // Gives up this reference to the interrupted executor before the recovery builds its own.
        executor.reset();
        ZUV_LOG_INFO(QStringLiteral("Stopped by signal %1 during command %2; recovering the request")
                         .arg(interrupted.signal)
                         .arg(index));
        // The recovery logs its own result. The caller gets 1 in any case, since the command
        // itself did not finish.
        runInterruptedRecovery(true);
        return 1;
    }
}

int CDWOTOOLSApplication::runAutoModeDeployment()
{
    // A running on-demand command takes precedence: the service starts nothing beside it and
    // reports 0, as when there is nothing to do.
    if (CGlobal::isOnDemandCommandRunning() || !m_metadataAccess)
        return 0;
    CApplicationMetadataAccess &state = *m_metadataAccess;
    const QString zuv = QStringLiteral("DWOZUV");
    const QString mode = state.getString(zuv, QStringLiteral("Mode"));
    // A first, coarse test: "ondemand" stops here, while an unknown name such as "autoother"
    // passes and is refused by the last branch below.
    if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        ZUV_LOG_ERROR(QStringLiteral("Mode is not auto mode, exiting"));
        return 1;
    }
    int command = 0;
    // The request states from which a deployment may start when the requestor is not the OS
    // administrator.
    QStringList allowed = {QStringLiteral("Staged"), QStringLiteral("Installing"), QStringLiteral("Scheduled")};
    if (sameText(mode, "autostage")) {
        ZUV_LOG_INFO(QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
        ZUV_LOG_INFO(QStringLiteral("Execute deploy or deployreboot command to deploy the components in the task "
                                    "queue or change the auto mode to autodeploy "));
        return 0;
    } else if (sameText(mode, "autodeploy")) {
        command = CCommand::CommandDeploy;
    } else if (sameText(mode, "autodeployreboot")) {
        command = CCommand::CommandDeployReboot;
        // Only this mode also accepts a deployment that is installed and waits for its reboot,
        // because its command includes the reboot.
        allowed << QStringLiteral("InstalledPendingReboot");
    } else {
        ZUV_LOG_ERROR(QStringLiteral("Unknown Auto mode : %1").arg(mode));
        return 1;
    }
    const QString requestState = state.getString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"));
    const QString requestor = state.getString(zuv, QStringLiteral("OperationRequestor"));
    // The administrator's requests pass in any state; others need a listed one. With another
    // requestor, "Staged" goes on and "Pending" is refused with 1. In mode "autodeploy",
    // "InstalledPendingReboot" is refused as well.
    if (!sameText(requestor, kOsAdministrator) && !isOneOf(requestState, allowed)) {
        ZUV_LOG_INFO(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment")
                         .arg(requestor, requestState));
        return 1;
    }
    // Service mode and queued-update mode are both set, so runServiceExecutor executes this
    // command directly, outside interruptible mode.
    return runServiceExecutor(command, true, true, "Performing deployment\n");
}

int CDWOTOOLSApplication::runRecoverCommand(bool serviceMode)
{
    return runServiceExecutor(CCommand::CommandRecover, serviceMode, false, nullptr);
}

int CDWOTOOLSApplication::runInterruptedRecovery(bool serviceMode)
{
    if (!m_metadataAccess)
        return 1;
    // Built here and not through runServiceExecutor, because the executor has to be marked between
    // its creation and its execution.
    CExecutorRequest request;
    request.index = CCommand::CommandRecover;
    request.serviceMode = serviceMode;
    request.veltraxFlag = m_veltraxFlag;
    QSharedPointer<CCommandExecutor> executor;
    if (!m_metadataAccess->createCommandExecutor(request, &executor) || !executor) {
        ZUV_LOG_ERROR(QStringLiteral("The recovery of the interrupted command could not be built"));
        return 1;
    }
    // The mark must be set before execute runs. An executor of another class has no such mark and
    // is executed as it is.
    if (const auto recovery = executor.dynamicCast<CRecoverCommandExecutor>())
        recovery->setInterrupted(true);
    const int result = executor->execute();
    ZUV_LOG_INFO(QStringLiteral("The recovery of the interrupted command ended with %1").arg(result));
    return result;
}

// ---- The state-driven pass: kept, called by nothing ----

void CDWOTOOLSApplication::runScheduleCommand()
{
    runServiceExecutor(CCommand::CommandSchedule, true, false, nullptr);
}

bool CDWOTOOLSApplication::isRebootDetected()
{
    const QString recorded = m_metadataAccess->getString(QStringLiteral("DWOZUV"), QStringLiteral("LastBootUptime"));
    QDateTime bootTime;
    // An empty value or "None" means that no boot time was recorded, so there is nothing to
    // compare and no reboot is reported. The same holds when the current boot time cannot be read.
    if (recorded.isEmpty() || sameText(recorded, "None") || !CGlobal::getSystemUptime(bootTime))
        return false;
    // Compares text down to the second, so a difference of one second already counts as a reboot.
    // The recorded value must be in this same format.
    return bootTime.toString(QStringLiteral("yyyyMMddhhmmss")) != recorded;
}

int CDWOTOOLSApplication::runAutoModeStatePass()
{
    const int recovered = runRecoverCommand(true);
    // The same three results as in runAutoMode let the pass continue; here any other one is
    // returned to the caller.
    if (recovered != 56 && recovered != 57 && recovered != 27) {
        ZUV_LOG_INFO(QStringLiteral("ZUV Recovery failed"));
        return recovered;
    }
    if (!m_metadataAccess)
        return 1;
    CApplicationMetadataAccess &state = *m_metadataAccess;
    const QString mode = state.getString(QStringLiteral("DWOZUV"), QStringLiteral("Mode"));
    const QString requestState = state.getString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"));
    const bool autoStage = sameText(mode, "autostage");
    const bool autoDeploy = sameText(mode, "autodeploy");
    const bool autoDeployReboot = sameText(mode, "autodeployreboot");
    // A waiting schedule comes before the mode and the request state. The pass then ends with 0,
    // whatever the schedule command returned.
    if (state.isScheduleWaiting()) {
        runScheduleCommand();
        return 0;
    }
    if (autoStage || autoDeploy || autoDeployReboot) {
        // Each call takes one step and returns. A "Pending" request is staged now, and its
        // deployment is left to a later call that finds it "Staged".
        if (sameText(requestState, "Pending"))
            return runServiceExecutor(CCommand::CommandStage, true, false, nullptr);
        // With autostage ruled out, a mode that is not autodeploy can only be autodeployreboot, so
        // the choice between the two commands is complete.
        if (!autoStage && (sameText(requestState, "Staged") || sameText(requestState, "Scheduled")))
            return runServiceExecutor(autoDeploy ? CCommand::CommandDeploy : CCommand::CommandDeployReboot, true,
                                      false, nullptr);
        // After a detected reboot both deploying modes verify. Without one, autodeployreboot
        // activates, while autodeploy does nothing and returns 0 until the host is rebooted by
        // other means.
        if (!autoStage && sameText(requestState, "InstalledPendingReboot")) {
            if (isRebootDetected())
                return runServiceExecutor(CCommand::CommandVerify, true, false, nullptr);
            if (autoDeployReboot)
                return runServiceExecutor(CCommand::CommandActivate, true, false, nullptr);
        }
        return 0;
    }
    // Reached only in modes other than the three automatic ones. The verification is started as a
    // separate process and its outcome is not waited for.
    if (sameText(requestState, "InstalledPendingReboot") || sameText(requestState, "activating")) {
        qint64 pid = 0;
        // runVerifyDetached returns true on failure, so a failed start becomes 1 and a successful
        // one 0.
        return runVerifyDetached(&pid) ? 1 : 0;
    }
    return 0;
}
