// The handlers of single items: the server reset, the wait for an item that
// others carry out, the items an earlier run left in progress, and the
// judging of finished items by their result.
#include "qmxqueuedupdateexecutor.h"

#include "constants.h"
#include "dwotoolsapplication.h"
#include "global.h"
#include "install.h"
#include "logger.h"
#include "messageidkey.h"
#include "qmxupdatetask.h"
#include "zuvmetadatainterface.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

namespace {

// The getUpdateTask result that waitForItem reports to the user as return code 404.
const int kNotFound = 71;
const int kProgressEveryPolls = 20;
// dueAgentItem writes the same text into ResultLog when it starts an item, and
// recoverInProgressItem looks for it. The two definitions must stay equal, or interrupted items
// are no longer recognised.
const QString kMarker = QStringLiteral("!ZUV!");


// The whole name must match, in whatever letter case; a requestor that merely contains one of
// these names is treated as an ordinary one.
bool isManagementProduct(const QString &requestor)
{
    for (const char *name : {"Fyx Tarvel", "DWOTarvel", "Qmx Harnoq Pack"})
        if (requestor.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isInstalledPendingReboot(const QString &state)
{
    return state.compare(QLatin1String("InstalledPendingReboot"), Qt::CaseInsensitive) == 0;
}

// The MessageId of the item's result; false when the item has no result record.
bool resultMessageId(const HSharedPtr &item, QString *messageId)
{
    if (!item)
        return false;
    ZUV_LOG_INFO(QStringLiteral("Task Queue Item Contents : [%1]").arg(item->toJSONString()));
    bool isRecord = false;
    const HSharedPtr result = item->getHIntent(QStringLiteral("result"), &isRecord);
    if (!isRecord || !result)
        return false;
    // Cleared first so that a result record without a text MessageId gives an empty message and
    // true, not whatever the caller's string held before.
    messageId->clear();
    if (result->getMemberType(QStringLiteral("MessageId")) == QMetaType::QString)
        *messageId = result->getString(QStringLiteral("MessageId"));
    return true;
}

// An absent name and an empty one both give the fallback, and a null item is allowed, as
// waitForItem may have none to show when it gives up.
QString fileNameOf(const HSharedPtr &item, const QString &fallback)
{
    bool ok = false;
    const QString name = item ? item->getString(QStringLiteral("Filename"), &ok) : QString();
    return ok && !name.isEmpty() ? name : fallback;
}

} // namespace

// ---- Reset ----

int CQMXQueuedUpdateExecutor::resetServer(bool overrideReboot)
{
    // The boot time is stored before a reboot is considered, so that a later run can tell a boot
    // that came after the request. If it cannot be read, the stored value is emptied and the
    // request is turned down.
    QDateTime bootTime;
    const bool bootTimeRead = CGlobal::getSystemUptime(bootTime);
    m_zuvmetadata->setString(NS_ZUV, QStringLiteral("LastBootUptime"),
                             bootTimeRead ? QLocale::c().toString(bootTime, QStringLiteral("yyyyMMddhhmmss"))
                                          : QString());
    if (!bootTimeRead) {
        show(QStringLiteral("Reset server request is not processed by ZUV as server uptime is empty or cannot be "
                            "read"));
        return 1;
    }
    // The override skips this check of the service mode, but not the demand for a readable boot
    // time above nor the state check for management products below.
    if (!overrideReboot && !m_rebootAllowed) {
        m_queueStatus = kQueueRebootRequired;
        m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("MessageID"), getMessageIdKey(kQueueRebootRequired));
        show(QStringLiteral("Reset server request is not processed by ZUV"));
        show(QStringLiteral("Set the zuv service mode to autodeployreboot using command zuv -set "
                            "mode=autodeployreboot or issue zuv -deployreboot ondemand command"));
        return 1;
    }
    const QString requestor = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("OperationRequestor"));
    if (isManagementProduct(requestor))
        return resetForManagementProduct(requestor, overrideReboot);
    show(QStringLiteral("Processing reset server request"));
    // Status and message are written before the reboot is asked for, since nothing after that call
    // is sure to run.
    m_queueStatus = kQueueRebootRequired;
    m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("MessageID"), getMessageIdKey(kQueueRebootRequired));
    return reboot(overrideReboot);
}

// Such a requestor has to bring the request to InstalledPendingReboot before the server may go
// down. It is given one wait; if the state is still another one, the request ends with 1 and
// instructions for the user.
int CQMXQueuedUpdateExecutor::resetForManagementProduct(const QString &requestor, bool overrideReboot)
{
    QString state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    if (!isInstalledPendingReboot(state)) {
        showError(QStringLiteral("Current state is %1, ZUV will Wait for 30 seconds for the state to be moved to "
                                 "InstalledPendingReboot by Tarvel.")
                      .arg(state));
        CDWOTOOLSApplication::waitMs(kStateWaitMs);
        // The stored settings are refreshed before the state is read again; without this the
        // second read could return the old value.
        m_zuvmetadata->syncFromVSQ(true, true, true, true);
        m_zuvmetadata->syncKELBToDWOTools(true);
        state = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    }
    if (isInstalledPendingReboot(state)) {
        show(QStringLiteral("Operation requestor is %1 and state is %2 continue processing reset server request")
                 .arg(requestor, state));
        return reboot(overrideReboot);
    }
    show(QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server request")
             .arg(requestor, state));
    show(QStringLiteral("Manually reboot the server or set the zuv service mode to autodeployreboot using command "
                        "zuv -set mode=autodeployreboot or issue zuv -deployreboot ondemand command once the state "
                        "is changed to InstalledPendingReboot by Tarvel"));
    setStateAndMessage(state, kRebootNotHonored, {}, false, {}, {}, QString());
    return 1;
}

// The override flag is switched on when asked for and not switched off here, so an executor that
// already has it keeps it.
int CQMXQueuedUpdateExecutor::reboot(bool overrideReboot)
{
    if (overrideReboot)
        m_rebootExecutor->setOverrideFlag(true);
    return m_rebootExecutor->execute();
}

// ---- Wait ----

int CQMXQueuedUpdateExecutor::waitForItem(const QString &itemPath, const QString &fileName)
{
    // Measured on the monotonic clock, so a change of the system time during the wait neither
    // shortens nor prolongs it.
    const qint64 start = CGlobal::monotonicMilliseconds();
    bool graceGranted = false;
    int state = 0;
    HSharedPtr item;
    int result = 0;
    for (int poll = 1;; ) {
        result = m_updateTask->getUpdateTask(itemPath, item);
        qint64 deadline = kWaitLimitMs;
        if (result == 0) {
            bool ok = false;
            state = item->getInt(QStringLiteral("state"), &ok);
            if (!ok)
                state = 0;
        } else if (result == kNotFound && !graceGranted) {
            deadline = CGlobal::monotonicMilliseconds() - start + kNotFoundGraceMs;
            graceGranted = true;
        }
        // Relies on the order of the state values: those from Complete to Exception count as
        // final.
        if (state >= CQMXUpdateTask::Complete && state <= CQMXUpdateTask::Exception) {
            showError(QStringLiteral("Component [%1] deployment completed").arg(fileNameOf(item, fileName)));
            // The return of 0 says that the item has ended, not that it went well; a failure shows
            // in m_updateFailed alone.
            judgeFinishedItem(item);
            return 0;
        }
        CDWOTOOLSApplication::waitMs(kPollIntervalMs);
        ++poll;
        // The minutes come from the poll counter in whole numbers: with an interval of 30000 ms,
        // poll 20 gives 20 * 30 / 60 = 10.
        if (poll % kProgressEveryPolls == 0)
            show(QStringLiteral("Waited for the Qmx task queue for %1 minutes")
                     .arg(poll * (kPollIntervalMs / 1000) / 60));
        if (CGlobal::monotonicMilliseconds() - start > deadline)
            break;
    }
    // The last answer picks the message: a page that is gone is told apart from an item that did
    // not finish. Both return 1, which stops the walk.
    if (result == kNotFound)
        showError(QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might have deleted. "
                                 "Please retry the operation to update other pending task queue items.")
                      .arg(itemPath));
    else
        showError(QStringLiteral("Component %1 not completed within one hour timeout period")
                      .arg(fileNameOf(item, fileName)));
    return 1;
}

// A failure is final for the pass: later items are not looked at any more, and the need for a
// reboot is dropped with it.
void CQMXQueuedUpdateExecutor::judgeFinishedItem(const HSharedPtr &item)
{
    if (m_updateFailed)
        return;
    m_updateFailed = isItemFailed(item);
    if (!m_updateFailed && !m_rebootRequired)
        m_rebootRequired = isResetRequired(item);
    if (m_updateFailed)
        m_rebootRequired = false;
}

// ---- Items left in progress ----

void CQMXQueuedUpdateExecutor::writeResult(const QString &state, const QString *resultLog, const QString &messageId)
{
    // Fills m_task without sending it; the caller has to patch the queue afterwards. A null
    // resultLog leaves the ResultLog member as it is, so a log or marker set earlier stays.
    m_task->setString(QStringLiteral("State"), state);
    if (resultLog)
        m_task->setString(QStringLiteral("ResultLog"), *resultLog);
    const HSharedPtr result(new CHIntent());
    result->setString(QStringLiteral("MessageId"), messageId);
    m_task->setHIntent(QStringLiteral("Result"), result, false);
}

// An empty return code or one that is not a number counts as 0.
int CQMXQueuedUpdateExecutor::selfUpdateCodeOf(const QString &returnCode)
{
    bool isNumber = false;
    const int code = returnCode.toInt(&isNumber, 10);
    return isNumber ? code : 0;
}

// Closes the item of a self update begun by an earlier run, using the return code and log that the
// update left behind. It returns 0 even for a failed update: the failure goes into m_task, where
// noteWrittenOutcome finds it.
int CQMXQueuedUpdateExecutor::finishSelfUpdateItem(const HSharedPtr &item)
{
    m_task->clear();
    const int code = selfUpdateCodeOf(m_returnCode);
    const QString state = itemStateForResult(code);
    const QString log = CInstall::readComponentUpdateLog();
    const QString resultLog = truncateResultLog(log);
    // A failed update of the agent is a failure in the queue too.
    writeResult(state, &resultLog,
                code == kItemFailed ? UPDATE_RESULT_FAILED : UPDATE_RESULT_SUCCESS);
    // Both settings belong to the update just closed. If the flag stayed on, the next ApplyUpdate
    // item found in progress would be closed with this one's return code.
    m_zuvmetadata->setBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), false);
    m_zuvmetadata->setInteger(NS_ZUV, QStringLiteral("DWODRAVPID"), 0);
    const QString fileName = fileNameOf(item, QString());
    if (CInstall::writeComponentLog(fileName, log) != 0)
        ZUV_LOG_WARN(QStringLiteral("Writing compont log failed for component %1").arg(fileName));
    m_rebootAllowed = m_zuvmetadata->getBool(NS_SETTINGS, QStringLiteral("RebootAllowed"));
    return 0;
}

// The marker proves that the agent started the item, so it was interrupted and is closed as
// failed. Without the marker it returns 1 and leaves m_task empty, which inProgressAgentItem takes
// as nothing to write.
int CQMXQueuedUpdateExecutor::recoverInProgressItem(const HSharedPtr &item)
{
    m_task->clear();
    bool ok = false;
    const QString log = item ? item->getString(QStringLiteral("resultlog"), &ok).trimmed() : QString();
    if (!ok || !log.startsWith(kMarker, Qt::CaseInsensitive))
        return 1;
    writeResult(QStringLiteral("Exception"), nullptr, UPDATE_RESULT_FAILED);
    return kItemFailed;
}

// ---- Judging finished items ----

bool CQMXQueuedUpdateExecutor::isItemFailed(const HSharedPtr &item)
{
    QString messageId;
    return resultMessageId(item, &messageId) && !CQMXUpdateTask::isSuccessResult(messageId);
}

// The message is searched for the constant, so one that carries a prefix or a suffix still asks
// for a reset.
bool CQMXQueuedUpdateExecutor::isResetRequired(const HSharedPtr &item)
{
    QString messageId;
    return resultMessageId(item, &messageId) &&
           messageId.contains(UPDATE_RESULT_SYSTEM_RESET_REQUIRED, Qt::CaseInsensitive);
}
