// Files and directories of CGlobal.
#include "global.h"
#include "constants.h"
#include "fd.h"
#include "logger.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <memory>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kCopyAttempts = 3;
constexpr int kCopyRetryPauseMs = 2000;
constexpr int kTimeCheckEvery = 10;
constexpr int kDiskSpaceTimeoutMs = 30000;
constexpr size_t kCopyChunk = 1024 * 1024;

constexpr QDir::SortFlags kByName = QDir::Name | QDir::IgnoreCase;

// Real subdirectories only: a link to a directory is never entered.
QFileInfoList subdirectoriesOf(const QString &path)
{
    return QDir(path).entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                    kByName);
}

// The product root is written in any case by older callers; only that prefix
// is taken as the root, whatever else the path holds.
QString withProductRoot(const QString &absolutePath)
{
    QString path = absolutePath;
    if (path.startsWith(PRODUCT_INSTALL_ROOT, Qt::CaseInsensitive))
        path.replace(0, PRODUCT_INSTALL_ROOT.size(), PRODUCT_INSTALL_ROOT);
    return QDir::cleanPath(path);
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The directory itself, never what a link in its place points to.
int openDirectoryAt(int at, const char *name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int openDirectory(const QString &path)
{
    return openDirectoryAt(AT_FDCWD, QFile::encodeName(path).constData());
}

// One listed entry of a directory; a link is never a directory here.
struct DirectoryEntry
{
    QByteArray name;
    bool directory = false;
    bool regular = false;
};

// The entries of an open directory in the order of the tree helpers' listings:
// no hidden names unless asked for, sorted by name without regard to case.
QList<DirectoryEntry> listDirectory(int fd, bool hidden = false)
{
    QList<DirectoryEntry> entries;
    const int copy = ::dup(fd);
    DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return entries;
    }
    ::rewinddir(dir);
    while (const struct dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' &&
            (!hidden || entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0')))
            continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // removed meanwhile
        DirectoryEntry item;
        item.name = entry->d_name;
        item.directory = S_ISDIR(info.st_mode);
        item.regular = S_ISREG(info.st_mode);
        entries << item;
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry &a, const DirectoryEntry &b) {
        const int order = QString::fromLocal8Bit(a.name).compare(QString::fromLocal8Bit(b.name),
                                                                 Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return entries;
}

bool hasNonDirectories(int fd)
{
    for (const DirectoryEntry &entry : listDirectory(fd)) {
        if (!entry.directory)
            return true;
    }
    return false;
}

QString nameOf(const DirectoryEntry &entry) { return QFile::decodeName(entry.name); }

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

bool syncDirectory(int fd) { return ::fsync(fd) == 0; }

// A new file beside its final name: created hidden, empty and private, filled,
// synced, given its permissions, and only then renamed into place. A reader
// sees the old file or the new one whole, and a link at the final name is
// replaced as a link, never written through.
class CAtomicFile
{
public:
    CAtomicFile(int directory, const QByteArray &leaf) : m_directory(directory), m_leaf(leaf) {}
    ~CAtomicFile()
    {
        if (!m_committed)
            discard();
    }
    CAtomicFile(const CAtomicFile &) = delete;
    CAtomicFile &operator=(const CAtomicFile &) = delete;

    bool create()
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_temporary = '.' + m_leaf.left(200) + '.' +
                          QByteArray::number(QRandomGenerator::global()->generate64(), 36);
            m_file.reset(::openat(m_directory, m_temporary.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (m_file.get() >= 0 || errno != EEXIST)
                return m_file.get() >= 0;
        }
        return false;
    }
    int fd() const { return m_file.get(); }

    // Without replace an existing final name (a link too) makes it fail.
    bool commit(mode_t permissions, bool replace)
    {
        bool ok = ::fchmod(m_file.get(), permissions) == 0 && ::fsync(m_file.get()) == 0;
        ok = ::close(m_file.release()) == 0 && ok;
        ok = ok && (replace ? ::renameat(m_directory, m_temporary.constData(), m_directory,
                                         m_leaf.constData()) == 0
                            : renameNoReplace());
        if (!ok)
            return false;
        m_committed = true;
        // The rename itself must survive a power loss too.
        return syncDirectory(m_directory);
    }

private:
    bool renameNoReplace()
    {
        if (::renameat2(m_directory, m_temporary.constData(), m_directory, m_leaf.constData(),
                        RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // File systems without the flag: a hard link fails on any existing name.
        if (::linkat(m_directory, m_temporary.constData(), m_directory, m_leaf.constData(), 0) != 0)
            return false;
        ::unlinkat(m_directory, m_temporary.constData(), 0);
        return true;
    }
    void discard()
    {
        const int saved = errno;
        m_file.reset();
        if (!m_temporary.isEmpty())
            ::unlinkat(m_directory, m_temporary.constData(), 0);
        errno = saved;
    }

    int m_directory;
    QByteArray m_leaf;
    QByteArray m_temporary;
    CFd m_file;
    bool m_committed = false;
};

// What stands at the final name may be replaced only when it is a file or a
// link: never a device, a pipe or a directory.
bool replaceableAt(int directory, const QByteArray &leaf)
{
    struct stat info {};
    if (::fstatat(directory, leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
}

// Whether a name (a link too) stands at leaf: a copy that may not replace it
// fails before it copies, as its final rename would (the source itself too).
bool presentAt(int directory, const QByteArray &leaf)
{
    struct stat info {};
    return ::fstatat(directory, leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Reads the descriptor to its end, size bytes of chunk at a time, handing the
// count of each read to take; a read a signal interrupts is made again. False
// on a read error or when take refuses a chunk.
template <typename Take> bool readChunks(int fd, char *chunk, size_t size, Take take)
{
    for (;;) {
        const ssize_t got = ::read(fd, chunk, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!take(static_cast<size_t>(got)))
            return false;
    }
}

// Copies the regular file source (relative to sourceDirectory, a link refused
// unless followSource) to leaf in destinationDirectory through a new file.
bool copyFileAt(int sourceDirectory, const QByteArray &source, bool followSource,
                int destinationDirectory, const QByteArray &leaf, bool replace,
                bool makeExecutable)
{
    CFd input(::openat(sourceDirectory, source.constData(),
                       O_RDONLY | O_CLOEXEC | (followSource ? 0 : O_NOFOLLOW)));
    struct stat info {};
    if (input.get() < 0 || ::fstat(input.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (replace ? !replaceableAt(destinationDirectory, leaf) : presentAt(destinationDirectory, leaf))
        return false;
    CAtomicFile output(destinationDirectory, leaf);
    if (!output.create())
        return false;
    std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
    // An interrupted command ends between two pieces; the new file goes.
    CGlobal::checkInterrupt();
    if (!readChunks(input.get(), chunk.get(), kCopyChunk, [&](size_t got) {
            CGlobal::checkInterrupt();
            return writeAll(output.fd(), chunk.get(), got);
        }))
        return false;
    mode_t permissions = info.st_mode & 0777;
    if (makeExecutable)
        permissions |= S_IXUSR;
    return output.commit(permissions, replace);
}

bool copyOneFile(int sourceDirectory, const QString &source, int destinationDirectory,
                 const QByteArray &name, bool makeExecutable, bool move)
{
    ZUV_LOG_INFO(QStringLiteral("copying file: %1").arg(source));
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        if (!copyFileAt(sourceDirectory, name, false, destinationDirectory, name, false,
                        makeExecutable)) {
            ZUV_LOG_INFO(QStringLiteral("File : %1 copy failed. Retrying the operation").arg(source));
            continue;
        }
        ZUV_LOG_INFO(QStringLiteral("file succesfully copied"));
        if (move)
            ::unlinkat(sourceDirectory, name.constData(), 0);
        return true;
    }
    return false;
}

bool stageTimeExceeded(int handled, int timeoutMs)
{
    if (timeoutMs <= 0 || handled % kTimeCheckEvery != 0)
        return false;
    const qint64 elapsed = CGlobal::stageTimerElapsed();
    ZUV_LOG_INFO(QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3")
                  .arg(kTimeCheckEvery)
                  .arg(elapsed)
                  .arg(timeoutMs));
    return elapsed > timeoutMs;
}

struct TreeCopy
{
    QStringList nameFilters;
    bool makeExecutable;
    bool move;
};

// Both sides are walked by descriptor: a directory on either side is entered
// only when it is a real directory, so a link planted in the destination (or
// swapped in meanwhile) is refused, never followed.
bool copyTreeAt(const TreeCopy &copy, int source, const QString &sourcePath, int destination,
                const QString &destinationPath, bool recursive, const QStringList &exclusions,
                int timeoutMs)
{
    const QList<DirectoryEntry> entries = listDirectory(source);
    bool result = true;
    int handled = 0;
    for (const DirectoryEntry &entry : entries) {
        const QString name = nameOf(entry);
        if (!entry.regular ||
            (!copy.nameFilters.isEmpty() && !QDir::match(copy.nameFilters, name)))
            continue;
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive)) {
            ZUV_LOG_INFO(QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
            result = true;
        } else {
            result = copyOneFile(source, sourcePath + QLatin1Char('/') + name, destination,
                                 entry.name, copy.makeExecutable, copy.move);
        }
        if (!result)
            return false;
        // Out of time: the copy is not whole, whatever was copied so far.
        if (stageTimeExceeded(++handled, timeoutMs))
            return false;
    }
    if (!recursive)
        return result;
    handled = 0;
    for (const DirectoryEntry &entry : entries) {
        if (!entry.directory)
            continue;
        const QString name = nameOf(entry);
        const QString subdestination = destinationPath + QLatin1Char('/') + name;
        CFd from(openDirectoryAt(source, entry.name.constData()));
        if (::mkdirat(destination, entry.name.constData(), 0777) != 0 && errno != EEXIST)
            return false;
        CFd to(openDirectoryAt(destination, entry.name.constData()));
        if (to.get() < 0)
            ZUV_LOG_ERROR(QStringLiteral("Not copying into %1: it is not a directory").arg(subdestination));
        if (from.get() < 0 || to.get() < 0)
            return false;
        result = copyTreeAt(copy, from.get(), sourcePath + QLatin1Char('/') + name, to.get(),
                            subdestination, true, QStringList(), 0);
        if (!result)
            return false;
        if (stageTimeExceeded(++handled, timeoutMs))
            return false;
    }
    return result;
}

bool removeTreeAt(int parent, const QByteArray &name);

// Links and files are unlinked as themselves; directories are opened without
// following a link and emptied through their descriptor, so a directory
// swapped for a link meanwhile is never entered.
bool removeEntriesAt(int fd)
{
    const QList<DirectoryEntry> entries = listDirectory(fd);
    for (const DirectoryEntry &entry : entries) {
        if (!entry.directory && ::unlinkat(fd, entry.name.constData(), 0) != 0)
            return false;
    }
    for (const DirectoryEntry &entry : entries) {
        if (entry.directory && !removeTreeAt(fd, entry.name))
            return false;
    }
    return true;
}

bool removeTreeAt(int parent, const QByteArray &name)
{
    CFd directory(openDirectoryAt(parent, name.constData()));
    if (directory.get() < 0 || !removeEntriesAt(directory.get()))
        return false;
    if (hasNonDirectories(directory.get()))
        return true;  // created meanwhile; left in place
    return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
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

bool CGlobal::readEachChunk(int fd, char *chunk, size_t size, const std::function<bool(size_t)> &take)
{
    return readChunks(fd, chunk, size, take);
}

bool CGlobal::readUpTo(int fd, qint64 limit, QByteArray *content)
{
    char chunk[16384];
    // Stopping at the bound is no failure: the caller sees the size.
    return readChunks(fd, chunk, sizeof chunk,
                      [&](size_t got) {
                          content->append(chunk, static_cast<int>(got));
                          return content->size() <= limit;
                      }) ||
           content->size() > limit;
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
    // A replaced file keeps its mode; a link is replaced, not written through.
    struct stat info {};
    unsigned int permissions = 0644;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode))
        permissions = info.st_mode & 0777;
    return writeFileAtomically(bytes, path, permissions);
}

namespace {

constexpr mode_t kLogFileMode = 0600;

bool narrowOpenFile(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode) || (info.st_mode & 07777) == kLogFileMode)
        return true;
    return ::fchmod(fd, kLogFileMode) == 0;
}

} // namespace

int CGlobal::openLogFile(const QString &path, bool append)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, kLogFileMode);
    if (fd >= 0 && !narrowOpenFile(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool CGlobal::narrowLogFile(const QString &path)
{
    const CFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 && narrowOpenFile(fd.get());
}

bool CGlobal::writeFileAtomically(const QByteArray &content, const QString &path,
                                  unsigned int permissions)
{
    const QFileInfo target(path);
    CFd directory(::open(QFile::encodeName(target.absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QByteArray leaf = QFile::encodeName(target.fileName());
    if (directory.get() < 0 || leaf.isEmpty() || !replaceableAt(directory.get(), leaf)) {
        ZUV_LOG_ERROR(QStringLiteral("Could not create a temporary file for %1: %2")
                       .arg(path, directory.get() < 0 ? errnoText() : QStringLiteral("not a file")));
        return false;
    }
    CAtomicFile file(directory.get(), leaf);
    if (!file.create()) {
        ZUV_LOG_ERROR(QStringLiteral("Could not create a temporary file for %1: %2")
                       .arg(path, errnoText()));
        return false;
    }
    if (!writeAll(file.fd(), content.constData(), static_cast<size_t>(content.size())) ||
        !file.commit(static_cast<mode_t>(permissions & 07777), true)) {
        ZUV_LOG_ERROR(QStringLiteral("Could not write %1: %2").arg(path, errnoText()));
        return false;
    }
    return true;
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
    const QFileInfo target(destination);
    const QByteArray from = QFile::encodeName(source);
    const QByteArray leaf = QFile::encodeName(target.fileName());
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        // The destination is replaced by a whole new copy, never removed first.
        CFd directory(::open(QFile::encodeName(target.absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() >= 0 && !leaf.isEmpty() &&
            copyFileAt(AT_FDCWD, from, true, directory.get(), leaf, replace, false))
            return true;
        if (attempt < kCopyAttempts)
            sleepMilliseconds(kCopyRetryPauseMs);
    }
    return false;
}

namespace {

// The source directory and the destination (made when missing) of a copy.
bool openCopyEnds(const QString &source, const QString &destination, CFd &from, CFd &target)
{
    from.reset(::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (from.get() < 0)
        return false;
    const QByteArray to = QFile::encodeName(destination);
    if (::mkdir(to.constData(), 0777) != 0 && errno != EEXIST)
        return false;
    target.reset(openDirectory(destination));
    if (target.get() < 0) {
        ZUV_LOG_ERROR(QStringLiteral("Not copying into %1: it is not a directory").arg(destination));
        return false;
    }
    return true;
}

} // namespace

bool CGlobal::copyNamedFiles(const QString &source, const QString &destination, const QStringList &names)
{
    CFd from;
    CFd target;
    if (!openCopyEnds(source, destination, from, target))
        return false;
    for (const QString &name : names) {
        const QByteArray leaf = QFile::encodeName(name);
        struct stat info {};
        if (leaf.isEmpty() || leaf.contains('/') ||
            ::fstatat(from.get(), leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (!copyOneFile(from.get(), source + QLatin1Char('/') + name, target.get(), leaf, false, false))
            return false;
    }
    return true;
}

bool CGlobal::copyDirectoryTree(const QString &source, const QString &destination,
                                const QStringList &nameFilters, bool recursive,
                                bool makeExecutable, bool move, const QStringList &exclusions,
                                int timeoutMs)
{
    CFd from;
    CFd target;
    if (!openCopyEnds(source, destination, from, target))
        return false;
    const TreeCopy copy{nameFilters, makeExecutable, move};
    return copyTreeAt(copy, from.get(), source, target.get(), destination, recursive, exclusions,
                      timeoutMs);
}

bool CGlobal::removeDirectoryRecursively(const QString &path)
{
    // A link to a directory is not a directory of ours to empty.
    CFd directory(openDirectory(path));
    if (directory.get() < 0 || !removeEntriesAt(directory.get()))
        return false;
    if (hasNonDirectories(directory.get()))
        return true;  // created meanwhile; left in place
    return ::rmdir(QFile::encodeName(path).constData()) == 0;
}

bool CGlobal::clearDirectory(const QString &path)
{
    CFd directory(openDirectory(path));
    if (directory.get() < 0)
        return false;
    // The root under any name ("/", "//", "/opt/..") is never emptied; the
    // empty path never gets here (it opens nothing).
    struct stat root {};
    struct stat target {};
    if (::stat("/", &root) != 0 || ::fstat(directory.get(), &target) != 0 ||
        (root.st_dev == target.st_dev && root.st_ino == target.st_ino)) {
        ZUV_LOG_ERROR(QStringLiteral("Refusing to clear %1: it is the root directory").arg(path));
        return false;
    }
    return removeEntriesAt(directory.get());
}

namespace {

bool matchesAny(const QByteArray &name, const QList<QByteArray> &patterns)
{
    for (const QByteArray &pattern : patterns) {
        if (::fnmatch(pattern.constData(), name.constData(), FNM_CASEFOLD) == 0)
            return true;
    }
    return false;
}

// Every removal is tried; the result says whether all of them worked.
bool removeMatchingFilesAt(int fd, const QList<QByteArray> &patterns)
{
    bool removed = true;
    for (const DirectoryEntry &entry : listDirectory(fd, true)) {
        if (entry.regular && matchesAny(entry.name, patterns)) {
            removed = ::unlinkat(fd, entry.name.constData(), 0) == 0 && removed;
        } else if (entry.directory) {
            CFd below(openDirectoryAt(fd, entry.name.constData()));
            removed = below.get() >= 0 && removeMatchingFilesAt(below.get(), patterns) && removed;
        }
    }
    return removed;
}

} // namespace

QList<QByteArray> CGlobal::entryNamesAt(int fd, bool hidden)
{
    QList<QByteArray> names;
    for (const DirectoryEntry &entry : listDirectory(fd, hidden))
        names << entry.name;
    return names;
}

bool CGlobal::removeDirectoryAt(int parent, const QByteArray &name)
{
    return removeTreeAt(parent, name);
}

bool CGlobal::removeMatchingFiles(const QString &directory, const QStringList &patterns)
{
    CFd top(openDirectory(directory));
    if (top.get() < 0)
        return false;
    QList<QByteArray> encoded;
    for (const QString &pattern : patterns)
        encoded << QFile::encodeName(pattern);
    return removeMatchingFilesAt(top.get(), encoded);
}
bool CGlobal::clearDirectoryAt(int fd) { return fd >= 0 && removeEntriesAt(fd); }

bool CGlobal::removeUpdateManagerTempDirectory(bool systemTemp)
{
    QString temporary;
    if (systemTemp)
        getSystemTempPath(&temporary);
    else
        getUpdateManagerTempPath(&temporary);
    CFd parent(openDirectory(temporary));
    if (parent.get() < 0)
        return errno == ENOENT;
    // Whatever the case of its name, and each of them if there are several.
    bool removed = true;
    for (const DirectoryEntry &entry : listDirectory(parent.get(), true)) {
        if (entry.directory && entry.name.compare("DWODRAV", Qt::CaseInsensitive) == 0)
            removed = removeTreeAt(parent.get(), entry.name) && removed;
    }
    return removed;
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
    if (exitCode != 0 || !availableBytesIn(output, freeBytes)) {
        ZUV_LOG_ERROR(QStringLiteral("The command %1 failed with return code (%2)")
                       .arg(command)
                       .arg(exitCode));
        return false;
    }
    ZUV_LOG_INFO(QStringLiteral("space available in bytes  is %1").arg(freeBytes));
    return true;
}

bool CGlobal::availableBytesIn(const QByteArray &output, quint64 &freeBytes)
{
    const QList<QByteArray> lines = output.split('\n');
    const QList<QByteArray> fields =
        lines.size() > 1 ? lines.at(1).simplified().split(' ') : QList<QByteArray>();
    const QByteArray available = fields.size() > 3 ? fields.at(3) : QByteArray();
    if (available.isEmpty())
        return false;
    freeBytes = available.toULongLong() * 1024u;
    return true;
}

bool CGlobal::createPath(QDir &base, QString &path)
{
    const QString absoluteBase = withProductRoot(base.absolutePath());
    if (path == base.absolutePath())
        path = QStringLiteral(".");
    const QString target = QDir::isAbsolutePath(path)
                               ? withProductRoot(path)
                               : QDir::cleanPath(absoluteBase + QLatin1Char('/') + path);
    // An absolute path names itself and must lie inside the base; a relative
    // one is taken below the base and must not climb out of it.
    const QString inside = absoluteBase.endsWith(QLatin1Char('/')) ? absoluteBase
                                                                   : absoluteBase + QLatin1Char('/');
    if (target != absoluteBase && !target.startsWith(inside)) {
        ZUV_LOG_ERROR(QStringLiteral("Refusing to create %1: it is outside %2").arg(path, absoluteBase));
        return false;
    }
    return QDir().mkpath(target);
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
