// Versions and component discovery of CGlobal.
#include "global.h"
#include "constants.h"
#include "logger.h"

#include <QRegularExpression>

namespace {

// Longest wait for one run of rpm or vmware; both probes hand it to the process runner.
constexpr int kVersionProbeTimeoutMs = 30000;
// Numbers from 800 on select the new layout, so 799 still counts as old.
constexpr int kFirstNewLayoutDravVersion = 800;

// Cached answer of isNewerBuildAvailable: g_newerBuildFound has a meaning only while
// g_buildChecked is true.
bool g_buildChecked = false;
bool g_newerBuildFound = false;

struct VersionParts
{
    int major = 0;
    int minor = 0;
    int submajor = 0;
};

// Splits on dots and cuts a build suffix off the third part: "2.5.1-3" gives 2, 5 and 1. A part
// that is absent or not a number becomes 0, so "2.5" equals "2.5.0".
VersionParts versionParts(const QString &version)
{
    VersionParts parts;
    parts.major = version.section(QLatin1Char('.'), 0, 0).toInt();
    parts.minor = version.section(QLatin1Char('.'), 1, 1).toInt();
    parts.submajor = version.section(QLatin1Char('.'), 2, 2).section(QLatin1Char('-'), 0, 0).toInt();
    return parts;
}

const VersionParts &ownVersion()
{
    // PROGRAM_VERSION is parsed at the first call and kept for the life of the process.
    static const VersionParts parts = versionParts(PROGRAM_VERSION);
    return parts;
}

bool matchesWildcard(const QString &name, const QString &wildcard)
{
    // The converted pattern is anchored at both ends, so "*.vmexe" does not match "a.vmexe64".
    // discoverComponentFiles relies on that to tell the two kinds apart.
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(wildcard),
                                     QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

QString firstMatching(const QStringList &names, const QString &wildcard)
{
    for (const QString &name : names) {
        if (matchesWildcard(name, wildcard))
            return name;
    }
    return QString();
}

QStringList listFiles(const QString &directory, const QStringList &nameFilters)
{
    // QDir ignores case in name filters unless told otherwise. The sorting makes firstMatching
    // pick the same file at each run.
    return QDir(directory).entryList(nameFilters, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

// The first three characters are read as a number and cut to an integer: "6.7.0" gives "6.7", then
// 6. When the probe fails the text stays empty and the result is 0, which callers treat like an
// old release.
int majorOsVersion()
{
    QString name;
    QString version;
    CGlobal::getOsNameAndVersion(name, version);
    return static_cast<int>(version.left(3).toDouble());
}

} // namespace

bool CGlobal::isNewerThanCurrentVersion(const QString &version)
{
    const VersionParts parts = versionParts(version);
    const VersionParts &own = ownVersion();
    ZUV_LOG_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ")
                     .arg(parts.major)
                     .arg(parts.minor)
                     .arg(parts.submajor));
    // The first part that differs decides: 3.0.0 is newer than 2.9.9. Equal versions are not
    // newer.
    if (parts.major != own.major)
        return parts.major > own.major;
    if (parts.minor != own.minor)
        return parts.minor > own.minor;
    return parts.submajor > own.submajor;
}

bool CGlobal::isSameAsCurrentVersion(const QString &version)
{
    const VersionParts parts = versionParts(version);
    const VersionParts &own = ownVersion();
    return parts.major == own.major && parts.minor == own.minor && parts.submajor == own.submajor;
}

// Compares the build number in the component's file name with the release that rpm reports for the
// installed package. The cached answer does not depend on componentPath: a call with another path
// gets the first answer until resetComponentBuildCheck.
bool CGlobal::isNewerBuildAvailable(const QString &componentPath)
{
    if (g_buildChecked)
        return g_newerBuildFound;
    // Computed once, whatever the answer, until resetComponentBuildCheck.
    g_buildChecked = true;
    g_newerBuildFound = false;
    const QString fileName = componentPath.section(QLatin1Char('/'), -1);
    const QString prefix = QStringLiteral("zuv-");
    const int start = fileName.indexOf(prefix);
    // The search starts at the prefix, so a ".linux" before it is ignored.
    // "zuv-2.3.0-14.linux.rpm" yields "2.3.0-14" and build 14; a name without either mark yields
    // an empty text and build 0.
    const int end = fileName.indexOf(QLatin1String(".linux"), qMax(start, 0));
    const QString versionAndBuild =
        start >= 0 && end > start ? fileName.mid(start + prefix.size(), end - start - prefix.size())
                                  : QString();
    const int availableBuild = versionAndBuild.section(QLatin1Char('-'), 1, 1).toInt();
    ZUV_LOG_INFO(QStringLiteral("Component version is %1 and available Build is %2")
                     .arg(versionAndBuild)
                     .arg(availableBuild));
    // rpm's default database, where the host installed the agent; run by
    // argument list, without a shell.
    const QString package = QStringLiteral("zuv");
    // The doubled backslash leaves a backslash and an n for rpm, which turns them into line
    // breaks. installedVersionIn needs version and release on separate lines.
    const QString format = QStringLiteral("%{VERSION}\\n%{RELEASE}\\n");
    // This text serves the error message alone; the process gets its arguments as a list.
    const QString command = QStringLiteral("rpm -q --qf '%1' %2").arg(format, package);
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = -1;
    const bool finished = runProcessWithExitCode(
        QString(), QStringLiteral("rpm"), {QStringLiteral("-q"), QStringLiteral("--qf"), format, package},
        output, errorOutput, exitCode, kVersionProbeTimeoutMs);
    // rpm exits with an error when the package is not installed. That also ends in false, and the
    // answer is cached.
    if (!finished || exitCode != 0 || output.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to run the command %1").arg(command));
    } else {
        QString installedVersion;
        int installedBuild = 0;
        if (installedVersionIn(output, installedVersion, installedBuild)) {
            ZUV_LOG_INFO(QStringLiteral("Current Component version is %1 and current Build is %2")
                             .arg(installedVersion)
                             .arg(installedBuild));
            // A build of 0 means that none could be read, so it takes no part in the comparison.
            if (availableBuild > 0 && installedBuild > 0 && !installedVersion.isEmpty()) {
                // A build of another version is no newer build of this one.
                const QString availableVersion = versionAndBuild.section(QLatin1Char('-'), 0, 0);
                // With own version 2.3.0, file build 14 and installed "2.3.0" build 12, the answer
                // is true. The file's version must equal the installed one as text, while the own
                // version is compared by number.
                g_newerBuildFound = installedBuild < availableBuild &&
                                    isSameAsCurrentVersion(installedVersion) &&
                                    availableVersion == installedVersion;
                return g_newerBuildFound;
            }
        }
    }
    ZUV_LOG_INFO(QStringLiteral("Could not detect the component build numbers"));
    return g_newerBuildFound;
}

// Takes the first two lines: "2.3.0\n14.el7\n" gives version 2.3.0 and build 14. A release that
// does not start with a number still returns true with build 0, which the caller must check.
bool CGlobal::installedVersionIn(const QByteArray &output, QString &version, int &build)
{
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    if (lines.size() < 2)
        return false;
    version = lines.at(0).trimmed();
    build = lines.at(1).trimmed().section(QLatin1Char('.'), 0, 0).toInt();
    return true;
}

void CGlobal::resetComponentBuildCheck()
{
    g_buildChecked = false;
    g_newerBuildFound = false;
}

// Returns kDravNewLayout as soon as one file carries a number of at least 800, otherwise
// kDravOldLayout, also for an empty directory. The caller's list is replaced, not extended.
int CGlobal::readDRAVVersion(const QString &stagingDirectory, QStringList &versions)
{
    const QStringList files = listFiles(stagingDirectory, {QStringLiteral("*drav???_b*.txt")});
    ZUV_LOG_INFO(QStringLiteral("Staging directory: %1 and fileList is [%2]")
                     .arg(stagingDirectory, files.join(QStringLiteral("||"))));
    ZUV_LOG_INFO(QStringLiteral("Number of build files available are: %1 ").arg(files.size()));
    QStringList found;
    for (const QString &file : files) {
        if (!file.contains(QLatin1Char('_'))) {
            ZUV_LOG_ERROR(QStringLiteral("The DRAV build filename is not correctly formatted at "
                                         "stagingDirectory=[%1].")
                              .arg(stagingDirectory));
            continue;
        }
        // "vmw-drav800_b12.txt" is cut to "vmw-drav800" and then split into "vmw-" and "800".
        const QStringList parts = file.section(QLatin1Char('_'), 0, 0).split(QStringLiteral("drav"));
        if (parts.size() >= 2)
            found << parts.at(1);
    }
    versions = found;
    int result = kDravOldLayout;
    for (const QString &text : found) {
        ZUV_LOG_INFO(QStringLiteral("Version value is: %1 ").arg(text));
        bool numeric = false;
        if (text.toInt(&numeric) >= kFirstNewLayoutDravVersion && numeric) {
            result = kDravNewLayout;
            break;
        }
    }
    ZUV_LOG_INFO(QStringLiteral("RetCode from readDRAVVersion is: %1 ").arg(result));
    return result;
}

// The name is set even when the probe fails; version is then left as the caller passed it.
bool CGlobal::getOsNameAndVersion(QString &name, QString &version)
{
    name = QStringLiteral("VMware ESXi");
    // Read straight from the child: no scratch file at a fixed name in /tmp.
    QByteArray output;
    if (!runProcess(QString(), QStringLiteral("vmware"), {QStringLiteral("-v")}, output,
                    kVersionProbeTimeoutMs))
        return false;
    return osVersionIn(output, version);
}

// Expects the version as the third word: "VMware ESXi 7.0.3 build-1" gives "7.0.3". Text after a
// NUL byte is ignored.
bool CGlobal::osVersionIn(const QByteArray &output, QString &version)
{
    const int nul = output.indexOf('\0');
    const QString text = QString::fromUtf8(nul >= 0 ? output.left(nul) : output);
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() <= 2)
        return false;
    version = parts.at(2);
    return true;
}

// The result is inverted: true means that nothing was found and fileName is unchanged. Mode 1
// tries a single VMw bundle, then a vmexe file that suits the host, then a single zip; other modes
// accept a single zip only.
bool CGlobal::discoverComponentFiles(const QString &directory, QString &fileName, int mode)
{
    const int osMajor = majorOsVersion();
    QStringList files = listFiles(directory, {QStringLiteral("*.zip"), QStringLiteral("*.vmexe64"),
                                              QStringLiteral("*.vmexe")});
    // metadata.zip must go before the count, or a directory with one real zip would seem to hold
    // two.
    files.removeAll(QStringLiteral("metadata.zip"));
    int zipCount = 0;
    for (const QString &file : files)
        zipCount += file.contains(QLatin1String(".zip"), Qt::CaseInsensitive) ? 1 : 0;
    QString chosen;
    bool singleZipRefused = false;
    if (mode == 1) {
        if (zipCount == 1) {
            const QString bundle = firstMatching(files, QStringLiteral("*VMw.zip"));
            // With the preference off, a lone VMw bundle is not just passed over here: the flag
            // also bars it from the zip fallback below.
            if (!bundle.isEmpty() && g_preferVmwBundle)
                chosen = bundle;
            else if (!bundle.isEmpty())
                singleZipRefused = true;
        }
        if (chosen.isEmpty())
            chosen = firstMatching(files, osMajor > 6 ? QStringLiteral("*.vmexe64")
                                                      : QStringLiteral("*.vmexe"));
    }
    // Two or more zip files are ambiguous, so none is chosen.
    if (chosen.isEmpty() && zipCount == 1 && !singleZipRefused)
        chosen = firstMatching(files, QStringLiteral("*.zip"));
    if (chosen.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("No Firmware or Software component found"));
        return true;
    }
    fileName = chosen;
    return false;
}

// Returns false on success, like discoverComponentFiles. None or several matches are an error, and
// fileName stays unchanged.
bool CGlobal::findVmexeFile(const QString &directory, QString &fileName)
{
    const QStringList files =
        listFiles(directory, {QStringLiteral("*.vmexe"), QStringLiteral("*.VMEXE")});
    if (files.size() == 1) {
        fileName = files.first();
        return false;
    }
    ZUV_LOG_ERROR(QStringLiteral("One vmexe file is expected in path %1, but %2 number vmexe files found")
                      .arg(directory)
                      .arg(files.size()));
    return true;
}
