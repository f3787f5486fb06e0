/*
 * Turns one downloaded package into an installed component, with the log text and identifier that
 * describe the outcome. deploy drives it: validateBundle unpacks nested zips until a bundle is
 * found, routeOf picks the route from the bundle's name, and attempt runs it once or twice before
 * cleanUp removes the files. The routes share m_esxcliParser, which holds the outcome of the step
 * before, so needsSecondAttempt must be asked before the next attempt resets it. The component
 * update log must get its header before an installer runs, because the later read takes the text
 * after the last header.
 */
#include "install.h"

#include "archivebudget.h"

#include "constants.h"
#include "fd.h"
#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Waited for without a time-out, as the hypervisor's own tools are.
constexpr int kNoTimeout = -1;

// The folder a zip is unpacked into: its name with every ".zip" removed.
QString subFolderName(const QString &fileName)
{
    // Works on a copy, since remove changes the string in place. "a.zip" and "a.zip.zip" both give
    // "a", and a name without ".zip" comes back unchanged, which unpackAndSelect tests for.
    QString name = fileName;
    return name.remove(QStringLiteral(".zip"), Qt::CaseSensitive);
}

// A name with a slash, a backslash or a NUL is refused wherever a single path component is wanted:
// a slash would lead to another folder, and a NUL would end the name early in the system calls.
bool holdsPathCharacters(const QString &name)
{
    return name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
           name.contains(QChar(0));
}

// True for a name that can stand for one entry directly inside a folder. cleanUp asks this before
// it removes, because "." is the folder itself and ".." its parent.
bool isEntryName(const QString &name)
{
    return !holdsPathCharacters(name) && !name.isEmpty() && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// The entries of the open directory that the name stands for, removed as
// their bytes: a name listed in no UTF-8 reaches here decoded lossily and
// still names its entry. A file that is not there is a failed removal, a
// folder that is not there none; every removal is tried.
bool removeEntriesNamed(int directory, const QString &name, bool folder)
{
    // The two flags answer different questions: found tells whether an entry matched, removed
    // whether a removal failed. With no match, removed is still true, so a missing folder gives
    // true and a missing file gives false.
    bool found = false;
    bool removed = true;
    for (const QByteArray &entry : CGlobal::entryNamesAt(directory, true)) {
        // The comparison is made on the decoded form, the removal on the listed bytes. Several
        // entries can decode to the same name, so the loop goes on after a match.
        if (QFile::decodeName(entry) != name)
            continue;
        found = true;
        // unlinkat with flags 0 refuses a directory, so a directory standing at the package's file
        // name counts as a failed removal.
        const bool gone = folder ? CGlobal::removeDirectoryAt(directory, entry)
                                 : ::unlinkat(directory, entry.constData(), 0) == 0;
        // Once false, removed stays false, so one failure shows in the result even when later
        // entries go.
        removed = gone && removed;
    }
    return (found || folder) && removed;
}

// A package or bundle name whose folder stays below the folder that holds it:
// the installer later removes that folder with all its content.
bool isUsableName(const QString &fileName, const QString &base)
{
    // The folder name is tested as well as the file name, because removing ".zip" can leave
    // something unusable: ".zip" leaves nothing, "..zip" leaves "." and "...zip" leaves "..".
    const QString folder = subFolderName(fileName);
    if (!holdsPathCharacters(fileName) && !folder.isEmpty() && folder != QLatin1String(".") &&
        folder != QLatin1String(".."))
        return true;
    ZUV_LOG_ERROR(QStringLiteral("Component file name [%1] does not name a sub directory inside %2")
                      .arg(fileName, base));
    return false;
}

// Owner-execute added to every file and folder inside the unpack folder, their
// other bits kept. A link is left alone: changing it would change its target.
void addOwnerExecute(const QString &folder)
{
    // Works on one level only: a folder found here gets the bit itself, but its content is not
    // visited.
    const QDir directory(folder);
    const QStringList names = directory.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(CGlobal::pathIn(folder, name));
        // lstat describes the link itself, so a link is recognised here before chmod, which
        // follows links, could reach its target.
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        // The mask drops the file type bits that st_mode also carries. A plain file with 0644
        // becomes 0744. A failure is only logged, and the remaining entries are still handled.
        if (::chmod(path.constData(), (info.st_mode & 07777) | S_IXUSR) != 0)
            ZUV_LOG_WARN(QStringLiteral("Unable to make %1 executable").arg(CGlobal::pathIn(folder, name)));
    }
}

// The unpack folder is the agent's own: whatever stands at its name goes
// first (a link as a link, never followed), then a new folder is made.
bool makeFreshFolder(const QString &folder)
{
    // When lstat fails, nothing is removed and mkdir decides: it succeeds if the name is free and
    // reports any other trouble by failing.
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0) {
        const bool removed = S_ISDIR(info.st_mode) ? CGlobal::removeDirectoryRecursively(folder)
                                                   : ::unlink(path.constData()) == 0;
        if (!removed)
            return false;
    }
    // mkdir fails if the name exists, so true means the folder was created by this call and holds
    // nothing from an earlier unpacking. The process's umask narrows the 0777.
    return ::mkdir(path.constData(), 0777) == 0;
}

// One level: the zip unpacked into its sub-folder below base, and the file
// of that level selected there (a name usable as the next level's package).
bool unpackAndSelect(const QString &base, const QString &zipName, int level, QString &unpackFolder,
                     QString &selected, CArchiveBudget &budget)
{
    // unpackFolder is filled in before the checks below, so the out parameters have a meaning for
    // the caller only when the result is true. The order of those checks matters too:
    // makeFreshFolder deletes what stands at the name and must come last.
    QString subFolder = subFolderName(zipName);
    unpackFolder = CGlobal::pathIn(base, subFolder);
    const QString zipPath = CGlobal::pathIn(base, zipName);
    // A name without ".zip" would name the package itself.
    if (!isUsableName(zipName, base) || subFolder == zipName || !makeFreshFolder(unpackFolder)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2")
                          .arg(subFolderName(zipName), base));
        return false;
    }
    // The budget is passed by address and is the same object on each level, so what one level uses
    // up is missing on the next.
    if (CGlobal::extractZipFile(zipPath, unpackFolder, &budget) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to unzip the component %1 to directory %2").arg(zipPath, unpackFolder));
        return false;
    }
    // A true result means failure here, the reverse of the other helpers in this function.
    if (CGlobal::discoverComponentFiles(unpackFolder, selected, level)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable find bundle zip file at location[%1]").arg(unpackFolder));
        return false;
    }
    // The selected name comes out of the archive. It is checked here because the caller joins it
    // to a path, may run it, and uses it as the package name of the next level.
    return isUsableName(selected, unpackFolder);
}

// The hypervisor's verdict on a zip: a bundle it can list the components of.
bool isConfirmedBundle(const QString &zipPath, const QString &zipName)
{
    // For "a.zip" the output goes to "a_validate.log" in the log directory.
    const QString logPath = CGlobal::pathIn(g_logDirectory.path(), subFolderName(zipName) + QStringLiteral("_validate.log"));
    ZUV_LOG_INFO(QStringLiteral("Running command [%1] to validate the bundle file")
                     .arg(ESXCLI_SOURCES_COMPONENT_LIST + QLatin1Char(' ') + zipPath));
    // The command is split before the path is added, so a blank inside the path does not break it
    // into two arguments. The text logged above is for reading only.
    QStringList arguments = ESXCLI_SOURCES_COMPONENT_LIST.split(QLatin1Char(' '));
    const QString program = arguments.takeFirst();
    arguments << zipPath;
    // Here the exit status decides, unlike in runApply, where the outcome is read from the output.
    return CGlobal::runProgram(program, arguments, logPath, false, kNoTimeout) == 0;
}

// The folder of the component result logs: "localhost" in the log directory,
// else the log directory itself.
QString resultLogFolder()
{
    // The result of mkdir is not looked at, because the test that follows covers it: if the folder
    // is still missing, the log directory is used.
    const QString localhost = g_logDirectory.filePath(QStringLiteral("localhost"));
    if (!QFileInfo::exists(localhost))
        QDir().mkdir(localhost);
    // For a directory the execute permission is the right to reach files inside it, without which
    // a log could not be created there.
    const QFileInfo info(localhost);
    if (info.isDir() && info.isExecutable())
        return localhost;
    return g_logDirectory.absolutePath();
}

// Codes 8 to 11 and 13 stay, so lines and tabs survive, while form feed (12) goes. Codes above 127
// are kept, which leaves non-ASCII text whole.
bool isRemovedControlCharacter(ushort code)
{
    return code <= 7 || code == 12 || (code >= 14 && code <= 31) || code == 127;
}

// Outcomes an installer's run cannot give as an exit status.
constexpr int kUpdateFailedCode = 7;
// The value deploy starts with, so it is still there when an attempt ends before an outcome was
// read. The apply routes also turn it into kFailed when the parser reports it.
constexpr int kInternalErrorCode = 100;
// Together with kUpdateFailedCode, one of the two codes for which deploy makes a second attempt.
constexpr int kDependencyFailureCode = 6;

// The ending that marks a firmware bundle. It selects the route, and the part in front of it names
// the payload folder and the component to uninstall.
const QString kFirmwareSuffix = QStringLiteral("_VMw.zip");

// The release of the running hypervisor: the first three characters of its
// version word as a number, cut to an integer (0 when there is none).
int esxiRelease()
{
    // "7.0.3" is cut to "7.0" and gives 7, "6.7.0" gives 6. A version that is no number gives 0,
    // which the callers treat like any release below 7 and so use the VIB commands.
    QString name;
    QString version;
    CGlobal::getOsNameAndVersion(name, version);
    return static_cast<int>(version.left(3).toDouble());
}

// The install words of esxcli: the component commands from release 7 on.
QStringList installWords(int release)
{
    // Only the words are chosen here. The callers add their options, and runApply puts "-d" and
    // the bundle path at the end.
    if (release < 7)
        return {QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("install")};
    return {QStringLiteral("software"), QStringLiteral("component"), QStringLiteral("apply")};
}

// The words the parameters make: each non-empty piece between blanks is one
// argument, taken literally.
QStringList argumentWords(const QStringList &parameters)
{
    // One parameter may hold several words: "-a  b" gives "-a" and "b". Quotes have no meaning, so
    // a quoted text with a blank in it is split as well. The expression is static and therefore
    // compiled once.
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\n]+"));
    QStringList words;
    for (const QString &parameter : parameters)
        words += parameter.split(blanks, Qt::SkipEmptyParts);
    return words;
}

// This split keeps empty pieces, unlike argumentWords, so the constant needs exactly one blank
// between its words; two in a row would hand the installer an empty argument.
QStringList defaultInstallerArguments()
{
    return DEFAULT_COMPONENT_PARAMETERS.split(QLatin1Char(' '));
}

// The console file of an esxcli apply: the bundle name without "zip", then "log".
QString applyConsoleFile(const QString &bundleName)
{
    // The dot in front of "zip" stays and serves the new ending: "a.zip" becomes "a." and then
    // "a.log".
    QString name = bundleName;
    return CGlobal::pathIn(g_logDirectory.path(), name.remove(QStringLiteral("zip"), Qt::CaseSensitive) + QStringLiteral("log"));
}

// The console file of an executable component: its name with "_" for ".", then ".log".
QString executableConsoleFile(const QString &bundleName)
{
    // "a.vmexe" becomes "a_vmexe.log", so the original ending stays visible in the name.
    QString name = bundleName;
    return CGlobal::pathIn(g_logDirectory.path(), name.replace(QLatin1Char('.'), QLatin1Char('_')) + QStringLiteral(".log"));
}

// For log lines only. Joining with blanks loses the borders between arguments, so this text must
// not be split again to run a command.
QString commandText(const QString &program, const QStringList &arguments)
{
    return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

// For "a_VMw.zip" this is the folder "a" below the payload directory, which cleanUp removes as a
// whole on the firmware route.
QString firmwarePayloadFolder(const QString &bundleName)
{
    QString name = bundleName;
    return FIRMWARE_PAYLOAD_DIRECTORY + QLatin1Char('/') + name.remove(kFirmwareSuffix, Qt::CaseSensitive);
}

// An installer found where it must be: a regular file, not a link to one.
bool isRegularFile(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// The one definition of success, 0 to 2, shared by the routes and by mapResultToReturnCode, so
// that a result and the reported return code agree on what was refused.
bool isSuccessCode(int resultCode) { return resultCode >= 0 && resultCode <= 2; }

void logDeploying(const QString &bundleName, const QString &location, const QStringList &parameters)
{
    ZUV_LOG_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                     .arg(bundleName, location, parameters.join(QLatin1Char(' '))));
    ZUV_LOG_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(bundleName, location));
}

// The esxcli apply (or VIB install) of the bundle, its output in the console
// file: only that output tells the outcome, never the exit status. logText
// names the bundle's path and the command.
void runApply(const QString &fullPath, QStringList arguments, const QString &consoleFile, const QString &logText)
{
    // The argument list is a copy, so the additions do not reach the caller's list. Both texts are
    // filled in by one arg call, which keeps a percent sign and digit inside a path from being
    // taken for the next placeholder.
    const QString program = QStringLiteral("esxcli");
    arguments << QStringLiteral("-d") << fullPath;
    ZUV_LOG_INFO(logText.arg(fullPath, commandText(program, arguments)));
    CGlobal::runProgram(program, arguments, consoleFile, false, kNoTimeout);
}

// Gives the software route the same kind of text that the other routes read from the component
// update log. The return code is the mapped one, so a refused install shows -1 here.
QString softwareInstallLog(const QString &bundleName, const QString &consoleText, int returnCode)
{
    return INSTALL_LOG_HEADER + QStringLiteral("\nComponent name : %1\n").arg(bundleName) + consoleText +
           QStringLiteral("Return Code : %1").arg(returnCode) + INSTALL_LOG_END_MARKER;
}

} // namespace

CInstall::CInstall() = default;

// The package itself is never asked about: it is unpacked first, and only what is selected inside
// it can be the bundle. The work is done on copies of name and location, which are written back on
// success alone.
bool CInstall::validateBundle(QString &name, QString &location)
{
    QString base = location;
    QString zipName = name;
    if (!isUsableName(zipName, base))
        return false;
    // The levels share one budget: a bomb split over nested zips is one bomb.
    CArchiveBudget budget = CArchiveBudget::forComponent();
    // For a package p.zip in /in, level 1 unpacks to /in/p. If the q.zip selected there is not
    // confirmed, level 2 unpacks it to /in/p/q. Since each folder lies inside the one before,
    // removing /in/p later clears all levels. A zip selected on level 3 that is not confirmed ends
    // the search.
    for (int level = 1; level <= kMaxNestingLevels; ++level) {
        QString unpackFolder;
        QString selected;
        if (!unpackAndSelect(base, zipName, level, unpackFolder, selected, budget))
            return false;
        const QString selectedPath = CGlobal::pathIn(unpackFolder, selected);
        // An executable component (or a zip named in capitals) runs as it is.
        const bool executable = !selected.endsWith(QLatin1String("zip"));
        // The component is started directly from this folder, so the owner needs execute
        // permission. The short-circuit below then skips the hypervisor's check, which applies to
        // zips.
        if (executable)
            addOwnerExecute(unpackFolder);
        if (executable || isConfirmedBundle(selectedPath, selected)) {
            name = selected;
            location = unpackFolder;
            return true;
        }
        ZUV_LOG_INFO(QStringLiteral("Zip file [%1] is not a bundle zip file").arg(selectedPath));
        base = unpackFolder;
        zipName = selected;
    }
    ZUV_LOG_ERROR(QStringLiteral("Component %1 at location %2 has %3 number zip nesting levels, "
                                 "expected zip nesting level is %4")
                      .arg(name, location)
                      .arg(kMaxNestingLevels + 1)
                      .arg(kMaxNestingLevels));
    return false;
}

// Writes the header that marks where this install's section begins. The component's installer
// appends after it, so this has to succeed before the installer is started.
int CInstall::openComponentLog(const QString &bundleName)
{
    Q_UNUSED(bundleName);
    int result = 0;
    QDir folder = QFileInfo(COMPONENT_UPDATE_LOG_PATH).dir();
    if (!folder.exists()) {
        QString here = QStringLiteral(".");
        // A failure here does not end the function: opening the file is still tried, but the 1 is
        // kept and returned even if that works.
        if (!CGlobal::createPath(folder, here)) {
            ZUV_LOG_ERROR(QStringLiteral("Unable to create directory path %1.").arg(folder.path()));
            result = 1;
        }
    }
    QFile file(COMPONENT_UPDATE_LOG_PATH);
    const int fd = CGlobal::openLogFile(COMPONENT_UPDATE_LOG_PATH, true);
    // With AutoCloseHandle the QFile closes the descriptor once it has opened it. If that opening
    // fails, the descriptor is closed by hand, and a negative one is left alone.
    if (fd < 0 || !file.open(fd, QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        ZUV_LOG_ERROR(QStringLiteral("Unable to open/create file %1.").arg(COMPONENT_UPDATE_LOG_PATH));
        return 1;
    }
    const QByteArray header = INSTALL_LOG_HEADER.toUtf8();
    // QFile buffers its writes, so an error such as a full disk may appear only at the flush. Both
    // must succeed before the log counts as ready.
    const bool written = file.write(header) == header.size() && file.flush();
    file.close();
    if (!written) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to write the header into file %1.").arg(COMPONENT_UPDATE_LOG_PATH));
        return 1;
    }
    return result;
}

// When the file cannot be opened, the caller gets a fixed text in place of a section, so the
// result can be stored as a log in either case.
QString CInstall::readComponentUpdateLog()
{
    QFile file(COMPONENT_UPDATE_LOG_PATH);
    // Read as bytes: a text-mode read would drop the carriage returns kept.
    if (!file.open(QIODevice::ReadOnly))
        return COMPONENT_LOG_ABSENT_TEXT;
    const QByteArray bytes = file.readAll();
    file.close();
    return componentLogSectionIn(bytes);
}

QString CInstall::componentLogSectionIn(const QByteArray &bytes)
{
    // Decoded by length: a NUL an installer wrote must not end the text.
    const QString content = QString::fromUtf8(bytes.constData(), bytes.size());
    // The last header belongs to the latest install, since each opening appends a new one. With H
    // as the header, "H old H new" gives "H new". Without a header the whole content is used, and
    // the result still starts with one.
    const int header = content.lastIndexOf(INSTALL_LOG_HEADER);
    const QString text =
        INSTALL_LOG_HEADER + (header < 0 ? content : content.mid(header + INSTALL_LOG_HEADER.size()));
    QString kept;
    kept.reserve(text.size());
    for (const QChar character : text) {
        if (!isRemovedControlCharacter(character.unicode()))
            kept.append(character);
    }
    return kept;
}

// The name is cut at the first ".zip": "a.zip" gives "a.log", while "a.vmexe" has nothing to cut
// and gives "a.vmexe.log".
int CInstall::writeComponentLog(const QString &componentFile, const QString &text)
{
    const int zip = componentFile.indexOf(QLatin1String(".zip"), 0, Qt::CaseSensitive);
    const QString fileName = (zip < 0 ? componentFile : componentFile.left(zip)) + QStringLiteral(".log");
    // The path is built before the name is checked, but until then it only serves the warning. The
    // check stands first in the condition, so a refused name is not written to.
    const QString path = CGlobal::pathIn(resultLogFolder(), fileName);
    // The name comes from the repository or the queue: a path in it would put
    // the file anywhere.
    if (holdsPathCharacters(componentFile) || !CGlobal::writeFileAtomically(text.toUtf8(), path, 0600)) {
        ZUV_LOG_WARN(QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    return 0;
}

// ---- deploy and its routes ----

CInstall::Route CInstall::routeOf(const QString &bundleName)
{
    // Surrounding blanks and letter case do not affect the choice. Any name without one of the
    // known endings takes the software route, and Route::None is not returned.
    const QString name = bundleName.trimmed();
    if (name.endsWith(kFirmwareSuffix, Qt::CaseInsensitive))
        return Route::Firmware;
    if (name.endsWith(QLatin1String(".vmexe64"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".vmexe"), Qt::CaseInsensitive))
        return Route::Executable;
    return Route::Software;
}

// Success and failure both end in cleanUp, whose result does not change what is returned. The log
// text is read before that, because the firmware route's clean-up removes the payload directory
// too.
int CInstall::deploy(const QString &location, const QString &fileName, const QStringList &parameters,
                     QString &installLog, QString &messageId)
{
    ZUV_LOG_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                     .arg(fileName, location, parameters.join(QLatin1Char(' '))));
    QString bundleName = fileName;
    QString folder = location;
    if (!validateBundle(bundleName, folder)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to get the bundle zip from the component %1 located at %2")
                          .arg(fileName, location));
        // Unpacking may have left folders behind even though no bundle was found. The payload
        // directory is not touched, as no firmware was applied.
        cleanUp(location, fileName, false);
        return kFailed;
    }
    ZUV_LOG_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(bundleName, folder));
    const Route route = routeOf(bundleName);
    // These start values stand for a failure, so an attempt that returns before it has an outcome
    // is reported with return code -1 and the failed identifier.
    int resultCode = kInternalErrorCode;
    QString identifier = UPDATE_RESULT_FAILED;
    QString consoleText;
    int attempts = 1;
    int result = attempt(route, folder, bundleName, parameters, resultCode, identifier, consoleText);
    // At most one repetition. The second attempt writes to the same variables, so its outcome
    // replaces the first one in the log, the identifier and the result.
    if (needsSecondAttempt(resultCode)) {
        ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Retrying the deployment of %1").arg(bundleName),
                CLogger::AuditService);
        attempts = 2;
        result = attempt(route, folder, bundleName, parameters, resultCode, identifier, consoleText);
    }
    ZUV_LOG(CLogger::LevelInfo,
            QStringLiteral("Component %1 had been attempted to install %2 time(s)").arg(bundleName).arg(attempts),
            CLogger::AuditService);
    int returnCode = -1;
    mapResultToReturnCode(resultCode, returnCode);
    // A software bundle has no installer that writes the component update log, so its text is put
    // together from the console output.
    installLog = route == Route::Software ? softwareInstallLog(bundleName, consoleText, returnCode)
                                          : readComponentUpdateLog();
    messageId = identifier;
    if (CLogger *logger = g_globalLogger)
        logger->logAuditEvent(installLog, returnCode, bundleName, true, 3, CLogger::AuditInstallation);
    cleanUp(location, fileName, route == Route::Firmware);
    return result;
}

// One run of the chosen route. Only the software route fills consoleText, because the others take
// their log from the component update log. Route::None leaves the outcome untouched and fails.
int CInstall::attempt(Route route, const QString &folder, const QString &bundleName,
                      const QStringList &parameters, int &resultCode, QString &messageId, QString &consoleText)
{
    switch (route) {
    case Route::Firmware:
        return deployVmwComponent(folder, bundleName, parameters, resultCode, messageId);
    case Route::Executable:
        return deployExecutableComponent(folder, bundleName, parameters, resultCode, messageId);
    case Route::Software:
        return deploySoftwareComponent(folder, bundleName, parameters, resultCode, messageId, consoleText);
    case Route::None:
        break;
    }
    return kFailed;
}

// Two things ask for a repetition: one of the two codes, or downgrade components that the parser
// still holds from the attempt just made. Only the yes or no counts here, the names are dropped.
bool CInstall::needsSecondAttempt(int resultCode) const
{
    if (resultCode == kDependencyFailureCode || resultCode == kUpdateFailedCode)
        return true;
    QString impacted;
    return m_esxcliParser.getDowngradeComponents(impacted);
}

// Codes 0, 1 and 2 pass through. A failed update (7) and an internal error (100) both become -1.
void CInstall::mapResultToReturnCode(int resultCode, int &returnCode)
{
    returnCode = isSuccessCode(resultCode) ? resultCode : -1;
}

// Installs firmware in three steps: the apply brings the bundle onto the host, the installer in
// its payload folder does the update, and the uninstall takes the bundle off again. If the log
// cannot be prepared, nothing has been applied yet and nothing needs to be undone.
int CInstall::deployVmwComponent(const QString &location, const QString &bundleName, QStringList parameters,
                                 int &resultCode, QString &messageId)
{
    logDeploying(bundleName, location, parameters);
    if (openComponentLog(bundleName) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to configure component log"));
        return kFailed;
    }
    const int release = esxiRelease();
    QStringList arguments = installWords(release);
    // The signature switch is meant for esxcli, so it moves from the installer's parameters to the
    // apply. If it was the only parameter, the list is now empty and the installer gets its
    // default arguments.
    if (parameters.contains(NO_SIGNATURE_CHECK_PARAMETER)) {
        arguments << NO_SIGNATURE_CHECK_PARAMETER;
        parameters.removeAll(NO_SIGNATURE_CHECK_PARAMETER);
        ZUV_LOG_INFO(QStringLiteral("Setting the passed parameters --no-sig-check"));
    }
    const QString consoleFile = applyConsoleFile(bundleName);
    runApply(CGlobal::pathIn(location, bundleName), arguments, consoleFile,
             QStringLiteral("Deploying component (%1) using command (%2)"));
    // The result stays kFailed if the output was unreadable. Otherwise the branches below let the
    // installer run only when the apply gave 0, 1 or 2 and no downgrade components were reported.
    int result = readApplyOutcome(consoleFile, resultCode, messageId, nullptr);
    QString impacted;
    if (result == 0 && (resultCode == kInternalErrorCode || m_esxcliParser.getDowngradeComponents(impacted)))
        result = kFailed;
    else if (result == 0 && !isSuccessCode(resultCode))
        result = resultCode;  // a refused apply: its own outcome, and no installer runs
    else if (result == 0)
        result = runPayloadInstaller(bundleName, parameters, consoleFile, resultCode, messageId);
    // Reached after every apply, whatever its outcome, so a refused or failed one is followed by
    // the uninstall as well. Its failure is logged and does not alter the result.
    uninstallComponent(bundleName, consoleFile, release);
    return result;
}

int CInstall::runPayloadInstaller(const QString &bundleName, const QStringList &parameters,
                                  const QString &consoleFile, int &resultCode, QString &messageId)
{
    // Only the file name is taken from the command constant; its folder is replaced by this
    // bundle's payload folder.
    const QString payload = firmwarePayloadFolder(bundleName);
    const QString program = QDir(payload).filePath(QFileInfo(EXECUTE_COMPONENT_COMMAND).fileName());
    if (!isRegularFile(program)) {
        ZUV_LOG_ERROR(QStringLiteral("The firmware payload folder %1 holds no installer %2")
                          .arg(payload, QFileInfo(program).fileName()));
        // A missing installer counts as a failed update. The parser is reset and given the same
        // code, so it no longer stands at the apply's outcome, and code 7 leads deploy to a second
        // attempt.
        m_esxcliParser.reset();
        m_esxcliParser.setResult(kUpdateFailedCode, messageId);
        resultCode = kUpdateFailedCode;
        return resultCode;
    }
    QStringList arguments;
    if (parameters.isEmpty()) {
        arguments = defaultInstallerArguments();
        ZUV_LOG_INFO(QStringLiteral("Setting the default fw component parameters -s -f "));
    } else {
        arguments = argumentWords(parameters);
        ZUV_LOG_INFO(QStringLiteral("Setting the fw component parameters %1 ").arg(arguments.join(QLatin1Char(' '))));
    }
    ZUV_LOG_INFO(QStringLiteral("Execute_Component file path %1 and l_command %2 ")
                     .arg(payload, commandText(program, arguments)));
    const int status = CGlobal::runProgram(program, arguments, consoleFile, true, kNoTimeout, payload);
    ZUV_LOG_INFO(QStringLiteral("Execute_Component executed with return code %1").arg(status));
    return installerOutcome(program, status, resultCode, messageId);
}

// Turns how the process ended into a code: an exit status is used as it is, while a run that was
// killed or never started becomes 7 and so gets a second attempt. Status 3 is returned as 3 and
// later reported as -1.
int CInstall::installerOutcome(const QString &program, int status, int &resultCode, QString &messageId)
{
    int code = status;
    // Tested before the negative values, so that a killed installer gets its own message whatever
    // sign that constant has.
    if (status == CGlobal::kProcessKilledBySignal) {
        ZUV_LOG_ERROR(QStringLiteral("The installer %1 was ended by a signal").arg(program));
        code = kUpdateFailedCode;
    } else if (status < 0) {
        ZUV_LOG_ERROR(QStringLiteral("The installer %1 could not be started").arg(program));
        code = kUpdateFailedCode;
    }
    m_esxcliParser.reset();
    m_esxcliParser.setResult(code, messageId);
    resultCode = code;
    return code;
}

int CInstall::readApplyOutcome(const QString &consoleFile, int &resultCode, QString &messageId,
                               QString *consoleText)
{
    QString text;
    // On failure resultCode and messageId are left alone, and the parser is not reset until the
    // text has been read.
    if (!CGlobal::readFileToString(text, consoleFile)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read from console log file : [%1]").arg(consoleFile));
        return kFailed;
    }
    // Copied before parsing, so the install log can show the output even when the parser cannot
    // make sense of it.
    if (consoleText)
        *consoleText = text;
    m_esxcliParser.reset();
    if (m_esxcliParser.parse(text, CEsxcliOutputParser::kReportOutput) != 0 ||
        m_esxcliParser.getResult(resultCode, messageId) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Processing esxcli console output failed"));
        return kFailed;
    }
    return 0;
}

// The apply is the whole installation here. An unreadable or internal-error outcome ends it first;
// after that downgrade components are dealt with, and only then is the code itself judged.
int CInstall::deploySoftwareComponent(const QString &location, const QString &bundleName,
                                      const QStringList &parameters, int &resultCode, QString &messageId,
                                      QString &consoleText)
{
    logDeploying(bundleName, location, parameters);
    const int release = esxiRelease();
    QStringList arguments = installWords(release);
    if (!parameters.isEmpty()) {
        arguments += argumentWords(parameters);
        ZUV_LOG_INFO(QStringLiteral("Setting the passed parameters %1").arg(arguments.join(QLatin1Char(' '))));
    }
    const QString consoleFile = applyConsoleFile(bundleName);
    runApply(CGlobal::pathIn(location, bundleName), arguments, consoleFile,
             QStringLiteral("Deploying software component (%1) using command (%2)"));
    if (readApplyOutcome(consoleFile, resultCode, messageId, &consoleText) != 0 ||
        resultCode == kInternalErrorCode)
        return kFailed;
    if (resultCode == 1)
        g_preferVmwBundle = false;  // for good: a later firmware bundle is no longer taken
    QString impacted;
    // The component that stands in the way is uninstalled and the attempt fails on purpose: the
    // parser still reports the downgrade, so deploy tries again with that component out of the
    // way.
    if (m_esxcliParser.getDowngradeComponents(impacted)) {
        uninstallComponent(impacted, consoleFile, release);
        return kFailed;
    }
    // A refused install is not a success: its outcome is the result.
    return isSuccessCode(resultCode) ? 0 : resultCode;
}

// Runs the component file itself, without esxcli. The exit status is the outcome, and the log
// comes from the file the component appends to.
int CInstall::deployExecutableComponent(const QString &location, const QString &bundleName,
                                        QStringList parameters, int &resultCode, QString &messageId)
{
    ZUV_LOG_INFO(QStringLiteral("Deploying component %1 at location %2 ").arg(bundleName, location));
    ZUV_LOG_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(bundleName, location));
    QStringList arguments;
    if (parameters.isEmpty()) {
        arguments = defaultInstallerArguments();
        ZUV_LOG_INFO(QStringLiteral("Setting the default fw component parameters -s -f"));
    } else {
        // Only a list that arrives empty gets the default arguments. One that holds just the
        // signature switch is emptied here, and the component then runs without arguments.
        parameters.removeAll(NO_SIGNATURE_CHECK_PARAMETER);
        arguments = argumentWords(parameters);
        ZUV_LOG_INFO(QStringLiteral("Setting the fw component parameters %1").arg(arguments.join(QLatin1Char(' '))));
    }
    if (openComponentLog(bundleName) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to configure component log"));
        return kFailed;
    }
    const QString program = CGlobal::pathIn(location, bundleName);
    const QString consoleFile = executableConsoleFile(bundleName);
    ZUV_LOG_INFO(QStringLiteral("Deploying component (%1) using command (%2)")
                     .arg(bundleName, commandText(program, arguments)));
    const int status = CGlobal::runProgram(program, arguments, consoleFile, false, kNoTimeout, location);
    // The outcome is settled before the console file is rewritten, so trouble with that file is
    // logged but cannot change the result.
    const int result = installerOutcome(program, status, resultCode, messageId);
    // The console file keeps what the component logged, not what it printed.
    if (!CGlobal::writeStringToFile(readComponentUpdateLog(), consoleFile))
        ZUV_LOG_ERROR(QStringLiteral("Unable to write the component update log into %1").arg(consoleFile));
    return result;
}

// Used for the firmware bundle after its run and for a component that blocks a software install.
// Callers get no result, since a failed uninstall is only logged.
void CInstall::uninstallComponent(const QString &name, const QString &consoleFile, int esxiRelease)
{
    QStringList arguments = (esxiRelease < 7 ? ESXCLI_VIB_UNINSTALL : ESXCLI_COMPONENT_UNINSTALL)
                                .split(QLatin1Char(' '));
    const QString program = arguments.takeFirst();
    // A firmware bundle's file name is turned into the installed name: "a_VMw.zip" gives "a" below
    // release 7, and from 7 on the same with the component prefix in front. A name without that
    // ending is passed on as it is, apart from the trimming.
    QString removed = name.trimmed();
    if (removed.endsWith(kFirmwareSuffix, Qt::CaseInsensitive)) {
        removed.remove(kFirmwareSuffix, Qt::CaseSensitive);
        if (esxiRelease >= 7)
            removed.prepend(QStringLiteral("Vantic-Component-"));
    }
    arguments << removed;
    ZUV_LOG_INFO(QStringLiteral("Uninstalling component (%1) using command (%2)")
                     .arg(name, commandText(program, arguments)));
    const int status = CGlobal::runProgram(program, arguments, consoleFile, true, kNoTimeout);
    if (status != 0)
        ZUV_LOG_ERROR(QStringLiteral("Uninstalling component (%1) failed with return code %2 ").arg(name).arg(status));
}

bool CInstall::cleanUp(const QString &location, const QString &fileName, bool firmwareRoute)
{
    // Both removals go through this one descriptor, so they act on the same folder even if its
    // path changes meaning in between. CFd holds it, and a failed open makes both removals count
    // as failed.
    CFd base(::open(QFile::encodeName(location).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only names inside the location: a "." or ".." folder would be the
    // location itself or what holds it.
    bool removed = base.get() >= 0 && isEntryName(fileName) && removeEntriesNamed(base.get(), fileName, false);
    if (!removed)
        ZUV_LOG_ERROR(QStringLiteral("Failed to remove the file %1").arg(fileName));
    // This is the folder of the first unpacking, and deeper levels lie inside it. A failure with
    // the package file above does not stop the attempt to remove the folder.
    const QString folderName = subFolderName(fileName);
    const QString folder = folderName.isEmpty() ? location : CGlobal::pathIn(location, folderName);
    if (!isEntryName(folderName)) {
        ZUV_LOG_ERROR(QStringLiteral("The folder %1 is not inside %2 and is left in place").arg(folder, location));
    } else if (base.get() < 0 || !removeEntriesNamed(base.get(), folderName, true)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to remove the folder %1").arg(folder));
        removed = false;
    }
    if (!firmwareRoute)
        return removed;
    // On the firmware route this is tried even after an earlier failure. Success returns what the
    // earlier removals gave, so it does not hide that something else was left behind.
    if (CGlobal::removeDirectoryRecursively(FIRMWARE_PAYLOAD_DIRECTORY)) {
        ZUV_LOG_INFO(QStringLiteral("Vantic_Component folder Successfully removed "));
        return removed;
    }
    ZUV_LOG_ERROR(QStringLiteral("Failed to remove the folder %1").arg(FIRMWARE_PAYLOAD_DIRECTORY));
    return false;
}
