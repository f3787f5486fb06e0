// Platform probes and virtual-media mounting of CGlobal.
#include "global.h"

#include "constants.h"
#include "logger.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <dwosrv/implementationchoices.h>

namespace {

// Both limits are in milliseconds, so 300000 gives a child program five minutes.
constexpr int kProbeTimeoutMs = 300000;
constexpr int kMountTimeoutMs = 300000;
const QString kCdromInfoFile = QStringLiteral("/proc/sys/dev/cdrom/info");
// %1 takes the bare block device name, such as sr0, without a /dev/ prefix.
const QString kVendorFile = QStringLiteral("/sys/block/%1/device/vendor");
const QString kModelFile = QStringLiteral("/sys/block/%1/device/model");
const QString kVirtualDvdModel = QStringLiteral("Virtual DVD-ROM");

// Used for log text alone. The arguments are joined without quoting, so a path with a space in it
// reads like two arguments; the programs themselves are started from the argument list.
QString commandText(const QString &program, const QStringList &arguments)
{
    return (QStringList(program) + arguments).join(QLatin1Char(' '));
}

// Removes the mount point and, up to the highest one, the directories made
// for it; a directory that was there before (an empty /media) stays.
bool removeMountPoint(const QString &mountPoint, const QString &highestMade)
{
    QString directory = QDir::cleanPath(mountPoint);
    // With no highest directory given, the mount point is its own limit and nothing above it is
    // removed.
    const QString highest = QDir::cleanPath(highestMade.isEmpty() ? mountPoint : highestMade);
    for (;;) {
        // rmdir takes only an empty directory, so one that still holds files, or is still mounted,
        // ends the climb with false.
        if (!QDir().rmdir(directory)) {
            ZUV_LOG_INFO(QStringLiteral("Removing path [%1] failed").arg(directory));
            return false;
        }
        // With mount point /media/a/b and highest /media/a, the loop removes /media/a/b, then
        // /media/a, and stops before /media. The length test ends the climb even if the highest
        // path is not a parent of the mount point.
        if (directory == highest || directory.size() <= highest.size())
            return true;
        directory = QFileInfo(directory).path();
    }
}

// The highest directory that making the mount point has to create, empty
// when it exists already.
QString highestMissing(const QString &mountPoint)
{
    // Climbs from the mount point until a directory exists, keeping the last missing one: for
    // /media/a/b with only /media present it passes /media/a/b and /media/a and returns /media/a.
    // The root is its own parent, which ends the loop there.
    QString missing;
    for (QString directory = QDir::cleanPath(mountPoint);
         !QFileInfo::exists(directory) && directory != QFileInfo(directory).path();
         directory = QFileInfo(directory).path())
        missing = directory;
    return missing;
}

// A medium from outside gives nobody its setuid programs or device nodes.
const char *const kReadOnlyMediaOptions = "ro,nosuid,nodev";

// Expects the mount point to exist already, with made as createMountPoint filled it in. Any
// failure comes back as 1; the program's own status goes only to the log.
int runMount(const QStringList &arguments, const QString &mountPoint, const QString &made, const QString &what)
{
    ZUV_LOG_INFO(QStringLiteral("Mounting %1 using command [%2]")
                     .arg(what, commandText(QStringLiteral("mount"), arguments)));
    const int status = CGlobal::runProgram(QStringLiteral("mount"), arguments, QString(), false,
                                           kMountTimeoutMs);
    if (status == 0)
        return 0;
    ZUV_LOG_INFO(QStringLiteral("Mount command failed with status [%1]").arg(status));
    // A failed mount leaves no mount point behind.
    removeMountPoint(mountPoint, made);
    return 1;
}

// The highest missing directory must be noted before mkpath runs, since afterwards nothing is
// missing and a later cleanup could not tell new directories from old ones.
bool createMountPoint(const QString &mountPoint, QString *made)
{
    *made = highestMissing(mountPoint);
    if (QDir().mkpath(mountPoint))
        return true;
    ZUV_LOG_INFO(QStringLiteral("Creating path [%1] failed").arg(mountPoint));
    return false;
}

} // namespace

// "lspci -p" run by its argument list, its listing searched here for a line
// the pattern matches, as grep would search it: every start saves a shell and
// a second child. The pattern uses only what basic and Perl expressions read
// alike, and '.' stops at a line's end, so a match lies within one line. A
// listing that cannot be had finds nothing; nothing is logged.
void CGlobal::detectSupportedQmx()
{
    // Cleared first, so that a failed probe leaves false and not the answer of an earlier call.
    g_supportedQmxPresent = false;
    static const QRegularExpression pattern{QString::fromLatin1(kSupportedQmxPciPattern)};
    QByteArray listing;
    if (!runProcess(QString(), QStringLiteral("lspci"), {QStringLiteral("-p")}, listing, kProbeTimeoutMs))
        return;
    g_supportedQmxPresent = pattern.match(QString::fromLatin1(listing)).hasMatch();
}

bool CGlobal::isQmxDriverInstalled()
{
    // Only the exit status matters, so both output streams are discarded; 0 counts as installed.
    return runSystemCommand(QStringLiteral("esxcli software vib get -n qmx > /dev/null 2>&1"), true) == 0;
}

// The boot time is the current time less the uptime. Use bootTime only when the result is true: an
// uptime of zero seconds still overwrites it, with the current time, before false is returned.
bool CGlobal::getSystemUptime(QDateTime &bootTime)
{
    const QString outputFile = g_logDirectory.filePath(QStringLiteral("uptime.txt"));
    const QStringList arguments = {QStringLiteral("system"), QStringLiteral("stats"),
                                   QStringLiteral("uptime"), QStringLiteral("get")};
    // This text with its redirection is for the log; runProgram gets the output file as an
    // argument of its own.
    const QString command =
        commandText(QStringLiteral("esxcli"), arguments) + QStringLiteral(" > ") + outputFile +
        QStringLiteral(" 2>&1");
    ZUV_LOG_INFO(QStringLiteral("Executing the command %1").arg(command));
    const int status =
        runProgram(QStringLiteral("esxcli"), arguments, outputFile, false, kProbeTimeoutMs);
    ZUV_LOG_INFO(QStringLiteral("The operation return code is : (%1)").arg(status));
    if (status != 0) {
        ZUV_LOG_ERROR(QStringLiteral("system call failed to execute %1 command").arg(command));
        return false;
    }
    QString content;
    if (!readFileToString(content, outputFile)) {
        ZUV_LOG_ERROR(QStringLiteral("Failed to read contents from file %1").arg(outputFile));
        return false;
    }
    const qint64 seconds = uptimeSecondsIn(content);
    bootTime = currentDateTime().addSecs(-seconds);
    return seconds > 0;
}

// The count is in microseconds: 86400000000 gives 86400 seconds, and a part of a second is
// dropped. Text that is not a number converts to 0, which getSystemUptime reports as failure.
qint64 CGlobal::uptimeSecondsIn(const QString &output)
{
    return output.simplified().toLongLong() / 1000000;
}

void CGlobal::getCdromDriveNames(QStringList &names)
{
    QStringList lines;
    // A true result from readFileLines means the file could not be read; names then keeps what the
    // caller put in it.
    if (readFileLines(kCdromInfoFile, lines))
        return;
    ZUV_LOG_INFO(QStringLiteral("Searching file [%1] contents").arg(kCdromInfoFile));
    cdromDriveNamesIn(lines, names);
    ZUV_LOG_INFO(QStringLiteral("Found [%1] number of CDROm devices").arg(names.size()));
}

void CGlobal::cdromDriveNamesIn(const QStringList &lines, QStringList &names)
{
    for (const QString &line : lines) {
        ZUV_LOG_INFO(QStringLiteral("Line %1").arg(line));
        if (line.startsWith(QLatin1String("drive name:"), Qt::CaseInsensitive)) {
            // The names are separated by tabs, which simplified() turns into single spaces for the
            // split: "drive name:\t\tsr1\tsr0" gives sr1 and sr0. The list is replaced, not
            // extended, and stays untouched if no such line exists.
            names = line.section(QLatin1Char(':'), 1).simplified().split(QLatin1Char(' '),
                                                                        Qt::SkipEmptyParts);
            break;
        }
    }
}

// Returns 0 for a match and 1 otherwise. On a match drive changes from a bare name to a device
// path, sr0 to /dev/sr0, so it can't be passed in again; without one it is unchanged.
int CGlobal::findVirtualMediaDevice(QString &drive)
{
    QStringList vendor;
    QStringList model;
    if (readFileLines(kVendorFile.arg(drive), vendor) || readFileLines(kModelFile.arg(drive), model))
        return 1;
    // Built before drive is rewritten, so the log shows the bare name.
    const QString description = QStringLiteral("CDROM device %1 vendor %2 model %3")
                                    .arg(drive, vendor.join(QLatin1Char(' ')),
                                         model.join(QLatin1Char(' ')));
    ZUV_LOG_INFO(description);
    if (isVirtualMediaDrive(vendor, model)) {
        drive = QStringLiteral("%1%2%3").arg(QStringLiteral("/dev"), QStringLiteral("/"), drive);
        ZUV_LOG_INFO(QStringLiteral("Found Qmx virtual media created device at %1").arg(drive));
        return 0;
    }
    ZUV_LOG_ERROR(QStringLiteral("Mounted devices does not match Qmx virtual media"));
    ZUV_LOG_ERROR(description);
    return 1;
}

bool CGlobal::isVirtualMediaDrive(const QStringList &vendor, const QStringList &model)
{
    return isProcessorDrive(vendor, model, kVirtualDvdModel);
}

bool CGlobal::isVirtualFloppyDrive(const QStringList &vendor, const QStringList &model)
{
    return isProcessorDrive(vendor, model, QLatin1String(dwosrv::choices::kVirtualFloppyModel));
}

bool CGlobal::isProcessorDrive(const QStringList &vendor, const QStringList &model, const QString &modelName)
{
    static const QStringList vendors = {QStringLiteral("DWO"), QStringLiteral("FYX"),
                                        QStringLiteral("Qmx"), QStringLiteral("BMC")};
    // The emptiness tests must come first, because first() needs a non-empty list. Only the first
    // line of each file counts, and it must match exactly, including case and spaces.
    return !vendor.isEmpty() && !model.isEmpty() && vendors.contains(vendor.first()) && model.first() == modelName;
}

int CGlobal::mountVirtualMedia(const QString &devicePath)
{
    const QString mountPoint = QLatin1String(kVirtualMediaMountPoint);
    QString made;
    if (!createMountPoint(mountPoint, &made))
        return 1;
    return runMount({QStringLiteral("-o"), QLatin1String(kReadOnlyMediaOptions), devicePath, mountPoint}, mountPoint,
                    made, QStringLiteral("virtual media"));
}

// True needs both the unmount and the removal of the directory, so false can also mean that the
// medium is unmounted but its directory remains. The order matters: a directory can't be removed
// while something is mounted on it.
bool CGlobal::unmountVirtualMedia(const QString &mountPoint)
{
    const QStringList arguments = {mountPoint};
    ZUV_LOG_INFO(QStringLiteral("Unmounting virtual media using command [%1]")
                     .arg(commandText(QStringLiteral("umount"), arguments)));
    const int status =
        runProgram(QStringLiteral("umount"), arguments, QString(), false, kMountTimeoutMs);
    ZUV_LOG_INFO(QStringLiteral("Unmount command returned %1").arg(status));
    if (status != 0)
        return false;
    // The mount point alone, which callers give as the agent's own: the
    // directory that holds it (/media) is the system's, empty or not.
    return removeMountPoint(mountPoint, mountPoint);
}

int CGlobal::mountIsoImage(const QString &isoPath, const QString &mountPoint)
{
    QString made;
    if (!createMountPoint(mountPoint, &made))
        return 1;
    // The loop option lets mount attach a plain image file as a block device; the rest is as for
    // virtual media.
    const QString options = QStringLiteral("loop,") + QLatin1String(kReadOnlyMediaOptions);
    return runMount({QStringLiteral("-o"), options, isoPath, mountPoint}, mountPoint, made, QStringLiteral("ISO"));
}

// The result is inverted: true means failure, false means generation was set. Type 1 of dmidecode
// is the system information record, which carries the product name.
bool CGlobal::getServerGeneration(QString &generation)
{
    QByteArray output;
    if (!runProcess(QString(), QStringLiteral("dmidecode"), {QStringLiteral("-t"), QStringLiteral("1")},
                    output, kProbeTimeoutMs))
        return true;
    return serverGenerationIn(output, generation);
}

bool CGlobal::serverGenerationIn(const QByteArray &output, QString &generation)
{
    // Text after a NUL byte is ignored; without one indexOf gives -1 and the whole output is used.
    const int nul = output.indexOf('\0');
    const QString text = QString::fromUtf8(nul >= 0 ? output.left(nul) : output);
    const QRegularExpressionMatch product = QRegularExpression(PRODUCT_NAME_PATTERN).match(text);
    if (!product.hasMatch())
        return true;
    // The generation is searched only within the captured product name, so a similar text
    // elsewhere in the listing can't match. On either failed match generation is left as it was.
    const QRegularExpressionMatch found =
        QRegularExpression(SERVER_GENERATION_PATTERN).match(product.captured(1));
    if (!found.hasMatch())
        return true;
    generation = found.captured(1);
    return false;
}
