/*
 * Checks whether a reboot is permitted, records that it is under way, has esxcli perform it, and
 * explains a refusal. Control runs from execute through the gate in isCommandAllowed, the reboot
 * options and the optional prompt to rebootSystem and runRebootCommand. State records, the boot
 * time and the audit text are written before the command, because little may run once the host
 * starts going down. The gate and execute share m_managerequeststate, which decides whether this
 * class writes request states itself or leaves them to the queued-update flow.
 */
#include "rebootcommandexecutor.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "messageidkey.h"
#include "stagingdirectory.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QLocale>

#include <cstdio>
#include <initializer_list>

namespace {

// Compares whole strings without regard to case, so "activating" matches "Activating" but
// "Activating now" does not. The gate uses contains instead where a setting may carry more than
// one word.
bool isAnyOf(const QString &value, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Equal to kRebootAccepted, the value execute returns for an accepted reboot. That is why
// recordState must never let it through as the result of a failed record.
const int kSuccess = 33;
const int kWaitingForUpdateManagerInstruction = 81;
const int kHigherZUVModeIsNeeded = 82;
const int kSystemNotInMaintenanceMode = 108;
const int kRebootingSystem = 122;
const int kAuditSinks = 3;
const int kServiceEventRecord = 1;

// Fourteen characters, fixed width. parseBootTime compares the length of its input with the length
// of this text, so a format whose output differs in length from its pattern would make every
// record invalid.
const QString kBootTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kPrompt = QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:");

// Builds text for the log only; the program itself is started from the argument list. The argument
// at quotedIndex is put in quotes so that a message with spaces can be told apart from its
// neighbours, and -1 quotes nothing.
QString commandLine(const QStringList &arguments, int quotedIndex)
{
    QString text = QStringLiteral("esxcli");
    for (int i = 0; i < arguments.size(); ++i)
        text += i == quotedIndex ? QStringLiteral(" \"%1\"").arg(arguments.at(i))
                                 : QLatin1Char(' ') + arguments.at(i);
    return text;
}

void logReturnCode(int status)
{
    ZUV_LOG_INFO(QStringLiteral("System command completed with return code (%1)").arg(status));
    ZUV_LOG_INFO(QStringLiteral("The operation return code is : (%1)").arg(status));
}

} // namespace

// m_managerequeststate starts as true, so a gate asked before the first execute goes through the
// full checks unless an override or a queued request lets it pass.
CRebootCommandExecutor::CRebootCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                                               bool prompt, bool queuedUpdateMode)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_zuvmetadata(metadata),
      m_prompt(prompt),
      m_queuedUpdateMode(queuedUpdateMode),
      m_overrideflag(false),
      m_managerequeststate(true)
{
}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

void CRebootCommandExecutor::print(const QString &text, int kind)
{
    printMessage(text, true, true, kind, CLogger::AuditNone);
}

// Only the flag has an effect: isCommandAllowed returns early on it and writeAuditRecord names the
// reset task. The mode and the allowed suboperation are read for the log and stay as they are in
// the metadata.
void CRebootCommandExecutor::setOverrideFlag(bool override)
{
    m_overrideflag = override;
    ZUV_LOG_INFO(QStringLiteral("Overriding the present ZUV settings to perform reboot action due to reset server task"));
    ZUV_LOG_INFO(QStringLiteral("The present ZUV mode value is (%1)")
                     .arg(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("Mode"))));
    ZUV_LOG_INFO(QStringLiteral("The present suboperation allowed value is (%1)")
                     .arg(m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed"))));
}

// The digit check comes before the conversion, so signs, blanks and digits of other scripts are
// turned away whatever the date parser would accept. "20240230120000" has the right shape but is
// no real date, so it also comes back invalid.
QDateTime CRebootCommandExecutor::parseBootTime(const QString &text)
{
    if (text.size() != kBootTimeFormat.size())
        return QDateTime();
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QDateTime();
    return QDateTime::fromString(text, kBootTimeFormat);
}

// The margin absorbs small differences between two readings of the same boot. With a record of
// 12:00:00, a boot time of 12:00:05 still counts as the same boot and 12:00:06 as a new one.
bool CRebootCommandExecutor::rebootedSince(const QDateTime &recorded, const QDateTime &bootTime)
{
    return recorded.isValid() && bootTime.isValid() && recorded.addSecs(5) < bootTime;
}

bool CRebootCommandExecutor::isRebootAction(const QString &action)
{
    return isAnyOf(action, {"Always", "IfNeeded", "Yes", "No"});
}

// The character is held as an int so that the end of input differs from a byte of value 255. Bytes
// beyond the limit are still consumed, otherwise the next read would begin in the middle of this
// answer. Decoding waits for the whole line, which keeps multi-byte characters together.
QString CRebootCommandExecutor::readAnswerLine()
{
    QByteArray line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        if (line.size() < kMaxAnswerBytes)
            line.append(static_cast<char>(c));
    return QString::fromUtf8(line);
}

// The checks run from the widest permission to the narrowest: override, queued update, request
// state, reboot evidence, then mode. A refusal tells the operator or records a code before it
// returns false, so execute adds no message of its own.
bool CRebootCommandExecutor::isCommandAllowed()
{
    const QString requestor = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("OperationRequestor"));
    if (m_overrideflag)
        return true;
    // Clearing the flag here has a lasting effect: later calls on this object pass at the next
    // test even when the requestor has changed. execute sets the flag again from the queued mode
    // once the gate has passed.
    if (m_queuedUpdateMode && isAnyOf(requestor, {"OS Administrator"})) {
        m_managerequeststate = false;
        return true;
    }
    if (!m_managerequeststate)
        return true;

    const QString requestStatus = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("RequestStatus"));
    const QString lastBootUptime = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("LastBootUptime"));
    const QString allowed = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed"));
    const QString mode = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("Mode"));
    QDateTime bootTime;
    // A boot time read from a garbage or zero uptime is the current time, no evidence.
    if (!CGlobal::getSystemUptime(bootTime))
        bootTime = QDateTime();

    // "Activating" stays when the asked-for reboot never came; it may be asked again.
    if (!isAnyOf(requestStatus, {"InstalledPendingReboot", "Activating"})) {
        print(QStringLiteral("Current deploy status is %1. Activation cannot be performed.").arg(requestStatus),
              MessageInfo);
        return false;
    }
    // This comes before the mode checks because a reboot that already happened makes another one
    // pointless in any mode. An unreadable record or boot time is no evidence, so the request goes
    // on to the mode checks.
    if (rebootedSince(parseBootTime(lastBootUptime), bootTime)) {
        printMessage(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"), true, true,
                     MessageInfo, CLogger::AuditService);
        return false;
    }
    // A mode without "Auto" leaves the decision to whoever runs the command, and "Ignore" lifts
    // the restriction for automatic modes. Past this point the mode is automatic, and both the
    // allowed suboperation and the mode itself must contain "Reboot".
    if (!mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive)
        || allowed.contains(QLatin1String("Ignore"), Qt::CaseInsensitive))
        return true;
    if (!allowed.contains(QLatin1String("Reboot"), Qt::CaseInsensitive)) {
        // The status just read is passed back in, so the refusal supplies a new code, 81 here and
        // 82 below, without asking for another state. The request can then be tried again once the
        // setting or the mode changes.
        setStateAndMessage(requestStatus, kWaitingForUpdateManagerInstruction, {}, false, {}, {}, QString());
        return false;
    }
    if (mode.contains(QLatin1String("Reboot"), Qt::CaseInsensitive))
        return true;
    setStateAndMessage(requestStatus, kHigherZUVModeIsNeeded, {}, false, {}, {}, QString());
    return false;
}

// execute returns a non-zero result of this method directly. A failure reported as 33 would
// therefore look like an accepted reboot, and becomes 1 instead.
int CRebootCommandExecutor::recordState(const QString &state, int code)
{
    const int result = setStateAndMessage(state, code, {}, false, {}, {}, QString());
    // A record that could not be written comes back as its own code; for the
    // success code that would read as a reboot requested.
    return result == kSuccess ? 1 : result;
}

// Without a logger the record is skipped and the reboot still goes ahead. The flush matters
// because the host may be down seconds later, and a record still in a buffer would be lost with
// it.
void CRebootCommandExecutor::writeAuditRecord()
{
    CLogger *logger = g_globalLogger;
    if (!logger)
        return;
    QString text = QStringLiteral("ZUV is requesting system reboot");
    if (m_overrideflag)
        text += QStringLiteral(" in order to perform reset server task");
    logger->logAuditEvent(text, 0, QString(), false, kAuditSinks, kServiceEventRecord);
    logger->flushAuditLog();
}

// Each refusal up to the prompt returns 1 before "Activating" is recorded, so an aborted attempt
// leaves the request ready for another one.
int CRebootCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // The synchronisation precedes the read of the reboot options, so the action and message below
    // come from the metadata as it stands afterwards.
    m_zuvmetadata->syncFromVSQ(true, false, false, true);
    // Settings that cannot be loaded give no options: a manual reboot.
    const HSharedPtr options = m_zuvmetadata->getHIntent(NS_SETTINGS, QStringLiteral("RebootOptions"));
    // Missing options give an empty action, which isRebootAction rejects. This is what makes the
    // later use of options for the reboot message valid without another null test.
    const QString action = options ? options->getString(QStringLiteral("Action")) : QString();
    m_managerequeststate = !m_queuedUpdateMode;
    if (!isRebootAction(action)) {
        print(QStringLiteral("Manual reboot is required as Operation requestor requested a manual reboot"),
              MessageError);
        return 1;
    }
    // The service never waits for input, even with the prompt requested. At the end of input the
    // answer is empty, which counts as a refusal.
    if (m_prompt && !m_serviceMode) {
        printMessage(kPrompt, true, false, MessageInfo, CLogger::AuditNone);
        if (!readAnswerLine().contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
            print(QStringLiteral("Activate aborted"), MessageError);
            return 1;
        }
    }
    // Recorded ahead of the command, since there may be no chance afterwards. If the record fails,
    // no reboot is requested and the failure's code is returned.
    if (m_managerequeststate) {
        const int recorded = recordState(QStringLiteral("Activating"), kSuccess);
        if (recorded != 0)
            return recorded;
    }
    if (m_managerequeststate)
        recordBootTimeWhenUnknown();
    writeAuditRecord();
    const QString message = options->getString(QStringLiteral("RebootMessage"));
    if (rebootSystem(message)) {
        print(QStringLiteral("System is going to be rebooted in %1 seconds").arg(kRebootDelaySeconds), MessageInfo);
        return kRebootAccepted;
    }
    // "Activating" was recorded above and no reboot is coming, so the state moves on to
    // "ActivateFailed" with code 55. In queued mode neither state is written here.
    if (m_managerequeststate) {
        const int recorded = setStateAndMessage(QStringLiteral("ActivateFailed"), kRebootError, {}, false, {}, {},
                                                QString());
        if (recorded != 0)
            return recorded;
    }
    print(QStringLiteral("Reboot Failed"), MessageError);
    return kRebootError;
}

// Runs just before the reboot, while the current boot is still the old one. A valid record is left
// untouched, and a failure here is only logged and does not hold the reboot back.
void CRebootCommandExecutor::recordBootTimeWhenUnknown()
{
    // Without a valid boot time of before the reboot, VERIFY could never
    // tell that the reboot happened and would ask for another one.
    if (parseBootTime(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("LastBootUptime"))).isValid())
        return;
    QDateTime bootTime;
    if (!CGlobal::getSystemUptime(bootTime)) {
        ZUV_LOG_WARN(QStringLiteral("The boot time cannot be read; the reboot cannot be detected afterwards"));
        return;
    }
    // The C locale writes plain ASCII digits, which parseBootTime insists on when the record is
    // read back.
    const QString text = QLocale::c().toString(bootTime, kBootTimeFormat);
    ZUV_LOG_INFO(QStringLiteral("No valid last boot time recorded; recording the current one, %1").arg(text));
    if (m_zuvmetadata->setString(NS_ZUV, QStringLiteral("LastBootUptime"), text) != 0)
        ZUV_LOG_ERROR(QStringLiteral("Recording the boot time %1 failed").arg(text));
}

bool CRebootCommandExecutor::rebootSystem(const QString &rebootMessage)
{
    setGranularStatus(kRebootingSystem, QString(), true);
    return runRebootCommand(rebootMessage, kRebootDelaySeconds);
}

// On failure neither output string is touched, so the caller's strings stay empty.
// runRebootCommand relies on that rather than on the return value: an empty name means there is no
// log to read.
bool CRebootCommandExecutor::outputFiles(QString *rebootLog, QString *maintenanceLog)
{
    const QString staging = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    // Written only into the agent's own directory; the reboot goes on without them.
    if (!CStagingDirectory(staging).open(false)) {
        ZUV_LOG_WARN(QStringLiteral("The staging directory (%1) is not the agent's; the output of the reboot "
                                    "commands is not kept")
                         .arg(staging));
        return false;
    }
    const QDir directory(staging);
    *rebootLog = directory.absoluteFilePath(QStringLiteral("zuvsystemreboot.log"));
    *maintenanceLog = directory.absoluteFilePath(QStringLiteral("zuvmaintenancemode.log"));
    return true;
}

bool CRebootCommandExecutor::runRebootCommand(const QString &rebootMessage, int delaySeconds)
{
    QString rebootLog;
    QString maintenanceLog;
    outputFiles(&rebootLog, &maintenanceLog);
    const QStringList arguments = {QStringLiteral("system"), QStringLiteral("shutdown"), QStringLiteral("reboot"),
                                   QStringLiteral("-d"),     QString::number(delaySeconds), QStringLiteral("-r"),
                                   rebootMessage};
    // The message is the last of seven arguments, index 6. With a delay of 10 the logged text
    // reads esxcli system shutdown reboot -d 10 -r "message", while the program receives the
    // message as one argument without added quotes.
    const QString text = commandLine(arguments, arguments.size() - 1);
    ZUV_LOG_INFO(QStringLiteral("Rebooting the system using command (%1)").arg(text));
    const int status = CGlobal::runProgram(QStringLiteral("esxcli"), arguments, rebootLog, false, -1);
    logReturnCode(status);
    if (status == 0)
        return true;
    ZUV_LOG_ERROR(QStringLiteral("Rebooting the system using command (%1) failed").arg(text));
    QString content;
    if (!rebootLog.isEmpty() && CGlobal::readFileToString(content, rebootLog))
        ZUV_LOG_INFO(QStringLiteral("Console log content for the command is : [%1]").arg(content));
    // Only explains the refusal; whatever it finds, the result stays false.
    reportMaintenanceMode(maintenanceLog);
    return false;
}

bool CRebootCommandExecutor::isMaintenanceModeDisabled(const QString &output)
{
    return output.contains(QLatin1String("Disabled"), Qt::CaseInsensitive);
}

// Needs the captured output to reach a conclusion, so without a staging directory the command runs
// but nothing is reported. A disabled mode sets the message key first and then synchronises, so
// that the update carries the new key.
void CRebootCommandExecutor::reportMaintenanceMode(const QString &maintenanceLog)
{
    const QStringList arguments = {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")};
    // Its exit status says nothing the output does not.
    CGlobal::runProgram(QStringLiteral("esxcli"), arguments, maintenanceLog, false, -1);
    QString content;
    if (maintenanceLog.isEmpty() || !CGlobal::readFileToString(content, maintenanceLog))
        return;
    ZUV_LOG_INFO(QStringLiteral("Console log content for the command (%1) is : %2")
                     .arg(commandLine(arguments, -1), content));
    if (!isMaintenanceModeDisabled(content))
        return;
    m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("MessageID"), getMessageIdKey(kSystemNotInMaintenanceMode));
    if (m_zuvmetadata->syncDWOToolsToKELB(true, false) != 0)
        ZUV_LOG_ERROR(QStringLiteral("Failed to patch Maintenance mode information to KELB"));
}
