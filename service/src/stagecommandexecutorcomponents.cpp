// CStageCommandExecutor: the baseline's component packages copied into the
// staging directory (chosen by the install set, the catalogue's selection or
// name patterns), with the bundle files, the configuration directories and
// the packages' signature files, within the free-space rule and the budget.
#include "stagecommandexecutor.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "stagingdirectory.h"
#include "zuvmetadatainterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

const int kSuccess = 33;
// 37 is the status code of the record, and 38 its additional code, with the staging directory and
// the needed bytes as arguments.
const int kInsufficientDiskSpace = 37;
const int kInsufficientDiskSpaceDetail = 38;
const int kFileCopyError = 44;
const int kStagingTimeOutOccurred = 54;
// Two hours in milliseconds, measured on the stage timer, so time spent before the copy counts
// too.
const int kStageBudgetMs = 7200000;

const QString kFileName = QStringLiteral("filename");

// Beside the program: the maker's self-extracting packages, one name pattern
// a line; "#" starts a comment line.
const char *const kPackageListFile = "../data/StagePackageList.txt";

} // namespace

// The name is later appended to a directory path, so it must not be able to lead out of it. Dots
// inside a name are fine: "a..b.rpm" passes, while "../a.rpm" fails on its slash.
bool CStageCommandExecutor::isPlainComponentName(const QString &name)
{
    if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
        !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)))
        return true;
    ZUV_LOG_ERROR(QStringLiteral("Refusing the component name \"%1\": it is not a file name").arg(name));
    return false;
}

// The path is relative to the program's own directory, not the working directory. An unreadable
// file gives an empty list, which leaves componentFilters with its "*.rpm" pattern alone.
QStringList CStageCommandExecutor::builtInPackageList()
{
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kPackageListFile);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringList();
    // A list of names, never a large file: read within a bound.
    return packageListIn(file.read(1024 * 1024));
}

QStringList CStageCommandExecutor::packageListIn(const QByteArray &text)
{
    QStringList names;
    for (const QByteArray &line : text.split('\n')) {
        // Trimming comes before the tests, so an indented "#" line is still a comment and a blank
        // line with spaces is dropped. A "#" further along belongs to the name.
        const QString name = QString::fromUtf8(line).trimmed();
        if (!name.isEmpty() && !name.startsWith(QLatin1Char('#')))
            names << name;
    }
    return names;
}

QStringList CStageCommandExecutor::listPackageFiles(const QString &directory, const QStringList &filters)
{
    // QDir takes an empty filter list as no restriction and would list every file, whereas here no
    // filters must mean no packages.
    if (filters.isEmpty())
        return QStringList();
    QDir dir(directory);
    // Without QDir::CaseSensitive the patterns match in any case, so "*.rpm" also finds "A.RPM".
    // Symbolic links are left out.
    return dir.entryList(filters, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                         QDir::Name | QDir::IgnoreCase);
}

// Picks one source of names in a fixed order: the install set for a direct deploy, else the
// catalogue's selection, else general patterns. Only the direct deploy appends to components, and
// it does so before anyone knows whether the file exists in the package directory.
QStringList CStageCommandExecutor::componentFilters(HIntentList &components, const QStringList &selfDiscovery,
                                                    bool directDeploy, bool newLayout)
{
    QStringList filters;
    if (directDeploy) {
        for (const HSharedPtr &entry : m_zuvmetadata->getHIntentList(NS_SETTINGS, QStringLiteral("InstallSet"))) {
            bool ok = false;
            const QString name = entry ? entry->getString(QStringLiteral("InstallComponent"), &ok) : QString();
            // A null entry leaves ok false and is skipped. A name that differs from an accepted
            // one only in case counts as a duplicate, so components gets one entry for it.
            if (!ok || filters.contains(name, Qt::CaseInsensitive))
                continue;
            if (!isPlainComponentName(name))
                continue;
            filters << name;
            HSharedPtr component(new CHIntent());
            component->setString(QStringLiteral("name"), QString());
            component->setString(kFileName, name);
            components.append(component);
        }
        // May be empty when the install set has no usable name; the caller then finds no packages
        // and records "Activated".
        return filters;
    }
    if (!selfDiscovery.isEmpty())
        return selfDiscovery;
    filters << QStringLiteral("*.rpm");
    // The extra self-extracting packages are looked for only in the old layout; the new one goes
    // by "*.rpm" alone.
    if (!newLayout)
        filters << builtInPackageList();
    return filters;
}

// Lists the packages first, because finding none is an outcome of its own, "Activated", and not a
// failure. Otherwise the staging directory is made ready and copyPackages does the work and
// records its own failures.
int CStageCommandExecutor::copyBaselineComponents(const QString &packageDirectory, const QString &stagingDirectory,
                                                  HIntentList &components, const QStringList &selfDiscovery,
                                                  bool directDeploy, bool newLayout, bool &nothingToStage)
{
    QStringList filters = componentFilters(components, selfDiscovery, directDeploy, newLayout);
    ZUV_LOG_INFO(QStringLiteral("dir = :%1").arg(QDir(packageDirectory).absolutePath()));
    const QStringList packages = listPackageFiles(packageDirectory, filters);
    // Added after the listing on purpose: bundle files are copied along with packages, but alone
    // they do not make a baseline worth staging.
    filters << QStringLiteral("bp*.xml");
    if (packages.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("There are no components in the provided VRK. Thus moving the state to activated"));
        QString state = QStringLiteral("Activated");
        const int recorded = setStageStateAndMessage(
            state, QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"),
            kSuccess, true, kNoAdditionalCode, {}, QString());
        // The recorded result can be 33, the same as after a copy, so this flag is what tells the
        // two apart. It is never set to false here; the caller has to initialise it.
        nothingToStage = true;
        return recorded;
    }
    // Done before copyPackages, which measures the free space at this very path.
    if (!QFileInfo(stagingDirectory).isDir()) {
        ZUV_LOG_INFO(QStringLiteral("swpackages directory not present in staging directory...creating it"));
        if (CStagingDirectory(stagingDirectory).open(true))
            ZUV_LOG_INFO(QStringLiteral("swpackages directory successfully created"));
    }
    const int result = copyPackages(packageDirectory, stagingDirectory, packages, filters, directDeploy, newLayout);
    ZUV_LOG_INFO(QStringLiteral("Elapsed time = %1").arg(CGlobal::stageTimerElapsed()));
    return result;
}

// Only the space check and the main copy can fail the stage. Signature files and configuration
// directories come afterwards, and trouble with them is just logged. The space check counts
// packages, while the copy goes by filters, which also take in the bundle files.
int CStageCommandExecutor::copyPackages(const QString &packageDirectory, const QString &stagingDirectory,
                                        const QStringList &packages, const QStringList &filters, bool directDeploy,
                                        bool newLayout)
{
    // The cached listing is keyed by path alone, and another image may since have been mounted at
    // the same path, so it is dropped here.
    m_listedpackagedirectory.clear();
    QString state = QStringLiteral("StageFailed");
    quint64 required = 0;
    if (!hasDiskSpaceForComponents(packageDirectory, packages, stagingDirectory, required))
        return setStageStateAndMessage(state,
                                       QStringLiteral("Insufficient available disk space to copy the components; "
                                                      "Staging Failed"),
                                       kInsufficientDiskSpace, false, kInsufficientDiskSpaceDetail,
                                       {stagingDirectory, QString::number(required)}, QString());
    if (!CGlobal::copyDirectoryTree(packageDirectory, stagingDirectory, filters, false, false, false, QStringList(),
                                    kStageBudgetMs)) {
        ZUV_LOG_ERROR(QStringLiteral("Copying failed"));
        // The copy reports failure without a reason, so the timer decides: beyond 7200000 ms the
        // record is 54, otherwise 44.
        if (CGlobal::stageTimerElapsed() > kStageBudgetMs)
            return setStageStateAndMessage(state,
                                           QStringLiteral("Components could not be copied in the alloted time for "
                                                          "staging"),
                                           kStagingTimeOutOccurred, false, kNoAdditionalCode, {}, QString());
        return setStageStateAndMessage(state,
                                       QStringLiteral("Components could not be copied to staging "
                                                      "directory/swpackages; Staging Failed"),
                                       kFileCopyError, false, kNoAdditionalCode, {}, QString());
    }
    // For a direct deploy the filters are exact package names from the install set, so the main
    // copy does not pick up the signature files beside them.
    if (directDeploy && newLayout) {
        if (copyCompsigFiles(packageDirectory, stagingDirectory, packages))
            ZUV_LOG_INFO(QStringLiteral("copied the compsig files"));
        else
            ZUV_LOG_ERROR(QStringLiteral("compsig files copying failed"));
    }
    // Every configuration directory goes along, selected or not.
    const QStringList folders =
        QDir(packageDirectory)
            .entryList({QStringLiteral("*_conf")}, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                       QDir::Name | QDir::IgnoreCase);
    for (const QString &folder : folders) {
        // Copied without a time budget (the final 0), and a failure costs only a warning, so the
        // remaining directories are still tried.
        if (CGlobal::copyDirectoryTree(packageDirectory + QLatin1Char('/') + folder,
                                       stagingDirectory + QLatin1Char('/') + folder, QStringList(), true, false,
                                       false, QStringList(), 0))
            ZUV_LOG_INFO(QStringLiteral("Copied config directory %1").arg(folder));
        else
            ZUV_LOG_WARN(QStringLiteral("Unable to copy config directory %1").arg(folder));
    }
    return kSuccess;
}

// Sets required only when it returns false; otherwise the caller's value stays as it was.
bool CStageCommandExecutor::hasDiskSpaceForComponents(const QString &sourceDirectory, const QStringList &names,
                                                      const QString &destinationDirectory, quint64 &required)
{
    quint64 available = 0;
    if (!CGlobal::getAvailableDiskSpace(destinationDirectory, available))
        return true;
    quint64 total = 0;
    for (const QString &name : names) {
        // Only files of the source directory count; a name that leaves it counts 0.
        if (name.contains(QLatin1Char('/')))
            continue;
        const QFileInfo file(sourceDirectory + QLatin1Char('/') + name);
        // A name without a regular file behind it adds nothing to the total instead of failing the
        // check.
        if (file.isFile())
            total += static_cast<quint64>(file.size());
    }
    // Files of 40 and 60 bytes need 200: exactly 200 available is enough, while 199 fails and
    // reports 200 as required.
    const quint64 needed = 2 * total;
    if (needed <= available)
        return true;
    required = needed;
    ZUV_LOG_INFO(QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
    return false;
}

// Turns each package name into a pattern, so "a-1.rpm" becomes "a-1*.compsig" and finds both
// "a-1.compsig" and "a-1-x.compsig". Finding no match counts as success; false comes only from a
// failed copy.
bool CStageCommandExecutor::copyCompsigFiles(const QString &sourceDirectory, const QString &destinationDirectory,
                                             const QStringList &names)
{
    QStringList patterns;
    // Taken by value because replace changes the string in place.
    for (QString name : names)
        patterns << name.replace(QLatin1String(".rpm"), QLatin1String("*.compsig"));
    QStringList matches;
    if (!patterns.isEmpty()) {
        for (const QString &file : packageFilesOf(sourceDirectory)) {
            if (QDir::match(patterns, file))
                matches << file;
        }
    }
    if (matches.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("No components have compsig files"));
        return true;
    }
    return CGlobal::copyNamedFiles(sourceDirectory, destinationDirectory, matches);
}

// Remembers one directory at a time, so repeated lookups do not read the medium again. The
// returned reference points to the member list, whose content changes on a call for another
// directory.
const QStringList &CStageCommandExecutor::packageFilesOf(const QString &directory)
{
    if (directory != m_listedpackagedirectory) {
        m_packagefiles = listPackageFiles(directory, {QStringLiteral("*")});
        m_listedpackagedirectory = directory;
    }
    return m_packagefiles;
}
