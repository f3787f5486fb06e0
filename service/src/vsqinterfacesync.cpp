// Keeping Tarvel's baseline page and the program's Settings page in step: the
// pull of Tarvel's request (with the schedule state its install schedule
// gives) and the push of the program's request state and messages back while
// Tarvel owns the request. Tarvel's install-state words and the program's
// request states are mapped where they differ, both ways.
#include "vsqinterface.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "messageidkey.h"
#include "vsqadapter.h"

#include <QDateTime>

namespace {

// Moves a request both ways between the cached Tarvel page, m_kelbpage, and the Settings page. The
// pull, syncKELBToSettings, decides whether Tarvel's request may be taken over, lets
// takeOverRequest write its fields, and then updates the schedule through nextScheduleState even
// if the request was not taken. The push, syncSettingsToKELB, reads Tarvel's page again, compares
// it with the cached one and sends messages and, on the full path, the state; a mismatch first
// turns a running request into a failed one.
const QString kInstallState = QStringLiteral("InstallState");
const QString kState = QStringLiteral("State");
const QString kMessageId = QStringLiteral("MessageID");
const QString kAdditionalMessageIDs = QStringLiteral("AdditionalMessageIDs");
const QString kViaMode = QStringLiteral("InstallOrStageOccurredViaMode");
const QString kRequestStatus = QStringLiteral("RequestStatus");

bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool sameAsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (same(text, QLatin1String(word)))
            return true;
    }
    return false;
}

HSharedPtr installStateOf(const CHIntent &page)
{
    bool ok = false;
    const HSharedPtr state = page.getHIntent(kInstallState, &ok);
    return ok ? state : HSharedPtr();
}

// Gives the form that is looked up in a message list. InstallOrStageOccurredViaMode is matched
// against getMessageIdKey's text instead.
QString fullMessageId(int code)
{
    QString id;
    CGlobal::buildMessageId(code, &id);
    return id;
}

// The buffered audit text goes out on every way out of the pull.
struct AuditFlush
{
    ~AuditFlush()
    {
        if (g_globalLogger)
            g_globalLogger->flushAuditLog();
    }
};

void logService(const QString &text) { ZUV_LOG(CLogger::LevelInfo, text, CLogger::AuditService); }

} // namespace

// ---- Pull ----

int CVSQInterface::syncKELBToSettings(QString *etag, bool skipWhenStateUnchanged)
{
    // Has to be a named local: an unnamed temporary would be destroyed at once and flush before
    // anything was logged.
    const AuditFlush flush;
    if (!m_kelbpagepresent)
        return 1;
    const HSharedPtr installState = installStateOf(m_kelbpage);
    if (!installState) {
        ZUV_LOG_WARN(QStringLiteral("Could not get Install state from KELB namespace"));
        return 1;
    }
    const QString kelbState = installState->getString(kState);
    // Tarvel's word as the program spells it.
    const QString wanted = requestStatusFor(kelbState);
    const QString requestStatus = getString(NS_SETTINGS, kRequestStatus, etag);
    const bool sameState = same(requestStatus, wanted);
    const QString unchanged =
        QStringLiteral("Not syncing the values from KELB, as the State in ZUV Settings and KELB namespace are same.");

    // takeOver starts true unless Tarvel's state is Uninitialized, and later tests can only clear
    // it. With skipWhenStateUnchanged the pull follows a request already under way and drops out
    // when both states agree; without it, only a new Pending request is taken.
    bool takeOver = !same(kelbState, QStringLiteral("Uninitialized"));
    bool hasInstallType = false;
    const QString installType = m_kelbpage.getString(QStringLiteral("InstallType"), &hasInstallType);
    const bool offline = same(installType, QStringLiteral("FirmwareOnlyOffline"));
    if (takeOver && offline && !m_veltraxflag) {
        ZUV_LOG_ERROR(QStringLiteral("Not syncing the values from KELB, as Environment is Online but the request is Offline"));
        if (skipWhenStateUnchanged && sameState)
            ZUV_LOG_INFO(unchanged);
        takeOver = false;
    } else if (takeOver && skipWhenStateUnchanged && sameState) {
        ZUV_LOG_INFO(unchanged);
        takeOver = false;
    }
    // With skipWhenStateUnchanged or on a Vyr10 system, Tarvel's page must carry
    // EnableQmxQueuedUpdates; otherwise it must carry InstallType. A page without the needed
    // member isn't taken over.
    const bool copyQueueFlag = takeOver && (skipWhenStateUnchanged || m_adapter->isVyr10System());
    if (takeOver && !copyQueueFlag && !hasInstallType)
        takeOver = false;
    if (copyQueueFlag) {
        if (!m_kelbpage.hasMember(QStringLiteral("EnableQmxQueuedUpdates"))) {
            takeOver = false;
        } else {
            // Written before the acceptance test below, so the flag is copied even if the request
            // is then turned down.
            setBool(NS_SETTINGS, QStringLiteral("EnableQmxQueuedUpdates"),
                    m_kelbpage.getBool(QStringLiteral("EnableQmxQueuedUpdates")), etag);
        }
    }
    if (takeOver) {
        const bool pending = same(kelbState, QStringLiteral("Pending"));
        // Tarvel's state Staged passes this line with skipWhenStateUnchanged and fails it without,
        // where only Pending will do.
        bool accepted = skipWhenStateUnchanged ? pending || !sameAsAny(kelbState, {"Uninitialized", "Idle"}) : pending;
        // A word the Settings page cannot hold would make that page fail its check.
        accepted = accepted && (same(wanted, QStringLiteral("Idle")) || REQUEST_STATES.contains(wanted, Qt::CaseInsensitive));
        if (!accepted) {
            ZUV_LOG_WARN(QStringLiteral("Could not sync the values as OS Settings State is: %1").arg(kelbState));
            takeOver = false;
        }
    }
    if (takeOver)
        takeOverRequest(*installState, wanted, offline, skipWhenStateUnchanged, etag);

    // From here on the schedule is copied even if the request was refused. The call may write
    // Settings itself through setScheduleState; the write after it then stores the complete
    // record, with the status text that matches m_schedulestate.
    HSharedPtr schedule(new CHIntent(QStringLiteral("Schedule")));
    syncKELBScheduleToSettings(kelbState, m_kelbpage, schedule, etag);
    int result = setHIntent(NS_SETTINGS, QStringLiteral("Schedule"), schedule, etag);
    const QString subOperation = installState->getString(QStringLiteral("UpdateSubOperationAllowed"));
    // result holds the code of the last write made: the sub-operation if Tarvel gave one, else the
    // schedule. Failures in takeOverRequest are only logged.
    if (!subOperation.isEmpty())
        result = setString(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed"), subOperation, etag);
    return result;
}

// A failed write doesn't stop the ones after it. The two modes differ in what they bring over: a
// new request takes Tarvel's baseline and clears MessageID, while one already under way takes
// Tarvel's MessageID and sets the baseline to None.
void CVSQInterface::takeOverRequest(const CHIntent &installState, const QString &requestStatus, bool offline,
                                    bool skipWhenStateUnchanged, QString *etag)
{
    // Most writes below are made in the argument of this lambda, so removing such a call removes
    // the write too. The code replaces %1 in the text, and 0 logs nothing.
    const auto failed = [](const char *text, int rc) {
        if (rc != 0)
            ZUV_LOG_ERROR(QString::fromLatin1(text).arg(rc));
    };
    int rc = setString(NS_SETTINGS, kRequestStatus, requestStatus, etag);
    if (rc == 0)
        logService(QStringLiteral("Successfully set the requestStatus in ZUV settings to %1").arg(requestStatus));
    failed("Setting requestStatus in ZUV settings failed and retCode = %1", rc);
    failed("Setting ignoreWarnings in ZUV settings failed and retCode = %1",
           setBool(NS_SETTINGS, QStringLiteral("IgnoreWarnings"), true, etag));
    const HIntentList messages = installState.getHIntentList(kAdditionalMessageIDs);
    if (!skipWhenStateUnchanged) {
        QString baseline = m_kelbpage.getString(QStringLiteral("BaselineUri"));
        // Empty text and the literal word null both mean no baseline, which Settings spells None.
        if (baseline.isEmpty() || same(baseline, QStringLiteral("null")))
            baseline = QStringLiteral("None");
        failed("Setting UriBaseline in dwozuv settings failed and retCode = %1",
               setString(NS_SETTINGS, QStringLiteral("UriBaseline"), baseline, etag));
        failed("Resetting UriBaselineVersion in ZUV settings failed and retCode = %1",
               setString(NS_SETTINGS, QStringLiteral("UriBaselineVersion"), QString(), etag));
        failed("Resetting MessageID in ZUV settings failed and retCode = %1",
               setString(NS_SETTINGS, kMessageId, QString(), etag));
        setHIntentList(NS_SETTINGS, kAdditionalMessageIDs, messages, etag);
        // Cleared only for a new request; otherwise the Settings value stays, and the push may
        // send it back to Tarvel.
        setString(NS_SETTINGS, kViaMode, QString(), etag);
    } else {
        failed("Clearing UriBaseline in ZUV settings failed and retCode = %1",
               setString(NS_SETTINGS, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag));
        failed("Clearing UriBaselineVersion in ZUV settings failed and retCode = %1",
               setString(NS_SETTINGS, QStringLiteral("UriBaselineVersion"), QString(), etag));
        failed("Syncing MessageID to ZUV settings failed and retCode = %1",
               setString(NS_SETTINGS, kMessageId, installState.getString(kMessageId), etag));
        failed("Syncing Additional MessageIDs to ZUV settings failed and retCode = %1",
               setHIntentList(NS_SETTINGS, kAdditionalMessageIDs, messages, etag));
    }
    HSharedPtr options;
    mapInstallTypeToInstallationOptions(m_kelbpage, &options);
    failed("Setting InstallationOptions in ZUV settings failed and retCode = %1",
           setHIntent(NS_SETTINGS, QStringLiteral("InstallationOptions"), options, etag));
    if (m_veltraxflag) {
        bool hasWait = false;
        const int wait = m_kelbpage.getInt(QStringLiteral("WaitTimeInSeconds"), &hasWait);
        // Without the member 0 is written, so an earlier request's wait doesn't carry over.
        rc = setInteger(NS_SETTINGS, QStringLiteral("WaitTimeInSeconds"), hasWait ? wait : 0, etag);
        if (hasWait && rc != 0)
            ZUV_LOG_ERROR(QStringLiteral("Failed to set WAITTIMEINSECONDS in ZUV settings"));
    }
    // The mode is written in both cases, or Offline from an earlier request would stay for an
    // online one.
    if (offline) {
        failed("Setting OperationMode to offline in ZUV settings failed and retCode = %1",
               setString(NS_SETTINGS, QStringLiteral("OperationMode"), QStringLiteral("Offline"), etag));
        logService(QStringLiteral("Qmx Interface : Set the Operation mode to Offline"));
    } else {
        failed("Setting OperationMode to online in ZUV settings failed and retCode = %1",
               setString(NS_SETTINGS, QStringLiteral("OperationMode"), QStringLiteral("Online"), etag));
        logService(QStringLiteral("Qmx Interface : Set the Operation mode to Online"));
    }
}

// ---- Schedule ----

int CVSQInterface::nextScheduleState(const QString &kelbState, const QString &options, const QString &via,
                                     const QStringList &ids, const QDateTime &dateTime, QString *etag)
{
    // The result is a number for m_schedulestate, or -1 to leave the present state as it is.
    // options is used as Tarvel sent it: an empty one matches none of the names, and the default
    // of getScheduleOptions isn't applied.
    const bool autoStaged = same(via, getMessageIdKey(67));
    const bool autoDeployed = same(via, getMessageIdKey(69));
    const bool missed = ids.contains(fullMessageId(63), Qt::CaseInsensitive);
    const bool retry = ids.contains(fullMessageId(70), Qt::CaseInsensitive);
    const bool alongWithDeploy = same(options, QStringLiteral("StageAlongWithDeploy"));
    const auto selfUpdate = [&]() { return getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), etag); };
    const auto overdue = [&]() {
        const QDateTime now = QDateTime::fromString(getQmxDateTime(etag), Qt::ISODate);
        // Compares whole minutes, and the integer division drops the fraction towards zero. 59
        // seconds past the time gives -59 / 60 = 0, not overdue; 60 seconds gives -1, overdue. If
        // either time can't be parsed, the answer is false.
        return now.isValid() && dateTime.isValid() && now.secsTo(dateTime) / 60 < 0;
    };
    if (same(kelbState, QStringLiteral("Pending")))
        return alongWithDeploy ? 4 : 2;
    if (sameAsAny(kelbState, {"Staging", "Staged"})) {
        if (!autoStaged)
            return alongWithDeploy ? 4 : 6;
        // With StageImmediatelyAndRetryAtDeployTime and a DateTime of 10:00:00, a clock at
        // 10:05:00 gives 7 and one at 09:55:00 gives 6. StageAlongWithDeploy gives 7 without
        // asking for the clock.
        const bool inProgress =
            alongWithDeploy || (same(options, QStringLiteral("StageImmediatelyAndRetryAtDeployTime")) && overdue());
        return inProgress ? 7 : 6;
    }
    if (same(kelbState, QStringLiteral("StageFailed"))) {
        if (!autoStaged)
            return -1;
        return same(options, QStringLiteral("StageImmediately")) ? 3 : 8;
    }
    // The order matters when both ids are in the list: the one for 63 wins and gives 3.
    if (same(kelbState, QStringLiteral("Scheduled")))
        return missed ? 3 : retry ? 5 : 6;
    if (same(kelbState, QStringLiteral("Installing")))
        return autoDeployed || selfUpdate() ? 7 : -1;
    if (sameAsAny(kelbState,
                  {"InstallFailed", "InstalledPendingReboot", "Activating", "Activated", "ActivateFailed", "ActivationFailed"})) {
        // Failure, pending reboot and activation are treated alike: with autoDeployed or a
        // self-update the state is 8, otherwise the message ids decide and then the option.
        if (autoDeployed || selfUpdate())
            return 8;
        return missed ? 3 : retry ? 5 : alongWithDeploy ? 4 : 6;
    }
    if (same(kelbState, QStringLiteral("ScheduleFailed")))
        return 3;
    // Words not handled above, such as Idle or Uninitialized, give 1, the value also used when
    // there is no schedule.
    return 1;
}

void CVSQInterface::syncKELBScheduleToSettings(const QString &kelbState, const COperatingSystemSettingsNS &kelbPage,
                                               HSharedPtr &schedule, QString *etag)
{
    const HSharedPtr installState = installStateOf(kelbPage);
    const QStringList ids = installState ? getMessageIDList(installState->getHIntentList(kAdditionalMessageIDs))
                                         : QStringList();
    const QString via = installState ? installState->getString(kViaMode) : QString();
    bool ok = false;
    const HSharedPtr installSchedule = kelbPage.getHIntent(QStringLiteral("InstallSchedule"), &ok);
    QString dateText, options;
    // Without a DateTime there is no schedule. The state is set directly, and date and options
    // stay empty so that old values are cleared once the caller stores the record.
    if (!ok || !installSchedule || !installSchedule->hasMember(QStringLiteral("DateTime"))) {
        m_schedulestate = 1;
        ZUV_LOG_INFO(QStringLiteral("Schedule State reset to  Idle"));
    } else {
        dateText = installSchedule->getString(QStringLiteral("DateTime"));
        options = installSchedule->getString(QStringLiteral("ScheduleOptions"));
        ZUV_LOG_INFO(QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.")
                         .arg(dateText, options));
        const int state =
            nextScheduleState(kelbState, options, via, ids, QDateTime::fromString(dateText, Qt::ISODate), etag);
        // On -1 the old m_schedulestate survives, and its text is what ScheduleStatus gets below.
        if (state >= 0)
            setScheduleState(state, etag);
    }
    if (!schedule)
        schedule = HSharedPtr(new CHIntent(QStringLiteral("Schedule")));
    schedule->setString(QStringLiteral("DateTime"), dateText);
    schedule->setString(QStringLiteral("ScheduleOptions"), options);
    schedule->setString(QStringLiteral("ScheduleType"), QString());
    schedule->setInt(QStringLiteral("Recurrence"), 1);
    schedule->setString(QStringLiteral("ScheduledDelayedDateTime"), QString());
    // Must come after m_schedulestate has its new value, or the record would carry the previous
    // text.
    schedule->setString(QStringLiteral("ScheduleStatus"), scheduleStateToDisplayString());
}

// The number is stored first, so m_schedulestate changes even when Settings has no Schedule and 1
// is returned. The record is read, changed and written back whole, which keeps its other members.
int CVSQInterface::setScheduleState(int state, QString *etag)
{
    m_schedulestate = state;
    const QString display = scheduleStateDisplayText(state);
    const HSharedPtr schedule = getHIntent(NS_SETTINGS, QStringLiteral("Schedule"), etag);
    if (!schedule) {
        ZUV_LOG_INFO(QStringLiteral("Schedule is null in ZUV settings unable to set status = %1.").arg(display));
        return 1;
    }
    schedule->removeMember(QStringLiteral("ScheduleStatus"));
    schedule->setString(QStringLiteral("ScheduleStatus"), display);
    const int result = setHIntent(NS_SETTINGS, QStringLiteral("Schedule"), schedule, etag);
    logService(QStringLiteral("Schedule status set = %1. retCode=%2").arg(display).arg(result));
    return result;
}

// ---- Push ----

int CVSQInterface::syncSettingsToKELB(QString *etag, bool installStateOnly, bool replacePage)
{
    // Returns 0 when Tarvel doesn't own the request or no mismatch was found, even if the update
    // was refused; 1 when Tarvel's page can't be read; 16 for a mismatch; or the code of a failed
    // status write. Both reads come first because status and owner are taken from the cached
    // pages.
    readNamespace(NS_SETTINGS, etag, false);
    readNamespace(NS_ZUV, etag, false);
    const QString status = m_settingspage.getString(kRequestStatus);
    bool hasRequestor = false;
    const QString requestor = m_rootpage.getString(QStringLiteral("OperationRequestor"), &hasRequestor);
    if (!hasRequestor || !same(requestor, QStringLiteral("DWOTarvel"))) {
        ZUV_LOG_INFO(QStringLiteral("Operation requestor is not KELB; skipping update to KELB namespace"));
        return 0;
    }
    // Kept apart from m_kelbpage because the two are compared; reading into the cached page would
    // erase the difference.
    COperatingSystemSettingsNS fresh;
    if (m_adapter->readBaselineSettingsPage(&fresh, etag) != 0) {
        ZUV_LOG_INFO(QStringLiteral("Failed to read OS Settings name space"));
        return 1;
    }
    if (!isKELBStateMismatch(fresh, m_kelbpage)) {
        ZUV_LOG_INFO(QStringLiteral("No state mismatch in KELB"));
        // 16 only when Tarvel changed its install state while the page was written.
        const int written = isTolvenraMode() || installStateOnly
                                ? updateKELBInstallState(fresh)
                                : updateKELBInstallStateAndMessages(fresh, false, replacePage);
        return written == 16 ? 16 : 0;
    }
    ZUV_LOG_INFO(QStringLiteral("State mismatch in KELB detected"));
    QString failure;
    // A running phase becomes the failure of that phase: staged gives StageFailed, installing
    // gives InstallFailed. Another status, such as Pending, is left as it is.
    if (sameAsAny(status, {"staging", "staged"}))
        failure = QStringLiteral("StageFailed");
    else if (sameAsAny(status, {"installing", "installedpendingreboot"}))
        failure = QStringLiteral("InstallFailed");
    else if (sameAsAny(status, {"activating", "activated"}))
        failure = QStringLiteral("ActivateFailed");
    if (!failure.isEmpty()) {
        // Stored before the push because updateKELBInstallStateAndMessages takes its state from
        // RequestStatus on the Settings page. If this write fails, the push isn't tried.
        const int rc = setString(NS_SETTINGS, kRequestStatus, failure, etag);
        if (rc == 0)
            logService(QStringLiteral("Successfully set the requestStatus in ZUV settings to %1").arg(failure));
        if (setString(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"), etag) == 0)
            logService(QStringLiteral("Successfully set the Update sub Operation allowed in ZUV settings to %1")
                           .arg(QStringLiteral("Ignore")));
        if (rc != 0)
            return rc;
    }
    // The result is dropped, as the caller gets 16 for the mismatch either way.
    updateKELBInstallStateAndMessages(fresh, false, replacePage);
    return 16;
}

int CVSQInterface::updateKELBInstallState(const COperatingSystemSettingsNS &freshPage)
{
    // This narrow update, for Tolvenra mode or installStateOnly, sends only MessageID and a
    // timestamp; State isn't in the record. 1 means that nothing was sent, because the state check
    // refused it or Settings has no MessageID.
    if (!canUpdateKELBInstallState(freshPage, m_kelbpage)) {
        ZUV_LOG_WARN(QStringLiteral("State in KELB name space is pending/uninitialized; skipping update to KELB\n"));
        return 1;
    }
    if (!installStateOf(m_kelbpage))
        ZUV_LOG_INFO(QStringLiteral("InstallState is NUll\n"));
    bool hasMessage = false;
    const QString messageId = m_settingspage.getString(kMessageId, &hasMessage);
    if (!hasMessage)
        return 1;
    QString etag;
    HSharedPtr state(new CHIntent(kInstallState));
    state->setString(kMessageId, messageId);
    state->setString(QStringLiteral("InstalledStateTimestamp"), getQmxDateTime(&etag));
    return patchKELBInstallState(freshPage, state);
}

int CVSQInterface::updateKELBInstallStateAndMessages(const COperatingSystemSettingsNS &freshPage, bool skipStateCheck,
                                                     bool replacePage)
{
    if (!skipStateCheck && !canUpdateKELBInstallState(freshPage, m_kelbpage)) {
        ZUV_LOG_INFO(QStringLiteral("State in KELB name space is pending/uninitialized; skipping update to KELB\n"));
        return 1;
    }
    const HSharedPtr installState = installStateOf(m_kelbpage);
    if (!installState)
        ZUV_LOG_INFO(QStringLiteral("InstallState is NUll\n"));
    bool hasMessage = false;
    const QString messageId = m_settingspage.getString(kMessageId, &hasMessage);
    if (!hasMessage)
        return 1;
    QString etag;
    HSharedPtr state(new CHIntent(kInstallState));
    // Tarvel's own word where the program spells the state differently.
    state->setString(kState, kelbInstallStateFor(m_settingspage.getString(kRequestStatus)));
    state->setString(kMessageId, messageId);
    // This member and the next go out only if Tarvel's cached InstallState has them, so the push
    // adds none that the page lacks. With no InstallState both are left out.
    if (installState && installState->hasMember(kAdditionalMessageIDs))
        state->setHIntentList(kAdditionalMessageIDs, m_settingspage.getHIntentList(kAdditionalMessageIDs), true);
    if (installState && installState->hasMember(kViaMode))
        state->setString(kViaMode, m_settingspage.getString(kViaMode));
    state->setString(QStringLiteral("InstalledStateTimestamp"), getQmxDateTime(&etag));
    // The patch also gets the page just read, while the put gets only the new record. The code
    // goes back unchanged, so syncSettingsToKELB can pick out 16.
    return replacePage ? putKELBInstallState(state) : patchKELBInstallState(freshPage, state);
}
