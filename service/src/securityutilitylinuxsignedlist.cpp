// The signed aggregated hash list held against a tree of files: every regular
// file below the given paths needs a line of its own whose hash it matches;
// a link or any other non-regular entry is refused, never followed or skipped.
// The walk works from directory descriptors opened without following links.
#include "securityutilitylinux.h"

#include "global.h"
#include "logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hash list names a line per update-manager file; one this large is none.
constexpr qint64 kMaxSignedListBytes = 16 * 1024 * 1024;
// Files are hashed in pieces of this size, so memory use does not grow with the size of the file.
constexpr int kReadChunk = 64 * 1024;

// Owns one file descriptor and closes it at the end of its scope, which covers the many early
// returns below. A negative value means it holds nothing. Copying is ruled out because two owners
// would close the same number twice, the second time perhaps after it has been given to another
// file.
class CDescriptor
{
public:
    explicit CDescriptor(int fd = -1) : m_fd(fd) {}
    ~CDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CDescriptor(const CDescriptor &) = delete;
    CDescriptor &operator=(const CDescriptor &) = delete;
    int get() const { return m_fd; }
    // Closes the descriptor held so far before taking the new one, so it must not be handed the
    // number it already holds.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// O_NOFOLLOW guards just the last component of a path, so name has to be a single component. That
// is why collectPath() opens a path part by part. On failure the result is negative and errno
// tells why.
int openDirectoryAt(int parent, const QByteArray &name)
{
    return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void refuse(const QString &relative, const char *why)
{
    ZUV_LOG_ERROR(QStringLiteral("The file %1 %2; it is refused").arg(relative, QLatin1String(why)));
}

// The names of a directory's entries, sorted, so the walk and its log lines
// are the same every time; false when it cannot be read.
bool entryNames(int directory, QList<QByteArray> *names)
{
    // fdopendir() takes over the descriptor and closedir() closes it, so it gets a duplicate and
    // the caller's own stays usable for the entries. The duplicate shares its read position with
    // the original, so one descriptor can be listed only once; collectEntry() opens a new one for
    // each directory.
    const int copy = ::dup(directory);
    DIR *listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
        // fdopendir() takes ownership only when it succeeds, so after a failure the duplicate is
        // still ours to close.
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    // readdir() returns null both at the end and on an error, and only errno tells them apart, so
    // it has to be cleared first.
    errno = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    // Taken before closedir(), which may itself change errno.
    const bool read = errno == 0;
    ::closedir(listing);
    std::sort(names->begin(), names->end());
    return read;
}

// Declared ahead because collectEntry() and collectBelow() call each other, one level of the tree
// at a time.
bool collectBelow(int directory, const QString &relative, QStringList *files);

// One entry of a directory: a regular file is taken, a directory walked,
// anything else refused.
bool collectEntry(int parent, const QByteArray &name, const QString &relative, QStringList *files)
{
    // AT_SYMLINK_NOFOLLOW makes fstatat() describe a link itself instead of its target, so a link
    // to a regular file does not pass as one.
    struct stat status {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        refuse(relative, "cannot be examined");
        return false;
    }
    if (S_ISREG(status.st_mode)) {
        files->append(relative);
        return true;
    }
    if (!S_ISDIR(status.st_mode)) {
        refuse(relative, S_ISLNK(status.st_mode) ? "is a link" : "is not a regular file");
        return false;
    }
    // If the entry is replaced by a link after the fstatat() above, this open fails and the entry
    // is refused. The descriptor stays open while the directory is walked, so a walk holds one for
    // each level of depth.
    CDescriptor below(openDirectoryAt(parent, name));
    if (below.get() < 0) {
        refuse(relative, "is a directory that cannot be opened");
        return false;
    }
    return collectBelow(below.get(), relative, files);
}

// The first refused entry ends the walk with false, and the names gathered until then stay in
// files, so a caller must not use the list after false. An empty directory is a success that adds
// nothing.
bool collectBelow(int directory, const QString &relative, QStringList *files)
{
    QList<QByteArray> names;
    if (!entryNames(directory, &names)) {
        refuse(relative, "is a directory that cannot be read");
        return false;
    }
    for (const QByteArray &name : names) {
        if (!collectEntry(directory, name, relative + QLatin1Char('/') + QFile::decodeName(name), files))
            return false;
    }
    return true;
}

// One path given relative to the top: its directories on the way are real
// directories, a missing one ends the path with nothing to collect.
bool collectPath(int top, const QString &relative, QStringList *files)
{
    // Empty parts are dropped, so "a//b/" is walked as "a/b" and a leading slash does not leave
    // the top directory. "." and ".." are rejected, which keeps the walk below top.
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")))
        return false;
    // parent is only borrowed: it starts as the caller's top, which must not be closed here, and
    // later follows the descriptor owned by held.
    int parent = top;
    CDescriptor held;
    QString walked;
    // Stops before the last part. For "a/b/c" it opens a below top and b below a, then leaves c to
    // collectEntry(), which accepts a file or a directory.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + parts.at(i);
        const int next = openDirectoryAt(parent, QFile::encodeName(parts.at(i)));
        if (next < 0) {
            // Only a missing directory counts as nothing to collect. A link or a plain file in its
            // place gives another error and is refused.
            if (errno == ENOENT)
                return true;
            refuse(walked, "is not a directory");
            return false;
        }
        // The next directory is already open, so closing its parent here does it no harm.
        held.reset(next);
        parent = next;
    }
    struct stat status {};
    const QByteArray last = QFile::encodeName(parts.last());
    // Errors other than a missing entry fall through to collectEntry(), whose own fstatat()
    // reports and refuses them.
    if (::fstatat(parent, last.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return true;
    return collectEntry(parent, last, parts.join(QLatin1Char('/')), files);
}

// The SHA-512 of a regular file, in lower-case hex; empty when it is not one
// (a link at the name included) or cannot be read.
QString sha512Of(const QString &path)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a writer. The type is then checked
    // on the open descriptor, so what is checked is also what is hashed.
    CDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha512);
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    // A read that fails midway gives an empty result, not the hash of the part read so far.
    if (!CGlobal::readEachChunk(file.get(), chunk.data(), static_cast<size_t>(chunk.size()), [&](size_t got) {
            hash.addData(chunk.constData(), static_cast<int>(got));
            return true;
        }))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// Links are refused below directory, but directory itself is opened without O_NOFOLLOW and may be
// reached through one. Paths that do not exist add nothing, so true can come with an empty list.
bool CSecurityUtilityLinux::collectStagedFiles(const QString &directory, const QStringList &relativePaths,
                                               QStringList *files)
{
    CDescriptor top(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) {
        ZUV_LOG_ERROR(QStringLiteral("The directory %1 cannot be opened to verify its files").arg(directory));
        return false;
    }
    for (const QString &relative : relativePaths) {
        if (!collectPath(top.get(), relative, files))
            return false;
    }
    return true;
}

// listText must come from readSignedList(), since nothing here checks its signature. The first
// file without a line or with a different hash ends the check. An empty files list gives true, so
// a caller that needs a file to exist has to check that itself.
bool CSecurityUtilityLinux::filesMatchSignedList(const QString &listText, const QString &directory,
                                                 const QStringList &files)
{
    for (const QString &file : files) {
        const QString expected = findHashForFile(listText, file);
        if (expected.isEmpty()) {
            ZUV_LOG_ERROR(QStringLiteral("The file %1 has no line in the signed list; it is "
                                         "refused")
                              .arg(file));
            return false;
        }
        const QString computed = sha512Of(directory + QLatin1Char('/') + file);
        // The computed hash is in lower case while the list may use either case, hence the
        // comparison without regard to case.
        if (computed.isEmpty() || computed.compare(expected, Qt::CaseInsensitive) != 0) {
            ZUV_LOG_ERROR(QStringLiteral("Verification failed for %1").arg(file));
            return false;
        }
        ZUV_LOG_INFO(QStringLiteral("Verification of %1 has succeeded").arg(file));
    }
    return true;
}

bool CSecurityUtilityLinux::stagedFilesMatchSignedList(const QString &listText, const QString &directory,
                                                       const QStringList &relativePaths)
{
    QStringList files;
    return collectStagedFiles(directory, relativePaths, &files) && filesMatchSignedList(listText, directory, files);
}

// Fills text only after the signature has verified against the installed certificate, so a caller
// never gets unverified content. The size limit comes first, so an oversized list is turned away
// before it is verified or loaded.
bool CSecurityUtilityLinux::readSignedList(const QString &list, const QString &signature, QString *text)
{
    const QString anchor = dataFile(QStringLiteral("NEWQMX5.pem"));
    if (!QFileInfo(anchor).isFile()) {
        ZUV_LOG_ERROR(QStringLiteral("The trust anchor %1 is not installed beside the program; the update "
                                     "manager's files cannot be verified")
                          .arg(anchor));
        return false;
    }
    const QFileInfo file(list);
    if (file.size() > kMaxSignedListBytes) {
        ZUV_LOG_ERROR(QStringLiteral("The hash file %1 is larger than %2 bytes").arg(list).arg(kMaxSignedListBytes));
        return false;
    }
    if (!CGlobal::verifyHasSignature(list, signature, anchor, true))
        return false;
    if (!CGlobal::readFileToString(*text, list)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read the file %1").arg(file.fileName()));
        return false;
    }
    return true;
}

// Stricter than stagedFilesMatchSignedList(): the one file named has to exist, and a missing list
// is an error of its own.
bool CSecurityUtilityLinux::signedListCovers(const QString &packageRoot, const QString &relativePath)
{
    const QString signatureDirectory = packageRoot + QStringLiteral("/assets/signature/");
    const QString list = signatureDirectory + QLatin1String(kSignedListName);
    QStringList files;
    if (!collectStagedFiles(packageRoot, {relativePath}, &files))
        return false;
    // The comparison holds only for exactly this one path. A missing file gives an empty list and
    // a directory gives the paths of its contents. A spelling such as "bin//tool" is collected as
    // "bin/tool" and fails as well.
    if (files != QStringList(relativePath)) {
        ZUV_LOG_ERROR(QStringLiteral("The file %1 is not there to be verified").arg(relativePath));
        return false;
    }
    if (!QFileInfo::exists(list)) {
        ZUV_LOG_ERROR(QStringLiteral("The file %1 is not covered by a signed list: %2 is missing")
                          .arg(relativePath, list));
        return false;
    }
    QString text;
    return readSignedList(list, signatureDirectory + QLatin1String(kSignedListSignatureName), &text) &&
           filesMatchSignedList(text, packageRoot, files);
}
