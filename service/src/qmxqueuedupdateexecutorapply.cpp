// The ApplyUpdate item the agent carries out itself: the component checked,
// downloaded into the staging directory, the agent's own component judged
// against the running version, its configuration file written, and the
// package installed.
#include "qmxqueuedupdateexecutor.h"

#include "configurationfile.h"

#include "constants.h"
#include "global.h"
#include "install.h"
#include "logger.h"
#include "qmxupdatetask.h"
#include "zuvmetadatainterface.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Looked for inside a component's name, not compared with the whole of it, so a longer name that
// holds this text also counts as the agent itself.
const QString kOwnComponentName = QStringLiteral("Vantic Update Tools");
const QString kInstalledVersion = QStringLiteral("2021.03.00");
const int kCurrentBuild = 0;
// Pieces after the third take no part in the comparison: "2021.03.00.7" equals "2021.03.00" there,
// and the build number then decides.
const int kVersionPieces = 3;
const int kAlreadyUpToDateAudit = 101;
const int kAuditSinks = 3;
const int kNoTimeout = -1;

// simplified() trims the name and turns runs of white space into one space, so extra blanks or
// another letter case do not hide the agent's own package.
bool isOwnComponent(const HSharedPtr &component)
{
    return component->getString(QStringLiteral("name")).simplified().contains(kOwnComponentName,
                                                                               Qt::CaseInsensitive);
}

// Does nothing while no global logger is set, so callers need not check for one.
void audit(const QString &text, int result, const QString &component, bool summary)
{
    if (CLogger *logger = g_globalLogger)
        logger->logAuditEvent(text, result, component, summary, kAuditSinks, CLogger::AuditInstallation);
}

// The name is joined to the staging directory, deleted there after a failed
// download and, without ".zip", removed by the installer: it must name one
// entry inside the directory.
bool isPlainFileName(const QString &name)
{
    // Both kinds of slash are refused, so "a/b.zip" and "a\b.zip" fail, and so do control
    // characters.
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0 ||
            c.category() == QChar::Other_Control)
            return false;
    // remove() takes out every ".zip" and the rest is judged as well: ".zip" leaves nothing,
    // "..zip" leaves "." and "...zip" leaves "..", which would be the directory itself or its
    // parent.
    const QString stem = QString(name).remove(QStringLiteral(".zip"));
    return !stem.isEmpty() && stem != QLatin1String(".") && stem != QLatin1String("..");
}

// A missing piece, or one that is not a decimal number, counts as 0: "2021.3" reads as 2021, 3, 0
// and so equals "2021.03.00".
int versionPiece(const QStringList &pieces, int index)
{
    if (index >= pieces.size())
        return 0;
    bool ok = false;
    const int value = pieces.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

// Leaves the outcome in m_task, which dueAgentItem sends to the queue after the return. A refusal
// returns kItemFailed with the state Exception, an own component that is not newer returns 0 with
// Complete, and otherwise the installer's code is returned.
int CQMXQueuedUpdateExecutor::applyUpdate(const HSharedPtr &item)
{
    bool isRecord = false;
    // A null item, a missing member and a member that is not a record all end in the same refusal
    // below.
    const HSharedPtr component = item ? item->getHIntent(QStringLiteral("component"), &isRecord) : HSharedPtr();
    if (!isRecord || !component) {
        ZUV_LOG_ERROR(QStringLiteral("%1 entry is NULL").arg(QStringLiteral("component")));
        return refuseItem(UPDATE_RESULT_BAD_PARAMETER);
    }
    ZUV_LOG_INFO(QStringLiteral("Component Content  : %1").arg(component->toJSONString()));
    if (!isUpdatableByAgent(component)) {
        ZUV_LOG_INFO(QStringLiteral("Component state is set to %1, Component not to be updated by Agent")
                         .arg(QStringLiteral("Exception")));
        return refuseItem(UPDATE_RESULT_BAD_PARAMETER);
    }
    const QString fileName = component->getString(QStringLiteral("filename"));
    const QString parameters = component->getString(QStringLiteral("executionparameters"));
    // Must come before the download, because from there on the name is part of a path that is
    // written to and, after a failure, unlinked.
    if (!isPlainFileName(fileName)) {
        ZUV_LOG_ERROR(QStringLiteral("Component file name [%1] is not a plain file name, Component not to be "
                                     "downloaded")
                          .arg(fileName));
        return refuseItem(UPDATE_RESULT_BAD_PARAMETER);
    }
    // On failure refuseItem has already filled m_task and set m_updateFailed, so the code is
    // passed on as it is.
    const int downloaded = downloadItemComponent(fileName);
    if (downloaded != 0)
        return downloaded;
    if (!fileName.contains(QStringLiteral(".zip"))) {
        showError(QStringLiteral("The component is not a VMWARE component : %1").arg(fileName));
        audit(QStringLiteral("%1 does not apply to VMWARE").arg(fileName), 0, QString(), false);
        return refuseItem(UPDATE_RESULT_INVALID_OS);
    }
    // Kept for installComponent, which takes the self update flag back when the agent's own
    // package fails.
    const bool ownComponent = isOwnComponent(component);
    if (ownComponent && !isOwnComponentNewer(component, fileName))
        return 0;
    // The configuration file is written before the package is installed. A configuration that is
    // refused or cannot be written is logged and does not hold up the installation.
    applyComponentConfiguration(component->getString(QStringLiteral("configuration")));
    return installComponent(fileName, parameters, ownComponent);
}

// Passing no log leaves the ResultLog member of m_task as dueAgentItem set it, which is the
// marker. The return value is there so that a caller can refuse and return in one statement.
int CQMXQueuedUpdateExecutor::refuseItem(const QString &messageId)
{
    writeResult(QStringLiteral("Exception"), nullptr, messageId);
    m_updateFailed = true;
    return kItemFailed;
}

// Returns 0 or, through refuseItem, kItemFailed with the result already in m_task. The staging
// directory is claimed here only if that has not happened yet.
int CQMXQueuedUpdateExecutor::downloadItemComponent(const QString &fileName)
{
    // A queue found done when its status was read had no directory judged;
    // an item queued since must not be the first to write into one a local
    // user made.
    if (!m_stagingClaimed && !claimStagingDirectory()) {
        showError(QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName));
        ZUV_LOG_INFO(QStringLiteral("Component state is set to %1, the staging directory is refused")
                         .arg(QStringLiteral("Exception")));
        return refuseItem(UPDATE_RESULT_REPOSITORY_UNAVAILABLE);
    }
    printMessage(QStringLiteral("Downloading component %1 to staging directory").arg(fileName), true, true,
                 MessageInfo, CLogger::AuditService);
    const QString destination = m_stagingDirectory + QLatin1Char('/') + fileName;
    if (m_updateTask->downloadComponent(fileName, destination) == 0) {
        show(QStringLiteral("Downloading component %1 to staging directory successful").arg(fileName));
        return 0;
    }
    showError(QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName));
    ZUV_LOG_INFO(QStringLiteral("Component state is set to %1, Component download failed")
                     .arg(QStringLiteral("Exception")));
    struct stat info;
    const QByteArray path = QFile::encodeName(destination);
    // lstat looks at the entry itself, so a symbolic link is found and unlinked without touching
    // its target. When the download left no entry there is nothing to delete and nothing is
    // logged.
    if (::lstat(path.constData(), &info) == 0 && ::unlink(path.constData()) != 0)
        ZUV_LOG_INFO(QStringLiteral("Failed to delete partially downloaded file %1").arg(destination));
    return refuseItem(UPDATE_RESULT_REPOSITORY_UNAVAILABLE);
}

// The answer comes with a side effect either way: true sets the self update flag, false writes the
// finished result into m_task, so the caller can return at once.
bool CQMXQueuedUpdateExecutor::isOwnComponentNewer(const HSharedPtr &component, const QString &fileName)
{
    ZUV_LOG_INFO(QStringLiteral("Self Update is detected"));
    const QString available = component->getString(QStringLiteral("version")).simplified();
    ZUV_LOG_INFO(QStringLiteral("Available version is %1 and Installed version is %2.")
                     .arg(available, kInstalledVersion));
    if (isSelfUpdateNeeded(available, kInstalledVersion, m_stagingDirectory, fileName)) {
        // Set before the package is installed, because the run that started the update may not be
        // the one that ends it: an ApplyUpdate item found in progress in self update mode goes to
        // finishSelfUpdateItem instead of recovery.
        m_zuvmetadata->setBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), true);
        return true;
    }
    const QString text = QStringLiteral("Component (%1) is already up to date. skipping the update").arg(fileName);
    // An update that is not needed is a success in the queue: noteWrittenOutcome accepts Complete
    // with this message.
    writeResult(QStringLiteral("Complete"), &text, UPDATE_RESULT_ALREADY_UP_TO_DATE);
    ZUV_LOG_INFO(QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Complete")));
    ZUV_LOG_INFO(QStringLiteral("Component results set to %1").arg(UPDATE_RESULT_ALREADY_UP_TO_DATE));
    show(text);
    audit(text, kAlreadyUpToDateAudit, QStringLiteral("Application Log"), true);
    return false;
}

// The text is base64 around a JSON record whose Type says what to do with it. Each step that fails
// logs its reason and returns, and the caller is not told.
void CQMXQueuedUpdateExecutor::applyComponentConfiguration(const QString &configuration)
{
    if (configuration.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("Component configuration is empty"));
        return;
    }
    // With this option a malformed text decodes to an empty array instead of a partly decoded one,
    // and so ends in the "can not be converted" branch below.
    QByteArray decoded = QByteArray::fromBase64(configuration.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // What follows the first zero byte is dropped before parsing, so a terminator packed in with
    // the text does not spoil the JSON.
    const int nul = decoded.indexOf('\0');
    if (nul >= 0)
        decoded.truncate(nul);
    HSharedPtr record;
    if (!decoded.isEmpty()) {
        try {
            record = CHIntent::fromJSONString(QString::fromUtf8(decoded));
        } catch (const std::exception &) {
            // A parse error is turned into a null record, which gives it the same ending as empty
            // data and keeps the exception from leaving the method.
            record.reset();
        }
    }
    if (!record) {
        ZUV_LOG_ERROR(QStringLiteral("Component configuration data can not be converted to JSON data"));
        return;
    }
    if (record->getString(QStringLiteral("Type")).compare(QLatin1String("File"), Qt::CaseInsensitive) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Only file variable type is supported for component configuration"));
        return;
    }
    if (!writeComponentConfiguration(record))
        ZUV_LOG_ERROR(QStringLiteral("Component Configuration file generation failed."));
}

// Runs the installer and records its outcome in three places: m_task for the queue, the component
// log, and the reboot flag. The code returned decides in dueAgentItem whether the walk goes on.
int CQMXQueuedUpdateExecutor::installComponent(const QString &fileName, const QString &parameterText,
                                               bool ownComponent)
{
    QStringList parameters;
    if (parameterText.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("Execution Parameters is empty"));
    } else {
        ZUV_LOG_INFO(QStringLiteral("Execution Parameters is [%1]").arg(parameterText));
        parameters = parameterText.split(QLatin1Char(' '));
    }
    printMessage(QStringLiteral("Deploying component (%1) with parameters (%2)")
                     .arg(fileName, parameters.join(QLatin1Char(' '))),
                 true, true, MessageInfo, CLogger::AuditService);
    QString installLog;
    QString messageId;
    const int code = m_install->deploy(m_stagingDirectory, fileName, parameters, installLog, messageId);
    const QString state = itemStateForResult(code);
    // The queue gets the shortened log, while writeComponentLog below receives the full one.
    const QString resultLog = truncateResultLog(installLog);
    writeResult(state, &resultLog, messageId);
    ZUV_LOG_INFO(QStringLiteral("Component state to be set to %1").arg(state));
    ZUV_LOG_INFO(QStringLiteral("Component results set to %1").arg(messageId));
    if (CInstall::writeComponentLog(fileName, installLog) == 1)
        ZUV_LOG_WARN(QStringLiteral("Writing component log failed for component %1").arg(fileName));
    // The flag is raised here and not lowered, so a later component that needs no reset does not
    // cancel the need of an earlier one.
    if (!m_rebootRequired && messageId.contains(UPDATE_RESULT_SYSTEM_RESET_REQUIRED, Qt::CaseInsensitive))
        m_rebootRequired = true;
    printMessage(QStringLiteral("Component (%1) deployment completed with (%2)").arg(fileName, messageId), true,
                 true, MessageInfo, CLogger::AuditService);
    // isOwnComponentNewer set the flag before the installation. Left on after a failure, it would
    // make a later ApplyUpdate item found in progress look like a self update.
    if (code == kItemFailed && ownComponent) {
        ZUV_LOG_INFO(QStringLiteral("Setting isselfupdate flag to false as ZUV component went into exception "
                                    "state"));
        m_zuvmetadata->setBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), false);
    }
    return code;
}

// The first piece that differs decides. Against "2021.03.00", "2021.04.00" is newer because 4 > 3,
// and "2020.12.00" is older at the first piece although 12 > 3. With three equal pieces the build
// number inside the package is asked for.
bool CQMXQueuedUpdateExecutor::isSelfUpdateNeeded(const QString &available, const QString &installed,
                                                  const QString &directory, const QString &fileName)
{
    const QStringList availablePieces = available.split(QLatin1Char('.'));
    const QStringList installedPieces = installed.split(QLatin1Char('.'));
    for (int i = 0; i < kVersionPieces; ++i) {
        const int a = versionPiece(availablePieces, i);
        const int b = versionPiece(installedPieces, i);
        if (a != b)
            return a > b;
    }
    const bool newer = isNewerComponentBuild(directory, fileName);
    CGlobal::resetComponentBuildCheck();
    return newer;
}

// Asks esxcli for the metadata of the package and compares its build number. A failure on the way
// answers false, which isOwnComponentNewer treats as not newer.
bool CQMXQueuedUpdateExecutor::isNewerComponentBuild(const QString &directory, const QString &fileName)
{
    // validateBundle gets local copies, and the path for esxcli is built from them after that
    // call, so the order of the two matters.
    QString name = fileName;
    QString folder = directory;
    m_install->validateBundle(name, folder);
    ZUV_LOG_INFO(QStringLiteral("component name and component path are %1, %2").arg(name, folder));
    const QString output = QDir(m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory")))
                               .filePath(QStringLiteral("zuvbuildversion.log"));
    const QStringList arguments{QStringLiteral("software"), QStringLiteral("sources"), QStringLiteral("vib"),
                                QStringLiteral("get"),      QStringLiteral("-d"),      folder + QLatin1Char('/') + name,
                                QStringLiteral("-n"),       QStringLiteral("zuv")};
    // This joined text is for the log; the program itself is started with the argument list, so a
    // blank in the path does not split an argument.
    const QString command = QStringLiteral("esxcli ") + arguments.join(QLatin1Char(' '));
    ZUV_LOG_INFO(QStringLiteral("Executing the command (%1)").arg(command));
    const int status = CGlobal::runProgram(QStringLiteral("esxcli"), arguments, output, false, kNoTimeout);
    ZUV_LOG_INFO(QStringLiteral("Command exit status : %1").arg(status));
    if (status != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to execute the command is : [%1]").arg(command));
        return false;
    }
    QString text;
    if (!CGlobal::readFileToString(text, output))
        return false;
    int build = 0;
    if (!buildNumberIn(text, &build)) {
        ZUV_LOG_ERROR(QStringLiteral("Could not find version field in the command output"));
        return false;
    }
    ZUV_LOG_INFO(QStringLiteral("Available build number is %1 and current build number is %2")
                     .arg(build)
                     .arg(kCurrentBuild));
    // An equal build is not newer. With kCurrentBuild at 0, a package of build 12 is taken and one
    // without a build number, which reads as 0, is not.
    return build > kCurrentBuild;
}

// Takes the first "Version:" in the output and the piece after its first dash: "Version:
// 2021.03.00-12" gives 12. A version without a dash gives 0 and still returns true; false means
// that no version was found.
bool CQMXQueuedUpdateExecutor::buildNumberIn(const QString &output, int *build)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Version: *(.+)")).match(output);
    if (!match.hasMatch())
        return false;
    const QString line = match.captured(1).split(QLatin1Char('\n')).first();
    *build = versionPiece(line.split(QLatin1Char('-')), 1);
    return true;
}

// Returns false for a refused path as well as for a failed write, after logging which of the two
// it was.
bool CQMXQueuedUpdateExecutor::writeComponentConfiguration(const HSharedPtr &configuration)
{
    if (!configuration)
        return false;
    const QString name = configuration->getString(QStringLiteral("FileName"));
    const QByteArray content = configuration->getString(QStringLiteral("Content")).toUtf8();
    // The agent runs as root: a relative name, a climb, a link or a file of
    // its own would let the package write what the agent trusts.
    if (!CConfigurationFile::isAcceptablePath(name, m_stagingDirectory)) {
        ZUV_LOG_ERROR(QStringLiteral("Component configuration file name %1 must be an absolute path without .. "
                                     "components, outside the agent's own files")
                          .arg(name));
        return false;
    }
    QString why;
    if (!CConfigurationFile::write(name, content, &why)) {
        ZUV_LOG_ERROR(QStringLiteral("Writing component configuration file %1 failed: %2").arg(name, why));
        return false;
    }
    ZUV_LOG_INFO(QStringLiteral("Component configuration file %1 written, %2 bytes").arg(name).arg(content.size()));
    return true;
}
