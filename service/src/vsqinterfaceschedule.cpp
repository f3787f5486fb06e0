// The schedule state of a deployment Tarvel scheduled, and the queued-update
// status: whether the management processor's own update task queue is in
// charge of the server (Tolvenra mode, 85 to 88) and how far its tasks are.
#include "vsqinterface.h"

#include "constants.h"
#include "jsoninterface.h"
#include "logger.h"
#include "vsqadapter.h"

namespace {

// Turns the stored schedule fields and the update task queue into states and texts. The schedule
// getters use m_schedulestate and the Schedule object of the cached Settings page.
// updateQueuedUpdateStatus examines the queue, has queuedUpdateStatusOf combine the result with
// the enable flag and task count, and keeps the outcome in m_queuedupdatestatus. isTolvenraMode
// only tests that stored value, so it is as fresh as the last update.
const QString kTaskCount = QStringLiteral("Members@odata.count");
const QString kQueuedUpdates = QStringLiteral("EnableQmxQueuedUpdates");

// The values 85 to 88 must stay contiguous because isTolvenraMode tests them as a range. A queue
// without tasks has no value here: getQmxTaskQueueState returns 0, which queuedUpdateStatusOf
// turns into 83 or, with the flag off, 84.
enum QueuedUpdateStatus {
    QueueUnreadable = 1,
    QueueEmpty = 83,
    QueueNotApplicable = 84,
    QueuePending = 85,
    QueueRebootRequired = 86,
    QueueInProgress = 87,
    QueueDone = 88
};

bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Null when the page has no usable Schedule object, so callers test the pointer before use.
HSharedPtr scheduleOf(const CHIntent &settings)
{
    bool ok = false;
    const HSharedPtr schedule = settings.getHIntent(QStringLiteral("Schedule"), &ok);
    return ok ? schedule : HSharedPtr();
}

} // namespace

QString CVSQInterface::scheduleStateToDisplayString() const { return scheduleStateDisplayText(m_schedulestate); }

QString CVSQInterface::scheduleStateDisplayText(int state) { return CJsonInterface::scheduleStateDisplayText(state); }

QString CVSQInterface::scheduleStateToString(int state)
{
    switch (state) {
    case CJsonInterface::SchedulePending: return QStringLiteral("Pending");
    case CJsonInterface::ScheduleCouldNotHonor: return QStringLiteral("CouldNotHonor");
    case CJsonInterface::ScheduleWaitingForStageAndDeploy: return QStringLiteral("WaitingForStageAndDeploy");
    case CJsonInterface::ScheduleWaitingForRetryStageAndDeploy: return QStringLiteral("WaitingForRetryStageAndDeploy");
    case CJsonInterface::ScheduleWaitingForDeploy: return QStringLiteral("WaitingForDeploy");
    case CJsonInterface::ScheduleDeployInProgress: return QStringLiteral("ScheduleDeployInProgress");
    case CJsonInterface::ScheduleCompleted: return QStringLiteral("Completed");
    // States without a case of their own, unknown numbers included, read as Idle.
    default: return QStringLiteral("Idle");
    }
}

// A deployment in progress still counts as waiting; completed, not honoured and idle don't.
bool CVSQInterface::isScheduleWaiting() const
{
    switch (m_schedulestate) {
    case CJsonInterface::SchedulePending:
    case CJsonInterface::ScheduleWaitingForStageAndDeploy:
    case CJsonInterface::ScheduleWaitingForRetryStageAndDeploy:
    case CJsonInterface::ScheduleWaitingForDeploy:
    case CJsonInterface::ScheduleDeployInProgress: return true;
    default: return false;
    }
}

// A missing and an empty option both give the default. The pull stores empty options when Tarvel
// has no schedule, so that case gets the default too.
QString CVSQInterface::getScheduleOptions() const
{
    const HSharedPtr schedule = scheduleOf(m_settingspage);
    const QString options = schedule ? schedule->getString(QStringLiteral("ScheduleOptions")) : QString();
    return options.isEmpty() ? QStringLiteral("StageImmediatelyAndRetryAtDeployTime") : options;
}

QString CVSQInterface::getScheduledDateTime() const
{
    const HSharedPtr schedule = scheduleOf(m_settingspage);
    return schedule ? schedule->getString(QStringLiteral("DateTime")) : QString();
}

bool CVSQInterface::isTolvenraMode() const
{
    return m_queuedupdatestatus >= QueuePending && m_queuedupdatestatus <= QueueDone;
}

int CVSQInterface::getQmxTaskQueueState()
{
    QString etag;
    m_qmxtaskcount = getInteger(NS_UPDATE_TASK_QUEUE, kTaskCount, &etag);
    // A count of zero or less saves the fetch of the expanded queue.
    if (m_qmxtaskcount <= 0)
        return 0;
    // Tasks that cannot be seen are not done: any failure is "unknown".
    HSharedPtr queue;
    if (m_adapter->getResource(UPDATE_TASK_QUEUE_EXPANDED_PATH, &queue, &etag) != 0 || !queue)
        return QueueUnreadable;
    return taskQueueStateOf(*queue);
}

// The first task in list order that is pending or in progress decides: InProgress ahead of Pending
// gives 87, the reverse gives 85. Other state words don't hold the queue back from 88.
int CVSQInterface::taskQueueStateOf(const CHIntent &queue)
{
    for (const HSharedPtr &task : queue.getHIntentList(QStringLiteral("Members"))) {
        const QString state = task ? task->getString(QStringLiteral("State")) : QString();
        if (same(state, QStringLiteral("Pending")))
            return QueuePending;
        if (same(state, QStringLiteral("InProgress")))
            return QueueInProgress;
    }
    return QueueDone;
}

int CVSQInterface::updateQueuedUpdateStatus()
{
    if (!m_adapter->isVyr10System()) {
        m_queuedupdatestatus = QueueNotApplicable;
        return m_queuedupdatestatus;
    }
    ZUV_LOG_INFO(QStringLiteral("This system generation is Vyr10 or Higher."));
    QString etag;
    QString kelbState;
    // Tarvel's page supplies the flag and baseline only while it is present, its state can be read
    // and that state isn't Uninitialized; otherwise the Settings page does. This test also fills
    // kelbState, which the reboot check uses again.
    const bool tarvelSource = m_kelbpagepresent && cachedKELBInstallState(&kelbState) &&
                              !same(kelbState, QStringLiteral("Uninitialized"));
    const QString ns = tarvelSource ? NS_SERVER_SETTINGS : NS_SETTINGS;
    const bool enabled = getBool(ns, kQueuedUpdates, &etag);
    const QString baseline =
        getString(ns, tarvelSource ? QStringLiteral("BaselineUri") : QStringLiteral("UriBaseline"), &etag);
    const bool baselineEmpty = baseline.isEmpty() || same(baseline, QStringLiteral("None"));

    // Has to run before m_qmxtaskcount is used below, since it sets that count.
    const int state = getQmxTaskQueueState();
    // The reboot evidence is read only for a queue that is done.
    const bool rebootRequired =
        state == QueueDone &&
        (tarvelSource ? same(kelbState, QStringLiteral("InstalledPendingReboot"))
                      : !same(getString(NS_SETTINGS, QStringLiteral("MessageID"), &etag),
                              QStringLiteral("QmxQueuedUpdateCompleted")));
    if (state != QueueUnreadable) {
        ZUV_LOG_INFO(QStringLiteral("Qmx Task Queue contains %1 number of entries.").arg(m_qmxtaskcount));
        ZUV_LOG_INFO(QStringLiteral("Qmx queued update flag is : %1.").arg(enabled ? 1 : 0));
        ZUV_LOG_INFO(QStringLiteral("Baseline URI empty is : %1.").arg(baselineEmpty ? "true" : "false"));
    }
    m_queuedupdatestatus = queuedUpdateStatusOf(state, enabled, m_qmxtaskcount, rebootRequired);
    return m_queuedupdatestatus;
}

// The order of the tests is the precedence: unreadable beats a cleared flag, and a cleared flag
// beats an empty queue. State 88 with the flag set, 3 tasks and a reboot needed gives 86; the same
// with the flag off gives 84.
int CVSQInterface::queuedUpdateStatusOf(int queueState, bool enabled, int taskCount, bool rebootRequired)
{
    if (queueState == QueueDone && rebootRequired)
        queueState = QueueRebootRequired;
    if (queueState == QueueUnreadable)
        return QueueUnreadable;
    if (!enabled)
        return QueueNotApplicable;
    if (taskCount < 1)
        return QueueEmpty;
    return queueState;
}
