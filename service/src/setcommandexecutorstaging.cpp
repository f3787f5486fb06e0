/*
 * Moves the staging directory in two separate parts. setStagingDirectory checks the target,
 * creates it if needed, copies staged content over and only then puts the new path into the
 * working root page; the old directory stays untouched and is remembered in m_previousStaging.
 * removePreviousStagingDirectory deletes it later and has to run after the move, since it compares
 * the old path with the new one in m_root. The helpers above them compare directories by what they
 * are on disk as well as by spelling.
 */
#include "setcommandexecutor.h"

#include "command.h"
#include "global.h"
#include "logger.h"
#include "stagingdirectory.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

bool statOf(const QString &path, struct stat *out)
{
    // stat follows links, so a link and its target give the same device and inode. An empty path
    // counts as no directory.
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), out) == 0;
}

// As the file system compares them: one cleaned spelling, or one directory
// reached by two (a trailing "/", a link).
bool isSameDirectory(const QString &a, const QString &b)
{
    // Settles it without the disk, so it also works for a path that does not exist yet: "/a/b/"
    // and "/a/./b" both clean to "/a/b".
    if (QDir::cleanPath(a) == QDir::cleanPath(b))
        return true;
    struct stat first {};
    struct stat second {};
    // Testing one of the two for a directory is enough, since an equal device and inode make them
    // the same object.
    return statOf(a, &first) && statOf(b, &second) && S_ISDIR(first.st_mode) && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

bool isRootDirectory(const QString &path)
{
    struct stat root {};
    struct stat target {};
    // Compared by identity, so a link to "/" is caught as well. A path that does not exist is not
    // the root.
    return statOf(QStringLiteral("/"), &root) && statOf(path, &target) && root.st_dev == target.st_dev
           && root.st_ino == target.st_ino;
}

// The path with its links resolved as far as it exists.
QString resolvedPath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    // Empty for a path that does not exist, which is normal for a new target.
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QFileInfo info(clean);
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    // Covers a missing last component only: with "/data" a link to "/srv" and no "new" in it,
    // "/data/new" becomes "/srv/new". If the parent is missing too, the cleaned spelling comes
    // back with its links unresolved.
    return parent.isEmpty() ? clean : QDir::cleanPath(parent + QLatin1Char('/') + info.fileName());
}

// One lies in the other (or they are one): a copy would go into itself, a
// removal would take the other along.
bool areNested(const QString &a, const QString &b)
{
    const QString first = resolvedPath(a);
    const QString second = resolvedPath(b);
    auto within = [](const QString &inner, const QString &outer) {
        // The added "/" keeps "/a/stage2" from counting as inside "/a/stage". The root is tested
        // by itself because adding a slash to it would give "//", which no cleaned path starts
        // with.
        return inner == outer || outer == QLatin1String("/")
               || inner.startsWith(outer + QLatin1Char('/'));
    };
    return within(first, second) || within(second, first);
}

// The rule every reader of the staging directory applies, and never the root
// under another name.
bool isAllowedStagingDirectory(const QString &path)
{
    QString value = path;
    return CCommand::validateSetParameterValue(CCommand::SetStagingDirectory, value, true) && !isRootDirectory(path);
}

bool hasVisibleEntries(const QString &path)
{
    // QDir::Hidden is not asked for, so a directory holding nothing but dot files counts as empty.
    return !QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

bool CSetCommandExecutor::setStagingDirectory(const QString &value)
{
    const QString old = m_root.getString(QStringLiteral("StagingDirectory"));
    // Reported as set, but the page keeps the old spelling and nothing is copied or marked for
    // removal.
    if (isSameDirectory(value, old)) {
        appendB(QStringLiteral("Set StagingDirectory: %1\n").arg(value));
        return true;
    }
    const QString state = requestStatus();
    // Tested ahead of the general rule so that a UNC path gets its own text.
    if (value.startsWith(QLatin1Char('\\'))) {
        appendB(QStringLiteral("Failed to set StagingDirectory: Target directory cannot be a UNC path\n"));
        return false;
    }
    if (!isStagingTargetAllowed(value, old)) {
        appendB(QStringLiteral("Failed to set StagingDirectory: Target directory is not allowed\n"));
        return false;
    }
    // The command line refuses any content; an import or the self-update's
    // restore may name a directory of the agent's that holds files, but never
    // one the agent did not make or adopt.
    if (!m_fromImport && !m_selfUpdate && QFileInfo(value).isDir() && hasVisibleEntries(value)) {
        appendB(QStringLiteral("Failed to set StagingDirectory: Target directory is not empty\n"));
        return false;
    }
    // Made here without its parents; the agent's own judgement follows.
    const bool parentThere = QFileInfo(QFileInfo(value).absolutePath()).isDir();
    CStagingDirectory target(value);
    // The parent is tested first, so open(true) is not tried beneath a missing one.
    if (!parentThere || !target.open(true)) {
        appendB(!parentThere || target.isMissing()
                    ? QStringLiteral("Failed to set StagingDirectory: Target directory could not be created\n")
                    : QStringLiteral("Failed to set StagingDirectory: %1\n").arg(target.refusal()));
        return false;
    }
    // Only these three states have staged content to carry along; in any other state nothing is
    // copied.
    if (same(state, "Staged") || same(state, "Scheduled") || same(state, "InstalledPendingReboot")) {
        // The old directory has to pass its own open before anything is copied from it. The copy
        // comes before the page is changed, so a failed copy leaves the setting on the old
        // directory.
        if (!CStagingDirectory(old).open(false) ||
            !CGlobal::copyDirectoryTree(old, value, QStringList(), true, false, false, QStringList(), 0)) {
            appendB(QStringLiteral("Failed to set StagingDirectory: Copy operation Failed\n"));
            return false;
        }
        appendB(QStringLiteral("Staged components moved to %1\n").arg(value));
    }
    if (!m_root.setString(QStringLiteral("StagingDirectory"), value)) {
        appendB(QStringLiteral("Failed to set StagingDirectory\n"));
        return false;
    }
    appendB(QStringLiteral("Set StagingDirectory: %1\n").arg(value));
    // Only the first move of a run records it: going from A to B and then to C leaves A here, the
    // directory in force before the run.
    if (!m_stagingMoved)
        m_previousStaging = old;
    m_stagingMoved = true;
    return true;
}

bool CSetCommandExecutor::isStagingTargetAllowed(const QString &value, const QString &oldDirectory) const
{
    if (!isAllowedStagingDirectory(value)) {
        ZUV_LOG_ERROR(QStringLiteral("The staging directory value is refused by the staging directory rule"));
        return false;
    }
    // An empty old path names no directory, so there is nothing to be nested with.
    if (!oldDirectory.isEmpty() && areNested(value, oldDirectory)) {
        ZUV_LOG_ERROR(QStringLiteral("The new staging directory %1 and the previous one %2 lie in each other")
                          .arg(value, oldDirectory));
        return false;
    }
    return true;
}

void CSetCommandExecutor::removePreviousStagingDirectory()
{
    const QString old = m_previousStaging;
    // Also the quiet way out when no previous directory was recorded or it is already gone.
    if (!QFileInfo(old).isDir())
        return;
    const QString current = m_root.getString(QStringLiteral("StagingDirectory"));
    // The old path was a stored setting, and this run has not yet put it through the rule that new
    // targets face. The nesting test protects the new directory, which a removal of its parent
    // would take along.
    if (!isAllowedStagingDirectory(old) || areNested(old, current)) {
        ZUV_LOG_WARN(QStringLiteral("Previous staging directory %1 is not removed: the directory is not allowed")
                         .arg(old));
        return;
    }
    CStagingDirectory previous(old);
    // A directory that cannot be opened as a staging directory is reported and kept; remove() is
    // reached only after this check.
    if (!previous.open(false)) {
        printError(QStringLiteral("Previous staging directory %1 is not removed: %2").arg(old, previous.refusal()));
        return;
    }
    if (previous.remove())
        printMessage(QStringLiteral("Previous staging directory %1 deleted").arg(old), true, true, MessageInfo,
                     CLogger::AuditNone);
    else
        printError(QStringLiteral("Failed to remove previous staging directory %1").arg(old));
}
