/*
 * Carries a scheduled update from request to deploy, one step per call of execute(). The schedule
 * state is kept in the metadata interface, so a request can wait over many runs, and each run
 * picks its pass by that state. A pass checks the scheduled time against the clock, hands the real
 * work to the stage or deploy executor, and stores the next state. The time checks share
 * m_qmxdatetime, which has to be read before them and again after a long stage. A request that
 * cannot be met ends in StateCouldNotHonor.
 */
#include "schedulecommandexecutor.h"

#include "global.h"
#include "hintent.h"
#include "logger.h"
#include "messageidkey.h"
#include "operatingsystemsettingsns.h"
#include "zuvmetadatainterface.h"

#include <initializer_list>

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kDwoZuv = QStringLiteral("DWOZUV");
const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kScheduleFailed = QStringLiteral("ScheduleFailed");

bool same(const QString &value, const char *text)
{
    return value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0;
}

bool isAnyOf(const QString &value, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (same(value, text))
            return true;
    return false;
}

// Case counts here, unlike in isAnyOf. It is used for the install state read from the operating
// system settings page.
bool isExactlyOneOf(const QString &value, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (value == QLatin1String(text))
            return true;
    return false;
}

// The store sync writes "None" for a request without a baseline; Tarvel's page
// may hold "null" or nothing.
bool holdsNoUri(const QString &uri)
{
    // Trimmed first, so " None " and a text of blanks also count as no URI.
    const QString text = uri.trimmed();
    return text.isEmpty() || isAnyOf(text, {"None", "null"});
}

} // namespace

// Both executors are called without a null test when a stage or deploy is due, so they have to be
// set. The metadata pointer goes to the base class and is kept here as well, and has to stay valid
// while passes run.
CScheduleCommandExecutor::CScheduleCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                                   QSharedPointer<CCommandExecutor> stageExecutor,
                                                   QSharedPointer<CCommandExecutor> deployExecutor,
                                                   bool veltraxFlag)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_stageexecutor(stageExecutor),
      m_deployexecutor(deployExecutor),
      m_veltraxflag(veltraxFlag)
{
}

CScheduleCommandExecutor::~CScheduleCommandExecutor() = default;

// The waiting passes ask this just before they deploy. An on-demand operation may have moved the
// request on since it was scheduled, and a status outside these three then stops the deploy.
bool CScheduleCommandExecutor::isCommandAllowed()
{
    const QString status = m_zuvmetadata->getString(kSettings, kRequestStatus);
    if (isAnyOf(status, {"Pending", "Scheduled", "Staged"}))
        return true;
    ZUV_LOG_INFO(QStringLiteral("Command is not allowed when the request status is %1.").arg(status));
    return false;
}

// Keeps one reading for the whole pass, so that its checks measure against the same moment.
void CScheduleCommandExecutor::readQmxDateTime() { m_qmxdatetime = m_zuvmetadata->getQmxDateTime(); }

int CScheduleCommandExecutor::execute()
{
    // Has to come first: the mode branch and the passes below compare against this reading.
    readQmxDateTime();
    const int state = m_zuvmetadata->getScheduleState();
    ZUV_LOG_INFO(
        QStringLiteral("Schedule current State = %1.").arg(CZUVMetadataInterface::scheduleStateToString(state)));
    ZUV_LOG_INFO(QStringLiteral("Schedule Option = %1.").arg(m_zuvmetadata->getScheduleOptions()));
    const QString requestStatus = m_zuvmetadata->getString(kSettings, kRequestStatus);
    const QString selfUpdateStatus = m_zuvmetadata->getString(kDwoZuv, QStringLiteral("SelfUpdateStatus"));

    // Without an automatic deploy mode no pass runs. The request fails if its window is over and
    // is otherwise left as it stands; if the clock cannot be read it does not count as missed.
    if (!isAutoDeployMode()) {
        if (isScheduleMissed()) {
            setScheduleStatus(kScheduleFailed, StateCouldNotHonor, kScheduleMissed, {kScheduleMissed}, {});
            ZUV_LOG_ERROR(QStringLiteral("Unable to honor the schedule request, it can happen if service is not "
                                         "running or the mode is not AutoDeploy/AutoDeployReboot at the schedule "
                                         "time."));
        } else {
            setAdditionalMessages({kUnsupportedModeForSchedule});
            // The states stay: a later run takes the request up once an
            // automatic deploy mode is set.
            ZUV_LOG_INFO(QStringLiteral("Cannot process schedule request at this moment as the current mode is not "
                                        "supported for schedule."));
        }
        return 0;
    }

    switch (state) {
    case StatePending:
        return processPendingSchedule();
    case StateWaitingForStageAndDeploy:
    // A failed first stage needs no pass of its own, since the deploy run at the scheduled time
    // stages again when it has to.
    case StateWaitingForRetryStageAndDeploy:
        return processWaitingForStageAndDeploy();
    case StateWaitingForDeploy:
        return processWaitingForDeploy();
    case StateDeployInProgress:
        if (same(selfUpdateStatus, "Completed") && same(requestStatus, "Staged")) {
            // The deploy was cut short by the agent's own update: resumed here.
            ZUV_LOG_INFO(QStringLiteral("Self update completed."));
            const int code = runScheduledDeploy();
            // Set whatever the deploy returned; the outcome is in the returned code, not in the
            // schedule state.
            m_zuvmetadata->setScheduleState(StateCompleted);
            return code;
        }
        ZUV_LOG_INFO(QStringLiteral("Scheduled deploy in progress."));
        return 0;
    default:
        ZUV_LOG_INFO(QStringLiteral("Nothing to do... Schedule request completed or discarded."));
        return 0;
    }
}

int CScheduleCommandExecutor::runScheduledStage()
{
    ZUV_LOG_INFO(QStringLiteral("Performing schedule stage."));
    const int code = m_stageexecutor->execute();
    ZUV_LOG_INFO(QStringLiteral("Schedule stage completed with return code : %1.").arg(getMessageIdKey(code)));
    return code;
}

int CScheduleCommandExecutor::runScheduledDeploy()
{
    ZUV_LOG_INFO(QStringLiteral("Performing schedule deploy."));
    const int code = m_deployexecutor->execute();
    ZUV_LOG_INFO(QStringLiteral("Schedule deploy completed with return code %1.").arg(getMessageIdKey(code)));
    return code;
}

// Stores the schedule state, then passes the request status and messages to the base class. Each
// argument is wrapped in a list of its own, so {"a", "b"} becomes {{"a"}, {"b"}}.
int CScheduleCommandExecutor::setScheduleStatus(const QString &requestStatus, int scheduleState, int code,
                                                const QList<int> &additionalCodes, const QStringList &messageArgs)
{
    m_zuvmetadata->setScheduleState(scheduleState);
    QList<QStringList> argLists;
    for (const QString &argument : messageArgs)
        argLists.append(QStringList{argument});
    return setStateAndMessage(requestStatus, code, additionalCodes, false, QStringList(), argLists, QString());
}

// ---- Time window and request checks ----

QDateTime CScheduleCommandExecutor::parseDateTime(const QString &text)
{
    // A date alone is no point in time to deploy at.
    if (text.size() < 11 || text.at(10) != QLatin1Char('T'))
        return QDateTime();
    // Of the form yyyy-MM-ddTHH:mm, where the T is at index 10. The ten characters of a date alone
    // have already been turned away, and other bad text comes back as an invalid value, so callers
    // test isValid().
    return QDateTime::fromString(text, Qt::ISODate);
}

// Minutes from the clock to the scheduled time: positive while it is ahead, negative once it has
// passed. The division drops the seconds towards zero, so 90 seconds ahead gives 1, 150 seconds
// past gives -2, and 59 seconds either way gives 0. False means the clock could not be parsed, and
// *minutes is then left untouched.
bool CScheduleCommandExecutor::getMinutesToSchedule(int *minutes)
{
    const QDateTime scheduled = parseDateTime(m_zuvmetadata->getScheduledDateTime());
    const QDateTime now = parseDateTime(m_qmxdatetime);
    if (!now.isValid()) {
        ZUV_LOG_INFO(QStringLiteral("Qmx DateTime [%1] is not valid at this moment.").arg(m_qmxdatetime));
        return false;
    }
    // An unparsable scheduled time counts as now; the passes refuse it first.
    const qint64 seconds = scheduled.isValid() ? now.secsTo(scheduled) : 0;
    *minutes = int(seconds / 60);
    return true;
}

// True only when the time lies more than kWindowMinutes back. Exactly kWindowMinutes late still
// belongs to isScheduleTimeReached, so the two are not true together. An unreadable clock gives
// false, which keeps the request waiting.
bool CScheduleCommandExecutor::isScheduleMissed()
{
    int minutes = 0;
    if (!getMinutesToSchedule(&minutes))
        return false;
    if (minutes >= 0 || -minutes <= kWindowMinutes)
        return false;
    ZUV_LOG_INFO(QStringLiteral("Scheduled time passed by %1 minutes.").arg(-minutes));
    return true;
}

// True from 0 down to -kWindowMinutes, both included. As 0 covers the last 59 seconds before the
// time, a deploy can start slightly early. False can mean too early, too late or no clock, and
// whileWindowClosed sorts these out.
bool CScheduleCommandExecutor::isScheduleTimeReached()
{
    int minutes = 0;
    if (!getMinutesToSchedule(&minutes))
        return false;
    if (minutes > 0) {
        ZUV_LOG_INFO(QStringLiteral("Waiting .... %1 minutes left for schedule time.").arg(minutes));
        return false;
    }
    if (minutes >= -kWindowMinutes) {
        ZUV_LOG_INFO(
            QStringLiteral("Schedule time arrived with %1 minutes difference in scheduled time.").arg(minutes));
        return true;
    }
    return false;
}

// A change needs a real URI on both sides; if either is missing there is nothing to compare and
// the answer is false. Letter case is ignored.
bool CScheduleCommandExecutor::isBaselineUriChanged()
{
    QString own = m_zuvmetadata->getString(kSettings, QStringLiteral("UriBaseline"));
    QString tarvel = m_zuvmetadata->getString(QStringLiteral("DwoServerSettings"), QStringLiteral("BaselineUri"));
    if (holdsNoUri(own) || holdsNoUri(tarvel) || own.compare(tarvel, Qt::CaseInsensitive) == 0)
        return false;
    // Masked only after the comparison, which needs the full texts, and only in these local
    // copies, because both URIs go to the log.
    CGlobal::maskUriCredentials(own);
    CGlobal::maskUriCredentials(tarvel);
    ZUV_LOG_INFO(
        QStringLiteral("Baseline URI has been changed from %1 to %2 in onDemand command/mode.").arg(tarvel, own));
    return true;
}

bool CScheduleCommandExecutor::isAutoDeployMode()
{
    return isAnyOf(m_zuvmetadata->getString(kDwoZuv, QStringLiteral("Mode")), {"autodeploy", "autodeployreboot"});
}

// Tells whether something other than the schedule has taken over the request. A missing install
// state counts as taken over. "Pending" is tested before the baseline, so a changed URI does not
// matter while the request is pending. The texts are compared with case, so "staged" would count
// as taken over.
bool CScheduleCommandExecutor::isRequestSuperseded()
{
    const COperatingSystemSettingsNS page = m_zuvmetadata->getOperatingSystemSettingsNS();
    bool ok = false;
    const HSharedPtr installState = page.getHIntent(QStringLiteral("InstallState"), &ok);
    if (!ok || !installState)
        return true;
    const QString state = installState->getString(QStringLiteral("State"));
    if (state == QLatin1String("Pending"))
        return false;
    if (isBaselineUriChanged())
        return true;
    return !isExactlyOneOf(state, {"Scheduled", "Staged", "Staging", "StageFailed"});
}

// ---- The passes by schedule state ----

int CScheduleCommandExecutor::refuseInvalidScheduleTime(const QString &scheduledTime)
{
    ZUV_LOG_INFO(QStringLiteral("Schedule time is not valid, can not accept the request."));
    m_zuvmetadata->setScheduleState(StateIdle);
    // Leaves the final state, StateCouldNotHonor, and gives the unusable time text to the message
    // as its argument.
    setScheduleStatus(kScheduleFailed, StateCouldNotHonor, kInvalidScheduleTime, {kInvalidScheduleTime},
                      {scheduledTime});
    return 1;
}

int CScheduleCommandExecutor::deployNow()
{
    // Stored before the deploy starts, so that if the agent's own update cuts it short, the next
    // run finds StateDeployInProgress and can resume it from execute().
    m_zuvmetadata->setScheduleState(StateDeployInProgress);
    const int code = runScheduledDeploy();
    recordDeployEnd();
    return code;
}

// Called once a deploy has returned. During a self update the state stays at in progress, which
// leads execute() to its resume branch once the self-update status is "Completed" and the request
// is still "Staged".
void CScheduleCommandExecutor::recordDeployEnd()
{
    if (m_zuvmetadata->getBool(kDwoZuv, QStringLiteral("IsSelfUpdate"))) {
        // The new agent finishes the deploy.
        ZUV_LOG_INFO(QStringLiteral("This is self update case, deploy is in progress."));
        m_zuvmetadata->setScheduleState(StateDeployInProgress);
    } else {
        m_zuvmetadata->setScheduleState(StateCompleted);
    }
}

// Ends the schedule without touching the request status, unlike setScheduleStatus. What an
// on-demand stage or deploy wrote there remains.
int CScheduleCommandExecutor::giveUpKeepingState()
{
    m_zuvmetadata->setScheduleState(StateCouldNotHonor);
    setAdditionalMessages({kScheduleMissed});
    return 1;
}

int CScheduleCommandExecutor::whileWindowClosed()
{
    // Tested before the missed window, because that branch writes "ScheduleFailed" over the
    // request status, which would hide the result of the on-demand run.
    if (isRequestSuperseded()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to honor the schedule request as onDemand stage/deploy was executed."));
        return giveUpKeepingState();
    }
    if (isScheduleMissed()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to honor the schedule request, it can happen if service is not running "
                                     "or the mode is not AutoDeploy/AutoDeployReboot at the schedule time."));
        setScheduleStatus(kScheduleFailed, StateCouldNotHonor, kScheduleMissed, {kScheduleMissed}, {});
        return 1;
    }
    // Still early, or the clock is unreadable: no state is changed, and the next run looks again.
    return 1;
}

int CScheduleCommandExecutor::processPendingSchedule()
{
    const QString scheduledTime = m_zuvmetadata->getScheduledDateTime();
    // Has to come before the window checks, since getMinutesToSchedule counts an unparsable time
    // as now and the request would otherwise deploy at once.
    if (!parseDateTime(scheduledTime).isValid())
        return refuseInvalidScheduleTime(scheduledTime);
    const QString option = m_zuvmetadata->getScheduleOptions();
    if (isScheduleMissed()) {
        setScheduleStatus(kScheduleFailed, StateCouldNotHonor, kScheduleMissed, {kScheduleMissed}, {});
        ZUV_LOG_ERROR(QStringLiteral("Unable to honor the schedule request, it can happen if schedule time selected "
                                     "is already passed."));
        return 1;
    }
    const bool stageFirst = isAnyOf(option, {"StageImmediately", "StageImmediatelyAndRetryAtDeployTime"});
    if (!stageFirst) {
        // Stored before the time test, so a request that is not yet due is taken up by the waiting
        // pass on the next run.
        m_zuvmetadata->setScheduleState(StateWaitingForStageAndDeploy);
        return isScheduleTimeReached() ? deployNow() : 1;
    }

    const int code = runScheduledStage();
    if (code == kSuccess) {
        if (same(m_zuvmetadata->getString(kSettings, kRequestStatus), "Activated")) {
            // Nothing to apply.
            m_zuvmetadata->setScheduleState(StateCompleted);
            return code;
        }
        // The stage may have taken long: the clock is read again, and a time
        // that has come, however long ago, deploys at once.
        readQmxDateTime();
        // A request due in 10 minutes whose stage takes 25 is now at -15 and deploys. With time
        // left, or with an unreadable clock, it waits for the deploy pass instead.
        int minutes = 0;
        if (!getMinutesToSchedule(&minutes) || minutes > 0) {
            m_zuvmetadata->setScheduleState(StateWaitingForDeploy);
            return code;
        }
        return deployNow();
    }
    // The schedule state stays at StatePending, so the next run tries the stage again.
    if (code == kNotPermitted || code == kDravRunning) {
        ZUV_LOG_INFO(QStringLiteral("Deploy not permitted at this moment."));
        return code;
    }
    // Only the plain option gives up after a failed stage. The one with a retry waits for the
    // scheduled time, when the deploy gets a second try at staging.
    if (same(option, "StageImmediately")) {
        setScheduleStatus(kScheduleFailed, StateCouldNotHonor, code, {code}, {});
        ZUV_LOG_INFO(QStringLiteral("Could not honor the schedule as schedule stage failed."));
    } else {
        m_zuvmetadata->setScheduleState(StateWaitingForRetryStageAndDeploy);
    }
    return code;
}

int CScheduleCommandExecutor::processWaitingForStageAndDeploy()
{
    const QString scheduledTime = m_zuvmetadata->getScheduledDateTime();
    if (!parseDateTime(scheduledTime).isValid())
        return refuseInvalidScheduleTime(scheduledTime);
    if (!isScheduleTimeReached())
        return whileWindowClosed();
    if (!isCommandAllowed()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to honor the schedule request as deploy not allowed in the state %1")
                          .arg(m_zuvmetadata->getString(kSettings, kRequestStatus)));
        return giveUpKeepingState();
    }
    m_zuvmetadata->setScheduleState(StateDeployInProgress);
    // The deploy stages the baseline itself when it has to.
    const int code = runScheduledDeploy();
    // The deploy was held off, not failed, so the state goes back to waiting and later runs try
    // again. Once the window has closed, whileWindowClosed ends the request as missed.
    if (code == kNotPermitted || code == kDravRunning) {
        ZUV_LOG_INFO(QStringLiteral("Stage/Deploy not permitted at this moment."));
        m_zuvmetadata->setScheduleState(StateWaitingForStageAndDeploy);
        return code;
    }
    recordDeployEnd();
    return code;
}

int CScheduleCommandExecutor::processWaitingForDeploy()
{
    const QString scheduledTime = m_zuvmetadata->getScheduledDateTime();
    if (!parseDateTime(scheduledTime).isValid())
        return refuseInvalidScheduleTime(scheduledTime);
    // A staged request still has to wait for its window, and can be overtaken or missed in the
    // meantime just like an unstaged one.
    if (!isScheduleTimeReached())
        return whileWindowClosed();
    if (!isCommandAllowed())
        return giveUpKeepingState();
    const QString requestor = m_zuvmetadata->getString(kDwoZuv, QStringLiteral("OperationRequestor"));
    // A request of Tarvel's may change its baseline; any other must deploy
    // what was staged.
    if (!same(requestor, "DWOTarvel") && isBaselineUriChanged()) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to honor the schedule request, baseline URI has been changed."));
        m_zuvmetadata->setScheduleState(StateCouldNotHonor);
        // Here the request status becomes "ScheduleFailed" as well, unlike the refusal by
        // isCommandAllowed() above, which leaves it alone.
        setScheduleStatus(kScheduleFailed, StateCouldNotHonor, kScheduleMissed, {kScheduleMissed}, {});
        return 1;
    }
    m_zuvmetadata->setScheduleState(StateDeployInProgress);
    const int code = runScheduledDeploy();
    if (code == kNotPermitted || code == kDravRunning) {
        ZUV_LOG_INFO(QStringLiteral("Deploy not permitted at this moment."));
        // Back to waiting for the deploy alone, so the finished stage is kept and only the deploy
        // is tried again.
        m_zuvmetadata->setScheduleState(StateWaitingForDeploy);
        return code;
    }
    recordDeployEnd();
    return code;
}
