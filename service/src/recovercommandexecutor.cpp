/*
 * Repairs a request left in "Staging" or "Installing" when its worker has gone. execute rules out
 * another active instance, reads the state and hands over to recoverStaging or recoverInstalling,
 * which in turn check that the update manager has stopped before they clean up or record a
 * failure. The outcome goes into the metadata through setStateAndMessage or handlePostDeploy,
 * while the return value tells the caller whether and what was repaired. Setting the interrupted
 * flag beforehand skips the instance checks, but not the update manager checks.
 */
#include "recovercommandexecutor.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// Both codes go into the list of additional messages beside kRecoveryStageFailed, which remains
// the main code of the record.
const int kScheduleMissed = 63;
const int kRetryStageAtScheduleTime = 70;

bool isState(const QString &value, const char *state)
{
    return value.compare(QLatin1String(state), Qt::CaseInsensitive) == 0;
}

} // namespace

// The adapter may be null, in which case recoverStaging skips the removal of the leftover mount.
// The collaborators are shared pointers and stay alive as long as this object; the raw pointers
// must outlive it.
CRecoverCommandExecutor::CRecoverCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                                 CVSQAdapter *adapter,
                                                 const QSharedPointer<CCommandExecutor> &installFinishExecutor,
                                                 const QSharedPointer<CCommandExecutor> &registerExecutor,
                                                 const QSharedPointer<CCommandExecutor> &verifyExecutor,
                                                 CVSQInterface *vsqinterface, bool veltraxFlag)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_adapter(adapter),
      m_vsqinterface(vsqinterface),
      m_installfinishexecutor(installFinishExecutor),
      m_registerexecutor(registerExecutor),
      m_verifyexecutor(verifyExecutor),
      m_veltraxflag(veltraxFlag),
      m_skipisodismount(false)
{
}

CRecoverCommandExecutor::~CRecoverCommandExecutor() = default;

bool CRecoverCommandExecutor::isCommandAllowed() { return true; }

// Each side asks about the other: the service looks for an on-demand command, the command line for
// the service.
bool CRecoverCommandExecutor::isAnotherInstanceWorking()
{
    return m_serviceMode ? CGlobal::isOnDemandCommandRunning() : CGlobal::isServiceRunning();
}

bool CRecoverCommandExecutor::isUpdateManagerRunning() { return CGlobal::isUpdateManagerServiceRunning(); }

int CRecoverCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Checked before the state is read as well as after: a command that ended
    // in between would otherwise have its final state overwritten.
    if (!m_interrupted && isAnotherInstanceWorking())
        return kNothingToRecover;
    // All three values are read between the two instance checks, so the second check covers the
    // self-update flag and the staging directory as well as the state. Moving one of these reads
    // below it would leave that value uncovered.
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
    const QString stagingDirectory = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    // Any other state, an empty one included, means no interrupted work, and 27 is returned with
    // nothing changed.
    if (!isState(state, "Staging") && !isState(state, "Installing"))
        return kNothingToRecover;
    if (!m_interrupted && isAnotherInstanceWorking())
        return kNothingToRecover;
    if (isState(state, "Staging"))
        return recoverStaging();
    return recoverInstalling(selfUpdate, stagingDirectory);
}

// The order matters: the update manager is checked before the mount is removed, because a running
// one may still be reading from it. Only then is the new state chosen, starting from "StageFailed"
// and changed only by a waiting schedule.
int CRecoverCommandExecutor::recoverStaging()
{
    // A Drav that outlived the killed agent still works in the staging directory.
    if (isUpdateManagerRunning()) {
        ZUV_LOG_INFO(QStringLiteral("DRAV is running; no recovery needed\n"));
        return kNothingToRecover;
    }
    // The killed stage's local mount goes; the next stage mounts afresh.
    if (m_adapter) {
        CISOMounter mounter(m_adapter);
        mounter.removeLeftover(QStringLiteral("DVD"),
                               m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("UriBaseline")));
    }
    QString newState = QStringLiteral("StageFailed");
    QList<int> additional;
    if (m_zuvmetadata->isScheduleWaiting()) {
        const QString display = m_zuvmetadata->scheduleStateToDisplayString();
        // The branch is empty on purpose: it keeps "StageFailed" and stops a started schedule from
        // reaching the last branch, which would call it missed.
        if (isState(display, "In Progress")) {
            // a stage the schedule had started
        } else if (isState(display, "Waiting") &&
                   isState(m_zuvmetadata->getScheduleOptions(), "StageImmediatelyAndRetryAtDeployTime")) {
            // The stage was an early attempt and the schedule still lies ahead, so the request
            // returns to "Scheduled" with code 70 and the stage is tried again at that time. A
            // schedule in any other condition, or one waiting without this option, becomes
            // "ScheduleFailed" with code 63.
            newState = QStringLiteral("Scheduled");
            additional << kRetryStageAtScheduleTime;
            if (!m_skipisodismount)
                dismountBaseline();
        } else {
            newState = QStringLiteral("ScheduleFailed");
            additional << kScheduleMissed;
        }
    }
    // Code 56 is the main code for all three possible states. If the record fails, its own result
    // is returned and the caller does not see a recovery.
    const int recorded = setStateAndMessage(newState, kRecoveryStageFailed, additional, false, {}, {}, QString());
    if (recorded != 0)
        return recorded;
    ZUV_LOG_INFO(QStringLiteral("Successfully recovered from staging; state set to StageFailed"));
    return kRecoveryStageFailed;
}

// A failed dismount is only logged; recoverStaging still records the new state.
void CRecoverCommandExecutor::dismountBaseline()
{
    CISOMounter mounter(m_adapter);
    if (mounter.unmountISO(QStringLiteral("DVD")) != 0)
        ZUV_LOG_ERROR(QStringLiteral("Dismounting ISO failed\n"));
    else
        ZUV_LOG_INFO(QStringLiteral("Dismounting ISO Success\n"));
}

// The two kinds of deployment test in a different order. An ordinary one first waits for the
// update manager to be gone and then judges the install details by their age. A self-update looks
// for the details file first, and its mere existence is enough to run the install finish, even if
// the update manager still runs.
int CRecoverCommandExecutor::recoverInstalling(bool selfUpdate, const QString &stagingDirectory)
{
    const bool newLayout = CDWODRAVAdapter::isNewDRAVLayout(stagingDirectory);
    if (!selfUpdate) {
        if (isUpdateManagerRunning()) {
            ZUV_LOG_INFO(QStringLiteral("DRAV is running; no recovery needed\n"));
            return kNothingToRecover;
        }
        // Drav ended: its input file, which holds the processor's
        // credentials, goes. Drav runs on in a process group of its own, so
        // a deployment killed during its run may well have succeeded.
        CDWODRAVAdapter::removeDeployInputFile(stagingDirectory);
        // The input file is gone by now whichever way this goes. Details written since the
        // deployment began lead to the outcome they hold, and anything else to "InstallFailed".
        if (hasResultsOfThisDeployment(newLayout))
            return recordEndedDeployment();
        return recordInstallFailed(false);
    }
    if (QFileInfo::exists(CDWODRAVAdapter::getInstallDetailsFilePath(newLayout))) {
        ZUV_LOG_INFO(QStringLiteral("DRAV_InstallDetails.xml exists; running deploy finish as part of recovery\n"));
        // The install finish does the recording, and its result is not passed on. The caller gets
        // 27, since this class wrote no state itself.
        if (m_installfinishexecutor)
            m_installfinishexecutor->execute();
        return kNothingToRecover;
    }
    if (isUpdateManagerRunning()) {
        ZUV_LOG_INFO(QStringLiteral("DRAV is running; no recovery needed\n"));
        return kNothingToRecover;
    }
    // Reached only with no details file and no running update manager, so the self-update ended
    // without a result and its input file can go.
    CDWODRAVAdapter::removeDeployInputFile(stagingDirectory);
    return recordInstallFailed(true);
}

// Guards against details left by an earlier deployment, which would otherwise be recorded as the
// outcome of this one. A missing file, a directory of that name or an unreadable start time all
// count as no results.
bool CRecoverCommandExecutor::hasResultsOfThisDeployment(bool newLayout)
{
    const QFileInfo details(CDWODRAVAdapter::getInstallDetailsFilePath(newLayout));
    if (!details.isFile())
        return false;
    // The deploy records its start to the second, before Drav's run.
    const QDateTime started = QDateTime::fromString(
        m_zuvmetadata->getString(NS_SYSTEM_INVENTORY, QStringLiteral("DeployStartTime")),
        QStringLiteral("yyyyMMddhhmmss"));
    // The start has no fraction of a second, so the comparison leans towards accepting. A
    // deployment begun at 12:00:00.7 is recorded as 12:00:00, and details written at 12:00:00.9
    // belong to it; a file from 11:59:59 does not.
    if (!started.isValid() || details.lastModified() < started) {
        ZUV_LOG_INFO(QStringLiteral("%1 is not of the interrupted deployment").arg(details.filePath()));
        return false;
    }
    return true;
}

int CRecoverCommandExecutor::recordEndedDeployment()
{
    ZUV_LOG_INFO(QStringLiteral("DRAV ended after the deployment was interrupted; recording its results"));
    const int result = handlePostDeploy(m_zuvmetadata, m_adapter, m_vsqinterface, m_veltraxflag, m_serviceMode,
                                        false, m_registerexecutor, QSharedPointer<CCommandExecutor>(),
                                        m_verifyexecutor);
    // The state is read again because it, not the result, shows whether the outcome was recorded.
    // A deployment that failed may give a non-zero result and still have left "Installing"
    // properly.
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    if (isState(state, "Installing")) {
        ZUV_LOG_ERROR(QStringLiteral("The interrupted deployment's results could not be recorded (%1)").arg(result));
        // A result of 0 with the state still "Installing" would read as success, so it becomes 1.
        return result == 0 ? 1 : result;
    }
    ZUV_LOG_INFO(QStringLiteral("Successfully recovered from installing; state set to %1").arg(state));
    // Code 57 says that an install was recovered, not that it failed. The actual outcome is the
    // state that the post-deploy handling left in the metadata.
    return kRecoveryDeployFailed;
}

// The self-update mark is cleared only after the state was recorded. If the record fails, both
// stay as they were and the next recovery takes the self-update path again.
int CRecoverCommandExecutor::recordInstallFailed(bool selfUpdate)
{
    const int recorded = setStateAndMessage(QStringLiteral("InstallFailed"), kRecoveryDeployFailed, {}, false, {},
                                            {}, QString());
    if (recorded != 0)
        return recorded;
    ZUV_LOG_INFO(QStringLiteral("Successfully recovered from installing; state set to InstallFailed"));
    if (selfUpdate)
        m_zuvmetadata->setBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), false);
    return kRecoveryDeployFailed;
}
