// The on-demand command of a command-line run: options stripped, parsed into
// its command tree, credentials applied, a pending initialisation recovered,
// the installer's settings restored, the documents brought up to date with
// the store, the queued-update status checked against the command, and then
// the executor the factory builds for it run. Also the three helpers that run
// an internal or configuration command for other parts of the program.
#include "dwotoolsapplication.h"

#include "command.h"
#include "commandexecutor.h"
#include "commandlineparser.h"
#include "configsettingsfile.h"
#include "global.h"
#include "consoletext.h"
#include "logger.h"
#include "setcommandexecutor.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdlib>
#include <stdexcept>

bool g_gatherLogsOnExit = false;

namespace {

const char *const kRefusedKeywords[] = {"/start", "-start", "/stop", "-stop", "/register", "-register"};

bool holdsWholeArgument(const QStringList &arguments, const char *text)
{
    return arguments.contains(QLatin1String(text), Qt::CaseInsensitive);
}

bool holdsRefusedKeyword(const QStringList &arguments)
{
    for (const char *keyword : kRefusedKeywords)
        if (holdsWholeArgument(arguments, keyword))
            return true;
    return false;
}

// The option is recognised in any case but only its exact spelling is removed.
void removeOption(QStringList &arguments, const char *option)
{
    if (holdsWholeArgument(arguments, option))
        arguments.removeOne(QLatin1String(option));
}

void report(const QString &text)
{
    CGlobal::printToConsole(text, true);
    ZUV_LOG_INFO(text);
}

// Commands that go to the factory without the preparation of the others.
bool skipsRecovery(int index)
{
    switch (index) {
    case CCommand::CommandHelp:
    case CCommand::CommandDeployFinish:
    case CCommand::CommandVersion:
    case CCommand::CommandClearQmxCreds:
    case CCommand::CommandAddCertificate:
    case CCommand::CommandClearCertificate:
        return true;
    default:
        return false;
    }
}

// Their runs keep the management processor's session open.
bool keepsSession(int index)
{
    return index == CCommand::CommandHelp || index == CCommand::CommandVersion ||
           index == CCommand::CommandClearQmxCreds;
}

// The queued-update statuses under which the queued-update executor works
// through the request states.
bool ownsRequestStates(int status) { return status >= 85 && status <= 88; }

bool isStageOrDeploy(int index)
{
    return index == CCommand::CommandStage || index == CCommand::CommandDeploy ||
           index == CCommand::CommandDeployReboot;
}

bool isInterruptible(int index)
{
    return isStageOrDeploy(index) || index == CCommand::CommandActivate || index == CCommand::CommandVerify;
}

// What an interrupted command says: the state it left and the way on.
QString interruptedLine(const QString &state)
{
    const auto is = [&state](const char *word) { return state.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; };
    const QString said = QStringLiteral("Interrupted: the request is now %1. ").arg(state);
    if (is("StageFailed") || is("InstallFailed"))
        return said + QStringLiteral("Start a new request with zuv -set baselineuri=<URI> and run the command again.");
    // The reboot was asked for, or has happened: the verification goes on.
    if (is("Activating"))
        return said + QStringLiteral("Run zuv -verify once the host has rebooted.");
    return said + QStringLiteral("Run the command again to go on.");
}

HSharedPtr parameterRecord(const QString &name, const QString &value, bool withValue)
{
    HSharedPtr record(new CHIntent());
    record->setString(QStringLiteral("parameter_name"), name);
    if (withValue)
        record->setString(QStringLiteral("parameter_value"), value);
    return record;
}

} // namespace

namespace {

QString blankFault(const QString &argument)
{
    return QStringLiteral("Values cannot contain blanks: %1")
        .arg(CConsoleText::escaped(CCommand::maskPasswords(argument)));
}

// The command line is split at blanks. Every piece of a SET is name=value:
// a piece without "=" in an argument was the rest of a value with a blank,
// refused before its first part is judged by its own rule.
QString setValueWithABlank(const QStringList &arguments)
{
    if (arguments.isEmpty() || arguments.first().mid(1).compare(QLatin1String("set"), Qt::CaseInsensitive) != 0)
        return QString();
    for (int i = 1; i < arguments.size(); ++i) {
        const QStringList pieces = arguments.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int j = 1; j < pieces.size(); ++j)
            if (!pieces.at(j).contains(QLatin1Char('=')))
                return blankFault(arguments.at(i));
    }
    return QString();
}

// After a refusal, an argument that held a blank is named before what the
// parser found in its pieces.
QString refusalReason(const QStringList &arguments, const QString &parserFault)
{
    for (int i = 1; i < arguments.size(); ++i)
        if (arguments.at(i).contains(QLatin1Char(' ')))
            return blankFault(arguments.at(i));
    return parserFault;
}

} // namespace

int CDWOTOOLSApplication::executeOnDemandCommand()
{
    ZUV_LOG_INFO(QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser(nullptr);
    QStringList arguments = getArgumentList();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    removeOption(arguments, "--silent");
    const bool fromInstaller = holdsWholeArgument(arguments, "-installer");
    if (fromInstaller) {
        removeOption(arguments, "-installer");
        ZUV_LOG_INFO(QStringLiteral("Detected Installer parameter, truncating it to %1")
                         .arg(CCommand::maskPasswordPieces(arguments).join(QLatin1Char(' '))));
    }
    int index = 0;
    const int result = dispatch(parser, arguments, fromInstaller, &index);
    if (g_globalLogger)
        g_globalLogger->flushAuditLog();
    if (!keepsSession(index))
        deleteQmxSession();
    return result;
}

int CDWOTOOLSApplication::dispatch(CCommandLineParser &parser, const QStringList &arguments, bool fromInstaller,
                                   int *index)
{
    const QString blank = setValueWithABlank(arguments);
    if (!blank.isEmpty() || !parser.parse(arguments.join(QLatin1Char(' ')))) {
        if (holdsRefusedKeyword(arguments)) {
            report(QStringLiteral("Command not allowed."));
            return 1;
        }
        report(QStringLiteral("Command or parameter(s) is invalid or out-of-range. Use zuv /help to "
                              "get available commands and syntax."));
        const QString fault = blank.isEmpty() ? refusalReason(arguments, parser.fault()) : blank;
        if (!fault.isEmpty())
            report(fault);
        return 1;
    }
    const HSharedPtr tree = parser.getCommandIntent();
    if (!tree) {
        report(QStringLiteral("Command not supported"));
        return 1;
    }
    bool ok = false;
    const int commandIndex = tree->getInt(QStringLiteral("command_index"), &ok);
    ZUV_LOG_INFO(QStringLiteral("Executing command %1").arg(commandIndex));
    if (!ok) {
        CGlobal::printToConsole(QStringLiteral("Command not supported"), true);
        ZUV_LOG_INFO(QStringLiteral("Failed to retrieve command index"));
        return 1;
    }
    *index = commandIndex;
    HIntentList parameters;
    if (const HSharedPtr list = tree->getHIntent(QStringLiteral("parameters")))
        parameters = list->getHIntentList(QStringLiteral("parameter"));
    if (commandIndex == CCommand::CommandDeploy || commandIndex == CCommand::CommandConfigure)
        g_gatherLogsOnExit = true;
    if (!m_metadataAccess) {
        ZUV_LOG_INFO(QStringLiteral("Object creation failed for command command %1").arg(commandIndex));
        return 1;
    }
    m_metadataAccess->handleQMXCredentials(commandIndex, parameters);

    const bool narrowed = holdsWholeArgument(arguments, "offlinehighsecurity") ||
                          holdsWholeArgument(arguments, "serversettings");
    bool prepared = false;
    bool queuedUpdateMode = false;
    if (!skipsRecovery(commandIndex)) {
        if (!narrowed && QFileInfo::exists(QLatin1String(kRecoveryMarker))) {
            if (CGlobal::isServiceRunning()) {
                CGlobal::printToConsole(
                    QStringLiteral("ZUV initialization is in progress, please retry the command later."), true);
                return 1;
            }
            if (recoverInitialisation() != 0)
                return 1;
        }
        if (!narrowed && commandIndex != CCommand::CommandRegister && commandIndex != CCommand::CommandDeregister) {
            int refusal = 0;
            if (!prepareCommand(commandIndex, &queuedUpdateMode, &refusal))
                return refusal;
            prepared = true;
        }
    }
    if (!isInterruptible(commandIndex))
        return runExecutor(commandIndex, parameters, fromInstaller, prepared, queuedUpdateMode);
    makeInterruptible();
    try {
        const int result = runExecutor(commandIndex, parameters, fromInstaller, prepared, queuedUpdateMode);
        // A signal noted during the command's last steps ends it the same way.
        CGlobal::checkInterrupt();
        CGlobal::endInterruptible();
        return result;
    } catch (const CInterrupted &interrupted) {
        endInterruptedCommand(interrupted.signal);
    }
}

void CDWOTOOLSApplication::makeInterruptible()
{
    CGlobal::beginInterruptible();
    CGlobal::watchInterruptSignals();
}

void CDWOTOOLSApplication::endInterruptedCommand(int signal)
{
    // A second signal during the clean-up ends the command at once; what it
    // leaves is what a kill leaves, which the next recovery repairs.
    CGlobal::endInterruptible();
    ZUV_LOG_INFO(QStringLiteral("Interrupted by signal %1; recovering the request").arg(signal));
    runInterruptedRecovery(false);
    QString state = m_metadataAccess ? m_metadataAccess->getString(QStringLiteral("Settings"),
                                                                   QStringLiteral("RequestStatus"))
                                     : QString();
    // The state as the store holds it, said only when it is one of its words.
    static const QRegularExpression word(QStringLiteral("^[A-Za-z]{1,40}$"));
    if (!word.match(state).hasMatch())
        state = QStringLiteral("unknown");
    CGlobal::printToConsole(interruptedLine(state), true);
    if (g_globalLogger)
        g_globalLogger->flushAuditLog();
    CGlobal::releaseLockFile(true);
    std::exit(128 + signal);
}

bool CDWOTOOLSApplication::prepareCommand(int index, bool *queuedUpdateMode, int *refusal)
{
    CApplicationMetadataAccess &state = *m_metadataAccess;
    restoreSettingsAfterInstall(false, &state, m_veltraxFlag);
    initializeProvider(false);
    state.syncFromVSQ(true, true, true, true);
    printSystemDetails();
    const int status = state.checkQueuedUpdateStatus();
    ZUV_LOG_INFO(QStringLiteral("Mode of update is detected as %1.").arg(status));
    switch (status) {
    case 85:
    case 86:
    case 87: {
        state.syncKELBToDWOTools(true);
        const QString requestor = state.getString(QStringLiteral("DWOZUV"), QStringLiteral("OperationRequestor"));
        if (status == 85 && requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0)
            state.resetRequestStatus();
        *queuedUpdateMode = true;
        break;
    }
    case 88:
        state.syncKELBToDWOTools(true);
        *queuedUpdateMode = true;
        break;
    case 84:
        if (isStageOrDeploy(index)) {
            ZUV_LOG_INFO(QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
            CGlobal::printToConsole(QStringLiteral("Firmware update request is not supported"), true);
            return refuseQueuedUpdate(refusal);
        }
        state.syncKELBToDWOTools(false);
        break;
    case 83:
        if (isStageOrDeploy(index)) {
            report(QStringLiteral("No action needed, firmware deployment request and Qmx task queue both are empty."));
            return refuseQueuedUpdate(refusal);
        }
        state.syncKELBToDWOTools(true);
        *queuedUpdateMode = true;
        break;
    default:
        break;
    }
    if (m_veltraxFlag)
        state.syncTaskSettingsFromKELB();
    // A stage or deployment that a kill interrupted blocks every lifecycle
    // command; the queued-update executor owns the request states of 85 to 88.
    // The command's own gate speaks after the repair, whatever it returned.
    if (isStageOrDeploy(index) && !ownsRequestStates(status))
        runRecoverCommand(false);
    return true;
}

bool CDWOTOOLSApplication::refuseQueuedUpdate(int *refusal)
{
    if (m_veltraxFlag)
        m_metadataAccess->syncTaskSettingsFromKELB();
    *refusal = 27;
    return false;
}

int CDWOTOOLSApplication::runExecutor(int index, const HIntentList &parameters, bool fromInstaller, bool prepared,
                                      bool queuedUpdateMode)
{
    CExecutorRequest request;
    request.index = index;
    request.parameters = parameters;
    request.veltraxFlag = m_veltraxFlag;
    request.queuedUpdateMode = queuedUpdateMode;
    request.fromInstaller = fromInstaller;
    QSharedPointer<CCommandExecutor> executor;
    if (!m_metadataAccess->createCommandExecutor(request, &executor) || !executor) {
        ZUV_LOG_INFO(QStringLiteral("Object creation failed for command command %1").arg(index));
        return prepared ? 27 : 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Object creation successfull, executing the command %1").arg(index));
    int result = executor->execute();
    if (index == CCommand::CommandConfigure && result == 0)
        g_gatherLogsOnExit = false;
    // On the command line a SET that did not set everything it was given
    // fails; imports and restores keep the executor's own result.
    const auto set = executor.dynamicCast<CSetCommandExecutor>();
    if (set && set->anyParameterFailed() && result == 0)
        result = 1;
    return result;
}

void CDWOTOOLSApplication::deleteQmxSession()
{
    if (m_metadataAccess)
        m_metadataAccess->deleteSession();
}

int CDWOTOOLSApplication::importSettingsFromBackup(bool serviceMode, CApplicationMetadataAccess *state,
                                                  bool veltraxFlag, const QString &file, bool importEverything)
{
    bool ran = false;
    return runSettingsImport(serviceMode, state, veltraxFlag, file, importEverything, &ran);
}

int CDWOTOOLSApplication::runSettingsImport(bool serviceMode, CApplicationMetadataAccess *state, bool veltraxFlag,
                                           const QString &file, bool importEverything, bool *ran)
{
    *ran = false;
    // A backup that does not read whole is left as it is: the import would
    // refuse it anyway, and keeping it lets the next run or a person try again.
    HIntentList records;
    if (!CConfigSettingsFile::read(file, &records, true)) {
        ZUV_LOG_ERROR(QStringLiteral("Settings backup %1 cannot be read; it is kept and nothing of it is applied")
                          .arg(file));
        ZUV_LOG_INFO(QStringLiteral("Unable to import settings from backup"));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Importing settings from backup %1 (%2 settings)").arg(file).arg(records.size()));
    CExecutorRequest request;
    request.index = CCommand::CommandImportConfig;
    request.serviceMode = serviceMode;
    request.veltraxFlag = veltraxFlag;
    request.silent = true;
    request.parameters << parameterRecord(QStringLiteral("FILENAME"), file, true);
    if (importEverything)
        request.parameters << parameterRecord(QStringLiteral("importeverything"), QString(), false);
    QSharedPointer<CCommandExecutor> executor;
    bool created = false;
    try {
        created = state && state->createCommandExecutor(request, &executor) && executor;
    } catch (const std::runtime_error &error) {
        // The restore runs inside another command: a factory without the
        // import is no reason to end that command.
        ZUV_LOG_INFO(QString::fromUtf8(error.what()));
    }
    if (!created) {
        ZUV_LOG_INFO(QStringLiteral("Unable to create import command executor object"));
        ZUV_LOG_INFO(QStringLiteral("Unable to import settings from backup"));
        return 1;
    }
    *ran = true;
    const int result = executor->execute();
    ZUV_LOG_INFO(result == 0 ? QStringLiteral("Imported settings from backup successfully")
                             : QStringLiteral("Unable to import settings from backup"));
    return result;
}

QString CDWOTOOLSApplication::installingBackupPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kInstallingBackup);
}

int CDWOTOOLSApplication::restoreSettingsAfterInstall(bool serviceMode, CApplicationMetadataAccess *state,
                                                     bool veltraxFlag)
{
    const QString path = installingBackupPath();
    if (!QFileInfo::exists(path) || !state)
        return 1;
    if (state->isProviderPagePresent()) {
        CGlobal::deleteFile(path);
        return 1;
    }
    // Only a backup the import has run on is used up; one that does not read,
    // or that no import executor could take, stays for the next run.
    bool ran = false;
    const int result = runSettingsImport(serviceMode, state, veltraxFlag, path, true, &ran);
    if (ran)
        CGlobal::deleteFile(path);
    return result;
}

int CDWOTOOLSApplication::runQueuedUpdate(bool queuedUpdateMode, CApplicationMetadataAccess *state, bool veltraxFlag,
                                         const QString &returnCode)
{
    CExecutorRequest request;
    request.index = CCommand::CommandQueuedUpdate;
    request.veltraxFlag = veltraxFlag;
    request.queuedUpdateMode = queuedUpdateMode;
    request.parameters << parameterRecord(QStringLiteral("zuvreturncode"), returnCode, true);
    QSharedPointer<CCommandExecutor> executor;
    bool created = false;
    try {
        created = state && state->createCommandExecutor(request, &executor) && executor;
    } catch (const std::runtime_error &error) {
        // A command the factory refuses to build: a failed creation, not
        // the end of the process.
        ZUV_LOG_INFO(QString::fromUtf8(error.what()));
    }
    if (!created) {
        ZUV_LOG_INFO(QStringLiteral("qmxqueuedupdate command executor object creation failed"));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("qmxqueuedupdate object creation successful"));
    return executor->execute();
}
