#include "install.h"

#include "constants.h"
#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace {

// Waited for without a time-out, as the hypervisor's own tools are.
constexpr int kNoTimeout = -1;

// The folder a zip is unpacked into: its name with every ".zip" removed.
QString subFolderName(const QString &fileName)
{
    QString name = fileName;
    return name.remove(QStringLiteral(".zip"), Qt::CaseSensitive);
}

bool holdsPathCharacters(const QString &name)
{
    return name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
           name.contains(QChar(0));
}

// A package or bundle name whose folder stays below the folder that holds it:
// the installer later removes that folder with all its content.
bool isUsableName(const QString &fileName, const QString &base)
{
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
    const QDir directory(folder);
    const QStringList names = directory.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(directory.filePath(name));
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        if (::chmod(path.constData(), (info.st_mode & 07777) | S_IXUSR) != 0)
            ZUV_LOG_WARN(QStringLiteral("Unable to make %1 executable").arg(directory.filePath(name)));
    }
}

// One level: the zip unpacked into its sub-folder below base, and the file
// of that level selected there (a name usable as the next level's package).
bool unpackAndSelect(const QString &base, const QString &zipName, int level, QString &unpackFolder,
                     QString &selected)
{
    QDir baseDirectory(base);
    QString subFolder = subFolderName(zipName);
    unpackFolder = baseDirectory.filePath(subFolder);
    const QString zipPath = baseDirectory.filePath(zipName);
    if (!CGlobal::createPath(baseDirectory, subFolder)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2")
                          .arg(subFolderName(zipName), base));
        return false;
    }
    if (CGlobal::extractZipFile(zipPath, unpackFolder) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to unzip the component %1 to directory %2").arg(zipPath, unpackFolder));
        return false;
    }
    if (CGlobal::discoverComponentFiles(unpackFolder, selected, level)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable find bundle zip file at location[%1]").arg(unpackFolder));
        return false;
    }
    return isUsableName(selected, unpackFolder);
}

// The hypervisor's verdict on a zip: a bundle it can list the components of.
bool isConfirmedBundle(const QString &zipPath, const QString &zipName)
{
    const QString logPath = g_logDirectory.filePath(subFolderName(zipName) + QStringLiteral("_validate.log"));
    ZUV_LOG_INFO(QStringLiteral("Running command [%1] to validate the bundle file")
                     .arg(ESXCLI_SOURCES_COMPONENT_LIST + QLatin1Char(' ') + zipPath));
    QStringList arguments = ESXCLI_SOURCES_COMPONENT_LIST.split(QLatin1Char(' '));
    const QString program = arguments.takeFirst();
    arguments << zipPath;
    return CGlobal::runProgram(program, arguments, logPath, false, kNoTimeout) == 0;
}

// The folder of the component result logs: "localhost" in the log directory,
// else the log directory itself.
QString resultLogFolder()
{
    const QString localhost = g_logDirectory.filePath(QStringLiteral("localhost"));
    if (!QFileInfo::exists(localhost))
        QDir().mkdir(localhost);
    const QFileInfo info(localhost);
    if (info.isDir() && info.isExecutable())
        return localhost;
    return g_logDirectory.absolutePath();
}

bool isRemovedControlCharacter(ushort code)
{
    return code <= 7 || code == 12 || (code >= 14 && code <= 31) || code == 127;
}

} // namespace

CInstall::CInstall() = default;

bool CInstall::validateBundle(QString &name, QString &location)
{
    QString base = location;
    QString zipName = name;
    if (!isUsableName(zipName, base))
        return false;
    for (int level = 1; level <= kMaxNestingLevels; ++level) {
        QString unpackFolder;
        QString selected;
        if (!unpackAndSelect(base, zipName, level, unpackFolder, selected))
            return false;
        const QString selectedPath = QDir(unpackFolder).filePath(selected);
        // An executable component (or a zip named in capitals) runs as it is.
        const bool executable = !selected.endsWith(QLatin1String("zip"));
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

int CInstall::openComponentLog(const QString &bundleName)
{
    Q_UNUSED(bundleName);
    int result = 0;
    QDir folder = QFileInfo(COMPONENT_UPDATE_LOG_PATH).dir();
    if (!folder.exists()) {
        QString here = QStringLiteral(".");
        if (!CGlobal::createPath(folder, here)) {
            ZUV_LOG_ERROR(QStringLiteral("Unable to create directory path %1.").arg(folder.path()));
            result = 1;
        }
    }
    QFile file(COMPONENT_UPDATE_LOG_PATH);
    if (!file.open(QIODevice::Append | QIODevice::Text)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to open/create file %1.").arg(COMPONENT_UPDATE_LOG_PATH));
        return 1;
    }
    const QByteArray header = INSTALL_LOG_HEADER.toUtf8();
    const bool written = file.write(header) == header.size() && file.flush();
    file.close();
    if (!written) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to write the header into file %1.").arg(COMPONENT_UPDATE_LOG_PATH));
        return 1;
    }
    return result;
}

QString CInstall::readComponentUpdateLog()
{
    QString text = COMPONENT_LOG_ABSENT_TEXT;
    QFile file(COMPONENT_UPDATE_LOG_PATH);
    // Read as bytes: a text-mode read would drop the carriage returns kept
    // below. Decoded by length: a NUL an installer wrote must not end the text.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        const QString content = QString::fromUtf8(bytes.constData(), bytes.size());
        file.close();
        const int header = content.lastIndexOf(INSTALL_LOG_HEADER);
        text = INSTALL_LOG_HEADER + (header < 0 ? content : content.mid(header + INSTALL_LOG_HEADER.size()));
    }
    QString kept;
    kept.reserve(text.size());
    for (const QChar character : text) {
        if (!isRemovedControlCharacter(character.unicode()))
            kept.append(character);
    }
    return kept;
}

int CInstall::writeComponentLog(const QString &componentFile, const QString &text)
{
    const int zip = componentFile.indexOf(QLatin1String(".zip"), 0, Qt::CaseSensitive);
    const QString fileName = (zip < 0 ? componentFile : componentFile.left(zip)) + QStringLiteral(".log");
    const QString path = QDir(resultLogFolder()).filePath(fileName);
    // The name comes from the repository or the queue: a path in it would put
    // the file anywhere.
    if (holdsPathCharacters(componentFile) || !CGlobal::writeFileAtomically(text.toUtf8(), path)) {
        ZUV_LOG_WARN(QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    return 0;
}
