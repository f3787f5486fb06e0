#include "recovercommandexecutor.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include <QFileInfo>

namespace {

const int kScheduleMissed = 63;
const int kRetryStageAtScheduleTime = 70;

bool isState(const QString &value, const char *state)
{
    return value.compare(QLatin1String(state), Qt::CaseInsensitive) == 0;
}

} // namespace

CRecoverCommandExecutor::CRecoverCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                                 CVSQAdapter *adapter,
                                                 const QSharedPointer<CCommandExecutor> &installFinishExecutor)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_adapter(adapter),
      m_installfinishexecutor(installFinishExecutor),
      m_skipisodismount(false)
{
}

CRecoverCommandExecutor::~CRecoverCommandExecutor() = default;

bool CRecoverCommandExecutor::isCommandAllowed() { return true; }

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
    if (isAnotherInstanceWorking())
        return kNothingToRecover;
    const QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
    const QString stagingDirectory = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    if (!isState(state, "Staging") && !isState(state, "Installing"))
        return kNothingToRecover;
    if (isAnotherInstanceWorking())
        return kNothingToRecover;
    if (isState(state, "Staging"))
        return recoverStaging();
    return recoverInstalling(selfUpdate, stagingDirectory);
}

int CRecoverCommandExecutor::recoverStaging()
{
    // A Drav that outlived the killed agent still works in the staging directory.
    if (isUpdateManagerRunning()) {
        ZUV_LOG_INFO(QStringLiteral("DRAV is running; no recovery needed\n"));
        return kNothingToRecover;
    }
    QString newState = QStringLiteral("StageFailed");
    QList<int> additional;
    if (m_zuvmetadata->isScheduleWaiting()) {
        const QString display = m_zuvmetadata->scheduleStateToDisplayString();
        if (isState(display, "In Progress")) {
            // a stage the schedule had started
        } else if (isState(display, "Waiting") &&
                   isState(m_zuvmetadata->getScheduleOptions(), "StageImmediatelyAndRetryAtDeployTime")) {
            newState = QStringLiteral("Scheduled");
            additional << kRetryStageAtScheduleTime;
            if (!m_skipisodismount)
                dismountBaseline();
        } else {
            newState = QStringLiteral("ScheduleFailed");
            additional << kScheduleMissed;
        }
    }
    const int recorded = setStateAndMessage(newState, kRecoveryStageFailed, additional, false, {}, {}, QString());
    if (recorded != 0)
        return recorded;
    ZUV_LOG_INFO(QStringLiteral("Successfully recovered from staging; state set to StageFailed"));
    return kRecoveryStageFailed;
}

void CRecoverCommandExecutor::dismountBaseline()
{
    CISOMounter mounter(m_adapter);
    if (mounter.unmountISO(QStringLiteral("DVD")) != 0)
        ZUV_LOG_ERROR(QStringLiteral("Dismounting ISO failed\n"));
    else
        ZUV_LOG_INFO(QStringLiteral("Dismounting ISO Success\n"));
}

int CRecoverCommandExecutor::recoverInstalling(bool selfUpdate, const QString &stagingDirectory)
{
    if (!selfUpdate) {
        if (isUpdateManagerRunning()) {
            ZUV_LOG_INFO(QStringLiteral("DRAV is running; no recovery needed\n"));
            return kNothingToRecover;
        }
        return recordInstallFailed(false);
    }
    const bool newLayout = CDWODRAVAdapter::isNewDRAVLayout(stagingDirectory);
    if (QFileInfo::exists(CDWODRAVAdapter::getInstallDetailsFilePath(newLayout))) {
        ZUV_LOG_INFO(QStringLiteral("DRAV_InstallDetails.xml exists; running deploy finish as part of recovery\n"));
        if (m_installfinishexecutor)
            m_installfinishexecutor->execute();
        return kNothingToRecover;
    }
    if (isUpdateManagerRunning()) {
        ZUV_LOG_INFO(QStringLiteral("DRAV is running; no recovery needed\n"));
        return kNothingToRecover;
    }
    return recordInstallFailed(true);
}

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
