// The ISO mounter: the image inserted through the processor's virtual media,
// the new mount point or CD-ROM drive it brings, the local mount and the eject.
#include "isomounter.h"

#include "dwotoolsapplication.h"
#include "global.h"
#include "logger.h"
#include "mounttable.h"
#include "vsqadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// mountNewDrive looks for its mount at this path, and unmountISO and removeLeftover undo it there,
// so all three have to use the same constant.
const QString kMountPoint = QLatin1String(CGlobal::kVirtualMediaMountPoint);

} // namespace

// The adapter is kept as a bare pointer and has to outlive this object. mounted stays false until
// mountNewDrive has seen its own mount, so unmountISO on a fresh object only ejects.
CISOMounter::CISOMounter(CVSQAdapter *adapter)
    : adapter(adapter), countBefore(0), countAfter(0), mounted(false)
{
}

CISOMounter::~CISOMounter() = default;

// Cuts each line at single blanks: "/dev/sr0 on /media/disc type iso9660" gives the device from
// field 0 and the mount point from field 2. The count starts again at 0 on each call, but the
// lists are only appended to; a caller that wants one listing clears them first.
void CISOMounter::listMountPoints(int *count, QStringList *mountPoints, QStringList *devices)
{
    *count = 0;
    QByteArray output;
    QByteArray errorOutput;
    // A failed run reads as zero mounts with both lists untouched; apart from the log line the
    // caller gets no sign of it.
    if (!CGlobal::runProcessWithOutputs(QString(), QStringLiteral("mount"), QStringList(), output, errorOutput,
                                        kMountListingTimeoutMs)) {
        ZUV_LOG_INFO(QStringLiteral("Failed to execute mount command"));
        return;
    }
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    for (const QString &line : QString::fromLocal8Bit(output).split(lineEnd, Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '));
        // Two blanks in a row make an empty field, so "a on  b" has nothing at index 2 and is
        // dropped. A skipped line adds to neither list nor to the count, which keeps mount points
        // and devices at matching indexes.
        if (fields.size() < 3 || fields.at(2).isEmpty())
            continue;
        ZUV_LOG_INFO(QStringLiteral("Inserting mountPath=%1").arg(fields.at(2)));
        mountPoints->append(fields.at(2));
        if (devices)
            devices->append(fields.at(0));
        ++*count;
    }
}

// Either directory layout is enough, and neither directory is looked into: an empty one counts
// too.
bool CISOMounter::holdsPackages(const QString &mountPoint)
{
    return QDir(mountPoint + QStringLiteral("/packages")).exists() ||
           QDir(mountPoint + QStringLiteral("/dwo/swpackages")).exists();
}

// With an empty drivesBefore each present drive counts as new; removeLeftover uses that to ask
// only whether the processor's drive is mounted there. A mount point without a readable device
// answers false.
bool CISOMounter::isNewProcessorDrive(const QString &mountPoint, const QStringList &drivesBefore)
{
    // The listing may name a loop device by its backing file: the kernel's
    // device number of the mount is what identifies the drive.
    dev_t mounted = 0;
    if (!mountDevice(mountPoint, &mounted))
        return false;
    QStringList drives;
    CGlobal::getCdromDriveNames(drives);
    for (QString drive : drives) {
        struct stat node {};
        // st_rdev is the device a node stands for, while st_dev would be that of the file system
        // holding /dev. If the mount's device is 11:0 and /dev/sr0 has st_rdev 11:0, sr0 is the
        // mounted drive; sr1 with 11:1 is passed over.
        if (drivesBefore.contains(drive) || ::stat(QFile::encodeName(QStringLiteral("/dev/") + drive).constData(), &node) != 0 ||
            !S_ISBLK(node.st_mode) || node.st_rdev != mounted)
            continue;
        return CGlobal::findVirtualMediaDevice(drive) == 0;
    }
    return false;
}

// *device is written on success only, so a caller must not use it after false.
bool CISOMounter::mountDevice(const QString &mountPoint, dev_t *device)
{
    QVector<CMountTable::Entry> entries;
    CMountTable::Entry entry;
    if (!CMountTable::read(&entries) || !CMountTable::mountAt(entries, mountPoint, &entry))
        return false;
    *device = entry.device;
    return true;
}

int CISOMounter::removeLeftover(const QString &mediaType, const QString &ownImage)
{
    // Bounded: each round takes one mount off a stack the kills of several
    // stages may have left.
    const int kMostLeftovers = 8;
    int unmounted = 0;
    // The test is repeated before each round because taking off the top mount may uncover another.
    // Three stacked mounts of the drive give three rounds and a result of 3; a ninth would stay
    // after eight rounds.
    while (unmounted < kMostLeftovers && isNewProcessorDrive(kMountPoint, QStringList())) {
        ZUV_LOG_INFO(QStringLiteral("Unmounting the Qmx virtual device left mounted at %1 by an interrupted stage")
                         .arg(kMountPoint));
        // A false result alone is not a failure: if the processor's drive is no longer mounted
        // here, the round still counts. Otherwise the loop stops rather than trying the same mount
        // again.
        if (!CGlobal::unmountVirtualMedia(kMountPoint) && isNewProcessorDrive(kMountPoint, QStringList())) {
            ZUV_LOG_ERROR(QStringLiteral("The leftover mount at %1 could not be unmounted").arg(kMountPoint));
            break;
        }
        ++unmounted;
    }
    // Stopped before its mount, a stage leaves its image inserted: the drive
    // it shows would be taken for one there before the next insert.
    const bool ownLeftInserted =
        unmounted == 0 && !ownImage.isEmpty() && adapter->insertedVirtualMediaImage(mediaType) == ownImage;
    // One eject serves however many mounts were removed, and it comes after them so that the
    // medium is not pulled from under a mount. Its failure is only logged; the return value still
    // counts mounts.
    if (unmounted > 0 || ownLeftInserted) {
        ZUV_LOG_INFO(QStringLiteral("Ejecting the image the interrupted stage left inserted"));
        if (adapter->ejectVirtualMedia(mediaType) != 0)
            ZUV_LOG_ERROR(QStringLiteral("The image the interrupted stage left inserted could not be ejected"));
    }
    return unmounted;
}

// Letter case is ignored, and whatever is not "floppy" follows the DVD path.
bool CISOMounter::isFloppy(const QString &mediaType)
{
    return mediaType.compare(QLatin1String("Floppy"), Qt::CaseInsensitive) == 0;
}

// Hands result back unchanged so that a failing step can eject and return in one statement. The
// eject's own result is dropped, leaving the caller with the code of the first failure.
int CISOMounter::ejectAfterFailure(const QString &mediaType, int result)
{
    adapter->ejectVirtualMedia(mediaType);
    return result;
}

// Works by comparison: mounts and CD-ROM drives are listed, the image is inserted, and after a
// wait the mounts are listed again. A fitting new mount is taken as it is; failing that, a DVD
// goes on to mountNewDrive, which compares the drives instead.
int CISOMounter::mountISO(const QString &imageUrl, QStringList *newMountPoints, const QString &mediaType)
{
    countBefore = 0;
    countAfter = 0;
    mountPointsBefore.clear();
    mountPointsAfter.clear();
    newMountPoints->clear();

    listMountPoints(&countBefore, &mountPointsBefore);
    ZUV_LOG_INFO(QStringLiteral("driveCountBeforeMount=%1").arg(countBefore));
    // Has to be taken before the insert: a drive already in this list is refused later by
    // isNewProcessorDrive and removed by mountNewDrive.
    QStringList drivesBefore;
    CGlobal::getCdromDriveNames(drivesBefore);

    QString memberPath;
    const int inserted = adapter->insertVirtualMediaImage(imageUrl, mediaType, &memberPath);
    // Busy keeps its own code so that the caller can tell it from other insert failures, which all
    // become 1. Neither path ejects, since this call has put nothing in.
    if (inserted == kVirtualMediaBusy) {
        ZUV_LOG_ERROR(QStringLiteral("Qmx Virtual Media is busy\n"));
        return kVirtualMediaBusy;
    }
    if (inserted != 0) {
        ZUV_LOG_INFO(QStringLiteral("Failed to mount iso\n"));
        return 1;
    }
    ZUV_LOG_INFO(QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    // The log line above spells out the seconds, so it has to change together with
    // kDetectionWaitMs.
    CDWOTOOLSApplication::waitMs(kDetectionWaitMs);
    ZUV_LOG_INFO(QStringLiteral("ISO Mounted successfully\n"));

    // Emptied like mountPointsAfter above, because an index found in one list is used in the
    // other.
    devicesAfter.clear();
    listMountPoints(&countAfter, &mountPointsAfter, &devicesAfter);
    ZUV_LOG_INFO(QStringLiteral("driveCountAfterMount=%1").arg(countAfter));
    // New paths are looked for only when the number of mounts grew. With 12 before and 12 after,
    // the block is skipped and a DVD is left to the drive comparison.
    if (countBefore < countAfter) {
        for (const QString &point : mountPointsAfter.mid(0, countAfter)) {
            ZUV_LOG_INFO(QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(point));
            if (mountPointsBefore.contains(point)) {
                ZUV_LOG_INFO(QStringLiteral("It was present before mount"));
            } else {
                ZUV_LOG_INFO(QStringLiteral("Found a new path"));
                newMountPoints->append(point);
            }
        }
        if (newMountPoints->isEmpty())
            ZUV_LOG_INFO(QStringLiteral("Error in getting drive letter\n"));
        // A floppy holds no packages: a new mount point is the floppy.
        if (isFloppy(mediaType) && !newMountPoints->isEmpty())
            return 0;
        // Only the processor's own drive is the disc: a mount someone else
        // made meanwhile is not taken for it, however it looks.
        for (const QString &point : *newMountPoints) {
            // The device serves only the log line below; the decision rests on the kernel's device
            // number. value() gives an empty string should the index not exist.
            const QString device = devicesAfter.value(mountPointsAfter.indexOf(point));
            if (!holdsPackages(point))
                continue;
            if (isNewProcessorDrive(point, drivesBefore)) {
                *newMountPoints = QStringList(point);
                // The assignment above replaces the very list this loop walks, so the return has
                // to follow it directly.
                return 0;
            }
            ZUV_LOG_INFO(QStringLiteral("%1 on %2 is not the Qmx virtual device; not taken").arg(device, point));
        }
        // The refused candidates are dropped, so the caller never sees them and mountNewDrive
        // appends to an empty list.
        newMountPoints->clear();
    }
    // The CD-ROM fallback is the DVD's; a floppy that did not show has failed.
    if (isFloppy(mediaType))
        return ejectAfterFailure(mediaType, 1);
    return mountNewDrive(drivesBefore, newMountPoints, mediaType);
}

int CISOMounter::mountNewDrive(const QStringList &drivesBefore, QStringList *newMountPoints,
                               const QString &mediaType)
{
    ZUV_LOG_INFO(QStringLiteral("No new mount points found, checking whether any new Virtual DVD-ROM device is created\n"));
    QStringList drives;
    // What is left after the subtraction is new: sr0 before and sr0, sr1 now leave sr1.
    CGlobal::getCdromDriveNames(drives);
    for (const QString &known : drivesBefore)
        drives.removeAll(known);
    if (drives.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("No new Virtual DVD-ROM devices are created"));
        return ejectAfterFailure(mediaType, 1);
    }
    for (QString drive : drives) {
        const QString name = drive;
        // Zero means the drive is the processor's. Another new drive is passed over without ending
        // the search, and name keeps the listed name for the log because drive itself goes into
        // the call.
        if (CGlobal::findVirtualMediaDevice(drive) != 0) {
            ZUV_LOG_INFO(QStringLiteral("Device %1 is not an Qmx virtual device\n").arg(name));
            continue;
        }
        // From here each branch returns, so only the first matching drive is tried. A failed
        // mount's code goes on to the caller of mountISO.
        const int result = CGlobal::mountVirtualMedia(drive);
        if (result != 0)
            return ejectAfterFailure(mediaType, result);
        CDWOTOOLSApplication::waitMs(kMountSettleWaitMs);
        listMountPoints(&countAfter, &mountPointsAfter);
        // A zero result from the mount is not enough; the path must also show up in the listing
        // after the settle wait.
        if (!mountPointsAfter.contains(kMountPoint)) {
            ZUV_LOG_INFO(QStringLiteral("Error while mounting the Qmx virtual device %1 at %2\n").arg(drive, kMountPoint));
            // The mount made here goes before the medium does.
            CGlobal::unmountVirtualMedia(kMountPoint);
            return ejectAfterFailure(mediaType, 1);
        }
        ZUV_LOG_INFO(QStringLiteral("Mounted %1 at %2 successfully").arg(drive, kMountPoint));
        newMountPoints->append(kMountPoint);
        // Set only for a mount made here. When the host mounted the disc by itself it stays false,
        // and unmountISO leaves that mount alone.
        mounted = true;
        return 0;
    }
    // The processor's drive did not show: what was inserted goes out again.
    return ejectAfterFailure(mediaType, 1);
}

// The local mount goes first, as the medium should not vanish beneath it. The unmount's result is
// not looked at: the eject is tried regardless and alone decides the return value.
int CISOMounter::unmountISO(const QString &mediaType)
{
    if (mounted)
        CGlobal::unmountVirtualMedia(kMountPoint);
    return adapter->ejectVirtualMedia(mediaType);
}

// The order of directories decides between several matches. Only files directly inside a directory
// count, and a directory that does not exist lists as empty and is passed over.
QString CISOMounter::findFirstDirectoryWithFiles(const QStringList &directories, const QStringList &filters)
{
    for (const QString &directory : directories) {
        if (!QDir(directory).entryList(filters, QDir::Files | QDir::NoDotAndDotDot).isEmpty())
            return directory;
    }
    return QString();
}

// The match is case-sensitive and may come from the mount point alone, such as "/media/usb0", so
// the caller also demands a block device. A stick at "/mnt/stick" with "usb" in no field is not
// recognised.
bool CISOMounter::namesUsb(const CMountTable::Entry &entry)
{
    // The fields a mount listing shows of the mount, as its line would hold them.
    const QLatin1String usb("usb");
    return entry.source.contains(usb) || entry.mountPoint.contains(usb) || entry.fsType.contains(usb) ||
           entry.options.contains(usb) || entry.superOptions.contains(usb);
}

QStringList CISOMounter::usbMountPointsIn(const QVector<CMountTable::Entry> &entries)
{
    QStringList points;
    for (const CMountTable::Entry &entry : CMountTable::visible(entries)) {
        if (namesUsb(entry) && CMountTable::isBlockDeviceMount(entry) && !points.contains(entry.mountPoint))
            points.append(entry.mountPoint);
    }
    return points;
}

// Compares device numbers, not names. An empty devices list matches nothing, which firstHolding
// then reports as no medium.
QStringList CISOMounter::mountPointsOfDevices(const QVector<CMountTable::Entry> &entries,
                                              const QVector<dev_t> &devices)
{
    QStringList points;
    for (const CMountTable::Entry &entry : CMountTable::visible(entries)) {
        if (devices.contains(entry.device) && CMountTable::isBlockDeviceMount(entry) &&
            !points.contains(entry.mountPoint))
            points.append(entry.mountPoint);
    }
    return points;
}

QVector<dev_t> CISOMounter::virtualFloppyDevices()
{
    // The kernel names each block device's vendor and model; a drive of the
    // processor's virtual floppy counts with its partitions.
    QVector<dev_t> devices;
    const QString blocks = QStringLiteral("/sys/block/");
    for (const QString &drive : QDir(blocks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString device = blocks + drive + QStringLiteral("/device/");
        QStringList vendor;
        QStringList model;
        // A true result from readFileLines skips the drive, just as a missing model file does:
        // without both texts it cannot be identified.
        if (!QFileInfo::exists(device + QStringLiteral("model")) ||
            CGlobal::readFileLines(device + QStringLiteral("vendor"), vendor) ||
            CGlobal::readFileLines(device + QStringLiteral("model"), model) ||
            !CGlobal::isVirtualFloppyDrive(vendor, model))
            continue;
        struct stat node {};
        if (::stat(QFile::encodeName(QStringLiteral("/dev/") + drive).constData(), &node) == 0 &&
            S_ISBLK(node.st_mode))
            devices.append(node.st_rdev);
        const QDir partitions(blocks + drive);
        // The pattern "sdb*" finds the subdirectories sdb1, sdb2 and so on. They are needed
        // because a mounted partition carries its own device number, not that of the drive.
        for (const QString &part : partitions.entryList({drive + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile numbers(partitions.filePath(part + QStringLiteral("/dev")));
            // The text "8:17" with its newline becomes "8" and "17", hence makedev(8, 17). If the
            // file does not open, the list is empty, value() yields empty texts, both conversions
            // fail and nothing is added.
            const QList<QByteArray> pair =
                numbers.open(QIODevice::ReadOnly) ? numbers.read(32).trimmed().split(':') : QList<QByteArray>();
            bool majorRead = false;
            bool minorRead = false;
            const unsigned int major = pair.value(0).toUInt(&majorRead);
            const unsigned int minor = pair.value(1).toUInt(&minorRead);
            if (pair.size() == 2 && majorRead && minorRead)
                devices.append(makedev(major, minor));
        }
    }
    return devices;
}

// The result tells only whether there were mount points to search. A caller has to check
// *mountPoint as well; it is cleared first so that no earlier path survives in it.
bool CISOMounter::firstHolding(const QStringList &points, QString *mountPoint, const QStringList &fileNames)
{
    mountPoint->clear();
    if (points.isEmpty()) {
        ZUV_LOG_INFO(QStringLiteral("No mount points available for usb"));
        return false;
    }
    ZUV_LOG_INFO(QStringLiteral("Available mount points for usb are %1").arg(points.join(QLatin1Char(' '))));
    *mountPoint = findFirstDirectoryWithFiles(points, fileNames);
    return true;
}

bool CISOMounter::findUSBMountPoint(QString *mountPoint, const QStringList &fileNames)
{
    // A USB medium is a file system on a block device: a FUSE, memory,
    // overlay or network mount that any user could make is none, whatever
    // its name.
    QVector<CMountTable::Entry> entries;
    if (!CMountTable::read(&entries))
        ZUV_LOG_ERROR(QStringLiteral("The mount table could not be read; no USB medium is taken."));
    // Candidates keep the table's order, so with two sticks holding a wanted file the one listed
    // first is taken.
    return firstHolding(usbMountPointsIn(entries), mountPoint, fileNames);
}

bool CISOMounter::findVirtualFloppyMountPoint(QString *mountPoint, const QStringList &fileNames)
{
    // Its keys become trust: only the processor's own floppy is the medium,
    // known by the kernel's device of the mount.
    QVector<CMountTable::Entry> entries;
    if (!CMountTable::read(&entries))
        ZUV_LOG_ERROR(QStringLiteral("The mount table could not be read; no floppy is taken."));
    // A mount point merely named like a floppy does not pass, while one mounted through a
    // partition does.
    return firstHolding(mountPointsOfDevices(entries, virtualFloppyDevices()), mountPoint, fileNames);
}
