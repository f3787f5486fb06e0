/*
 * Decides whether a directory may serve as the agent's staging area, and empties or removes it
 * through the descriptors it then holds. Both open and assess walk the path from the root one
 * component at a time, judging each ancestor before stepping below it, and then classify the last
 * directory by its marker, its entries and the first-run record. Only open writes a marker or
 * marks the record as adopted. A failed walk or claim leaves its text in m_refusal and no
 * directory descriptor, so clear and remove fail until another open succeeds.
 */
#include "stagingdirectory.h"

#include "command.h"
#include "global.h"
#include "hintent.h"
#include "logger.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

const char CStagingDirectory::kMarkerName[] = ".zuv-staging";
const char CStagingDirectory::kRecordDocument[] = "CZUVStagingRecord";

namespace {

const QString kFirstRunDirectory = QStringLiteral("FirstRunDirectory");
const QString kAdopted = QStringLiteral("Adopted");

// O_NOFOLLOW guards only the last component of a path, so callers pass a single name relative to a
// descriptor. On failure the result is negative and errno tells the caller why.
int openDirectoryAt(int at, const char *name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Gives "root (uid 0)" for user 0. An unknown user, or an entry too long for the buffer, falls
// back to the bare number, so a refusal can still name an owner.
QString ownerName(uid_t uid)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

// Only the agent's own user could have changed it.
bool isOwnedByAgent(const struct stat &info) { return info.st_uid == ::geteuid(); }

// Either bit is enough: 0775 and 0757 count as writable by others, 0755 does not.
bool isWritableByOthers(const struct stat &info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Any entry, a hidden one too, makes a directory non-empty.
bool holdsEntries(int fd)
{
    // closedir closes the descriptor it was given, so the scan uses a duplicate and the caller's
    // stays open. Duplicates share one read position, hence the rewind: without it a scan after an
    // earlier one could start at the end and find nothing.
    const int copy = ::dup(fd);
    DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return true;  // unreadable counts as holding something
    }
    ::rewinddir(dir);
    bool found = false;
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Only the marker itself left, or nothing.
bool holdsOnlyMarker(int fd)
{
    const int copy = ::dup(fd);
    DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        // The opposite answer to holdsEntries, for the same caution: a directory that cannot be
        // read is not taken as ready for removal.
        return false;
    }
    ::rewinddir(dir);
    bool only = true;
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && name != CStagingDirectory::kMarkerName) {
            only = false;
            break;
        }
    }
    ::closedir(dir);
    return only;
}

HSharedPtr loadRecord() { return CHIntent::loadJSONDocument(QLatin1String(CStagingDirectory::kRecordDocument), nullptr); }

const char kVitalDirectory[] = "/opt/zuv/vital";

// Beside the vital documents and written as they are, but quietly: it is
// written once, at the start of the first run.
bool saveRecord(const QString &directory, bool adopted)
{
    CHIntent record;
    record.setString(kFirstRunDirectory, directory);
    record.setBool(kAdopted, adopted);
    return CGlobal::writeFileAtomically(record.toJSONUtf8(),
                                        QStringLiteral("%1/%2.json")
                                            .arg(QLatin1String(kVitalDirectory),
                                                 QLatin1String(CStagingDirectory::kRecordDocument)),
                                        0600);
}

} // namespace

CStagingDirectory::CStagingDirectory(const QString &path) : m_path(path) {}

bool CStagingDirectory::open(bool create)
{
    if (!walk(create))
        return false;
    switch (claimOf()) {
    case Claim::Marked:
        return true;
    case Claim::Empty:
        return writeMarker();
    case Claim::Adoptable:
        ZUV_LOG_INFO(QStringLiteral("Adopting the staging directory %1 of the earlier version").arg(m_path));
        // The record is saved before the marker, which makes the adoption a single chance: if the
        // marker then fails, the record already says adopted and claimOf will not offer this
        // directory again on its strength.
        if (!saveRecord(m_path, true))
            return refuse(QStringLiteral("its adoption could not be recorded"), ::geteuid(), false);
        return writeMarker();
    case Claim::Foreign:
        break;
    }
    // The owner is read first because refuse closes the descriptor.
    struct stat info {};
    ::fstat(m_directory.get(), &info);
    return refuse(QStringLiteral("it holds files the agent did not put there"), info.st_uid);
}

// True for an empty or adoptable directory as well as a marked one, so it does not mean that a
// marker exists.
bool CStagingDirectory::assess()
{
    if (!walk(false))
        return false;
    if (claimOf() != Claim::Foreign)
        return true;
    struct stat info {};
    ::fstat(m_directory.get(), &info);
    return refuse(QStringLiteral("it holds files the agent did not put there"), info.st_uid);
}

bool CStagingDirectory::walk(bool create)
{
    // Results of an earlier call are dropped first, so the same object can be judged again.
    m_missing = false;
    m_refusal.clear();
    m_directory.reset();
    m_parent.reset();
    const QString fault = CCommand::stagingDirectoryFault(m_path);
    if (!fault.isEmpty()) {
        QString reason = fault;
        reason.remove(QStringLiteral("Invalid options: "));
        // Built without refuse, since nothing has been opened and there is no owner to name. The
        // option prefix is cut and the first letter lowered to fit the text into the middle of a
        // sentence.
        m_refusal = QStringLiteral("Staging directory %1 is not used: %2. Set another staging directory")
                        .arg(m_path, reason.left(1).toLower() + reason.mid(1));
        ZUV_LOG_ERROR(m_refusal);
        return false;
    }
    const QStringList components = m_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    CFd current(openDirectoryAt(AT_FDCWD, "/"));
    QString walked = QStringLiteral("/");
    // Stops before the last component. For /tmp/a/b the loop judges / and opens tmp, then judges
    // /tmp and opens a; the check after the loop judges /tmp/a, and openLast takes b.
    for (int i = 0; i + 1 < components.size(); ++i) {
        if (!checkAncestor(current.get(), walked))
            return false;
        const QByteArray name = QFile::encodeName(components.at(i));
        CFd next(openDirectoryAt(current.get(), name.constData()));
        // A parent made here is opened again like an existing one and judged by checkAncestor
        // before anything is opened below it.
        if (next.get() < 0 && errno == ENOENT && create && ::mkdirat(current.get(), name.constData(), 0755) == 0)
            next.reset(openDirectoryAt(current.get(), name.constData()));
        const QString child = QDir::cleanPath(walked + QLatin1Char('/') + components.at(i));
        if (next.get() < 0) {
            // Nothing there, or a file in the way: no directory can be there.
            struct stat info {};
            // The open fails for a link as well as for a missing name, so the entry is looked at
            // without following it. Only a link is a refusal; the rest sets m_missing and is not
            // logged here.
            if (::fstatat(current.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(info.st_mode)) {
                m_missing = true;
                m_refusal = QStringLiteral("Staging directory %1 does not exist").arg(m_path);
                return false;
            }
            return refuse(QStringLiteral("its parent %1 is a symbolic link").arg(child), info.st_uid);
        }
        current.reset(next.release());
        walked = child;
    }
    if (!checkAncestor(current.get(), walked))
        return false;
    m_name = QFile::encodeName(components.last());
    if (!openLast(current.get(), m_name, create))
        return false;
    // Kept because remove needs the parent's descriptor to delete the directory by name.
    m_parent.reset(current.release());
    return checkDirectory();
}

// These refusals do not advise removing the staging directory, since the fault lies above it. A
// negative descriptor, as from a failed open of the root, is refused here too.
bool CStagingDirectory::checkAncestor(int fd, const QString &path)
{
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return refuse(QStringLiteral("its parent %1 cannot be read").arg(path), ::geteuid(), false);
    if (!isOwnedByAgent(info))
        return refuse(QStringLiteral("its parent %1 is owned by %2").arg(path, ownerName(info.st_uid)), info.st_uid,
                      false);
    // In a sticky directory other users cannot rename or delete entries the agent owns, so mode
    // 1777 passes and 0777 does not.
    if (isWritableByOthers(info) && (info.st_mode & S_ISVTX) == 0)
        return refuse(QStringLiteral("its parent %1 can be written by group or others").arg(path), info.st_uid,
                      false);
    return true;
}

bool CStagingDirectory::openLast(int parent, const QByteArray &name, bool create)
{
    m_directory.reset(openDirectoryAt(parent, name.constData()));
    if (m_directory.get() < 0 && errno == ENOENT && create) {
        // Made private from the start; one made meanwhile by another is judged below.
        if (::mkdirat(parent, name.constData(), 0700) == 0)
            ZUV_LOG_INFO(QStringLiteral("Created the staging directory %1").arg(m_path));
        m_directory.reset(openDirectoryAt(parent, name.constData()));
    }
    if (m_directory.get() >= 0)
        return true;
    struct stat info {};
    // Separates nothing there, which only sets m_missing, from a link or another kind of file,
    // which is refused with its owner.
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        m_missing = true;
        m_refusal = QStringLiteral("Staging directory %1 does not exist").arg(m_path);
        return false;
    }
    if (S_ISLNK(info.st_mode))
        return refuse(QStringLiteral("it is a symbolic link"), info.st_uid);
    return refuse(QStringLiteral("it is not a directory"), info.st_uid);
}

bool CStagingDirectory::checkDirectory()
{
    struct stat info {};
    if (::fstat(m_directory.get(), &info) != 0)
        return refuse(QStringLiteral("it cannot be read"), ::geteuid(), false);
    if (!isOwnedByAgent(info))
        return refuse(QStringLiteral("it is owned by another user"), info.st_uid);
    // No sticky exception here, unlike for an ancestor: the bit would not stop others from adding
    // files of their own to be picked up as packages.
    if (isWritableByOthers(info))
        return refuse(QStringLiteral("it can be written by group or others"), info.st_uid);
    return true;
}

// The order matters. The marker is itself an entry, so it is looked for before emptiness is
// tested, and it counts only as a regular file of the agent's user, not as a link.
CStagingDirectory::Claim CStagingDirectory::claimOf() const
{
    struct stat marker {};
    if (::fstatat(m_directory.get(), kMarkerName, &marker, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(marker.st_mode) &&
        isOwnedByAgent(marker))
        return Claim::Marked;
    if (!holdsEntries(m_directory.get()))
        return Claim::Empty;
    const HSharedPtr record = loadRecord();
    // A fresh install records an empty path, which must match nothing. Cleaning both sides lets a
    // recorded "/tmp/a/" match "/tmp/a".
    if (record && !record->getBool(kAdopted) && !record->getString(kFirstRunDirectory).isEmpty() &&
        QDir::cleanPath(record->getString(kFirstRunDirectory)) == QDir::cleanPath(m_path))
        return Claim::Adoptable;
    return Claim::Foreign;
}

// O_EXCL makes an existing entry of that name an error instead of reusing it. Syncing the file and
// then the directory puts both the marker and its name on disk before the claim is reported as
// good.
bool CStagingDirectory::writeMarker()
{
    CFd marker(::openat(m_directory.get(), kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (marker.get() < 0 || ::fsync(marker.get()) != 0 || ::fsync(m_directory.get()) != 0)
        return refuse(QStringLiteral("the agent's marker could not be written in it"), ::geteuid(), false);
    return true;
}

// Returns false so that callers can return its result directly. It closes both descriptors, so
// anything needed from them must be read before the call.
bool CStagingDirectory::refuse(const QString &reason, uid_t owner, bool canRemove)
{
    m_directory.reset();
    m_parent.reset();
    m_refusal = QStringLiteral("Staging directory %1 (owner %2) is not used: %3. %4")
                    .arg(m_path, ownerName(owner), reason,
                         canRemove ? QStringLiteral("Remove it or set another staging directory")
                                   : QStringLiteral("Set another staging directory"));
    ZUV_LOG_ERROR(m_refusal);
    return false;
}

bool CStagingDirectory::clear()
{
    return m_directory.get() >= 0 && CGlobal::clearDirectoryAt(m_directory.get());
}

// Clearing leaves hidden entries, so a leftover such as ".x" stops the removal here, with the
// marker in place and the directory still open.
bool CStagingDirectory::remove()
{
    if (!clear() || !holdsOnlyMarker(m_directory.get()))
        return false;
    if (::unlinkat(m_directory.get(), kMarkerName, 0) != 0 && errno != ENOENT)
        return false;
    // The system removes only an empty directory, so an entry added since the check makes this
    // fail. The descriptors are given up either way, and the object needs another open before
    // further use.
    const bool removed = ::unlinkat(m_parent.get(), m_name.constData(), AT_REMOVEDIR) == 0;
    m_directory.reset();
    m_parent.reset();
    return removed;
}

void CStagingDirectory::recordFirstRun()
{
    struct stat vital {};
    // An existing record is never replaced here; otherwise a later start would reset an adoption
    // already used, or record a path set since. Without the vital directory nothing is written.
    if (loadRecord() || ::stat(kVitalDirectory, &vital) != 0 || !S_ISDIR(vital.st_mode))
        return;
    // No root document yet: a fresh install, whose staging directory the agent makes itself.
    const HSharedPtr root = CHIntent::loadJSONDocument(QStringLiteral("CZUVData"), nullptr);
    // Saved as not yet adopted, which is what lets claimOf accept this one path later.
    saveRecord(root ? root->getString(QStringLiteral("StagingDirectory")) : QString(), false);
}
