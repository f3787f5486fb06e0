// The component configuration write: the path's judgement and a walk from
// "/" with O_NOFOLLOW at every step.
#include "configurationfile.h"

#include "fd.h"
#include "global.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Goes on after a short write: if 4 of 10 bytes are taken, the next call starts at offset 4 with 6
// left. A call cut short by a signal is repeated, and a result of 0 counts as failure so that the
// loop cannot spin.
bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Reads errno, so it has to be called before anything else can change it.
QString errorText() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

// The added slash keeps the match to whole names: "/opt/zuv/x" lies inside "/opt/zuv", "/opt/zuvx"
// does not.
bool CConfigurationFile::isInside(const QString &path, const QString &tree)
{
    return path == tree || path.startsWith(tree + QLatin1Char('/'));
}

bool CConfigurationFile::isAcceptablePath(const QString &path, const QString &stagingDirectory)
{
    if (!path.startsWith(QLatin1Char('/')) || path.size() < 2 || path.contains(QChar(0)))
        return false;
    // A doubled or trailing slash shows up here as an empty piece, so "/a//b" and "/a/" are both
    // refused.
    for (const QString &piece : path.mid(1).split(QLatin1Char('/'))) {
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String(".."))
            return false;
    }
    // The agent's program, data and trust anchors, its documents, the
    // update manager's tree and what the agent itself runs from.
    QStringList own = {QStringLiteral("/opt/zuv"), QStringLiteral("/usr/local/zuv"), QStringLiteral("/opt/dwo"),
                       QLatin1String(CGlobal::kServicePidFile)};
    // Cleaning makes "/srv/stage/" compare as "/srv/stage"; an empty or relative directory adds
    // nothing to the list.
    const QString staging = QDir::cleanPath(stagingDirectory);
    if (staging.startsWith(QLatin1Char('/')) && staging != QLatin1String("/"))
        own.append(staging);
    for (const QString &tree : own) {
        // Tested both ways: "/opt" is not inside "/opt/zuv", but a file of that name would stand
        // where the tree's parent belongs.
        if (isInside(path, tree) || isInside(tree, path))
            return false;
    }
    return true;
}

bool CConfigurationFile::mayCreateIn(int directory)
{
    // Only root can add or swap what lies in it (a sticky directory lets no
    // user replace another's entry).
    struct stat info {};
    return ::fstat(directory, &info) == 0 && info.st_uid == 0 &&
           ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

int CConfigurationFile::openDirectory(int parent, const QByteArray &name, bool create, QString *why)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.constData(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (!mayCreateIn(parent)) {
            *why = QStringLiteral("a missing directory would be made inside one that is not root's alone");
            return -1;
        }
        // EEXIST is no failure, as another process may have made the directory meanwhile; the
        // second open uses the same flags and still refuses a link.
        if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST) {
            *why = errorText();
            return -1;
        }
        fd = ::openat(parent, name.constData(), flags);
    }
    if (fd < 0)
        *why = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("a component of the path is a link or no directory")
                                                  : errorText();
    return fd;
}

bool CConfigurationFile::write(const QString &path, const QByteArray &content, QString *why)
{
    // Expects a path that isAcceptablePath() took: "/etc/a/b.conf" becomes "etc", "a" and
    // "b.conf", and the loop below leaves the last one for the file.
    const QList<QByteArray> pieces = QFile::encodeName(path).mid(1).split('/');
    CFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        *why = errorText();
        return false;
    }
    for (int i = 0; i + 1 < pieces.size(); ++i) {
        const int next = openDirectory(directory.get(), pieces.at(i), true, why);
        if (next < 0)
            return false;
        directory.reset(next);
    }
    const QByteArray &name = pieces.last();
    struct stat info {};
    if (::fstatat(directory.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(info.st_mode)) {
            *why = QStringLiteral("it exists and is not a regular file");
            return false;
        }
        // The old file is removed and not overwritten, so another hard link to it keeps its
        // content.
        if (::unlinkat(directory.get(), name.constData(), 0) != 0) {
            *why = errorText();
            return false;
        }
    }
    // O_EXCL makes the open fail if anything has appeared at the name since the removal.
    CFd file(::openat(directory.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        *why = errorText();
        return false;
    }
    const bool written = writeAll(file.get(), content);
    // close() can report a write error that came late, so its result counts. release() gives up
    // the descriptor first, so it is not closed twice.
    if (!written || ::close(file.release()) != 0) {
        *why = QStringLiteral("the write failed");
        return false;
    }
    return true;
}
