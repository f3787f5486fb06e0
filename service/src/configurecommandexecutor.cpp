/*
 * Carries out the configure command: it either stages signature files from a floppy image or runs
 * the pending BIOS and storage tasks held in the task settings. execute() lets isCommandAllowed()
 * derive the flags from the parameters, and a stage request leaves the tasks for another run. A
 * task's program is read from the blob in pieces, joined, checked by gpg against the staged
 * signature files and only then run with python. execute() loads m_tasksettings and the later
 * steps address it by index, so its order must not change during a run.
 */
#include "configurecommandexecutor.h"

#include "constants.h"
#include "dwotoolsapplication.h"
#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "vsqadapter.h"
#include "vsqinterface.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cstdlib>
#include <tuple>

// The trailing slash matters: file names are appended to this text directly.
const char *const CConfigureCommandExecutor::kSignatureDirectory = "/opt/zuv/signature_files/";

namespace {

const QString kBiosProgram = QStringLiteral("biosActuatorZIP");
const QString kStorageProgram = QStringLiteral("localStorageActuatorZIP");
const QString kBlobOperation = QStringLiteral("dwogooey");
const QString kFloppy = QStringLiteral("Floppy");
const QString kStagingFailed =
    QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect");
const int kJoinBufferSize = 64 * 1024;

// 0 means that no limit was set and kRunLimitMs applies. The value belongs to the process, not to
// one executor.
int g_runLimitMs = 0;

bool sameText(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

QStringList floppyMarkers() { return {kBiosProgram + ".sig", kStorageProgram + ".sig"}; }

// An unknown type gives an empty name; piecesInListing() then finds no pieces and the task ends as
// a failed read.
QString programNameFor(const QString &type)
{
    if (sameText(type, "BIOS"))
        return kBiosProgram;
    if (sameText(type, "STORAGE"))
        return kStorageProgram;
    return QString();
}

// Appends the whole of source to target; false on any read or write failure.
bool appendFile(const QString &source, QSaveFile &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    char buffer[kJoinBufferSize];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // A short write counts as a failure, so a joined file cannot lack bytes in the middle.
        if (target.write(buffer, n) != n)
            return false;
    }
}

// A directory of its own for one signature check's keyring.
QString makeKeyringDirectory()
{
    // mkdtemp() replaces the X characters in place, which is why the path is a byte array of its
    // own that can be written to. The directory is made for its owner alone; on failure the caller
    // gets an empty name.
    QByteArray path = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zuvgpg.XXXXXX"));
    if (!::mkdtemp(path.data()))
        return QString();
    return QFile::decodeName(path);
}

} // namespace

// The three request flags start as false because isCommandAllowed() only raises them and never
// clears one.
CConfigureCommandExecutor::CConfigureCommandExecutor(bool serviceMode, bool silent,
                                                     QList<QSharedPointer<CHIntent> > parameters,
                                                     CZUVMetadataInterface *metadata, CVSQInterface *storeInterface,
                                                     CVSQAdapter *adapter, bool veltraxFlag, bool serverSettings)
    : CCommandExecutor(serviceMode, silent, metadata),
      m_vsqinterface(storeInterface),
      m_vsqadapter(adapter),
      m_veltraxflag(veltraxFlag),
      m_serversettings(serverSettings),
      m_bios(false),
      m_localstorage(false),
      m_stage(false),
      m_parameterlist(parameters)
{
}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

void CConfigureCommandExecutor::setRunLimitMs(int milliseconds) { g_runLimitMs = milliseconds; }

// The tasks are read from the namespace chosen here, and updateTaskResult() makes the same choice
// when it writes them back.
QString CConfigureCommandExecutor::taskNamespace() const
{
    return m_serversettings ? NS_KELB_TASK_SETTINGS : NS_TASK_SETTINGS;
}

// More than a test: it also sets the flags that execute() goes by, so it has to run first.
bool CConfigureCommandExecutor::isCommandAllowed()
{
    if (!m_veltraxflag) {
        printMessage(QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"), true, true,
                     MessageInfo, CLogger::AuditNone);
        return false;
    }
    for (const QSharedPointer<CHIntent> &parameter : m_parameterlist) {
        if (!parameter)
            continue;
        const QString value = parameter->getString(QStringLiteral("parameter_value"));
        const QString name = parameter->getString(QStringLiteral("parameter_name"));
        // The component is looked for in the value, the stage request in the name. The tests are
        // for a part of the text, so a value of "BIOS,LOCALSTORAGE" raises both component flags.
        if (value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive))
            m_localstorage = true;
        if (value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive))
            m_bios = true;
        if (name.contains(QLatin1String("STAGE"), Qt::CaseInsensitive))
            m_stage = true;
    }
    if (!m_bios && !m_localstorage && !m_stage) {
        ZUV_LOG_INFO(QStringLiteral("None of the flags are set. Configure operation will not do anything."));
        return false;
    }
    return true;
}

int CConfigureCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Staging takes precedence: with it requested no task is run, even when the parameters name a
    // component too.
    if (m_stage)
        return stageSignatureFiles();
    QString etag;
    m_tasksettings = m_vsqinterface->getHIntentList(taskNamespace(), QStringLiteral("TaskSettings"), &etag);

    // Sorted by the Order member, with the position in m_tasksettings kept beside the type. If the
    // task at index 0 has Order 2 and the one at index 1 has Order 1, index 1 is run first.
    QMap<int, QPair<QString, int> > tasksToProcess;
    for (int i = 0; i < m_tasksettings.size(); ++i) {
        const HSharedPtr task = m_tasksettings.at(i);
        const HSharedPtr properties = task ? task->getHIntent(QStringLiteral("Properties")) : HSharedPtr();
        const HSharedPtr settings = properties ? properties->getHIntent(QStringLiteral("BaselineSettings")) : HSharedPtr();
        if (!settings)
            continue;
        bool typeOk = false;
        bool orderOk = false;
        const QString type = settings->getString(QStringLiteral("Type"), &typeOk);
        const int order = settings->getInt(QStringLiteral("Order"), &orderOk);
        // A task without a readable type or order is passed over and does not fail the command.
        if (!typeOk || !orderOk)
            continue;
        // insert() replaces an entry with the same key, so of two tasks with equal Order the later
        // one in the list is kept.
        tasksToProcess.insert(order, qMakePair(type, i));
        ZUV_LOG_INFO(QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(i));
    }
    // Having no usable task at all is an error, while tasks that were simply not requested leave
    // the result at 0 below.
    if (tasksToProcess.isEmpty())
        return 1;
    for (auto it = tasksToProcess.constBegin(); it != tasksToProcess.constEnd(); ++it) {
        const QString &type = it.value().first;
        int result = 0;
        if ((sameText(type, "BIOS") && m_bios) || (sameText(type, "STORAGE") && m_localstorage))
            result = processTask(it.value().second);
        // The first failure ends the command; tasks with a higher Order are not started and keep
        // their stored state.
        if (result != 0)
            return result;
    }
    return 0;
}

int CConfigureCommandExecutor::processTask(int index)
{
    if (index < 0 || index >= m_tasksettings.size() || !m_tasksettings.at(index))
        return 1;
    const HSharedPtr properties = m_tasksettings.at(index)->getHIntent(QStringLiteral("Properties"));
    if (!properties) {
        ZUV_LOG_INFO(QStringLiteral("Unable to read Properties from TaskSettings"));
        return 1;
    }
    const HSharedPtr results = properties->getHIntent(QStringLiteral("TaskResults"));
    const HSharedPtr settings = properties->getHIntent(QStringLiteral("BaselineSettings"));
    if (!results || !settings) {
        ZUV_LOG_INFO(QStringLiteral("Unable to read TaskResults and BaselineSettings from TaskSettings"));
        return 1;
    }
    const QString state = results->getString(QStringLiteral("TaskState"));
    const QString type = settings->getString(QStringLiteral("Type"));
    // Only a pending task is run. Any other state counts as done and returns 0, so that execute()
    // goes on to the next task.
    if (!sameText(state, "Pending")) {
        printMessage(QStringLiteral("No configuration requested for %1; skipping configuration for %1").arg(type),
                     true, true, MessageInfo, CLogger::AuditNone);
        return 0;
    }
    ZUV_LOG_INFO(QStringLiteral("Updating Task State to Running for %1").arg(type));
    // Stored before the work begins, so the store shows the task as running while the script is at
    // work; the empty message replaces that of an earlier run.
    updateTaskResult(index, QString(), 1);
    return runConfigureTask(properties, index);
}

// Stores the failure under the key and always gives 1, so a caller can return its result directly.
// The two switches only decide whether the key is printed before the store is updated, after it,
// or not at all.
int CConfigureCommandExecutor::failTask(int index, const QString &key, bool printBefore, bool printAfter)
{
    if (printBefore)
        printMessage(key, true, true, MessageInfo, CLogger::AuditNone);
    updateTaskResult(index, key, 2);
    if (printAfter)
        printMessage(key, true, true, MessageInfo, CLogger::AuditNone);
    return 1;
}

// Takes one task from the blob to its exit code. Each step depends on the one before: clear the
// directory, fetch the pieces, join them, check the signature, run. Once the settings are found,
// every way out stores a final state, so the task does not stay at Running.
int CConfigureCommandExecutor::runConfigureTask(HSharedPtr properties, int index)
{
    const HSharedPtr settings = properties ? properties->getHIntent(QStringLiteral("BaselineSettings")) : HSharedPtr();
    if (!settings)
        return 1;
    const QString programName = settings->getString(QStringLiteral("ProgramName"));
    const QString invalid = QStringLiteral("InvalidConfigureScript");
    if (!programName.contains(QLatin1Char('/')))
        return failTask(index, invalid, true, false);
    // "/ns/biosActuatorZIP" splits into "", "ns" and "biosActuatorZIP": the last part is the file
    // and the one before it the namespace. With only two parts the namespace stays empty, nothing
    // is listed and the task ends with the read failure below.
    const QStringList parts = programName.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    const QString fileName = parts.last();
    const QString nameSpace = parts.size() > 2 ? parts.at(parts.size() - 2) : QString();
    // Both reach the BLOB command line and the file system.
    if (!isPlainName(fileName) || (parts.size() > 2 && !isPlainName(nameSpace)))
        return failTask(index, invalid, true, false);
    const QString type = settings->getString(QStringLiteral("Type"));
    const QString directory = workDirectory();
    QDir().mkpath(directory);
    // A file of an earlier run must never stand in for a piece of this one.
    CGlobal::clearDirectory(directory);

    const QString readFailed = QStringLiteral("ScriptReadFromBlobFailed");
    QString listing;
    if (parts.size() > 2) {
        QByteArray response;
        QString etag;
        m_vsqadapter->performOperation(kBlobOperation, QStringLiteral("--list --namespace %1").arg(nameSpace),
                                       &response, &etag, CHIntent());
        listing = QString::fromUtf8(response);
    }
    QStringList paths;
    // The order of the list is the order in which the pieces are joined.
    for (const QString &key : piecesInListing(listing, type)) {
        const QString path = readBlobToFile(key, nameSpace, directory);
        // One missing piece fails the task, as a program joined without it would be damaged.
        if (path.isEmpty())
            return failTask(index, readFailed, true, false);
        paths.append(path);
    }
    // Here true means failure, unlike the methods that return 0 for success.
    if (aggregateChunks(type, directory, paths))
        return failTask(index, readFailed, true, false);
    // The check and the run go by the last part of ProgramName, while the pieces are named after
    // the type. A file of exactly that name must be in the directory by now, otherwise the check
    // fails.
    if (verifySignature(directory, fileName) != 0)
        return failTask(index, QStringLiteral("SignatureValidationFailed"), false, true);

    const QStringList arguments{directory + fileName};
    ZUV_LOG_INFO(QStringLiteral("Running command %1 %2").arg(QStringLiteral("python"), arguments.join(' ')));
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = 0;
    // A limit set through setRunLimitMs() counts only when it is above zero.
    const int limit = g_runLimitMs > 0 ? g_runLimitMs : kRunLimitMs;
    if (!CGlobal::runProcessWithExitCode(directory, QStringLiteral("python"), arguments, output, errorOutput,
                                         exitCode, limit)) {
        ZUV_LOG_INFO(QStringLiteral("Unable to run configure script"));
        return failTask(index, QStringLiteral("UnableToRunScript"), false, false);
    }
    ZUV_LOG_INFO(QStringLiteral("The exitCode for the configure process is %1").arg(exitCode));
    // Code 16 is a success for storage only. For BIOS it goes on to the message table, which has
    // no row for it, and ends as "IncorrectExitCodeForConfigure".
    if (exitCode == 0 || (exitCode == 16 && sameText(type, "STORAGE"))) {
        updateTaskResult(index, QStringLiteral("Success"), 0);
        return 0;
    }
    updateTaskResult(index, getMessageIdForExitCode(exitCode, type), 2);
    return 1;
}

// State 0 stands for Activated, 1 for Running and any other number for Failed.
void CConfigureCommandExecutor::updateTaskResult(int index, const QString &messageId, int state)
{
    if (index >= 0 && index < m_tasksettings.size() && m_tasksettings.at(index)) {
        const HSharedPtr properties = m_tasksettings.at(index)->getHIntent(QStringLiteral("Properties"));
        const HSharedPtr results = properties ? properties->getHIntent(QStringLiteral("TaskResults")) : HSharedPtr();
        if (results) {
            results->setString(QStringLiteral("MessageID"), messageId);
            results->setString(QStringLiteral("TaskState"),
                               state == 0 ? QStringLiteral("Activated")
                                          : state == 1 ? QStringLiteral("Running") : QStringLiteral("Failed"));
        }
    }
    // The list is written back whole, not just the one task, and also when the index or the task's
    // results were not found.
    QString etag;
    if (m_serversettings) {
        m_vsqinterface->setHIntentList(NS_KELB_TASK_SETTINGS, QStringLiteral("TaskSettings"), m_tasksettings, &etag);
    } else {
        m_vsqinterface->setHIntentList(NS_TASK_SETTINGS, QStringLiteral("TaskSettings"), m_tasksettings, &etag);
        // The second step for settings that are not the server's: the task at this index is also
        // passed on to the KELB side, after the list itself has been stored.
        m_vsqinterface->copyTaskSettingsToKELB(index);
    }
}

// Any type other than BIOS reads the storage column. Code 3 gives "BiosSettingFailApplySettings"
// for BIOS and "LssFailEstablishReadControllerNode" for storage; code 5 has a meaning for storage
// only. A code without a row, such as 12, gets the general text for both.
QString CConfigureCommandExecutor::getMessageIdForExitCode(int exitCode, const QString &type)
{
    struct Row
    {
        int code;
        const char *bios;
        const char *storage;
    };
    static const char kIncorrect[] = "IncorrectExitCodeForConfigure";
    static const Row kRows[] = {
        {1, "BiosSettingFailLoadSettingsBlob", "LssStorageSettingFailLoadSettingsBlob"},
        {2, "BiosSettingFailLoadCurrentSettings", "LssFailEstablishInitialState"},
        {3, "BiosSettingFailApplySettings", "LssFailEstablishReadControllerNode"},
        {4, "BiosSettingFailValidateSettings", "LssMismatchConfigurationsNotSupportedEncryption"},
        {5, kIncorrect, "LssReinitializeControllerFailed"},
        {6, kIncorrect, "LssInternalError"},
        {7, kIncorrect, "LssMultipleLogicalDrives"},
        {8, kIncorrect, "LssMismatchGuid"},
        {9, kIncorrect, "LssMismatchConfigurationsNotSupported"},
        {10, kIncorrect, "LssLogicalDriveAddFailed"},
        {11, kIncorrect, "LssSetPriorityNoneFailed"},
        {13, kIncorrect, "LssInternalErrorDuringExecution"},
        {14, kIncorrect, "LssWriteResultToBlobFailed"},
        {15, kIncorrect, "LssMismatchConfigurationsNotSupportedAztDrivetype"},
        {101, "BiosSettingInternalError", kIncorrect},
        {111, kIncorrect, "LssSetPriorityPrimaryFailed"},
        {170, kIncorrect, "LssNoLogicalDriveResent"},
        {171, kIncorrect, "LssR662XMismatchGuid"},
        {173, kIncorrect, "LssUnableDeleteLogicalDrive"},
        {201, "BiosWriteResultToBlobFailed", kIncorrect},
    };
    const bool bios = sameText(type, "BIOS");
    for (const Row &row : kRows)
        if (row.code == exitCode)
            return QLatin1String(bios ? row.bios : row.storage);
    return QLatin1String(kIncorrect);
}

// ---- Staging and task files ----

QString CConfigureCommandExecutor::getStagingRoot()
{
    // With a log directory of "/var/log/x" the root is "/var/log/x/stagingdirectory" and
    // workDirectory() gives "/var/log/x/stagingdirectory/configure/".
    QString root = g_logDirectory.absolutePath();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root + QStringLiteral("stagingdirectory");
}

// Ends in a slash because the callers append file names to it directly. runConfigureTask() empties
// this directory for each task, so nothing lasting may be kept there.
QString CConfigureCommandExecutor::workDirectory() { return getStagingRoot() + QStringLiteral("/configure/"); }

// Refuses a blank, which would split the name into two arguments on the blob command line, and a
// slash, which would lead out of the work directory. "." and ".." consist of permitted characters
// and need the tests of their own; an empty name fails the pattern.
bool CConfigureCommandExecutor::isPlainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return name != QLatin1String(".") && name != QLatin1String("..") && plain.match(name).hasMatch();
}

QStringList CConfigureCommandExecutor::piecesInListing(const QString &listing, const QString &type)
{
    const QString base = programNameFor(type);
    if (base.isEmpty())
        return {};
    // Anchored at both ends, so "biosActuatorZIP" and "biosActuatorZIP12" are pieces while
    // "biosActuatorZIP.sig" is not.
    const QRegularExpression piece(QStringLiteral("^") + QRegularExpression::escape(base) + QStringLiteral("([0-9]*)$"));
    // Ordered by the value of the digits however many there are: by their
    // count without leading zeros, then by the digits; the bare name has
    // count -1. A key listed twice is read once; "07" and "7" are two keys of
    // one number and both stay, in the order of their text.
    QMap<std::tuple<int, QString, QString>, QString> ordered;
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = piece.match(line);
        if (!match.hasMatch())
            continue;
        const QString digits = match.captured(1);
        int start = 0;
        // Stops before the last digit, so "000" keeps one "0" and "007" becomes "7". With no
        // digits the bound is negative and the loop does not run.
        while (start < digits.size() - 1 && digits.at(start) == QLatin1Char('0'))
            ++start;
        const QString value = digits.mid(start);
        // The suffixes "", "2" and "10" get the counts -1, 1 and 2 and so come out in that order;
        // sorted as plain text, "10" would stand before "2" and the program would be joined
        // wrongly.
        ordered.insert(std::make_tuple(digits.isEmpty() ? -1 : value.size(), value, line), line);
    }
    return ordered.values();
}

QString CConfigureCommandExecutor::readBlobToFile(const QString &key, const QString &nameSpace,
                                                  const QString &directory)
{
    if (key.isEmpty() || nameSpace.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    QByteArray response;
    QString etag;
    // The key comes from piecesInListing(), so it is a fixed program name with digits at most and
    // cannot lead out of the directory.
    const QString path = directory + key;
    const int result = m_vsqadapter->performOperation(
        kBlobOperation, QStringLiteral("--read --key %1 --namespace %2 -f %3").arg(key, nameSpace, path), &response,
        &etag, CHIntent());
    // A result of 0 is not enough; the file must be there as well, since the path returned is
    // opened later.
    if (result != 0 || !QFileInfo(path).isFile()) {
        ZUV_LOG_ERROR(QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    return path;
}

// Returns true when there is no usable file. Several pieces are joined under the type's bare
// program name.
bool CConfigureCommandExecutor::aggregateChunks(const QString &type, const QString &directory,
                                                const QStringList &files)
{
    const QString target = programNameFor(type);
    if (files.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
        return true;
    }
    // A single piece keeps the name of its key and is not renamed to the target.
    if (files.size() == 1) {
        ZUV_LOG_INFO(QStringLiteral("Aggregation of files not needed. Only a single file present"));
        return false;
    }
    // The target takes its name only once it is whole.
    QSaveFile joined(directory + target);
    // One of the pieces may itself bear the target's name. It can still be read during the join
    // because QSaveFile writes to a temporary file and replaces the target only at commit().
    bool ok = !target.isEmpty() && joined.open(QIODevice::WriteOnly);
    for (int i = 0; ok && i < files.size(); ++i)
        ok = appendFile(files.at(i), joined);
    ok = ok && joined.commit();
    if (!ok) {
        // Drops the temporary file, so a failed join leaves no partial program behind.
        joined.cancelWriting();
        ZUV_LOG_ERROR(QStringLiteral("Aggregation of chunks failed for %1. Configure operation will fail").arg(target));
        return true;
    }
    ZUV_LOG_INFO(QStringLiteral("Aggregation of files done. File created in staging directory"));
    return false;
}

// Gives 0 only when gpg accepts the detached signature "<name>.sig" for the file. The keys are
// imported into a new keyring for each check, so keys in the user's own keyring have no say.
int CConfigureCommandExecutor::verifySignature(const QString &directory, const QString &name)
{
    const QString file = directory + name;
    if (!QFileInfo(file).isFile()) {
        ZUV_LOG_ERROR(QStringLiteral("The location does not have any public key files or unable to read the location"));
        return 1;
    }
    const QString signatureDirectory = QLatin1String(kSignatureDirectory);
    QStringList keys;
    for (const QString &key : QDir(signatureDirectory).entryList({QStringLiteral("*.pub")}, QDir::Files, QDir::Name))
        keys.append(signatureDirectory + key);
    // Without a key file no directory is made, and the empty name then fails the next test before
    // gpg is started.
    const QString home = keys.isEmpty() ? QString() : makeKeyringDirectory();
    // Batch mode without a terminal keeps gpg from stopping to ask a question that nobody would
    // answer.
    const QStringList common{QStringLiteral("--homedir"), home, QStringLiteral("--batch"), QStringLiteral("--no-tty")};
    const QString log = home + QStringLiteral("/gpg.log");
    int result = 0;
    if (home.isEmpty() || CGlobal::runProgram(QStringLiteral("gpg"), common + QStringList{QStringLiteral("--import")} + keys,
                                              log) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to import any public key files or unable to read the location"));
        result = 1;
    } else if (CGlobal::runProgram(QStringLiteral("gpg"),
                                   common + QStringList{QStringLiteral("--verify"), QStringLiteral("--ignore-time-conflict"),
                                                        signatureDirectory + name + QStringLiteral(".sig"), file},
                                   log, true) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("The GPG verification of the file %1 failed").arg(name));
        result = 1;
    }
    // Reached after success and failure alike, so no keyring stays behind in the temporary
    // directory.
    if (!home.isEmpty()) {
        // An agent gpg may have started for this keyring goes with it.
        if (QFileInfo::exists(home + QStringLiteral("/S.gpg-agent")))
            CGlobal::runProgram(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), home, QStringLiteral("--kill"),
                                                            QStringLiteral("all")});
        // Has to come last: gpgconf still needs the directory to find the agent. The gpg log lies
        // in it and is removed too.
        CGlobal::removeDirectoryRecursively(home);
    }
    if (result == 0)
        ZUV_LOG_INFO(QStringLiteral("Verification of the file %1 completed successfully. Proceeding to configure the device.")
                         .arg(name));
    return result;
}

// Reads the tasks from the store itself, because execute() turns to staging before m_tasksettings
// is loaded. The first task with a source address decides, whatever its type, order or state.
QString CConfigureCommandExecutor::getFloppyUri()
{
    QString etag;
    const HIntentList tasks = m_vsqinterface->getHIntentList(taskNamespace(), QStringLiteral("TaskSettings"), &etag);
    for (const HSharedPtr &task : tasks) {
        const HSharedPtr properties = task ? task->getHIntent(QStringLiteral("Properties")) : HSharedPtr();
        const HSharedPtr settings = properties ? properties->getHIntent(QStringLiteral("BaselineSettings")) : HSharedPtr();
        if (!settings)
            continue;
        const QString uri = settings->getString(QStringLiteral("SourceUri"));
        if (!uri.isEmpty()) {
            ZUV_LOG_INFO(QStringLiteral("Floppy URI found = [%1]").arg(uri));
            return uri;
        }
    }
    ZUV_LOG_ERROR(QStringLiteral("Floppy URI not found in TaskSettings."));
    return QString();
}

// 1 means that there is no address to mount from; 0 only means that mounting was tried, not that
// it worked. The caller has to look for the floppy itself.
int CConfigureCommandExecutor::mountFloppy()
{
    const QString url = getFloppyUri();
    if (url.isEmpty())
        return 1;
    CISOMounter mounter(m_vsqadapter);
    const bool web = url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                     url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    // Only an http or https address that ends in ".img" is taken; one with a query after the name
    // is refused. Case does not matter.
    if (!web || !url.endsWith(QLatin1String(".img"), Qt::CaseInsensitive))
        return 1;
    for (int attempt = 1; attempt <= kMountAttempts; ++attempt) {
        ZUV_LOG_INFO(QStringLiteral("Floppy URI [%1] mount attempt %2 retry count %3\n")
                         .arg(url)
                         .arg(attempt)
                         .arg(kMountAttempts));
        QStringList newMountPoints;
        const int result = mounter.mountISO(url, &newMountPoints, kFloppy);
        if (result == 0) {
            ZUV_LOG_INFO(QStringLiteral("Successfully mounted the floppy drive."));
            return 0;
        }
        // A busy device is only logged differently; it is tried again like any other failure.
        if (result == CISOMounter::kVirtualMediaBusy)
            ZUV_LOG_INFO(QStringLiteral("Qmx Virtual Media is busy."));
        // The wait lies between two attempts, so there is none after the last one.
        if (attempt < kMountAttempts) {
            ZUV_LOG_INFO(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                                        "retries.")
                             .arg(kMountRetryWaitMs / 1000)
                             .arg(attempt + 1)
                             .arg(kMountAttempts));
            CDWOTOOLSApplication::waitMs(kMountRetryWaitMs);
        }
    }
    // The search of the USB mount points decides whether the floppy is there.
    return 0;
}

// An empty result stands for either failure: no address to mount, or no mounted floppy found with
// the marker files.
QString CConfigureCommandExecutor::mountFloppyAndLocate()
{
    if (mountFloppy() != 0)
        return QString();
    QString path;
    CISOMounter::findVirtualFloppyMountPoint(&path, floppyMarkers());
    return path;
}

int CConfigureCommandExecutor::dismountFloppy()
{
    CISOMounter mounter(m_vsqadapter);
    return mounter.unmountISO(kFloppy);
}

bool CConfigureCommandExecutor::copyFloppyContents(const QString &floppyPath)
{
    ZUV_LOG_INFO(QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(floppyPath));
    const QString signatureDirectory = QLatin1String(kSignatureDirectory);
    // Cleared first, so that keys and signatures of an earlier staging cannot stay beside the new
    // ones.
    CGlobal::clearDirectory(signatureDirectory);
    return CGlobal::copyDirectoryTree(floppyPath, signatureDirectory, QStringList(), false, true, false, QStringList(),
                                      -1);
}

// Uses a floppy that is already mounted if it has the marker files. Otherwise it removes a foreign
// image, mounts the one named in the task settings, copies its files and dismounts it again.
int CConfigureCommandExecutor::stageSignatureFiles()
{
    QString floppyPath;
    const bool usbPresent = CISOMounter::findVirtualFloppyMountPoint(&floppyPath, floppyMarkers());
    // Also decides about the end: only a floppy mounted by this run is dismounted, and one found
    // ready stays mounted.
    const bool mountedHere = floppyPath.isEmpty();
    if (mountedHere) {
        // Starts as true because with no image in the way the mount can go ahead; only a failed
        // dismount prevents it.
        bool ejected = true;
        if (usbPresent) {
            ZUV_LOG_INFO(QStringLiteral("Required files are not available at mounted location."));
            QString etag;
            if (m_vsqadapter->isVirtualMediaInserted(kFloppy, &etag)) {
                ZUV_LOG_INFO(QStringLiteral("ZUV will dismount the existing image."));
                if (dismountFloppy() != 0) {
                    ZUV_LOG_ERROR(QStringLiteral("Dismounting the existing path failed. Cannot continue with configure."));
                    ejected = false;
                } else {
                    // The new mount starts only after this wait, and only when the old image could
                    // be dismounted.
                    CDWOTOOLSApplication::waitMs(kForeignFloppyWaitMs);
                    ZUV_LOG_INFO(QStringLiteral("Floppy dismounted successfully"));
                }
            } else {
                ZUV_LOG_INFO(QStringLiteral("Qmx Virtual Media USB/Floppy is not mounted, dismount not required."));
            }
        }
        if (ejected) {
            ZUV_LOG_INFO(QStringLiteral("ZUV will mount the correct image available in TaskSettings."));
            floppyPath = mountFloppyAndLocate();
        }
    }
    // Catches both a foreign image that could not be removed and a mount that brought no marker
    // files.
    if (floppyPath.isEmpty()) {
        ZUV_LOG_ERROR(kStagingFailed);
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Floppy location = %1").arg(floppyPath));
    if (!QDir().mkpath(QLatin1String(kSignatureDirectory))) {
        ZUV_LOG_ERROR(QStringLiteral("The creation of the signature folder failed. Cannot continue with configure."));
        return 1;
    }
    int result = 0;
    if (copyFloppyContents(floppyPath)) {
        ZUV_LOG_INFO(QStringLiteral("The contents of the floppy image have been copied from %1 to /opt/zuv/signature_files")
                         .arg(floppyPath));
    } else {
        ZUV_LOG_ERROR(QStringLiteral("The copy of signature files from [%1] failed. Signature verification will fail "
                                     "during configure.")
                          .arg(floppyPath));
        // Not returned at once, so that a floppy mounted here is still dismounted.
        result = 1;
    }
    if (mountedHere) {
        if (dismountFloppy() != 0) {
            ZUV_LOG_INFO(QStringLiteral("Dismounting the Floppy failed."));
            // The command fails even if the files were copied, since the image is still in the
            // drive.
            result = 1;
        } else {
            ZUV_LOG_INFO(QStringLiteral("Floppy dismounted successfully"));
        }
    }
    return result;
}
