#pragma once
// CISOMounter: brings an image on a web server into the host's file system
// through the management processor's virtual media, and takes it away again.
// The processor attaches it as a virtual DVD-ROM (or floppy); the host either
// mounts it by itself or shows a new CD-ROM drive, which is then mounted at
// "/media/dwozuvvmediaiso". One object serves one mount or one unmount.
#include "mounttable.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <sys/types.h>

class CVSQAdapter;

class CISOMounter
{
public:
    static constexpr int kMountListingTimeoutMs = 300000;
    static constexpr int kDetectionWaitMs = 15000;
    static constexpr int kMountSettleWaitMs = 5000;
    static constexpr int kVirtualMediaBusy = 28;

    explicit CISOMounter(CVSQAdapter *adapter);
    ~CISOMounter();

    // 0 with the new mount points in *newMountPoints; 28 virtual media busy;
    // another non-zero value on failure. mediaType is "DVD" or "Floppy"; a
    // DVD's new mount point counts when it holds packages, a floppy's always.
    int mountISO(const QString &imageUrl, QStringList *newMountPoints, const QString &mediaType);
    // The eject's result; a local mount made by this object is undone first.
    int unmountISO(const QString &mediaType);
    // The third blank-separated field of each line of `mount`, appended, and
    // with devices the first field of the same lines.
    void listMountPoints(int *count, QStringList *mountPoints, QStringList *devices = nullptr);

    static QString findFirstDirectoryWithFiles(const QStringList &directories, const QStringList &filters);
    // The USB media among the mounts of a table: the visible file systems on
    // a block device (never FUSE, memory, overlay or network) whose fields
    // name "usb", in the table's order.
    static QStringList usbMountPointsIn(const QVector<CMountTable::Entry> &entries);
    // The visible block-device mounts of one of devices, in the table's order.
    static QStringList mountPointsOfDevices(const QVector<CMountTable::Entry> &entries, const QVector<dev_t> &devices);
    // The devices of the processor's virtual floppy: each drive /sys/block
    // lists with its vendor and model, and the drive's partitions.
    static QVector<dev_t> virtualFloppyDevices();
    // false when no USB medium is mounted; true otherwise, with the first
    // of them holding one of fileNames in *mountPoint (empty when none does).
    static bool findUSBMountPoint(QString *mountPoint, const QStringList &fileNames);
    // The same over the mounts of the processor's virtual floppy only.
    static bool findVirtualFloppyMountPoint(QString *mountPoint, const QStringList &fileNames);

    bool isMounted() const { return mounted; }

    // A mount of the processor's drive that an interrupted stage left at the
    // agent's mount point is unmounted (and logged), and the image that drive
    // shows ejected, so that the next insert brings a new drive; any other
    // mount there is left as it is. An image of ownImage (the request's
    // baseline) left inserted without that mount is ejected too. Returns how
    // many mounts were unmounted.
    int removeLeftover(const QString &mediaType, const QString &ownImage = QString());

private:
    // After the insert: the new CD-ROM drive that is the processor's virtual
    // DVD, mounted locally; whatever fails ejects the image again.
    int mountNewDrive(const QStringList &drivesBefore, QStringList *newMountPoints, const QString &mediaType);
    int ejectAfterFailure(const QString &mediaType, int result);
    static bool holdsPackages(const QString &mountPoint);
    // Whether what is mounted at mountPoint is one of the new CD-ROM drives and the processor's.
    static bool isNewProcessorDrive(const QString &mountPoint, const QStringList &drivesBefore);
    // The device of the visible (topmost) mount at mountPoint.
    static bool mountDevice(const QString &mountPoint, dev_t *device);
    static bool isFloppy(const QString &mediaType);
    static bool namesUsb(const CMountTable::Entry &entry);
    static bool firstHolding(const QStringList &points, QString *mountPoint, const QStringList &fileNames);

    CVSQAdapter *adapter; // not owned
    int countBefore;
    int countAfter;
    QStringList mountPointsBefore;
    QStringList mountPointsAfter;
    QStringList devicesAfter;
    bool mounted;
};
