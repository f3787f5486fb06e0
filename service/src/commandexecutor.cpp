/*
 * Turns the result of a command into the stored status other parts read, and carries the shared
 * console and log output. setStateAndMessage() drives most of it: it clears the old additional
 * messages, settles whether a schedule was missed, writes the message key and request state, then
 * the list from buildAdditionalMessageIDs(), and ends in syncToKelb(). setAdditionalMessages()
 * takes the same last two steps without the state, while setGranularStatus() stores one message
 * and does not call the push itself. The store's last error is shared through a global that
 * building any executor clears, so executors have to be built before the operation whose error
 * they should report.
 */
#include "commandexecutor.h"

#include "executormetadataaccess.h"
#include "global.h"
#include "logger.h"
#include "messageidkey.h"

#include <initializer_list>
#include <stdexcept>

QString g_lastQmxErrorMessageId;

namespace {

// "MessageArgs" is left out when there are no arguments, so a filler record holds nothing but an
// empty "MessageID".
HSharedPtr additionalMessage(const QString &messageId, const QStringList &arguments)
{
    HSharedPtr record(new CHIntent());
    record->setString(QStringLiteral("MessageID"), messageId);
    if (!arguments.isEmpty())
        record->setStringList(QStringLiteral("MessageArgs"), arguments);
    return record;
}

const QString kSettings = QStringLiteral("Settings");
const QString kAdditionalMessageIDs = QStringLiteral("AdditionalMessageIDs");
const QString kUpdateSubOperationAllowed = QStringLiteral("UpdateSubOperationAllowed");
const QString kIgnore = QStringLiteral("Ignore");

// 16 is matched against the push's result and 63 against the status code a caller passes; the
// others are codes this code turns into message ids itself.
const int kStateChangedInServerSettings = 16;
const int kScheduleMissed = 63;
const int kStagedInOnDemandMode = 66;
const int kStagedInAutoMode = 67;
const int kDeployedInOnDemandMode = 68;
const int kDeployedInAutoMode = 69;
const int kWaitingForUpdateManagerInstruction = 81;
const int kFailedDependencyComponent = 110;

// Compares whole texts, ignoring case. scheduleWasMissed() relies on this: "autodeploy" must not
// match a mode of "autodeployreboot".
bool isAnyOf(const QString &value, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

CCommandExecutor::CCommandExecutor(bool serviceMode, bool silent, CExecutorMetadataAccess *metadata)
    : m_serviceMode(serviceMode), m_silent(silent), m_metadata(metadata)
{
    // Collaborators run this constructor too, so each one built for a chain empties the global
    // again.
    g_lastQmxErrorMessageId.clear();
}

CCommandExecutor::~CCommandExecutor() = default;

void CCommandExecutor::setOverrideFlag(bool override) { Q_UNUSED(override); }

void CCommandExecutor::setParameterList(QList<QSharedPointer<CHIntent> > parameters)
{
    Q_UNUSED(parameters);
}

void CCommandExecutor::printMessage(const QString &text, bool simplify, bool newline, int kind,
                                    int auditKind)
{
    if (text.isEmpty())
        return;
    // simplified() also folds line breaks and runs of blanks into single blanks, so text laid out
    // over several lines has to be passed with simplify false.
    const QString message = simplify ? text.simplified() : text;
    if (!m_serviceMode && !m_silent)
        CGlobal::printToConsole(message, newline);
    // Only the info level passes auditKind on. MessageConsoleOnly falls to the default, so in
    // service mode or a silent run such a message appears nowhere.
    switch (kind) {
    case MessageInfo:
        ZUV_LOG(CLogger::LevelInfo, message, auditKind);
        break;
    case MessageError:
        ZUV_LOG_ERROR(message);
        break;
    case MessageWarning:
        ZUV_LOG_WARN(message);
        break;
    default:
        break;
    }
}

bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

HIntentList CCommandExecutor::buildAdditionalMessageIDs(QList<int> codes,
                                                        QList<QStringList> argLists,
                                                        const QString &updateManagerMessageId)
{
    HIntentList records;
    const QString storeError = g_lastQmxErrorMessageId;
    if (!storeError.isEmpty())
        records.append(additionalMessage(storeError, QStringList()));
    // The store's error leads the list once; the same id from another source
    // would only repeat it.
    if (!updateManagerMessageId.isEmpty() && updateManagerMessageId != storeError) {
        ZUV_LOG_INFO(QStringLiteral("DRAVadditionalMessageID = %1").arg(updateManagerMessageId));
        records.append(additionalMessage(updateManagerMessageId, QStringList()));
    }
    // The room test runs before each code, so surplus codes are dropped from the end. With a store
    // error and a different update manager id, two places are taken and eight codes fit; a ninth
    // is lost.
    for (int i = 0; i < codes.size() && records.size() < kAdditionalMessageCount; ++i) {
        QString messageId;
        CGlobal::buildMessageId(codes.at(i), &messageId);
        // Skipping does not shift the arguments, because argLists is indexed by the code's own
        // position and not by the number of records.
        if (!storeError.isEmpty() && messageId == storeError)
            continue;
        ZUV_LOG_INFO(QStringLiteral("additionalMessageID = %1").arg(messageId));
        records.append(additionalMessage(messageId, i < argLists.size() ? argLists.at(i) : QStringList()));
    }
    while (records.size() < kAdditionalMessageCount)
        records.append(additionalMessage(QString(), QStringList()));
    return records;
}

// True only for status 63 with "ScheduleFailed", an automatic mode, and a stored sub operation
// that the mode still had to carry out.
bool CCommandExecutor::scheduleWasMissed(const QString &requestStatus, int statusCode)
{
    if (statusCode != kScheduleMissed || !isAnyOf(requestStatus, {"ScheduleFailed"}))
        return false;
    const QString mode = m_metadata->getString(QStringLiteral("DWOZUV"), QStringLiteral("Mode"));
    if (!mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive))
        return false;
    // Read before the final state's "Ignore" replaces it: the stage that was
    // due when the schedule passed is what counts.
    const QString due = m_metadata->getString(kSettings, kUpdateSubOperationAllowed);
    // With mode "AutoDeploy", a due "Stage" counts as missed but "StageDeploy" does not; with
    // "AutoDeployReboot" both count.
    if (isAnyOf(mode, {"autodeploy"}))
        return isAnyOf(due, {"Stage"});
    if (isAnyOf(mode, {"autodeployreboot"}))
        return isAnyOf(due, {"Stage", "StageDeploy"});
    // Other modes containing "Auto" passed the test above but have no due stage listed here, so
    // they add no message.
    return false;
}

int CCommandExecutor::setStateAndMessage(const QString &requestStatus, int statusCode,
                                         QList<int> additionalCodes, bool skipDependencyCheckOnActivated,
                                         QStringList unused, QList<QStringList> additionalArgs,
                                         const QString &updateManagerMessageId)
{
    Q_UNUSED(unused);
    CExecutorMetadataAccess &state = *m_metadata;
    const QString key = getMessageIdKey(statusCode);
    ZUV_LOG_INFO(QStringLiteral("retCode=%1").arg(statusCode));
    ZUV_LOG_INFO(QStringLiteral("messageID=%1").arg(key));
    ZUV_LOG_INFO(QStringLiteral("AdditionalMessageID count=%1").arg(additionalCodes.size()));
    // This comes before the check for a key, so a code without one still empties the old list.
    state.clearAdditionalMessageIDs(false);

    const bool missed = scheduleWasMissed(requestStatus, statusCode);
    // For these end states the stored sub operation is replaced even when the status code has no
    // key. A failed write does not stop the publishing.
    if (isAnyOf(requestStatus, {"Activated", "InstallFailed", "StageFailed", "ScheduleFailed", "ActivateFailed"})
        && state.setString(kSettings, kUpdateSubOperationAllowed, kIgnore) == 0)
        ZUV_LOG_INFO(QStringLiteral("Update sub operation allowed successfully set to %1").arg(kIgnore));
    // Codes added here carry no arguments; the lists stay aligned with the codes.
    while (additionalArgs.size() > additionalCodes.size())
        additionalArgs.removeLast();
    // With two codes and three argument lists the third list is gone by now; otherwise 81,
    // appended as the third code, would have taken it as its own.
    if (missed) {
        additionalCodes.append(kWaitingForUpdateManagerInstruction);
        ZUV_LOG_WARN(QStringLiteral("Schedule is missed due to %1")
                         .arg(getMessageIdKey(kWaitingForUpdateManagerInstruction)));
    }
    // Without a key neither state nor message is written and nothing is pushed; the caller gets
    // its own code back.
    if (key.isEmpty())
        return statusCode;

    // A failed write is the record's own result: callers take a non-zero
    // result as the end of their work, and statusCode may well be zero.
    int written = state.setString(kSettings, QStringLiteral("MessageID"), key);
    if (written == 0)
        written = state.setString(kSettings, QStringLiteral("RequestStatus"), requestStatus);
    if (written != 0) {
        ZUV_LOG_INFO(QStringLiteral("Failed to set state & message\n"));
        return written;
    }
    ZUV_LOG(CLogger::LevelInfo, QStringLiteral("State successfully set to %1").arg(requestStatus),
            CLogger::AuditService);
    ZUV_LOG(CLogger::LevelInfo, QStringLiteral("MessageID successfully set to %1").arg(key),
            CLogger::AuditService);

    // The caller can opt out of the dependency check for "Activated" alone; the other states
    // listed below are checked regardless.
    const bool activatedChecked =
        isAnyOf(requestStatus, {"Activated"}) && !skipDependencyCheckOnActivated;
    if ((activatedChecked || isAnyOf(requestStatus, {"InstallFailed", "InstalledPendingReboot", "ActivateFailed"}))
        && state.getBool(QStringLiteral("SystemInventory"), QStringLiteral("HasFailedDependencies"))) {
        QStringList names;
        const HIntentList components = state.getHIntentList(QStringLiteral("SystemInventory"),
                                                            QStringLiteral("FailedDependencyComponents"));
        // A null entry or one without a file name is skipped.
        for (const HSharedPtr &component : components) {
            const QString name = component ? component->getString(QStringLiteral("ComponentFileName")) : QString();
            if (!name.isEmpty())
                names.append(name);
        }
        // Pads the lists so that 110 and its names share an index. With codes 47 and 81 and no
        // lists, two empty lists are added, and both 110 and its names land at index 2.
        while (additionalArgs.size() < additionalCodes.size())
            additionalArgs.append(QStringList());
        additionalCodes.append(kFailedDependencyComponent);
        // The names become one argument joined by commas, not one argument per component.
        additionalArgs.append(names.isEmpty() ? QStringList() : QStringList(names.join(QLatin1Char(','))));
    }

    // The store's error of this operation is published even without codes.
    if (!additionalCodes.isEmpty() || !updateManagerMessageId.isEmpty() || !g_lastQmxErrorMessageId.isEmpty()) {
        state.setHIntentList(kSettings, kAdditionalMessageIDs,
                             buildAdditionalMessageIDs(additionalCodes, additionalArgs, updateManagerMessageId));
        ZUV_LOG_INFO(QStringLiteral("RetCode for messageArgs for additional message id is %1").arg(key));
    }

    // These comparisons respect case, unlike isAnyOf(). "Staging" in service mode stores the key
    // of 67, outside it that of 66; any other state leaves the stored value as it was.
    int modeCode = 0;
    if (requestStatus == QLatin1String("Staging"))
        modeCode = m_serviceMode ? kStagedInAutoMode : kStagedInOnDemandMode;
    else if (requestStatus == QLatin1String("Installing") || requestStatus == QLatin1String("Activated"))
        modeCode = m_serviceMode ? kDeployedInAutoMode : kDeployedInOnDemandMode;
    if (modeCode != 0)
        state.setString(kSettings, QStringLiteral("InstallOrStageOccurredViaMode"), getMessageIdKey(modeCode));
    return syncToKelb();
}

void CCommandExecutor::setGranularStatus(int statusCode, const QString &messageArgs, bool splitArgsAtCommas)
{
    ZUV_LOG_INFO(QStringLiteral("Clearing previous Additional Message ID's from ZUV Settings \n"));
    m_metadata->clearAdditionalMessageIDs(false);
    QString id;
    CGlobal::buildMessageId(statusCode, &id);
    const int result = m_metadata->setAdditionalMessageID(id, messageArgs, splitArgsAtCommas);
    ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Granular status update  is : %1").arg(id), CLogger::AuditService);
    if (!messageArgs.isEmpty())
        ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Granular status Args are : %1").arg(messageArgs),
                CLogger::AuditService);
    if (result != 0)
        ZUV_LOG_INFO(QStringLiteral("Unable to set granular message \n"));
}

// An empty list returns before anything is written, so the present messages stay. The codes carry
// no arguments, and the store's last error still leads the list.
int CCommandExecutor::setAdditionalMessages(QList<int> codes)
{
    if (codes.isEmpty())
        return 1;
    if (m_metadata->setHIntentList(kSettings, kAdditionalMessageIDs,
                                   buildAdditionalMessageIDs(codes, QList<QStringList>(), QString()))
        != 0) {
        ZUV_LOG_INFO(QStringLiteral("Failed to set additional message\n"));
        return 1;
    }
    return syncToKelb();
}

// Only result 16 reaches the user's console; other failures go to the log. The result is passed
// back unchanged, so a state that was written well can still end in a non-zero result.
int CCommandExecutor::syncToKelb()
{
    const int result = m_metadata->syncDWOToolsToKELB(false, false);
    if (result == kStateChangedInServerSettings)
        printMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous request"),
                     true, true, MessageError, CLogger::AuditNone);
    else if (result != 0)
        ZUV_LOG_ERROR(QStringLiteral("Failed to sync data from ZUV namespace to KELB namespace\n"));
    return result;
}
