#pragma once
// CRecoverCommandExecutor: repairs the request state that an interrupted stage
// or deployment left behind ("Staging" or "Installing" with nobody working on
// it). A stage becomes "StageFailed", or by its schedule "Scheduled" with a
// retry mark or "ScheduleFailed", its leftover local mount unmounted; a
// deployment whose Drav ran to its end and left this deployment's results
// gets the outcome they say through the post-deploy handling, one without
// them "InstallFailed", and when the agent's own self-update ran to its end
// the install-finish collaborator completes it. The application runs it
// before an automatic pass and before STAGE, DEPLOY and DEPLOYREBOOT.
#include "commandexecutor.h"

#include <QSharedPointer>
#include <QString>

class CZUVMetadataInterface;
class CVSQAdapter;
class CVSQInterface;

class CRecoverCommandExecutor : public CCommandExecutor
{
public:
    static constexpr int kNothingToRecover = 27;
    static constexpr int kRecoveryStageFailed = 56;
    static constexpr int kRecoveryDeployFailed = 57;

    // Nothing is owned but the collaborators' shares. The register and
    // verify collaborators are the post-deploy handling's, as the deploy's.
    CRecoverCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
                            const QSharedPointer<CCommandExecutor> &installFinishExecutor,
                            const QSharedPointer<CCommandExecutor> &registerExecutor = {},
                            const QSharedPointer<CCommandExecutor> &verifyExecutor = {},
                            CVSQInterface *vsqinterface = nullptr, bool veltraxFlag = false);
    ~CRecoverCommandExecutor() override;

    // 27 when nothing is repaired, 56 after a stage recovery, 57 after an
    // install recovery (its results recorded, or "InstallFailed"), else the
    // failed state record's result.
    int execute() override;
    bool isCommandAllowed() override;

    const QSharedPointer<CCommandExecutor> &installFinishExecutor() const { return m_installfinishexecutor; }

    // The repair of this process's own interrupted command: no other
    // instance works on its request, and its update manager's run ended with
    // the wait that was interrupted.
    void setInterrupted(bool interrupted) { m_interrupted = interrupted; }

protected:
    // Whether another instance of the agent may be working on the request: in
    // the service an on-demand command, on the command line the service.
    virtual bool isAnotherInstanceWorking();
    // Whether Drav's service still runs.
    virtual bool isUpdateManagerRunning();

private:
    int recoverStaging();
    int recoverInstalling(bool selfUpdate, const QString &stagingDirectory);
    int recordInstallFailed(bool selfUpdate);
    // Whether Drav's install details were written since the deployment began.
    bool hasResultsOfThisDeployment(bool newLayout);
    int recordEndedDeployment();
    void dismountBaseline();

    CZUVMetadataInterface *m_zuvmetadata;
    CVSQAdapter *m_adapter;
    CVSQInterface *m_vsqinterface;
    QSharedPointer<CCommandExecutor> m_installfinishexecutor;
    QSharedPointer<CCommandExecutor> m_registerexecutor;
    QSharedPointer<CCommandExecutor> m_verifyexecutor;
    bool m_veltraxflag;
    bool m_skipisodismount;
    bool m_interrupted = false;
};
