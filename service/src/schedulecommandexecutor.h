#pragma once
// CScheduleCommandExecutor: the internal schedule command honours a deployment
// that Tarvel scheduled for a date and time. Each run reads the processor's
// clock, compares it with the scheduled time and, by the schedule state and
// option, stages through its stage collaborator, deploys through its deploy
// collaborator, waits for a later run, or gives the request up
// ("ScheduleFailed" with the schedule state CouldNotHonor).
//
// execute does not consult the gate first: the waiting passes ask it once the
// deploy time has come. Everything the passes say goes to the log only.
#include "commandexecutor.h"

#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CZUVMetadataInterface;

class CScheduleCommandExecutor : public CCommandExecutor
{
public:
    // The schedule states of the metadata interface.
    enum State {
        StateIdle = 1,
        StatePending = 2,
        StateCouldNotHonor = 3,
        StateWaitingForStageAndDeploy = 4,
        StateWaitingForRetryStageAndDeploy = 5,
        StateWaitingForDeploy = 6,
        StateDeployInProgress = 7,
        StateCompleted = 8
    };
    static const int kSuccess = 33;
    static const int kNotPermitted = 14;
    static const int kDravRunning = 49;
    static const int kScheduleMissed = 63;
    static const int kUnsupportedModeForSchedule = 64;
    static const int kInvalidScheduleTime = 65;
    // The window stays open this many whole minutes after the scheduled time.
    static const int kWindowMinutes = 15;

    // The metadata interface is not owned; the collaborators are shared and
    // must not be null.
    CScheduleCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                             QSharedPointer<CCommandExecutor> stageExecutor,
                             QSharedPointer<CCommandExecutor> deployExecutor, bool veltraxFlag);
    ~CScheduleCommandExecutor() override;

    // 0, 1, or the code of the last collaborator that ran.
    int execute() override;
    // The request states "Pending", "Scheduled" and "Staged", in any case.
    bool isCommandAllowed() override;

    int runScheduledStage();
    int runScheduledDeploy();
    // The schedule state, then the request state with the code, its
    // additional codes and their arguments; the status update's result.
    int setScheduleStatus(const QString &requestStatus, int scheduleState, int code,
                          const QList<int> &additionalCodes, const QStringList &messageArgs);

    // ---- Time window and request checks (read and log only) ----
    // The processor's clock as the checks read it (empty when unreadable);
    // execute reads it first, and again after a successful stage.
    void readQmxDateTime();
    // False, minutes untouched, when the processor's time is not valid.
    bool getMinutesToSchedule(int *minutes);
    bool isScheduleMissed();
    bool isScheduleTimeReached();
    // Only two real URIs that differ (letter case ignored) are a change: a
    // side holding no URI ("None", "null" or nothing) never is.
    bool isBaselineUriChanged();
    bool isAutoDeployMode();
    bool isRequestSuperseded();

    // ---- The passes by schedule state ----
    int processPendingSchedule();
    int processWaitingForStageAndDeploy();
    int processWaitingForDeploy();

    // An ISO 8601 date and time ("T" between them, an optional fraction and
    // zone); invalid for any other text. Without a zone: the host's local time.
    static QDateTime parseDateTime(const QString &text);

private:
    // The scheduled time does not parse: the request is refused. Always 1.
    int refuseInvalidScheduleTime(const QString &scheduledTime);
    // State 7, then the deploy.
    int deployNow();
    // After a deploy that ran: 8, or 7 again while the agent updates itself.
    void recordDeployEnd();
    // The window is closed: superseded or missed gives the request up.
    int whileWindowClosed();
    // The schedule state 3 with the additional message 63; the request state stays.
    int giveUpKeepingState();

    CZUVMetadataInterface *m_zuvmetadata; // not owned
    QSharedPointer<CCommandExecutor> m_stageexecutor;
    QSharedPointer<CCommandExecutor> m_deployexecutor;
    QString m_qmxdatetime;
    [[maybe_unused]] bool m_veltraxflag;
};
