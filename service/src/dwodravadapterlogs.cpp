// The update manager's log gathering: its script run, the archive it names,
// and the newest archives kept in the program's log directory.
#include "dwodravadapter.h"

#include "global.h"
#include "logger.h"
#include "securityutility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace {

// The limit for each script run. It is shared by the whole process because gatherlogs is static,
// and setGatherlogsTimeout is what changes it.
int s_gatherlogsTimeoutMs = CDWODRAVAdapter::kGatherlogsTimeoutMs;
const QString kScriptName = QStringLiteral("gatherlogs.sh");
const QString kDebugLogSubdirectory = QStringLiteral("drav");
// The leading "*_" asks for an underscore before the script's own name, so only archives that
// carry a prefix count as kept ones. A bare DRAV_ZUV_Logs_1.zip does not match and is never
// pruned.
const QString kKeptArchiveZip = QStringLiteral("*_*DRAV_ZUV_Logs_*.zip");
const QString kKeptArchiveTar = QStringLiteral("*_*DRAV_ZUV_Logs_*.tar.gz");
// Follows the prefix in the copy filter. With prefix "stage" it becomes
// stage_*DRAV_ZUV_Logs_*.tar.gz, so archives of other prefixes in the same directory stay where
// they are.
const QString kMovedArchiveSuffix = QStringLiteral("_*DRAV_ZUV_Logs_*.tar.gz");

// Cuts the output at its first NUL byte, so "abc\0def" gives "abc"; indexOf returns -1 when there
// is none and the whole output is used. Latin-1 maps each byte to one character, so odd bytes
// cannot make the conversion fail.
QString outputUpToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul)).trimmed();
}


// Only builds the path and creates nothing. A temp directory of /var/tmp/x gives /var/tmp/x/drav;
// without one, the path lies below the Drav directory instead.
QString debugLogDirectory(const QString &dravDirectory)
{
    // A QDir given no path stands for the current directory: not set up.
    QString base = g_tempDirectory.path() == QLatin1String(".") ? QString() : g_tempDirectory.path();
    if (base.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("TEMP path is empty passing %1 as debuglogdir to gatherlog")
                         .arg(dravDirectory));
        base = dravDirectory;
    }
    const QString path = base + QLatin1Char('/') + kDebugLogSubdirectory;
    ZUV_LOG_INFO(QStringLiteral("Path for drav debug log directory: %1").arg(path));
    return path;
}

// Drops the oldest archives until keep remain.
void pruneArchives(const QString &logDirectory, int keep)
{
    // QDir::Time sorts the newest first, so the oldest archives stand at the end of the list.
    const QFileInfoList archives = QDir(logDirectory).entryInfoList(
        QStringList{kKeptArchiveZip, kKeptArchiveTar}, QDir::Files, QDir::Time);
    // Walks back from the oldest. With 8 archives and keep 6, indexes 7 and 6 are deleted; with 6
    // or fewer the loop body does not run. A failed deletion is logged and the rest still go.
    for (int i = archives.size() - 1; i >= keep; --i) {
        if (!CGlobal::deleteFile(archives.at(i).absoluteFilePath()))
            ZUV_LOG_ERROR(QStringLiteral("Could not remove old logs archive %1")
                              .arg(archives.at(i).absoluteFilePath()));
    }
}

} // namespace

// Line by line, so a name never spans two lines of the script's output.
QString CDWODRAVAdapter::archiveNameIn(const QString &output)
{
    // The pattern is not anchored, so text around the name is dropped: "Created
    // DRAV_ZUV_Logs_12.zip now" gives DRAV_ZUV_Logs_12.zip.
    static const QRegularExpression archive(QStringLiteral(
        "(DWODRAV_Logs_.+zip|DWODRAV_Logs_.+tar.gz|DRAV_ZUV_Logs_.+zip|DRAV_ZUV_Logs_.+tar.gz)"));
    // A CR LF pair yields an extra empty line, which cannot match and does no harm.
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    for (const QString &line : output.split(lineEnd)) {
        const QRegularExpressionMatch match = archive.match(line);
        if (match.hasMatch())
            return match.captured(0);
    }
    return QString();
}

QString CDWODRAVAdapter::gatherlogsLogDirectory()
{
    return g_logDirectory.absoluteFilePath(QStringLiteral("logs"));
}

void CDWODRAVAdapter::setGatherlogsTimeout(int milliseconds)
{
    // Negative values restore the default too, so a run always has a positive limit.
    s_gatherlogsTimeoutMs = milliseconds > 0 ? milliseconds : kGatherlogsTimeoutMs;
}

// Picks a script, runs it, reads the archive's name from its output, checks that name and renames
// the file. The result is true once the rename has worked; trouble with the mode, the copy or the
// pruning is only logged. On false, logFile is left untouched.
bool CDWODRAVAdapter::gatherlogs(const QString &prefix, bool preferDravScript,
                                 bool copyToLogDirectory, const QString &dravDirectory,
                                 QString *logFile, bool addZuvLogsArgument,
                                 bool passDebugLogDirectory, CSecurityUtility *verifier)
{
    const QString dravScript = QDir(dravDirectory).filePath(kScriptName);
    const QString appScript = g_applicationDirectory.filePath(kScriptName);
    const bool dravScriptExists = QFileInfo(dravScript).isFile();
    const bool appScriptExists = QFileInfo(appScript).isFile();
    ZUV_LOG_INFO(QStringLiteral("file exists %1\n").arg(dravScriptExists ? 1 : 0));
    ZUV_LOG_INFO(QStringLiteral("app file exists %1").arg(appScriptExists ? 1 : 0));

    QString program;
    QString workingDirectory;
    // A preferred Drav script that does not exist falls through to the application's script;
    // without the preference the Drav's script is not used even if present.
    if (dravScriptExists && preferDravScript) {
        // A missing verifier counts as a failed check. The method returns here rather than trying
        // the application's script.
        if (!verifier || verifier->verifyDRAVFiles(dravDirectory) != 0) {
            ZUV_LOG_ERROR(QStringLiteral("The staged update manager's files in %1 do not verify; the log gathering "
                                         "is skipped")
                              .arg(dravDirectory));
            return false;
        }
        program = dravScript;
        // The script's working directory is also where its archive is looked for and renamed, so
        // it must match the chosen script.
        workingDirectory = QDir(dravDirectory).absolutePath();
    } else if (appScriptExists) {
        program = appScript;
        workingDirectory = g_applicationDirectory.absolutePath();
    } else {
        ZUV_LOG_WARN(QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
        return false;
    }

    QStringList arguments;
    if (passDebugLogDirectory)
        arguments << QStringLiteral("--debuglogdir") << debugLogDirectory(dravDirectory);
    if (addZuvLogsArgument)
        arguments << QStringLiteral("-zuvlogs");
    ZUV_LOG_INFO(QStringLiteral("In gatherlogs(); programName=%1 argList=%2")
                     .arg(program, arguments.join(QLatin1Char(' '))));

    QByteArray output;
    QByteArray errorOutput;
    int exitCode = 0;
    if (!CGlobal::runProcessWithExitCode(workingDirectory, program, arguments, output, errorOutput,
                                         exitCode, s_gatherlogsTimeoutMs)) {
        ZUV_LOG_WARN(QStringLiteral("Error while running gatherlogs process"));
        return false;
    }

    const QString archive = archiveNameIn(outputUpToNul(output));
    // The name comes from the script's output: it must name a file of the
    // working directory itself, never a path leading out of it.
    if (archive.isEmpty() || archive.contains(QLatin1Char('/'))) {
        ZUV_LOG_WARN(QStringLiteral("Error while locating logs file \n"));
        return false;
    }
    const QString from = QDir(workingDirectory).filePath(archive);
    // isFile follows links, so a link to a regular file would pass it; the second test turns such
    // a link away.
    if (!QFileInfo(from).isFile() || QFileInfo(from).isSymLink()) {
        ZUV_LOG_WARN(QStringLiteral("Logs file %1 named by gatherlogs does not exist").arg(from));
        return false;
    }
    // Prefix "stage" and DRAV_ZUV_Logs_1.tar.gz give stage_DRAV_ZUV_Logs_1.tar.gz. The underscore
    // is what the copy and pruning patterns look for.
    const QString renamed = QStringLiteral("%1_%2").arg(prefix, archive);
    const QString to = QDir(workingDirectory).filePath(renamed);
    // rename(2) replaces an archive left under the same name by an earlier run.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Could not rename logs file %1 to %2").arg(from, renamed));
        return false;
    }
    const QString renamedPath = workingDirectory + QLatin1Char('/') + renamed;
    // The script makes the archive as it likes; it holds the logs, so it is
    // the owner's alone, and so are the copies, which keep its mode.
    if (!CGlobal::narrowLogFile(renamedPath))
        ZUV_LOG_WARN(QStringLiteral("Could not make logs file %1 the owner's alone").arg(renamedPath));
    // The caller gets the path in the working directory, not one below the log directory, and may
    // pass null.
    if (logFile)
        *logFile = renamedPath;
    ZUV_LOG_INFO(QStringLiteral("Logs file name: %1").arg(renamedPath));

    if (copyToLogDirectory) {
        const QString logDirectory = gatherlogsLogDirectory();
        if (!CGlobal::copyDirectoryTree(workingDirectory, logDirectory,
                                        QStringList{prefix + kMovedArchiveSuffix}, false, false,
                                        true, QStringList(), 0))
            ZUV_LOG_ERROR(QStringLiteral("Gatherlogs copy failed\n"));
        else
            ZUV_LOG_INFO(QStringLiteral("Gatherlogs copied to %1 directory successfully\n")
                             .arg(logDirectory));
        // Runs even after a failed copy, and counts the archives of all prefixes together.
        pruneArchives(logDirectory, kKeptLogArchives);
    }
    return true;
}
