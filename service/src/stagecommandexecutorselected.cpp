// CStageCommandExecutor: the components of a selection copied one by one
// from the baseline's package directory, each with its signature files and
// configuration folder, the agent's own package checked on the way, the
// staged names reported, and the bundle description file last.
#include "stagecommandexecutor.h"

#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Returned for a failed package copy and for a missing or uncopied bundle file alike, so the
// caller cannot tell the two apart by the code.
const int kFileCopyError = 44;
const int kStageComponent = 120;
const int kBundlePauseMs = 10000;

const QString kFileName = QStringLiteral("filename");

} // namespace

// A null component contributes an empty name rather than being skipped, so the list handed on has
// as many entries as the selection. The required size comes back through the last argument and is
// not used here.
bool CStageCommandExecutor::hasDiskSpaceForComponentList(const QString &packageDirectory,
                                                         const HIntentList &components,
                                                         const QString &stagingDirectory)
{
    QStringList names;
    for (const HSharedPtr &component : components)
        names << (component ? component->getString(kFileName) : QString());
    quint64 required = 0;
    return hasDiskSpaceForComponents(packageDirectory, names, stagingDirectory, required);
}

// The name is checked before it is joined to either path, so one that is not plain is never copied
// and fails just as a copy error does. Both failures are shown on the console; the returned false
// makes the caller give up the whole selection.
bool CStageCommandExecutor::copySelectedComponent(const QString &fileName, const QString &name,
                                                  const QString &packageDirectory, const QString &stagingDirectory)
{
    ZUV_LOG_INFO(QStringLiteral("\tCopying %1 from %2 to %3 ").arg(fileName, packageDirectory, stagingDirectory));
    if (isPlainComponentName(fileName) &&
        CGlobal::copyFileWithRetry(packageDirectory + QLatin1Char('/') + fileName,
                                   stagingDirectory + QLatin1Char('/') + fileName, false))
        return true;
    if (!name.isEmpty()) {
        printMessage(QStringLiteral("Staging failed %1 : %2").arg(fileName, name), true, true, MessageError,
                     CLogger::AuditNone);
    } else {
        const QString text = QStringLiteral("Staging failed %1\n").arg(fileName);
        printMessage(text, true, true, MessageError, CLogger::AuditNone);
        ZUV_LOG_ERROR(text);
    }
    return false;
}

// Runs only once the package itself is in the staging directory. Nothing here can fail the
// staging: missing signature files or an uncopied folder leave a warning in the log and the
// component stays in the selection.
void CStageCommandExecutor::stageComponentExtras(const QString &fileName, const QString &name,
                                                 const QString &packageDirectory, const QString &stagingDirectory)
{
    printMessage(name.isEmpty() ? QStringLiteral("Staging %1").arg(fileName)
                                : QStringLiteral("Staging %1 : %2").arg(fileName, name),
                 true, true, MessageInfo, CLogger::AuditNone);
    if (copyCompsigFiles(packageDirectory, stagingDirectory, {fileName}))
        ZUV_LOG_INFO(QStringLiteral("Compsig file is copied successfully"));
    else
        ZUV_LOG_WARN(QStringLiteral("Copy of compsig file failed"));
    // Every ".rpm" in the name goes, in any case, and other extensions stay: "Tool-1.RPM" gives
    // "Tool-1_conf", while "Tool.vnpak" gives "Tool.vnpak_conf".
    QString folder = fileName;
    folder.remove(QRegularExpression(QStringLiteral("\\.rpm"), QRegularExpression::CaseInsensitiveOption));
    folder += QLatin1String("_conf");
    // isDir() follows links, so the link test is needed as well to keep a link to some other
    // directory from being copied as the configuration folder. Having no folder is normal and
    // passes silently.
    const QFileInfo source(packageDirectory + QLatin1Char('/') + folder);
    if (!source.isDir() || source.isSymLink())
        return;
    if (CGlobal::copyDirectoryTree(source.filePath(), stagingDirectory + QLatin1Char('/') + folder, QStringList(),
                                   true, false, false, QStringList(), 0))
        ZUV_LOG_INFO(QStringLiteral("Copied config directory %1\n").arg(folder));
    else
        ZUV_LOG_WARN(QStringLiteral("Unable to copy config directory %1\n").arg(folder));
}

int CStageCommandExecutor::stageSelectedComponents(HIntentList &components, const QString &stagingDirectory,
                                                   const QString &packageDirectory, QString &agentName,
                                                   bool &selfUpdate, bool &agentNameValid)
{
    if (!hasDiskSpaceForComponentList(packageDirectory, components, stagingDirectory))
        return 1;
    m_listedpackagedirectory.clear();
    QStringList staged;
    bool copyFailed = false;
    // The loop runs over a copy because handleZUVComponent can reach dropSelfUpdate, which removes
    // an entry from components; removing it from the list being iterated would upset the loop.
    const HIntentList selection = components;
    for (const HSharedPtr &component : selection) {
        const QString fileName = component ? component->getString(kFileName) : QString();
        const QString name = component ? component->getString(QStringLiteral("name")) : QString();
        // The copy comes before the version check, which looks for the agent's package under the
        // staging directory and deletes it there when it is not newer.
        if (!copySelectedComponent(fileName, name, packageDirectory, stagingDirectory)) {
            // The deployment must not start from a staging directory that
            // lacks packages of the selection.
            staged.clear();
            copyFailed = true;
            break;
        }
        // Compared trimmed and without case, the same way dropSelfUpdate later looks for the entry
        // to remove.
        const bool ownPackage = fileName.trimmed().compare(agentName.trimmed(), Qt::CaseInsensitive) == 0;
        bool keep = false;
        // On false the call has also cleared selfUpdate, so a second entry with the same name is
        // not checked again.
        if (selfUpdate && ownPackage)
            keep = handleZUVComponent(selfUpdate, agentName, components, stagingDirectory, agentNameValid);
        if (!ownPackage || keep) {
            staged << fileName;
            stageComponentExtras(fileName, name, packageDirectory, stagingDirectory);
        }
    }
    // Reports the names in one comma-separated text, such as "a.rpm,b.rpm". After a failed copy
    // the list is empty and no status is sent, even if earlier packages were copied.
    if (!staged.isEmpty())
        setGranularStatus(kStageComponent, staged.join(QLatin1Char(',')), false);
    // Reached after a failed package copy too, so that path also takes the ten seconds.
    CGlobal::sleepMilliseconds(kBundlePauseMs);
    const QStringList bundles =
        QDir(packageDirectory)
            .entryList({QStringLiteral("bp*.xml")}, QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    // Sorted by name, not by number: with bp10.xml and bp2.xml present, bp10.xml is taken. With no
    // match the pattern itself stands in for the name in the error text.
    const QString bundle = bundles.isEmpty() ? QStringLiteral("bp*.xml") : bundles.first();
    if (bundles.isEmpty() || !CGlobal::copyFileWithRetry(packageDirectory + QLatin1Char('/') + bundle,
                                                         stagingDirectory + QLatin1Char('/') + bundle, true)) {
        ZUV_LOG_ERROR(QStringLiteral("Could not copy the %1 file from swpackages to staging directory").arg(bundle));
        return kFileCopyError;
    }
    ZUV_LOG_INFO(QStringLiteral("Successfully copied %1 file from swpackages to staging directory").arg(bundle));
    // The bundle file is copied even when a package failed, but its success must not hide that
    // failure.
    return copyFailed ? kFileCopyError : 0;
}
