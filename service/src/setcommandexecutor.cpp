/*
 * Applies a list of SET parameters to two metadata pages, root and settings, and stores the pages
 * that changed. execute() loads both pages, resets the state of the run and puts each parameter
 * through two checks before applyParameter() sends it to the handler for its page. The handlers
 * edit m_root and m_settings and return the page they touched, so they depend on execute() having
 * loaded both. Their messages gather in two buffers that are printed after the loop. writeBack()
 * then stores settings before root, completes a baseline request and runs the backup.
 */
#include "setcommandexecutor.h"

#include "command.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

namespace {

const QString kRoot = QStringLiteral("DWOZUV");
const QString kSettings = QStringLiteral("Settings");

// Compares without regard to letter case, so "TRUE" and "true" are the same value throughout these
// handlers.
bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

} // namespace

// execute() uses metadata without a null check, so it must be given and must stay valid for as
// long as this object is used. backupWriter may be null, in which case no backup is run.
CSetCommandExecutor::CSetCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                         QList<QSharedPointer<CHIntent> > parameters,
                                         QSharedPointer<CCommandExecutor> registerExecutor,
                                         QSharedPointer<CCommandExecutor> deregisterExecutor,
                                         QSharedPointer<CCommandExecutor> backupWriter,
                                         const QString &programFilePath, bool fromImport)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuv(metadata),
      m_parameters(parameters),
      m_register(registerExecutor),
      m_deregister(deregisterExecutor),
      m_backup(backupWriter),
      m_programFilePath(programFilePath),
      m_fromImport(fromImport)
{
}

CSetCommandExecutor::~CSetCommandExecutor() = default;

void CSetCommandExecutor::setParameterList(QList<QSharedPointer<CHIntent> > parameters)
{
    m_parameters = parameters;
}

// A rejected parameter does not stop the ones after it. The code kept is that of the last
// rejection: 14 for one that is not allowed, 15 for a badly formed value, so 14 followed by 15
// leaves 15. Entries that are null or lack an index or a value are passed over and do not count as
// failures.
int CSetCommandExecutor::execute()
{
    m_root = m_zuv->getDWOToolsNS();
    m_settings = m_zuv->getDWOToolsSettingsNS();
    m_bufferA.clear();
    m_bufferB.clear();
    m_rootChanged = m_settingsChanged = m_modeGiven = m_baselineRequested = m_stagingMoved = false;
    m_previousStaging.clear();
    m_anyFailed = false;
    int result = 0;
    for (const QSharedPointer<CHIntent> &parameter : m_parameters) {
        if (!parameter)
            continue;
        bool ok = false;
        const int id = parameter->getInt(QStringLiteral("parameter_index"), &ok);
        if (!ok)
            continue;
        const QString value = parameter->getString(QStringLiteral("parameter_value"), &ok);
        // Noted ahead of the two checks below, so the flag is set even if this parameter is then
        // rejected.
        if (id == CCommand::SetIsSelfUpdate && same(value, "true"))
            m_selfUpdate = true;
        if (!ok)
            continue;
        if (!isParameterAllowed(id, value)) {
            m_anyFailed = true;
            result = 14;
            continue;
        }
        if (!isValueFormatValid(id, value)) {
            printError(QStringLiteral("Argument value provided is invalid %1").arg(id));
            m_anyFailed = true;
            result = 15;
            continue;
        }
        const Page changed = applyParameter(id, value);
        // The flags only accumulate: a later parameter that returns NoPage does not clear what an
        // earlier one raised.
        m_rootChanged = m_rootChanged || changed == RootPage;
        m_settingsChanged = m_settingsChanged || changed == SettingsPage;
    }
    // The buffers keep their line breaks.
    printMessage(m_bufferA, false, true, MessageInfo, CLogger::AuditNone);
    printMessage(m_bufferB, false, true, MessageInfo, CLogger::AuditNone);
    return writeBack(result);
}

// The incoming result is returned as it is only when neither page changed; otherwise the result of
// storing replaces it. Without a baseline request, a failed store returns at once and the backup
// is not run. With one, the operation requestor is still set before the error is returned.
int CSetCommandExecutor::writeBack(int result)
{
    if (!m_rootChanged && !m_settingsChanged) {
        if (result != 0)
            return result;
        runBackup();
        return 0;
    }
    bool failed = false;
    if (m_settingsChanged) {
        result = m_zuv->setDWOToolsSettingsNS(m_settings);
        if (result != 0) {
            printError(QStringLiteral("Failed to write into ZUV settings namespace"));
            if (!m_baselineRequested)
                return result;
            failed = true;
        } else if (m_baselineRequested) {
            // Written through m_zuv once the page itself is stored, not by way of m_settings. If
            // it fails, that is logged and result keeps the 0 from storing the page.
            if (m_zuv->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Pending")) == 0) {
                ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Install state set to pending"), CLogger::AuditService);
                result = 0;
            } else {
                ZUV_LOG_ERROR(QStringLiteral("Failed to set deploy state to pending"));
            }
        }
    }
    // failed is raised only in a baseline run whose settings could not be stored; the root page is
    // then left unwritten too.
    if (!failed && m_rootChanged) {
        result = m_zuv->setDWOToolsNS(m_root);
        if (result != 0) {
            printError(QStringLiteral("Failed to write into ZUV namespace"));
            if (!m_baselineRequested)
                return result;
        } else {
            // The previous staging directory is removed only after the root page has been stored,
            // so a failed store leaves it in place.
            if (m_stagingMoved)
                removePreviousStagingDirectory();
            if (m_modeGiven)
                writeServiceState();
        }
    }
    if (m_baselineRequested) {
        if (m_zuv->setString(kRoot, QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator")) == 0) {
            ZUV_LOG_INFO(QStringLiteral("Set operation requestor to OS Administrator"));
            // Direct deployment is switched off only once the requestor has been set; if that
            // fails, DirectDeploy is not touched here.
            m_zuv->setBool(kSettings, QStringLiteral("DirectDeploy"), false);
        } else {
            ZUV_LOG_ERROR(QStringLiteral("Unable to set operation requestor to OS Administrator"));
        }
        // Returns the store error held back above, so a baseline run that failed to store a page
        // also skips the backup.
        if (result != 0)
            return result;
    }
    runBackup();
    return 0;
}

// Reads Mode through m_zuv and not from m_root, so it has to be called after the root page is
// stored, as writeBack() does.
void CSetCommandExecutor::writeServiceState()
{
    // The state follows the stored mode as the service's own pass writes it:
    // only the on-demand mode is "Disabled".
    const QString mode = m_zuv->getString(kRoot, QStringLiteral("Mode"));
    m_zuv->setString(kRoot, QStringLiteral("ServiceState"),
                     same(mode, "ondemand") ? QStringLiteral("Disabled") : QStringLiteral("Running"));
}

// What the backup returns is ignored, so a failed backup does not change the outcome of the SET.
void CSetCommandExecutor::runBackup()
{
    if (m_backup)
        m_backup->execute();
}

void CSetCommandExecutor::printError(const QString &text)
{
    printMessage(text, true, true, MessageError, CLogger::AuditNone);
}

// Asks m_zuv and not m_settings, the page the handlers edit before writeBack() stores it.
QString CSetCommandExecutor::requestStatus()
{
    return m_zuv->getString(kSettings, QStringLiteral("RequestStatus"));
}

// The ids listed belong to the root page, and every other id goes to the settings handler, where
// an unknown one ends as NoPage. A new root parameter therefore has to be added both here and in
// applyRootKey(); if it is missing here, it changes nothing.
CSetCommandExecutor::Page CSetCommandExecutor::applyParameter(int id, const QString &value)
{
    switch (id) {
    case CCommand::SetPollingIntervalInMinutes:
    case CCommand::SetMode:
    case CCommand::SetStagingDirectory:
    case CCommand::SetOperationRequestor:
    case CCommand::SetIsSelfUpdate:
    case CCommand::SetSelfUpdateStatus:
    case CCommand::SetZuvCompName:
    case CCommand::SetDwoDravPid:
    case CCommand::SetVerify:
        return applyRootKey(id, value);
    default:
        return applySettingsKey(id, value);
    }
}

// A handler that fails leaves ok false, and NoPage then keeps this parameter from causing the root
// page to be stored.
CSetCommandExecutor::Page CSetCommandExecutor::applyRootKey(int id, const QString &value)
{
    bool ok = false;
    switch (id) {
    case CCommand::SetPollingIntervalInMinutes:
        // Both limits are allowed, so the interval runs from two minutes to 1440, which is one
        // day.
        ok = setRangedInteger(m_root, QStringLiteral("PollingIntervalInMinutes"), value, 2, 1440,
                              QStringLiteral("Set PollingIntervalInMinutes : %1\n"));
        break;
    case CCommand::SetMode:
        ok = changeMode(value);
        break;
    case CCommand::SetStagingDirectory:
        // Nothing to move from when the page names no directory.
        ok = m_root.hasMember(QStringLiteral("StagingDirectory")) && setStagingDirectory(value);
        break;
    case CCommand::SetOperationRequestor:
        ok = m_root.setString(QStringLiteral("OperationRequestor"), value);
        // This case edits both pages, but the return value can name only the root page, so the
        // settings flag is raised here directly. Without it the "Ignore" would not be stored
        // unless another parameter changed the settings.
        if (same(value, "OS Administrator")) {
            m_settings.setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
            m_settingsChanged = true;
        }
        break;
    case CCommand::SetIsSelfUpdate:
        // A value other than "true" or "false" stops at the first condition, so the stored flag is
        // not overwritten with false.
        ok = (same(value, "true") || same(value, "false"))
             && m_root.setBool(QStringLiteral("IsSelfUpdate"), same(value, "true"));
        break;
    case CCommand::SetSelfUpdateStatus:
        ok = m_root.setString(QStringLiteral("SelfUpdateStatus"), value);
        break;
    case CCommand::SetZuvCompName:
        ok = m_root.setString(QStringLiteral("ZUVCompName"), value);
        break;
    case CCommand::SetDwoDravPid:
        ok = m_root.setInt(QStringLiteral("DWODRAVPID"), value.toInt());
        break;
    case CCommand::SetVerify:
        ok = m_root.setString(QStringLiteral("Verify"), value);
        ZUV_LOG_INFO(QStringLiteral("Setting autoVerify=%1").arg(value));
        break;
    default:
        break;
    }
    return ok ? RootPage : NoPage;
}

CSetCommandExecutor::Page CSetCommandExecutor::applySettingsKey(int id, const QString &value)
{
    bool ok = false;
    switch (id) {
    case CCommand::SetForce:
    case CCommand::SetOptionalComponents:
        // Both ids share one routine, and the first argument tells it whether the force set or the
        // optional set is meant.
        ok = setOptionSet(id == CCommand::SetForce, value);
        break;
    case CCommand::SetIgnoreWarnings:
        ok = bufferBoolean(QStringLiteral("IgnoreWarnings"), QStringLiteral("IgnoreWarnings"), value);
        break;
    case CCommand::SetSaveLogs:
        ok = bufferBoolean(QStringLiteral("SaveLogs"), QStringLiteral("SaveLogs"), value);
        break;
    case CCommand::SetTpmBypassFlag:
        ok = bufferBoolean(QStringLiteral("TpmByPassFlag"), QStringLiteral("TpmByPassFlag"), value);
        break;
    case CCommand::SetAction:
        // The action, the message and the delay share setRebootOptions(). Each of the three cases
        // passes its own value and fills the other two places with an empty string or -1.
        ok = setRebootOptions(value, QString(), -1);
        break;
    case CCommand::SetRebootMessage:
        ok = setRebootOptions(QString(), value, -1);
        break;
    case CCommand::SetRebootDelay:
        ok = setRebootOptions(QString(), QString(), value.toInt());
        break;
    case CCommand::SetBaselineUri:
        ok = setBaseline(value, false);
        m_settings.setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
        break;
    case CCommand::SetStageRetryCount:
        ok = setRangedInteger(m_settings, QStringLiteral("StageRetryCount"), value, 0, 10,
                              QStringLiteral("Set StageRetryCount: %1\n"));
        break;
    case CCommand::SetRequestStatus:
        ok = m_settings.setString(QStringLiteral("RequestStatus"), value);
        break;
    case CCommand::SetBaselineVersion:
        ok = m_settings.setString(QStringLiteral("UriBaselineVersion"), value);
        break;
    case CCommand::SetInstallStageOccurredMode:
        ok = m_settings.setString(QStringLiteral("InstallOrStageOccurredViaMode"), value);
        ZUV_LOG_INFO(QStringLiteral("Setting occuredmode=%1").arg(value));
        break;
    case CCommand::SetRebootAllowed: {
        // Any value other than "true", in whatever letter case, is stored as false.
        const bool allowed = same(value, "TRUE");
        ok = m_settings.setBool(QStringLiteral("RebootAllowed"), allowed);
        appendA((ok ? QStringLiteral("Successfully set reboot allowed flag to : %1")
                    : QStringLiteral("Failed to set reboot allowed flag to : %1"))
                    .arg(allowed ? "true" : "false"));
        break;
    }
    case CCommand::SetEnableQmxQueuedUpdates:
        ok = setQueuedUpdates(value);
        break;
    case CCommand::SetDirectDeploy: {
        const bool direct = same(value, "true");
        ok = m_settings.setBool(QStringLiteral("DirectDeploy"), direct);
        ZUV_LOG_INFO(QStringLiteral("Setting DIRECT_DEPLOY=%1").arg(direct ? 1 : 0));
        break;
    }
    case CCommand::SetUpdateSubOperationAllowed:
        ok = m_settings.setString(QStringLiteral("UpdateSubOperationAllowed"), value);
        ZUV_LOG_INFO(QStringLiteral("Setting updatesuboperationallowed = %1").arg(value));
        break;
    default:
        // The credentials are the front end's; SET keeps nothing of them.
        break;
    }
    return ok ? SettingsPage : NoPage;
}

// Leaves a line in the first buffer whether it succeeds or fails. member is the name stored in the
// page and label the name shown in the message. It returns true only when the page has taken the
// value.
bool CSetCommandExecutor::bufferBoolean(const QString &member, const QString &label, const QString &value)
{
    const bool isTrue = same(value, "true");
    // setBool() is reached only for one of the two words, so any other text leaves the page as it
    // was and ends in the failure message.
    if ((isTrue || same(value, "false")) && m_settings.setBool(member, isTrue)) {
        appendA(QStringLiteral("Set %1: %2\n").arg(label, isTrue ? QStringLiteral("True") : QStringLiteral("False")));
        return true;
    }
    appendA(QStringLiteral("Failed to set %1\n").arg(label));
    return false;
}

// page is passed in so that the same check serves the root and the settings page. setText needs
// one %1, which receives the number. False with a message means out of range; when the page itself
// refuses the number, false is returned without one.
bool CSetCommandExecutor::setRangedInteger(CHIntent &page, const QString &member, const QString &value, int low,
                                           int high, const QString &setText)
{
    // Not a number reads as 0.
    const int number = value.toInt();
    // The limits themselves are accepted: with 2 to 1440, 1440 passes and 1441 does not. Since
    // "abc" reads as 0, it is refused for the polling interval but accepted as 0 for the retry
    // count, whose range is 0 to 10.
    if (number < low || number > high) {
        appendB(QStringLiteral("Failed to set %1: Value given is out of range (%2-%3)\n").arg(member).arg(low).arg(high));
        return false;
    }
    if (!page.setInt(member, number))
        return false;
    appendB(setText.arg(number));
    return true;
}
