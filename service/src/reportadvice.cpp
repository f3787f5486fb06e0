// What the status report tells the user to do next and what is going on: the
// advice table over request state, mode and requestor, and the texts of the
// message registries (the program's own, and the update manager's in the
// staging directory).
#include "report.h"

#include "global.h"
#include "logger.h"
#include "messageidkey.h"
#include "qmxupdatetask.h"
#include "reportmetadataaccess.h"
#include "stagingdirectory.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

const QString kRoot = QStringLiteral("CZUVData");
// As the update manager's own reports are bounded.
const qint64 kMaxRegistryBytes = 16 * 1024 * 1024;
const QString kSettingsDocument = QStringLiteral("CZUVSettingsData");
// Both this document and CZUVSettingsData carry an AdditionalMessageIDs list. Failure advice reads
// the one in CZUVSettingsData, the progress of a running operation the one here; they are not
// interchangeable.
const QString kSettings = QStringLiteral("Settings");
const QString kAdditionalMessageIds = QStringLiteral("AdditionalMessageIDs");

// Also the resolution text by which a registry entry says that nothing is to be done;
// resolveMessage() compares with it.
const QString kNone = QStringLiteral("None");
const QString kOffline = QStringLiteral(
    "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
    "\"deployreboot\" commands are not allowed.");
const QString kIdleManaged = QStringLiteral(
    "If the mode is one of the auto modes, wait for the service to start the operation / If the mode "
    "is onDemand, execute any command to update the status");
const QString kIdleUnmanaged = QStringLiteral(
    "To perform the firmware updates import the server to Tarvel or use Qmx Harnoq Pack. If imported "
    "into Tarvel create a server profile with a firmware baseline and apply the profile to the server.");
const QString kServiceNotRunning = QStringLiteral(
    "Currently ZUV Service is not running, ZUV service must be running at the scheduled time for "
    "deployment to happen.");
const QString kScheduleModeTarvel = QStringLiteral(
    "Current mode is not supported for schedule, please make sure that mode is changed to "
    "AutoDeployReboot before schedule time.");
const QString kScheduleMode = QStringLiteral(
    "Current mode is not supported for schedule, please make sure that mode is changed to "
    "AutoDeploy/AutoDeployReboot before schedule time.");
const QString kDravRunning = QStringLiteral(
    "An instance of DRAV is found to be running. Stage/Deploy operation cannot be performed when DRAV "
    "is running.");
const QString kStageOrDeploy = QStringLiteral(
    "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components");
// Used when the mode would take the next step but UpdateSubOperationAllowed does not name it.
// kHigherMode is the opposite case: the step is allowed, but the mode stops short of it.
const QString kWaitingForInstruction = QStringLiteral(
    "The update state is waiting for a user triggered action. Provide further instructions from "
    "Management Appliance to allow the update to proceed.");
const QString kStaging = QStringLiteral("Staging is in progress and will take several minutes to complete");
// What a stage or deployment that nothing runs any more left: the recovery
// before the next stage or deploy, and every pass of the service, ends it.
const QString kStagingInterrupted = QStringLiteral(
    "Staging was interrupted and nothing is staging now: the next stage or deploy command, or the service's next "
    "pass, records it as failed");
const QString kInstallingInterrupted = QStringLiteral(
    "The deployment was interrupted and nothing is deploying now: the next deploy command, or the service's next "
    "pass, records its outcome");
// Must be spelled as kCurrentOperationStatus in report.cpp: the value is stored under this key and
// printed under that one.
const QString kOperationStatus = QStringLiteral("Current Operation Status");
// Its last progress message is no operation of now.
const QString kStagingInterruptedOperation = QStringLiteral("None. The stage was interrupted");
const QString kInstallingInterruptedOperation = QStringLiteral("None. The deployment was interrupted");
// A failed request is never staged or deployed again: the way on is a new one.
const QString kNewRequest =
    QStringLiteral("To go on, start a new request with zuv -set baselineuri=<URI>, then stage or deploy.");
const QString kNewTarvelRequest = QStringLiteral("To go on, request the update again from Tarvel.");
const QString kQueuedItemWayOn =
    QStringLiteral("Correct the cause and queue the update again in the management processor's task queue.");
// As many as a status reads of the queue, one store call each.
const int kMostQueuedItems = 64;
const QString kDeploy = QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components");
const QString kHigherMode = QStringLiteral(
    "The current mode of ZUV is not sufficient to proceed with update. Upgrade the ZUV mode to proceed.");
const QString kInstalling = QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete");
const QString kActivate = QStringLiteral(
    "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components");
const QString kAutoVerify =
    QStringLiteral("Verification is automatic, user needs to wait until the state moves to Activated");
const QString kVerify = QStringLiteral("Execute verify command after the system gets rebooted");
const QString kActivated = QStringLiteral("None. Activation is complete and node is updated with the current baseline");

const QString kStagingDirectory = QStringLiteral("StagingDirectory");

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A search for part of a text, not a comparison: "auto" is found in "AutoStage" as well as in
// "AutoDeployReboot", and "deploy" also in a list that names several operations.
bool holds(const QString &text, const QString &word)
{
    return text.contains(word, Qt::CaseInsensitive);
}

// The prefix is the part of a MessageID before its first dot. It decides which registry explains
// the message: the program's own for these two, the update manager's for others.
bool isOwnPrefix(const QString &prefix)
{
    return sameText(prefix, QStringLiteral("DWOZUV")) || sameText(prefix, QStringLiteral("ZUV"));
}

// Gives "/a/f.json" for the directory "/a" as well as for "/a/". An absolute file or an empty
// directory returns the file unchanged.
QString joinPath(const QString &directory, const QString &file)
{
    if (file.startsWith(QLatin1Char('/')) || directory.isEmpty())
        return file;
    return directory.endsWith(QLatin1Char('/')) ? directory + file : directory + QLatin1Char('/') + file;
}

// One placeholder of a registry text: %1 to %99.
bool placeholderAt(const QString &text, int at, int *number, int *length)
{
    // Takes at most two digits: "%12" is number 12 with length 3, and "%100" is number 10 followed
    // by a literal "0". "%0" is turned down by the final test, as 0 marks literal text in
    // fillPlaceholders(). The outputs count only when the result is true.
    if (text.at(at) != QLatin1Char('%') || at + 1 >= text.size() || !text.at(at + 1).isDigit())
        return false;
    int digits = 1;
    if (at + 2 < text.size() && text.at(at + 2).isDigit())
        digits = 2;
    *number = text.mid(at + 1, digits).toInt();
    *length = digits + 1;
    return *number > 0;
}

} // namespace

// Works like a chain of QString::arg() calls, but on a text cut into pieces first. "%2 of %1, %1
// done" with the arguments "a" and "b" becomes "b of a, a done": "a" fills both places of %1, then
// "b" fills %2.
QString CReport::fillPlaceholders(const QString &text, const QStringList &arguments)
{
    // Pieces of literal text and placeholders; an argument becomes literal
    // text, so a "%2" inside it is never filled by a later argument.
    struct Piece
    {
        QString text;
        int number;
    };
    QVector<Piece> pieces;
    QString literal;
    // The index moves by the whole placeholder or by one character, so a "%" that starts no
    // placeholder stays in the literal text.
    for (int at = 0; at < text.size();) {
        int number = 0;
        int length = 0;
        if (placeholderAt(text, at, &number, &length)) {
            pieces.append({literal, 0});
            literal.clear();
            pieces.append({text.mid(at, length), number});
            at += length;
        } else {
            literal += text.at(at++);
        }
    }
    // The text after the last placeholder, or the whole text when there is none.
    pieces.append({literal, 0});
    for (const QString &argument : arguments) {
        // Searches for the lowest number still open on each round. Gaps in the numbering therefore
        // do no harm: a single argument fills %3 in a text that holds only %3 and %5.
        int lowest = 0;
        for (const Piece &piece : pieces) {
            if (piece.number > 0 && (lowest == 0 || piece.number < lowest))
                lowest = piece.number;
        }
        // Arguments beyond the last placeholder are dropped.
        if (lowest == 0)
            break;
        for (Piece &piece : pieces) {
            if (piece.number == lowest)
                piece = {argument, 0};
        }
    }
    // A placeholder that got no argument still holds its own text, so "%3" appears in the result
    // as written.
    QString result;
    for (const Piece &piece : pieces)
        result += piece.text;
    return result;
}

// Reads the registry file anew on each call and looks up Messages, then the key, then the
// resolution. Each step that fails logs its reason and returns an empty text, which callers take
// as "no advice".
QString CReport::resolveMessage(const QString &key, bool includeMessage, bool fromStaging)
{
    const QString path =
        fromStaging ? joinPath(m_metadatainterface->getString(kRoot, QStringLiteral("StagingDirectory")),
                               QLatin1String(kUpdateManagerRegistry))
                    : joinPath(g_applicationDirectory.path(), QLatin1String(kProductRegistry));
    // The update manager's registry is staged from the baseline: one larger
    // than its reports is none.
    const qint64 size = QFileInfo(path).size();
    // A missing file has size 0 in QFileInfo, passes this test and is reported by the read below.
    if (size > kMaxRegistryBytes) {
        ZUV_LOG_ERROR(QStringLiteral("The file %1 is %2 bytes, larger than %3").arg(path).arg(size).arg(kMaxRegistryBytes));
        return QString();
    }
    QString content;
    if (!CGlobal::readFileToString(content, path)) {
        ZUV_LOG_ERROR(QStringLiteral("Reading Contents from file %1 failed").arg(path));
        return QString();
    }
    HSharedPtr registry;
    try {
        registry = CHIntent::fromJSONString(content);
    } catch (const std::runtime_error &) {
        // The update manager's registry comes from outside: an array the
        // record cannot hold is a registry that cannot be read, not a crash.
        registry.reset();
    }
    if (!registry) {
        ZUV_LOG_ERROR(QStringLiteral("Could not convert JSON content from %1 to HIntent").arg(path));
        return QString();
    }
    const HSharedPtr messages = registry->getHIntent(QStringLiteral("Messages"));
    if (!messages) {
        ZUV_LOG_ERROR(QStringLiteral("File %1 does not contain 'Messages' section").arg(path));
        return QString();
    }
    // An empty key counts as not found, which is what a record without a MessageID leads to.
    const HSharedPtr entry = key.isEmpty() ? HSharedPtr() : messages->getHIntent(key);
    if (!entry) {
        ZUV_LOG_ERROR(QStringLiteral("File %1 does not contain %2 code").arg(path, key));
        return QString();
    }
    QString result = entry->getString(QStringLiteral("Resolution"));
    if (includeMessage) {
        const QString message = entry->getString(QStringLiteral("Message"));
        // A resolution of "None" is left out beside a message. Otherwise the two are joined
        // without a separator, so any blank between them has to come from the registry. Without
        // includeMessage, "None" itself is returned.
        result = sameText(result, kNone) ? message : message + result;
    }
    ZUV_LOG_INFO(QStringLiteral("Resolution message is%1").arg(result));
    return result;
}

// Goes by what is recorded in the settings document, not by a look at the running processes;
// isOperationRunning() does the latter.
bool CReport::isUpdateManagerRunningReported()
{
    QString fullId;
    CGlobal::buildMessageId(49, &fullId);
    const QString key = getMessageIdKey(49);
    const QStringList ids = m_metadatainterface->getMessageIDList(
        m_metadatainterface->getHIntentList(kSettingsDocument, kAdditionalMessageIds));
    // The executors write full MessageIds into the list; a bare key counts too.
    return ids.contains(fullId, Qt::CaseInsensitive) || ids.contains(key, Qt::CaseInsensitive);
}

// Chooses the advice from the top down, and the first branch that matches wins. The request state
// is compared with exact case, while mode, requestor and allowed operations are compared without
// it. It relies on m_requeststatus and on the stored "Scheduled Status", so loadSettings() must
// have set both.
bool CReport::getUserActionNeeded(bool veltraxFlag, QString *text)
{
    const QString state = m_requeststatus;
    const QString mode = m_metadatainterface->getString(kRoot, QStringLiteral("Mode"));
    const QString requestor = m_metadatainterface->getString(kRoot, QStringLiteral("OperationRequestor"));
    const QString operationMode = m_metadatainterface->getString(kSettingsDocument, QStringLiteral("OperationMode"));
    const QString allowed = m_metadatainterface->getString(kSettings, QStringLiteral("UpdateSubOperationAllowed"));
    // True for each of the automatic modes; the three exact comparisons below tell them apart
    // where the next step depends on how far a mode goes.
    const bool autoMode = holds(mode, QStringLiteral("auto"));
    const bool onDemand = sameText(mode, QStringLiteral("ondemand"));
    const bool autoStage = sameText(mode, QStringLiteral("autostage"));
    const bool autoDeploy = sameText(mode, QStringLiteral("autodeploy"));
    const bool autoDeployReboot = sameText(mode, QStringLiteral("autodeployreboot"));
    *text = QString();

    const QString stagingRefusal = stagingDirectoryRefusal();
    // The offline mode comes before the staging directory, so its text is shown even when the
    // directory would be refused too.
    if (!veltraxFlag && sameText(operationMode, QStringLiteral("Offline"))) {
        *text = kOffline;
    } else if (!stagingRefusal.isEmpty()) {
        *text = stagingRefusal;
    } else if (state == QLatin1String("Idle")) {
        const bool managed = sameText(requestor, QStringLiteral("DWOTarvel")) ||
                             sameText(requestor, QStringLiteral("Qmx Harnoq Pack"));
        *text = managed ? kIdleManaged : kIdleUnmanaged;
    } else if (state == QLatin1String("Pending") || state == QLatin1String("Scheduled")) {
        // Reads the text that loadSchedule() composed, not the stored status. A schedule missed by
        // more than 15 minutes no longer holds the word and is advised like a request without a
        // schedule.
        const bool waiting = holds(m_settings->getString(QStringLiteral("Scheduled Status")), QStringLiteral("Waiting"));
        if (waiting) {
            // A waiting schedule needs three things, tested in this order: a running service, a
            // mode that deploys, and no report of a running DRAV.
            if (!CGlobal::isServiceRunning())
                *text = kServiceNotRunning;
            else if (!autoDeploy && !autoDeployReboot)
                *text = sameText(requestor, QStringLiteral("DWOTarvel")) ? kScheduleModeTarvel : kScheduleMode;
            else
                *text = isUpdateManagerRunningReported() ? kDravRunning : kNone;
        } else if (onDemand) {
            *text = kStageOrDeploy;
        } else if (!holds(allowed, QStringLiteral("stage")) && autoMode) {
            *text = kWaitingForInstruction;
        } else {
            *text = isUpdateManagerRunningReported() ? kDravRunning : kNone;
        }
    } else if (state == QLatin1String("Staging")) {
        *text = isOperationRunning() ? kStaging : kStagingInterrupted;
    } else if (state == QLatin1String("Staged")) {
        // On demand, the user has to deploy. AutoStage stops here by itself, so the advice is a
        // higher mode if deploying is allowed and the deploy command if not. The other automatic
        // modes go on unless deploying is not allowed: AutoDeploy with only "Stage" allowed waits
        // for an instruction.
        if (onDemand)
            *text = kDeploy;
        else if (autoStage)
            *text = holds(allowed, QStringLiteral("deploy")) ? kHigherMode : kDeploy;
        else if (!holds(allowed, QStringLiteral("deploy")) && autoMode)
            *text = kWaitingForInstruction;
        else
            *text = isUpdateManagerRunningReported() ? kDravRunning : kNone;
    } else if (state == QLatin1String("Installing")) {
        *text = isOperationRunning() ? kInstalling : kInstallingInterrupted;
    } else if (state == QLatin1String("InstalledPendingReboot")) {
        // The same pattern one step later, for the reboot. AutoDeploy now joins AutoStage as a
        // mode that stops short, and only AutoDeployReboot can be waiting for an instruction.
        if (onDemand)
            *text = kActivate;
        else if (autoStage || autoDeploy)
            *text = holds(allowed, QStringLiteral("reboot")) ? kHigherMode : kActivate;
        else if (!holds(allowed, QStringLiteral("reboot")) && autoDeployReboot)
            *text = kWaitingForInstruction;
        else
            *text = kNone;
    } else if (state == QLatin1String("Activating")) {
        if (onDemand)
            *text = sameText(m_metadatainterface->getString(kRoot, QStringLiteral("Verify")),
                             QStringLiteral("autoVerify"))
                        ? kAutoVerify
                        : kVerify;
        else
            *text = kNone;
    } else if (state == QLatin1String("Activated")) {
        *text = kActivated;
    } else if (state == QLatin1String("StageFailed") || state == QLatin1String("InstallFailed")) {
        *text = stageOrDeployFailureAdvice(requestor);
    } else if (state == QLatin1String("ActivateFailed") || state == QLatin1String("ScheduleFailed")) {
        // The one place where true can be returned, when the registry yields no text. Failed
        // stages and deployments end in the branch above, which has at least the way on to show.
        return failureAdvice(text, false);
    }
    // A state that is not in the table ends here with an empty text.
    return false;
}

// A report written to a file counts as running without a further look, since the deployment that
// writes it is itself the operation.
bool CReport::isOperationRunning()
{
    // The status itself holds the command line's instance lock: only the
    // service's pass or an update manager that outlived its agent can work.
    return m_tofile || CGlobal::isServiceRunning() || CGlobal::isUpdateManagerServiceRunning();
}

QString CReport::stageOrDeployFailureAdvice(const QString &requestor)
{
    // The failure as the registry names it, message and resolution, and the
    // way on, which the registry's "stage again" alone does not give.
    QString failure;
    // The result is not needed: on failure the text stays empty, and that is tested below.
    failureAdvice(&failure, true);
    // Accepts both the stored requestor code and the name shown in the report.
    const bool tarvel = sameText(requestor, QStringLiteral("DWOTarvel")) ||
                        sameText(requestor, QStringLiteral("Fyx Tarvel"));
    const QString wayOn = tarvel ? kNewTarvelRequest : kNewRequest;
    if (failure.isEmpty())
        return wayOn;
    return failure.endsWith(QLatin1Char(' ')) ? failure + wayOn : failure + QLatin1Char(' ') + wayOn;
}

// Stops at the first failed item, in the order of the queue, and names only that one. Exception
// and Expired count as failed with or without a result.
QString CReport::failedQueuedItemAdvice()
{
    for (const HSharedPtr &item : m_metadatainterface->getQueuedItems(kMostQueuedItems)) {
        const int state = item->getInt(QStringLiteral("state"));
        bool isRecord = false;
        // The MessageId is used only when the result is a record and the member is a string; a
        // result of another shape is treated as having none.
        const HSharedPtr result = item->getHIntent(QStringLiteral("result"), &isRecord);
        const QString messageId = isRecord && result && result->getMemberType(QStringLiteral("MessageId")) ==
                                                            QMetaType::QString
                                      ? result->getString(QStringLiteral("MessageId"))
                                      : QString();
        // A Complete item without a result names nothing to correct.
        const bool failed = state == CQMXUpdateTask::Exception || state == CQMXUpdateTask::Expired ||
                            (state == CQMXUpdateTask::Complete && !messageId.isEmpty() &&
                             !CQMXUpdateTask::isSuccessResult(messageId));
        if (!failed)
            continue;
        const QString ended = QStringLiteral("Task queue item %1 ended %2")
                                  .arg(CQMXUpdateTask::displayName(*item), CQMXUpdateTask::stateToText(state));
        // Reads "Task queue item X ended Y with Z. " before the way on; without a MessageId the
        // "with Z" is left out.
        return (messageId.isEmpty() ? ended : QStringLiteral("%1 with %2").arg(ended, messageId)) +
               QStringLiteral(". ") + kQueuedItemWayOn;
    }
    return QString();
}

// Assesses the directory anew on each call. assess() has to come first, as isMissing() and
// refusal() are asked about its outcome.
QString CReport::stagingDirectoryRefusal()
{
    const QString path = m_metadatainterface->getString(kRoot, kStagingDirectory);
    if (path.isEmpty())
        return QString();
    CStagingDirectory directory(path);
    return directory.assess() || directory.isMissing() ? QString() : directory.refusal();
}

// Explains the last entry of the message list that is neither of the two keys skipped below. If
// there is no such entry, the single MessageID of the settings document is resolved instead, and
// only then does withMessage count. Returns true when no text was found.
bool CReport::failureAdvice(QString *text, bool withMessage)
{
    const HIntentList entries = m_metadatainterface->getHIntentList(kSettingsDocument, kAdditionalMessageIds);
    const int count = m_metadatainterface->getMessageIDList(entries).size();
    const QString success = getMessageIdKey(33);
    const QString failedDependency = getMessageIdKey(110);
    HSharedPtr chosen;
    for (int i = 0; i < count && i < entries.size(); ++i) {
        const HSharedPtr &entry = entries.at(i);
        // The key is the part after the last dot: "A.1.0.Key" gives "Key".
        const QString key = entry ? entry->getString(QStringLiteral("MessageID")).split(QLatin1Char('.')).last()
                                  : QString();
        // No break here: a later entry replaces an earlier one. An empty entry becomes an empty
        // record, whose missing key then yields no text, rather than a null pointer used below.
        if (key != success && key != failedDependency)
            chosen = entry ? entry : HSharedPtr(new CHIntent);
    }
    if (chosen) {
        const QString messageId = chosen->getString(QStringLiteral("MessageID"));
        // Splitting an empty text still gives one empty part, so first() and last() are valid
        // without a MessageID.
        const QStringList parts = messageId.split(QLatin1Char('.'));
        *text = resolveMessage(parts.last(), true, !isOwnPrefix(parts.first()));
        // Tested before the placeholders are filled, so the arguments are not read for a message
        // that could not be resolved.
        if (text->isEmpty())
            return true;
        *text = fillPlaceholders(*text, chosen->getStringList(QStringLiteral("MessageArgs")));
        return false;
    }
    *text = resolveMessage(m_metadatainterface->getString(kSettingsDocument, QStringLiteral("MessageID")), withMessage,
                           false);
    return text->isEmpty();
}

// Stores a value only while the request is staging, installing or activating. In other states the
// member stays absent and the summary leaves out the line.
void CReport::loadCurrentOperationStatus()
{
    const QString state = m_requeststatus;
    if (state != QLatin1String("Staging") && state != QLatin1String("Installing") &&
        state != QLatin1String("Activating"))
        return;
    // Activating is not tested for a running operation, so its last message is shown either way.
    if (state != QLatin1String("Activating") && !isOperationRunning()) {
        m_settings->setString(kOperationStatus, state == QLatin1String("Staging") ? kStagingInterruptedOperation
                                                                                   : kInstallingInterruptedOperation);
        return;
    }
    // The progress message is the first entry of the list in the Settings document; further
    // entries are not looked at.
    const HIntentList entries = m_metadatainterface->getHIntentList(kSettings, kAdditionalMessageIds);
    if (entries.isEmpty() || !entries.first())
        return;
    const HSharedPtr entry = entries.first();
    const QString messageId = entry->getString(QStringLiteral("MessageID"));
    if (messageId.isEmpty())
        return;
    const QStringList parts = messageId.split(QLatin1Char('.'));
    const QString key = parts.last();
    // This key is also passed over by failureAdvice(); with it there is no operation to show.
    if (key == getMessageIdKey(33))
        return;
    QStringList arguments = entry->getStringList(QStringLiteral("MessageArgs"));
    // Keeps the last three arguments of this message. With five arguments a, b, c, d, e the text
    // is filled from c, d and e, so the lowest placeholder gets c and not a.
    if (key.contains(QLatin1String("ComponentDeploymentInProgress")) && arguments.size() > 3)
        arguments = arguments.mid(arguments.size() - 3);
    const QString text = resolveMessage(key, true, !isOwnPrefix(parts.first()));
    // Stored even when the text could not be resolved, which prints the label with an empty value.
    m_settings->setString(kOperationStatus, fillPlaceholders(text, arguments));
}
