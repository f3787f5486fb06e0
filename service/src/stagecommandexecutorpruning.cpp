// CStageCommandExecutor: the staging directory tidied to the applicable
// components, and the agent's own package kept only when it is newer than
// the running agent (else the self-update is dropped with its package).
#include "stagecommandexecutor.h"

#include "constants.h"
#include "fd.h"
#include "global.h"
#include "logger.h"
#include "stagingdirectory.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFileName = QStringLiteral("filename");

// Owner-only before the deletion: a package that outlives a failed deletion
// must not be one that others can rewrite before the deployment runs it as
// root. A link is deleted as a link, and nothing it names is changed.
void closeToOthers(int directory, const QByteArray &name)
{
    CFd file(::openat(directory, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() >= 0 && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(file.get(), 0600);
}

bool matchesAny(const QByteArray &name, const QList<QByteArray> &patterns)
{
    for (const QByteArray &pattern : patterns) {
        if (::fnmatch(pattern.constData(), name.constData(), FNM_CASEFOLD) == 0)
            return true;
    }
    return false;
}

} // namespace

bool CStageCommandExecutor::clearOwnStagingDirectory(const QString &stagingDirectory)
{
    CStagingDirectory directory(stagingDirectory);
    return directory.open(false) && directory.clear();
}

// Names are read and removed as their bytes through the directory's
// descriptor, so a name in no UTF-8 is judged and removed like any other.
int CStageCommandExecutor::pruneStagingDirectory(const QString &stagingDirectory, const HIntentList &components)
{
    // Deletes only in the agent's own directory.
    if (!CStagingDirectory(stagingDirectory).open(false))
        return 1;
    QList<QByteArray> keepPatterns;
    for (const HSharedPtr &component : components) {
        QString name = component ? component->getString(kFileName) : QString();
        name.chop(name.endsWith(QLatin1String(".vnpak"), Qt::CaseInsensitive) ? 6 : 4);
        keepPatterns << QFile::encodeName(QStringLiteral("%1*").arg(name));
    }
    static const QList<QByteArray> kCandidates = {"*.rpm", "*.vnpak", "*.compsig", "*_conf"};
    const QByteArray path = QFile::encodeName(stagingDirectory);
    CFd directory(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return 1;
    bool removedAny = false;
    bool failed = false;
    for (const QByteArray &name : CGlobal::entryNamesAt(directory.get())) {
        if (!matchesAny(name, kCandidates) || matchesAny(name, keepPatterns))
            continue;
        const QString shown = CGlobal::pathIn(stagingDirectory, QFile::decodeName(name));
        bool removed = false;
        if ((path + '/' + name).toLower().contains("_conf")) {
            removed = CGlobal::removeDirectoryAt(directory.get(), name);
            if (!removed)
                ZUV_LOG_INFO(QStringLiteral("Unable to delete folder %1").arg(shown));
        } else {
            closeToOthers(directory.get(), name);
            removed = ::unlinkat(directory.get(), name.constData(), 0) == 0 || errno == ENOENT;
            if (!removed)
                ZUV_LOG_INFO(QStringLiteral("Unable to delete component %1").arg(shown));
        }
        removedAny = removedAny || removed;
        failed = failed || !removed;
    }
    return removedAny && !failed ? 0 : 1;
}

bool CStageCommandExecutor::isNewerZUVComponent(const QString &directory, QString &fileName, bool &isAgentPackage)
{
    const QString path = CGlobal::pathIn(directory, fileName);
    fileName = fileName.toLower();
    QString version;
    if (fileName.contains(QLatin1String("zuv"))) {
        isAgentPackage = true;
        const int start = fileName.indexOf(QLatin1String("zuv-"));
        const int end = start >= 0 ? fileName.indexOf(QLatin1String(".linux"), start + 4) : -1;
        if (end >= 0)
            version = fileName.mid(start + 4, end - start - 4);
    }
    ZUV_LOG_INFO(QStringLiteral("product version is %1").arg(version));
    const bool newer = CGlobal::isNewerThanCurrentVersion(version) ||
                       (CGlobal::isSameAsCurrentVersion(version) && CGlobal::isNewerBuildAvailable(path));
    if (newer)
        ZUV_LOG_INFO(QStringLiteral("Available ZUV component is %1").arg(fileName));
    return newer;
}

bool CStageCommandExecutor::findNewerZUVComponent(const HIntentList &components, const QString &directory,
                                                  QString &name)
{
    for (const HSharedPtr &component : components) {
        bool ok = false;
        const QString fileName = component ? component->getString(kFileName, &ok) : QString();
        if (!ok || fileName.isEmpty())
            continue;
        QString checked = fileName;
        bool isAgentPackage = false;
        const bool newer = isNewerZUVComponent(directory, checked, isAgentPackage);
        if (isAgentPackage) {
            name = fileName;
            return newer;
        }
    }
    return false;
}

bool CStageCommandExecutor::handleZUVComponent(bool &selfUpdate, QString &name, HIntentList &components,
                                               const QString &stagingDirectory, bool &nameValid)
{
    if (name.isEmpty()) {
        if (findNewerZUVComponent(components, stagingDirectory, name))
            return true;
        nameValid = false;
        ZUV_LOG_INFO(QStringLiteral("Unable to find the higher version of zuv component in the staging directory\n"));
    } else {
        QString checked = name.trimmed();
        bool isAgentPackage = false;
        if (isNewerZUVComponent(stagingDirectory, checked, isAgentPackage))
            return true;
    }
    dropSelfUpdate(selfUpdate, name, components, stagingDirectory);
    return false;
}

void CStageCommandExecutor::dropSelfUpdate(bool &selfUpdate, const QString &name, HIntentList &components,
                                           const QString &stagingDirectory)
{
    selfUpdate = false;
    m_zuvmetadata->setBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), false);
    // Without a package there is nothing to delete; the staging directory
    // itself is never the target.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    // The name matched the package by its trimmed text in any case; the
    // package goes under the name it was staged with, and its entry with it.
    QString staged = trimmed;
    for (int i = 0; i < components.size(); ++i) {
        const HSharedPtr &component = components.at(i);
        const QString fileName = component ? component->getString(kFileName) : QString();
        if (fileName.trimmed().compare(trimmed, Qt::CaseInsensitive) == 0) {
            staged = fileName;
            components.removeAt(i);
            break;
        }
    }
    if (isPlainComponentName(staged) && !CGlobal::deleteFile(CGlobal::pathIn(stagingDirectory, staged)))
        ZUV_LOG_INFO(QStringLiteral("Unable to delete ZUV component %1").arg(staged));
}
