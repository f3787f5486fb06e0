/*
 * Decides whether a SET parameter may be applied, from the stored request status, the requestor
 * and the mode, and writes to no page. isParameterAllowed switches on the key id and hands a mode
 * to isModeChangeAllowed; isValueFormatValid looks at the value alone, whatever the state. A
 * refusal is usually reported where it is decided, though some keys are refused with a log line or
 * with no text, so the caller has just the returned false to go by.
 */
#include "setcommandexecutor.h"

#include "command.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include <QStringList>

namespace {

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

bool sameAny(const QString &a, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (same(a, word))
            return true;
    }
    return false;
}

// "Pending" ends in "ing" too, but nothing runs in it.
bool isAtRest(const QString &state)
{
    // "Staging" and "Installing" end in "ing" and count as running; "Staged", "InstallFailed" and
    // an empty state count as at rest.
    return same(state, "Pending") || !state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
}

// The pairs of the current mode's table; false sends the change to the fallback.
bool isTransitionListed(const QString &current, const QString &next, const QString &state)
{
    if (same(current, "autostage")) {
        // Back to ondemand only "Staging" is in the way, so this pair passes even in "Installing".
        if (same(next, "ondemand"))
            return !same(state, "Staging");
        // The state is not looked at for these pairs: autostage may become autodeploy in the
        // middle of a stage.
        return sameAny(next, {"autodeploy", "autodeployreboot"});
    }
    if (same(current, "autodeploy"))
        return sameAny(next, {"ondemand", "autostage", "autodeployreboot"})
               && sameAny(state, {"Pending", "StageFailed", "InstallFailed", "InstalledPendingReboot", "Activated",
                                  "ActivateFailed", "Scheduled", "ScheduleFailed"});
    // The same states as for autodeploy except "InstalledPendingReboot": in that state autodeploy
    // may be left for another mode, autodeployreboot may not.
    if (same(current, "autodeployreboot"))
        return sameAny(next, {"ondemand", "autostage", "autodeploy"})
               && sameAny(state, {"Pending", "StageFailed", "InstallFailed", "Activated", "ActivateFailed",
                                  "Scheduled", "ScheduleFailed"});
    // "ondemand" never gets this far, because the caller judges it by isAtRest; a current mode
    // without a table lists no change.
    return false;
}

} // namespace

bool CSetCommandExecutor::isParameterAllowed(int parameterId, const QString &value)
{
    const QString state = requestStatus();
    const QString requestor = m_zuv->getString(QStringLiteral("DWOZUV"), QStringLiteral("OperationRequestor"));
    auto refuse = [this](const QString &text) {
        printError(text);
        return false;
    };
    switch (parameterId) {
    // Admitted in every state and for every requestor; the value is not examined here.
    case CCommand::SetPollingIntervalInMinutes:
    case CCommand::SetIgnoreWarnings:
    case CCommand::SetAction:
    case CCommand::SetRebootMessage:
    case CCommand::SetRebootDelay:
    case CCommand::SetSaveLogs:
    case CCommand::SetTpmBypassFlag:
    case CCommand::SetRebootAllowed:
    case CCommand::SetQmxUserName:
    case CCommand::SetQmxPassword:
    case CCommand::SetDirectDeploy:
    case CCommand::SetUpdateSubOperationAllowed:
        return true;
    case CCommand::SetMode:
        return isModeChangeAllowed(value);
    case CCommand::SetStagingDirectory:
        if (isAtRest(state))
            return true;
        return refuse(QStringLiteral("Failed to set StagingDirectory: Current deploy status is %1. Staging directory "
                                     "cannot be changed in this state.")
                          .arg(state));
    case CCommand::SetForce:
        if (!same(state, "Staging"))
            return true;
        return refuse(QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the %1 state").arg(state));
    case CCommand::SetOptionalComponents:
        if (!same(state, "Staging"))
            return true;
        return refuse(QStringLiteral("Failed to set OptionalComponents: OptionalComponents cannot be set in the %1 state")
                          .arg(state));
    case CCommand::SetBaselineUri:
        // "None" passes the queue test, so a baseline can be withdrawn while the queue has
        // entries, but it still has to pass the state and requestor tests below.
        if (m_zuv->hasQmxTaskQueueEntries() && !same(value, "None"))
            return refuse(QStringLiteral("Set baselineuri can be set only when Qmx task queue is empty"));
        if (same(state, "Staging"))
            return refuse(QStringLiteral("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state")
                              .arg(state));
        // A self-update skips the requestor test only; the queue and "Staging" refusals above hold
        // for it too.
        if (m_selfUpdate || sameAny(requestor, {"OS Administrator", "Qmx Harnoq Pack"}))
            return true;
        return refuse(QStringLiteral("Failed to set Baseline URI: Server is under Tarvel control, Baseline URI cannot "
                                     "be changed. Contact your Tarvel administrator to change baseline"));
    case CCommand::SetStageRetryCount:
        // Refused without a text, unlike the keys above.
        return !same(state, "Staging");
    case CCommand::SetOperationRequestor:
    case CCommand::SetIsSelfUpdate:
    case CCommand::SetSelfUpdateStatus:
    case CCommand::SetZuvCompName:
    case CCommand::SetDwoDravPid:
    case CCommand::SetRequestStatus:
    case CCommand::SetBaselineVersion:
    case CCommand::SetVerify:
        // These keys are open to a self-update alone, in any state, and are refused to others
        // without a text.
        return m_selfUpdate;
    case CCommand::SetInstallStageOccurredMode:
        if (!sameAny(state, {"Staging", "Installing"}))
            return true;
        ZUV_LOG_INFO(QStringLiteral("Failed to set StageDeployOccuredViaMode \n"));
        return false;
    case CCommand::SetEnableQmxQueuedUpdates:
        if (same(requestor, "OS Administrator") && !sameAny(state, {"Pending", "Staging", "Installing"}))
            return true;
        // The first text names the requestor, for the two listed here; the rest get the state. The
        // OS Administrator in "Pending", for example, is told that the flag is not allowed in
        // state Pending.
        if (sameAny(requestor, {"DWOTarvel", "Fyx Tarvel"}))
            return refuse(QStringLiteral("Setting enable Qmx queued update flag is not allowed when system is under %1 "
                                         "control. Contact your Tarvel administrator to change the flag")
                              .arg(requestor));
        return refuse(QStringLiteral("Setting enable Qmx queued update flag is not allowed in state %1").arg(state));
    default:
        // QMXCERTIFICATE is the front end's, and no other id is a key.
        return false;
    }
}

bool CSetCommandExecutor::isModeChangeAllowed(const QString &newMode)
{
    const QString current = m_zuv->getString(QStringLiteral("DWOZUV"), QStringLiteral("Mode"));
    const QString state = requestStatus();
    // Read from the stored page, not from m_selfUpdate, so the mode rule follows what was last
    // written there.
    const bool selfUpdate = m_zuv->getBool(QStringLiteral("DWOZUV"), QStringLiteral("IsSelfUpdate"));
    // Setting the present mode again passes in every state; changeMode then reports it as already
    // set.
    if (newMode.compare(current, Qt::CaseInsensitive) == 0)
        return true;
    // From ondemand only the state counts and the name of the new mode is not looked at; the
    // automatic modes need "Idle" or a listed pair.
    if (same(current, "ondemand")) {
        if (isAtRest(state))
            return true;
    } else if (same(state, "Idle") || isTransitionListed(current, newMode, state)) {
        return true;
    }
    // The fallback for a self-update that changes the mode while installing: ondemand in
    // "Installing" is not at rest, so it gets through here or not at all.
    if (selfUpdate && same(state, "Installing"))
        return true;
    printMessage(QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(current, newMode, state), true,
                 true, MessageWarning, CLogger::AuditNone);
    return false;
}

bool CSetCommandExecutor::isValueFormatValid(int parameterId, const QString &value)
{
    if (parameterId != CCommand::SetBaselineUri)
        return true;
    // Scheme and ending are compared without case, so a value ending in ".ISO" passes; an ftp
    // scheme, or anything after ".iso" such as a query, does not.
    return same(value, "None")
           || ((value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                || value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
               && value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive));
}
