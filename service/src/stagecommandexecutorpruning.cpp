// CStageCommandExecutor: the staging directory tidied to the applicable
// components, and the agent's own package kept only when it is newer than
// the running agent (else the self-update is dropped with its package).
#include "stagecommandexecutor.h"

#include "constants.h"
#include "fd.h"
#include "global.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kFileName = QStringLiteral("filename");

// Owner-only before the deletion: a package that outlives a failed deletion
// must not be one that others can rewrite before the deployment runs it as
// root. A link is deleted as a link, and nothing it names is changed.
void closeToOthers(const QString &path)
{
    CFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() >= 0 && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(file.get(), 0600);
}

} // namespace

int CStageCommandExecutor::pruneStagingDirectory(const QString &stagingDirectory, const HIntentList &components)
{
    QStringList keepPatterns;
    for (const HSharedPtr &component : components) {
        QString name = component ? component->getString(kFileName) : QString();
        name.chop(name.endsWith(QLatin1String(".vnpak"), Qt::CaseInsensitive) ? 6 : 4);
        keepPatterns << QStringLiteral("%1*").arg(name);
    }
    const QDir directory(stagingDirectory);
    const QDir::Filters entries = QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot;
    const QStringList keep = keepPatterns.isEmpty() ? QStringList() : directory.entryList(keepPatterns, entries);
    const QStringList candidates = directory.entryList(
        {QStringLiteral("*.rpm"), QStringLiteral("*.vnpak"), QStringLiteral("*.compsig"), QStringLiteral("*_conf")},
        entries, QDir::Name | QDir::IgnoreCase);
    int result = 1;
    for (const QString &candidate : candidates) {
        if (keep.contains(candidate, Qt::CaseInsensitive))
            continue;
        const QString path = directory.absoluteFilePath(candidate);
        if (path.contains(QLatin1String("_conf"), Qt::CaseInsensitive)) {
            if (CGlobal::removeDirectoryRecursively(path))
                result = 0;
            else
                ZUV_LOG_INFO(QStringLiteral("Unable to delete folder %1").arg(path));
            continue;
        }
        closeToOthers(path);
        if (CGlobal::deleteFile(path))
            result = 0;
        else
            ZUV_LOG_INFO(QStringLiteral("Unable to delete component %1").arg(path));
    }
    return result;
}

bool CStageCommandExecutor::isNewerZUVComponent(const QString &directory, QString &fileName, bool &isAgentPackage)
{
    const QString path = QDir(directory).absoluteFilePath(fileName);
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
        QString checked = name;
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
    if (name.isEmpty())
        return;
    if (isPlainComponentName(name) && !CGlobal::deleteFile(QDir(stagingDirectory).absoluteFilePath(name)))
        ZUV_LOG_INFO(QStringLiteral("Unable to delete ZUV component %1").arg(name));
    for (int i = 0; i < components.size(); ++i) {
        const HSharedPtr &component = components.at(i);
        if (component && component->getString(kFileName).compare(name, Qt::CaseInsensitive) == 0) {
            components.removeAt(i);
            break;
        }
    }
}
