// One item of the walk over the queue, by its state, its owner and its
// command: the agent's own items started and written back, the items of the
// processor or the firmware waited for, items left in progress closed, and
// finished items judged into the cumulative flags.
#include "qmxqueuedupdateexecutor.h"

#include "constants.h"
#include "dwotools.h"
#include "global.h"
#include "logger.h"
#include "messageidkey.h"
#include "qmxupdatetask.h"
#include "rebootcommandexecutor.h"
#include "zuvmetadatainterface.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

namespace {

const int kNotFound = 71;
// The two modes go through getMessageIdKey in recordFirstAgentItem, which stores the key and not
// the number.
const int kOnDemandMode = 105;
const int kServiceMode = 106;
const QString kMarker = QStringLiteral("!ZUV!");
// Indexed by the command codes, so the order must follow the enumeration and there must be an
// entry for each code below CommandUnknown; commandFromText would otherwise return a wrong code or
// read past the end.
const char *const kCommands[] = {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait"};

// The item must not be null. walkItem takes care of that by starting from an empty record.
QString fileNameOf(const HSharedPtr &item) { return item->getString(QStringLiteral("Filename")); }

QString flagText(bool flag) { return flag ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }

// False for a time that does not parse; an empty text leaves time null.
bool parseScheduleTime(const QString &text, QDateTime *time)
{
    *time = QDateTime();
    // Blanks alone count as no time given, which checkScheduleWindow reads as a window open on
    // that side.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    // A text without an offset is relabelled as UTC, not converted: "2021-03-01T10:00:00" stays
    // 10:00, while "2021-03-01T10:00:00+02:00" becomes 08:00.
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return false;
    // The processor keeps its times in UTC.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed.setTimeSpec(Qt::UTC);
    *time = parsed.toUTC();
    return true;
}

} // namespace

// ---- Helpers ----

int CQMXQueuedUpdateExecutor::commandFromText(const QString &text)
{
    for (int code = CommandApplyUpdate; code < CommandUnknown; ++code)
        if (text.compare(QLatin1String(kCommands[code]), Qt::CaseInsensitive) == 0)
            return code;
    return CommandUnknown;
}

// The list must hold this one updater and nothing else; as soon as a second one is named the
// answer is false.
bool CQMXQueuedUpdateExecutor::isUpdatableByUefiOnly(const HSharedPtr &record)
{
    if (!record)
        return false;
    bool ok = false;
    const QStringList updaters = record->getStringList(QStringLiteral("updatableby"), &ok);
    return ok && updaters.size() == 1 && updaters.first().compare(QLatin1String("Uefi"), Qt::CaseInsensitive) == 0;
}

// A time that cannot be read, the current one or a limit, gives "not yet", so an item with a
// damaged schedule is neither run nor expired. An empty limit leaves its side of the window open.
int CQMXQueuedUpdateExecutor::checkScheduleWindow(const HSharedPtr &item)
{
    const QString nowText = m_zuvmetadata->getQmxDateTime();
    QDateTime now;
    if (!parseScheduleTime(nowText, &now) || now.isNull()) {
        ZUV_LOG_ERROR(QStringLiteral("Qmx time [%1] cannot be read, the component schedule is not reached")
                          .arg(nowText));
        return kWindowNotYet;
    }
    const QString startText = item->getString(QStringLiteral("StartAfter"));
    const QString endText = item->getString(QStringLiteral("Expire"));
    QDateTime start;
    QDateTime end;
    if (!parseScheduleTime(startText, &start) || !parseScheduleTime(endText, &end)) {
        ZUV_LOG_ERROR(QStringLiteral("Component schedule [%1] to [%2] cannot be read, the component schedule is not "
                                     "reached")
                          .arg(startText, endText));
        return kWindowNotYet;
    }
    // Worked out first because it wins over a start that still lies ahead. At 12:00 an item with
    // Expire 11:00 is expired whatever its start, whereas Expire 12:00 or StartAfter 12:00 is
    // still due, as both comparisons are strict.
    const bool expired = !end.isNull() && end < now;
    if (!start.isNull() && now < start)
        return expired ? kWindowExpired : kWindowNotYet;
    return expired ? kWindowExpired : kWindowDue;
}

// Returns false if a stop request cut the wait short, and true once the time is up. Zero or a
// negative number returns true at once.
bool CQMXQueuedUpdateExecutor::sleepSeconds(qint64 seconds)
{
    // A stop signal must end the service within its stop wait, whatever
    // the item asked for.
    qint64 left = seconds > 0 ? seconds * 1000 : 0;
    while (left > 0) {
        if (g_stopRequested.load())
            return false;
        // The last slice is just the rest, so the total does not run past the time asked for.
        const int slice = int(qMin<qint64>(left, kWaitSliceMs));
        CGlobal::sleepMilliseconds(slice);
        left -= slice;
    }
    return true;
}

void CQMXQueuedUpdateExecutor::showService(const QString &text, int kind)
{
    printMessage(text, true, true, kind, CLogger::AuditService);
}

// Sends m_task as it stands, so each caller must have filled it before; members left over from an
// earlier step go out too.
int CQMXQueuedUpdateExecutor::patchTask(const QString &path)
{
    return m_updateTask->patchUpdateTask(path, m_task);
}

void CQMXQueuedUpdateExecutor::logCumulativeFlags()
{
    ZUV_LOG_INFO(QStringLiteral("Cumulative Reboot  : %1").arg(flagText(m_rebootRequired)));
    ZUV_LOG_INFO(QStringLiteral("Cumulative Failure : %1").arg(flagText(m_updateFailed)));
}

// ---- One item ----

CQMXQueuedUpdateExecutor::Step CQMXQueuedUpdateExecutor::walkItem(const HSharedPtr &member, CWalkState &walk)
{
    // Each item's body starts empty: the one before's result is not its own.
    m_task->clear();
    // A null member or one without an id leads to an empty path, which is handled below as a
    // failed read and not sent as a request.
    bool ok = false;
    QString path = member ? member->getString(QStringLiteral("@odata.id"), &ok) : QString();
    if (!ok)
        path.clear();
    // Starts as an empty record, so that the lines after a skipped read still have something to
    // log and query.
    HSharedPtr item(new CHIntent());
    const int read = path.isEmpty() ? 1 : m_updateTask->getUpdateTask(path, item);
    if (read != 0)
        ZUV_LOG_ERROR(QStringLiteral("Querying %1 Failed with %2").arg(path).arg(read));
    ZUV_LOG_INFO(QStringLiteral("Querying %1").arg(path));
    ZUV_LOG_DEBUG(QStringLiteral("Content : %1").arg(item->toJSONString()));
    const bool agent = isUpdatableByAgent(item);
    const int state = item->getInt(QStringLiteral("state"));
    Step step = StepGoOn;
    switch (state) {
    case CQMXUpdateTask::Pending:
        step = agent ? pendingAgentItem(path, item, walk) : pendingOtherItem(path, item, walk);
        break;
    case CQMXUpdateTask::InProgress:
        // The step stays at going on here: an interrupted item that is closed, even as failed,
        // does not stop the walk over the rest.
        if (agent)
            inProgressAgentItem(path, item, walk);
        else
            step = waitForOtherParty(path, item, walk);
        break;
    case CQMXUpdateTask::Complete:
        judgeCompleteItem(item, walk);
        // Returns past the logging of the flags at the end, unlike the other cases that let the
        // walk go on.
        return StepGoOn;
    case CQMXUpdateTask::Expired:
    case CQMXUpdateTask::Exception:
        // One failed or expired item ends the pass. The reboot is dropped as well, so the server
        // is not restarted for a queue that did not get through.
        m_updateFailed = true;
        m_rebootRequired = false;
        ZUV_LOG_INFO(QStringLiteral("Component state is %1 : further processing of the Qmx queue is skipped")
                         .arg(CQMXUpdateTask::stateToText(state)));
        return StepStop;
    default:
        // A page not found yet is waited for; the item it comes back as is
        // judged like any other, and only one never found fails the pass.
        if (read == kNotFound && !path.isEmpty()) {
            step = waitForOtherParty(path, item, walk);
            if (step != StepGoOn) {
                m_updateFailed = true;
                m_rebootRequired = false;
            }
            break;
        }
        m_updateFailed = true;
        m_rebootRequired = false;
        ZUV_LOG_INFO(QStringLiteral("Component state %1 is unknown : further processing of the Qmx queue is skipped")
                         .arg(CQMXUpdateTask::stateToText(state)));
        return StepStop;
    }
    if (step == StepGoOn)
        logCumulativeFlags();
    return step;
}

// An expired or early item of the agent stops the walk instead of being passed over, so the items
// behind it are not started ahead of it.
CQMXQueuedUpdateExecutor::Step CQMXQueuedUpdateExecutor::pendingAgentItem(const QString &path,
                                                                           const HSharedPtr &item, CWalkState &walk)
{
    const int window = checkScheduleWindow(item);
    if (window == kWindowExpired) {
        m_rebootRequired = false;
        m_task->clear();
        m_task->setString(QStringLiteral("State"), QStringLiteral("Expired"));
        // The marker shows in the queue that the agent itself closed the item.
        m_task->setString(QStringLiteral("ResultLog"), kMarker);
        showService(QStringLiteral("Component schedule expired for component %1, skip polling").arg(fileNameOf(item)),
                    MessageError);
        ZUV_LOG_ERROR(QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Expired")));
        // A failed write is logged and changes nothing else, because the walk stops here in either
        // case.
        const int code = patchTask(path);
        if (code != 0)
            ZUV_LOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(code));
        return StepStop;
    }
    if (window == kWindowNotYet) {
        m_rebootRequired = false;
        ZUV_LOG_INFO(QStringLiteral("Component state is %1 : updatable by agent but component schedule is not "
                                    "reached, skip polling")
                         .arg(QStringLiteral("Pending")));
        return StepStop;
    }
    return dueAgentItem(path, item, walk);
}

// Notes how the work was begun before the first item is carried out. The queue status is changed
// for one requestor alone; for others it keeps its value.
void CQMXQueuedUpdateExecutor::recordFirstAgentItem()
{
    m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("InstallOrStageOccurredViaMode"),
                             getMessageIdKey(m_serviceMode ? kServiceMode : kOnDemandMode));
    const QString requestor = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("OperationRequestor"));
    if (requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0) {
        m_queueStatus = kQueueInProgress;
        m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("MessageID"), getMessageIdKey(kQueueInProgress));
    }
}

// Writes to the queue before and after the work. The first write claims the item as InProgress
// with the marker, the second brings the outcome that runDueCommand left in m_task. In between, a
// crash leaves an item that inProgressAgentItem can recognise.
CQMXQueuedUpdateExecutor::Step CQMXQueuedUpdateExecutor::dueAgentItem(const QString &path, const HSharedPtr &item,
                                                                       CWalkState &walk)
{
    if (!walk.started)
        recordFirstAgentItem();
    m_task->clear();
    m_task->setString(QStringLiteral("State"), QStringLiteral("InProgress"));
    m_task->setString(QStringLiteral("ResultLog"), kMarker);
    ZUV_LOG_INFO(QStringLiteral("Updating task queue item %1 with %2").arg(path, m_task->toJSONString()));
    int code = patchTask(path);
    // If the claim cannot be written the command is not run, since the queue would not show that
    // the work had begun.
    if (code != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(code));
        return StepStop;
    }
    const QString commandText = item->getString(QStringLiteral("command"));
    const int command = commandFromText(commandText);
    ZUV_LOG_INFO(QStringLiteral("Executing command %1").arg(commandText));
    // m_task still holds InProgress and the marker at this point; the command overwrites what it
    // has a result for, and the rest goes out with the second write.
    walk.result = runDueCommand(command, commandText, path, item);
    // A stopped wait skips the second write, so the item remains InProgress in the queue. The
    // result is set back to 0 because a stop is not a failure.
    if (walk.result == kItemStopped) {
        walk.result = 0;
        return StepStopped;
    }
    // Set before the write, so an accepted reboot is known to the caller even if the write then
    // fails.
    walk.rebootStarted = command == CommandResetServer && walk.result == CRebootCommandExecutor::kRebootAccepted;
    code = patchTask(path);
    if (code != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(code));
        ZUV_LOG_ERROR(QStringLiteral("Task URI : %1").arg(path));
        ZUV_LOG_ERROR(QStringLiteral("Pay Load : %1").arg(m_task->toJSONString()));
        return StepStop;
    }
    // Comes after the check of the write, so that outcomes are noted only once the queue has them.
    noteWrittenOutcome(item, walk);
    if (walk.result == kItemFailed) {
        ZUV_LOG_ERROR(QStringLiteral("Component state is Exception, further processing of the Qmx queue is skipped"));
        // Needed for failures that do not pass through refuseItem, such as an unknown command or a
        // failed installation.
        m_updateFailed = true;
        return StepStop;
    }
    // From here on recordFirstAgentItem is not called again in this walk.
    walk.started = true;
    // Nothing is started behind a reset, whether it was accepted or not. The flags are logged here
    // because walkItem logs them only when the walk goes on.
    if (command != CommandResetServer)
        return StepGoOn;
    logCumulativeFlags();
    return StepStop;
}

// Carries out one command and leaves its outcome in m_task. It relies on dueAgentItem having put
// the marker there, which the reset and a refused update keep as their ResultLog.
int CQMXQueuedUpdateExecutor::runDueCommand(int command, const QString &commandText, const QString &path,
                                            const HSharedPtr &item)
{
    switch (command) {
    case CommandResetServer: {
        showService(QStringLiteral("Processing Reset server request and overriding present ZUV settings"), MessageInfo);
        m_task->setString(QStringLiteral("State"), QStringLiteral("Complete"));
        // Complete is written before the reset, as the server may go down before a later write
        // gets through. Its return value can be ignored here: dueAgentItem sends m_task once more
        // and checks that write.
        patchTask(path);
        const int result = resetServer(true);
        // Only a reboot under way carries the task out; a reset refused or not
        // honoured leaves the server as it was.
        const HSharedPtr outcome(new CHIntent());
        // The state stays Complete in both cases and the message tells them apart:
        // noteWrittenOutcome counts Complete with a failed message as a failure.
        outcome->setString(QStringLiteral("MessageId"), result == CRebootCommandExecutor::kRebootAccepted
                                                            ? UPDATE_RESULT_SUCCESS
                                                            : UPDATE_RESULT_FAILED);
        m_task->setHIntent(QStringLiteral("Result"), outcome, true);
        patchTask(path);
        return result;
    }
    case CommandApplyUpdate:
        return applyUpdate(item);
    case CommandWait: {
        const QString text = item->getString(QStringLiteral("waittimeseconds"));
        bool ok = false;
        // "30" waits 30 seconds; an empty text or one that is not a number waits 0 and the item is
        // completed at once.
        const qint64 seconds = text.toLongLong(&ok, 10);
        showService(QStringLiteral("Processing wait request, waiting for %1 number of seconds").arg(text), MessageInfo);
        if (!sleepSeconds(ok ? seconds : 0)) {
            ZUV_LOG_INFO(QStringLiteral("Wait task %1 was stopped; it stays in progress for the next pass").arg(path));
            return kItemStopped;
        }
        writeResult(QStringLiteral("Complete"), &kMarker, UPDATE_RESULT_SUCCESS);
        return 0;
    }
    // ResetBmc and HardPowerCycle are known to the command table but have no case of their own, so
    // they end here together with unknown texts.
    default:
        writeResult(QStringLiteral("Exception"), &kMarker, UPDATE_RESULT_NOT_APPLICABLE);
        showService(QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText),
                    MessageError);
        return kItemFailed;
    }
}

// Handles items that the agent does not carry out. It writes nothing to the queue for them: it
// passes over, stops, or waits until their owner has finished.
CQMXQueuedUpdateExecutor::Step CQMXQueuedUpdateExecutor::pendingOtherItem(const QString &path,
                                                                           const HSharedPtr &item, CWalkState &walk)
{
    const int window = checkScheduleWindow(item);
    // Unlike an expired item of the agent's own, this one is left to its owner and does not hold
    // up the items after it.
    if (window == kWindowExpired)
        return StepGoOn;
    if (window == kWindowNotYet) {
        m_rebootRequired = false;
        return StepStop;
    }
    if (commandFromText(item->getString(QStringLiteral("command"))) == CommandResetServer) {
        m_queueStatus = kQueueRebootRequired;
        // A later run knows the reset by a boot after this time.
        QDateTime bootTime;
        const bool bootTimeRead = CGlobal::getSystemUptime(bootTime);
        m_zuvmetadata->setString(NS_ZUV, QStringLiteral("LastBootUptime"),
                                 bootTimeRead ? QLocale::c().toString(bootTime, QStringLiteral("yyyyMMddhhmmss"))
                                              : QString());
        // The reboot belongs to another party, so the agent must not start one of its own when the
        // walk ends.
        m_rebootRequired = false;
        show(QStringLiteral("There is a Reboot action to be performed but not owned by ZUV"));
        show(QStringLiteral("ZUV is not performing the reboot, user needs to wait till the system is rebooted"));
        return StepStop;
    }
    // Waiting would be pointless, as this updater works during a boot. The reboot is therefore
    // asked for and the walk ends with a step of its own, which lets the caller tell this stop
    // from the others.
    if (isUpdatableByUefiOnly(item)) {
        show(QStringLiteral("Updating the component %1 requires reboot").arg(fileNameOf(item)));
        m_queueStatus = kQueueRebootRequired;
        m_rebootRequired = true;
        return StepStopForUefi;
    }
    return waitForOtherParty(path, item, walk);
}

// Stops only when waitForItem gives up with 1. An item that ended in failure lets the walk go on,
// with m_updateFailed already set by judgeFinishedItem.
CQMXQueuedUpdateExecutor::Step CQMXQueuedUpdateExecutor::waitForOtherParty(const QString &path,
                                                                            const HSharedPtr &item, CWalkState &walk)
{
    show(QStringLiteral("Wait for the component %1 to be updated").arg(fileNameOf(item)));
    walk.result = waitForItem(path, fileNameOf(item));
    return walk.result == 1 ? StepStop : StepGoOn;
}

// Closes what an earlier run left open; no command is carried out again. walkItem has emptied
// m_task, so whatever is in it at the end comes from this method.
void CQMXQueuedUpdateExecutor::inProgressAgentItem(const QString &path, const HSharedPtr &item, CWalkState &walk)
{
    const QString commandText = item->getString(QStringLiteral("command"));
    ZUV_LOG_INFO(QStringLiteral("Command is %1").arg(commandText));
    switch (commandFromText(commandText)) {
    case CommandResetServer:
        // Without a boot seen after the reset it asked for, the item is
        // closed with nothing but its state.
        if (isRequestedRebootPerformed())
            writeResult(QStringLiteral("Complete"), &kMarker, UPDATE_RESULT_SUCCESS);
        // With a boot seen this repeats the state that writeResult has set. Without one it is the
        // sole member, and noteWrittenOutcome passes over the item for lack of a message.
        m_task->setString(QStringLiteral("State"), QStringLiteral("Complete"));
        break;
    case CommandApplyUpdate:
        // The flag separates an update of the agent, which was expected to outlive its run, from a
        // package whose installation was cut off.
        if (isSelfUpdateSet()) {
            ZUV_LOG_INFO(QStringLiteral("Component state is %1 : updatable by agent, self update mode")
                             .arg(QStringLiteral("InProgress")));
            walk.result = finishSelfUpdateItem(item);
        } else {
            ZUV_LOG_INFO(QStringLiteral("Component state is %1 : updatable by agent, needs recovery")
                             .arg(QStringLiteral("InProgress")));
            walk.result = recoverInProgressItem(item);
        }
        break;
    case CommandWait:
        // Only the agent finishes its Wait items and no other pass runs: the
        // one found in progress was interrupted, like a reset.
        ZUV_LOG_INFO(QStringLiteral("Wait task %1 was interrupted, it is closed").arg(path));
        writeResult(QStringLiteral("Complete"), &kMarker, UPDATE_RESULT_SUCCESS);
        break;
    default:
        writeResult(QStringLiteral("Exception"), &kMarker, UPDATE_RESULT_NOT_APPLICABLE);
        ZUV_LOG(CLogger::LevelInfo,
                QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText),
                CLogger::AuditService);
        // Handed on to noteWrittenOutcome, which keeps it as the failure of the walk if there was
        // none before.
        walk.result = kItemFailed;
        break;
    }
    // Happens when recoverInProgressItem finds no marker: the item was not started by the agent
    // and is left as it is.
    if (m_task->getMemberNames().isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("Nothing to write back to task queue item %1").arg(path));
        return;
    }
    const int code = patchTask(path);
    if (code != 0)
        ZUV_LOG_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(code));
    else
        noteWrittenOutcome(item, walk);
}

// Reads the outcome back from m_task, so it must be called after a successful write and before
// m_task is cleared for the next item.
void CQMXQueuedUpdateExecutor::noteWrittenOutcome(const HSharedPtr &item, CWalkState &walk)
{
    const QString state = m_task->getString(QStringLiteral("State"));
    const HSharedPtr result = m_task->getHIntent(QStringLiteral("Result"));
    const QString messageId = result ? result->getString(QStringLiteral("MessageId")) : QString();
    if (state.isEmpty() || messageId.isEmpty())
        return;
    showService(
        QStringLiteral("Task queue item %1 ended %2 with %3").arg(CQMXUpdateTask::displayName(*item), state, messageId),
        MessageInfo);
    // Both parts must fit: Complete with another message, as after a refused reset, counts as a
    // failure. The comparison is exact, which suits values that this class has written itself.
    const bool succeeded = state == QLatin1String("Complete") &&
                           (messageId == UPDATE_RESULT_SUCCESS || messageId == UPDATE_RESULT_ALREADY_UP_TO_DATE ||
                            messageId == UPDATE_RESULT_SYSTEM_RESET_REQUIRED);
    // The first failure is kept. A refused reset with result 1 gives 1, while a failed self
    // update, whose result is 0, gives kItemFailed so that it cannot pass for success.
    if (!succeeded && walk.failure == 0)
        walk.failure = walk.result != 0 ? walk.result : kItemFailed;
}

// Folds a finished item into the flags of the pass. A failure outweighs a wanted reboot, and a
// reboot that has already taken place cancels it.
void CQMXQueuedUpdateExecutor::judgeCompleteItem(const HSharedPtr &item, CWalkState &walk)
{
    if (!m_updateFailed)
        m_updateFailed = isItemFailed(item);
    if (m_updateFailed) {
        m_rebootRequired = false;
        return;
    }
    if (!m_rebootRequired)
        m_rebootRequired = isResetRequired(item);
    if (!m_rebootRequired)
        return;
    // Once seen, the boot is not looked up again in this walk; while it has not been seen, each
    // further item that needs a reset asks anew.
    if (!walk.rebootSeen)
        walk.rebootSeen = isRequestedRebootPerformed();
    if (walk.rebootSeen)
        m_rebootRequired = false;
}
