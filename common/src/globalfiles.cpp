// Files and directories of CGlobal.
#include "global.h"
#include "constants.h"
#include "logger.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kCopyAttempts = 3;
constexpr int kCopyRetryPauseMs = 2000;
constexpr int kTimeCheckEvery = 10;
constexpr int kDiskSpaceTimeoutMs = 30000;
const QString kProductRoot = QStringLiteral("/opt/zuv/");

constexpr QDir::SortFlags kByName = QDir::Name | QDir::IgnoreCase;

QFileInfoList filesOf(const QString &path, const QStringList &nameFilters = QStringList())
{
    QDir dir(path);
    dir.setNameFilters(nameFilters);
    return dir.entryInfoList(QDir::Files | QDir::NoSymLinks, kByName);
}

// Real subdirectories only: a link to a directory is never entered.
QFileInfoList subdirectoriesOf(const QString &path)
{
    return QDir(path).entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                    kByName);
}

// Everything that is not a real directory, links of every kind included (also
// links whose target is gone), so they are removed as links.
QFileInfoList nonDirectoriesOf(const QString &path)
{
    QFileInfoList entries;
    const QFileInfoList all =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, kByName);
    for (const QFileInfo &entry : all) {
        if (entry.isSymLink() || !entry.isDir())
            entries << entry;
    }
    return entries;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool syncDirectory(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool removeEntries(const QString &path)
{
    for (const QFileInfo &entry : nonDirectoriesOf(path)) {
        if (!QFile::remove(entry.filePath()))
            return false;
    }
    for (const QFileInfo &entry : subdirectoriesOf(path)) {
        if (!CGlobal::removeDirectoryRecursively(path + QLatin1Char('/') + entry.fileName()))
            return false;
    }
    return true;
}

bool copyOneFile(const QString &source, const QString &destination, bool makeExecutable, bool move)
{
    ZUV_LOG_INFO(QStringLiteral("copying file: %1").arg(source));
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        if (!QFile::copy(source, destination)) {
            ZUV_LOG_INFO(QStringLiteral("File : %1 copy failed. Retrying the operation").arg(source));
            continue;
        }
        ZUV_LOG_INFO(QStringLiteral("file succesfully copied"));
        if (move)
            QFile::remove(source);
        if (makeExecutable) {
            QFile copy(destination);
            copy.setPermissions(copy.permissions() | QFileDevice::ExeOwner);
        }
        return true;
    }
    return false;
}

bool stageTimeExceeded(int handled, int timeoutMs)
{
    if (timeoutMs <= 0 || handled % kTimeCheckEvery != 0)
        return false;
    const qint64 elapsed = g_stageTimer.isValid() ? g_stageTimer.elapsed() : 0;
    ZUV_LOG_INFO(QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3")
                  .arg(kTimeCheckEvery)
                  .arg(elapsed)
                  .arg(timeoutMs));
    return elapsed > timeoutMs;
}

} // namespace

int CGlobal::readFileToBuffer(const QString &path, char *&buffer, int &length)
{
    FILE *file = std::fopen(path.toLatin1().constData(), "rb");
    if (!file) {
        ZUV_LOG_ERROR(QStringLiteral("Could not open the file %1").arg(path));
        return 1;
    }
    if (std::fseek(file, 0, SEEK_END) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed during fseek to the end of the file"));
        std::fclose(file);
        return 1;
    }
    const long size = std::ftell(file);
    // The length is a signed 32-bit count and one byte more holds the NUL.
    if (size <= 0 || size >= INT_MAX) {
        ZUV_LOG_ERROR(QStringLiteral("Failed during ftell while determining the length of the file"));
        std::fclose(file);
        return 1;
    }
    char *content = static_cast<char *>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (!content) {
        ZUV_LOG_ERROR(QStringLiteral("Error in allocating memory"));
        std::fclose(file);
        return 1;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Failed during fseek to the start of the file"));
        std::free(content);
        std::fclose(file);
        return 1;
    }
    const size_t read = std::fread(content, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    length = static_cast<int>(read);
    if (read != static_cast<size_t>(size)) {
        ZUV_LOG_INFO(QStringLiteral("Length of the file read is : %1").arg(length));
        std::free(content);
        return 1;
    }
    buffer = content;
    return 0;
}

bool CGlobal::readFileToString(QString &text, const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    text = stream.readAll();
    return true;
}

bool CGlobal::readFileLines(const QString &path, QStringList &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ZUV_LOG_INFO(QStringLiteral("Failed to open file [%1] in read only mode").arg(path));
        return true;
    }
    QTextStream stream(&file);
    for (QString line = stream.readLine(); !line.isNull(); line = stream.readLine()) {
        line = line.simplified();
        if (!line.isEmpty())
            lines << line;
    }
    file.close();
    if (lines.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("Failed to read file [%1] or file is empty").arg(path));
        return true;
    }
    return false;
}

bool CGlobal::writeStringToFile(const QString &text, const QString &path)
{
    QByteArray bytes = text.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

bool CGlobal::writeFileAtomically(const QByteArray &content, const QString &path,
                                  unsigned int permissions)
{
    const QFileInfo target(path);
    const QString directory = target.absolutePath();
    // Hidden, so directory listings of the tree helpers never pick it up.
    QByteArray temporary =
        QFile::encodeName(directory + QStringLiteral("/.") + target.fileName() + ".XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        ZUV_LOG_ERROR(QStringLiteral("Could not create a temporary file for %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    bool ok = ::fchmod(fd, static_cast<mode_t>(permissions)) == 0 &&
              writeAll(fd, content.constData(), static_cast<size_t>(content.size())) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath())) == 0;
    if (!ok) {
        ZUV_LOG_ERROR(QStringLiteral("Could not write %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        ::unlink(temporary.constData());
        return false;
    }
    // The rename itself must survive a power loss too.
    return syncDirectory(directory);
}

bool CGlobal::deleteFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

bool CGlobal::copyFileWithRetry(const QString &source, const QString &destination, bool replace)
{
    if (!QFile::exists(source))
        return false;
    if (replace)
        QFile::remove(destination);
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        if (QFile::copy(source, destination))
            return true;
        if (attempt < kCopyAttempts)
            sleepMilliseconds(kCopyRetryPauseMs);
    }
    return false;
}

bool CGlobal::copyDirectoryTree(const QString &source, const QString &destination,
                                const QStringList &nameFilters, bool recursive,
                                bool makeExecutable, bool move, const QStringList &exclusions,
                                int timeoutMs)
{
    if (!QFileInfo(source).isDir())
        return false;
    if (!QFileInfo::exists(destination) && !QDir().mkdir(destination))
        return false;
    bool result = true;
    int handled = 0;
    for (const QFileInfo &file : filesOf(source, nameFilters)) {
        const QString name = file.fileName();
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive)) {
            ZUV_LOG_INFO(QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
            result = true;
        } else {
            result = copyOneFile(source + QLatin1Char('/') + name,
                                 destination + QLatin1Char('/') + name, makeExecutable, move);
        }
        if (!result)
            return false;
        if (stageTimeExceeded(++handled, timeoutMs))
            return result;
    }
    if (!recursive)
        return result;
    handled = 0;
    for (const QFileInfo &directory : subdirectoriesOf(source)) {
        const QString name = directory.fileName();
        result = copyDirectoryTree(source + QLatin1Char('/') + name,
                                   destination + QLatin1Char('/') + name, nameFilters, true,
                                   makeExecutable, move, QStringList(), 0);
        if (!result)
            return false;
        if (stageTimeExceeded(++handled, timeoutMs))
            return result;
    }
    return result;
}

bool CGlobal::removeDirectoryRecursively(const QString &path)
{
    const QFileInfo info(path);
    // A link to a directory is not a directory of ours to empty.
    if (!info.isDir() || info.isSymLink())
        return false;
    if (!removeEntries(path))
        return false;
    if (!nonDirectoriesOf(path).isEmpty())
        return true;  // created meanwhile; left in place
    return QDir().rmdir(path);
}

bool CGlobal::clearDirectory(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return false;
    return removeEntries(path);
}

bool CGlobal::removeUpdateManagerTempDirectory(bool systemTemp)
{
    QString temporary;
    if (systemTemp)
        getSystemTempPath(&temporary);
    else
        getUpdateManagerTempPath(&temporary);
    const QString name = QStringLiteral("DWODRAV");
    bool present = false;
    for (const QFileInfo &directory : subdirectoriesOf(temporary))
        present = present || directory.fileName().compare(name, Qt::CaseInsensitive) == 0;
    if (!present)
        return true;
    return removeDirectoryRecursively(temporary + QLatin1Char('/') + name);
}

void CGlobal::calculateDirectorySize(const QString &path, const QStringList &nameFilters,
                                     quint64 &total)
{
    QDir dir(path);
    if (!dir.exists())
        return;
    dir.setNameFilters(nameFilters);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        total += static_cast<quint64>(entry.size());
    for (const QFileInfo &directory : subdirectoriesOf(path))
        calculateDirectorySize(directory.filePath(), nameFilters, total);
}

bool CGlobal::getAvailableDiskSpace(const QString &path, quint64 &freeBytes)
{
    // POSIX format in 1024-byte blocks; the path is one argument, never shell text.
    const QStringList arguments = {QStringLiteral("-Pk"), QStringLiteral("--"), path};
    const QString command = QStringLiteral("df ") + arguments.join(QLatin1Char(' '));
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = 0;
    if (!runProcessWithExitCode(QString(), QStringLiteral("df"), arguments, output, errorOutput,
                                exitCode, kDiskSpaceTimeoutMs)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to exec %1.").arg(command));
        return false;
    }
    const QList<QByteArray> lines = output.split('\n');
    const QList<QByteArray> fields =
        lines.size() > 1 ? lines.at(1).simplified().split(' ') : QList<QByteArray>();
    const QByteArray available = fields.size() > 3 ? fields.at(3) : QByteArray();
    if (exitCode != 0 || available.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("The command %1 failed with return code (%2)")
                       .arg(command)
                       .arg(exitCode));
        return false;
    }
    freeBytes = available.toULongLong() * 1024u;
    ZUV_LOG_INFO(QStringLiteral("space available in bytes  is %1").arg(freeBytes));
    return true;
}

bool CGlobal::createPath(QDir &base, QString &path)
{
    const QString absoluteBase = base.absolutePath();
    if (path == absoluteBase)
        path = QStringLiteral(".");
    else if (path.startsWith(kProductRoot, Qt::CaseInsensitive))
        path.remove(kProductRoot, Qt::CaseInsensitive);
    if (!absoluteBase.startsWith(kProductRoot, Qt::CaseInsensitive))
        return base.mkpath(path);
    // Below the product root the base is taken relative to it, as the older code
    // did by changing the current directory; the same directory is created here
    // without touching the process's current directory.
    QString relativeBase = absoluteBase;
    relativeBase.remove(kProductRoot, Qt::CaseInsensitive);
    return QDir(kProductRoot + relativeBase).mkpath(path);
}

int CGlobal::createVersionDirectory()
{
    QString version = PROGRAM_VERSION + QLatin1Char('.');
    version.replace(QLatin1Char('.'), QLatin1Char('_'));
    QDir parent(g_applicationDirectory.path() + QStringLiteral("/../"));
    if (parent.mkpath(version)) {
        ZUV_LOG_INFO(QStringLiteral("Dir created"));
        return 0;
    }
    ZUV_LOG_INFO(QStringLiteral("Dir not created"));
    return 1;
}
