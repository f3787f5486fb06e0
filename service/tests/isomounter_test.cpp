// labels: sim
// The ISO mounter against the simulated processor and its virtual DVD: the
// image inserted through the store adapter appears as a loop device listed as
// the processor's CD-ROM drive, which the mounter mounts with the real mount
// command; the OS mounting it itself, a drive that never appears, another
// vendor's drive and an image that is no file system; the waits through the
// application's seam. This kernel may lack iso9660, so the images are ext2
// made from a directory as an ISO would be. The mount listing's parsing runs
// against a stand-in mount command, the USB look-ups against mount tables.
#include "isomounter.h"

#include "dwotoolsapplication.h"
#include "global.h"
#include "vsqadapter.h"

#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simjson.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

// Takes CISOMounter from inserting an image to unmounting and ejecting it, and checks its look-ups
// on fixed text. The IsoMounter fixture shares one simulated processor across a suite, so SetUp
// puts its settings back and TearDown clears the mounts and the inserted image. mountISO()
// inserts, waits for a drive, then either takes a mount point the OS made or mounts the drive
// itself; unmountISO() on the same object undoes that. StandInMount puts a script in place of
// mount through PathFirst, while the table tests parse their text with CMountTable and need
// neither processor nor mount.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::parseJson;
using zuvtest::anyLineHas;
using zuvtest::QmxSim;
using zuvtest::readFile;
using zuvtest::runShell;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

constexpr char kDvdMember[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
const std::string kLocalPoint = CGlobal::kVirtualMediaMountPoint;
const std::string kOsPoint = "/media/QMX_VDVD";

std::vector<int> g_waits;
// Records instead of sleeping, so a test can compare the waits exactly: 15000 then 5000 when the
// mounter mounts the drive itself.
void recordWait(int milliseconds) { g_waits.push_back(milliseconds); }
void noSleep(int) {}

// Looks at the kernel's table rather than at the mount command, which some tests replace. The
// comparison is with the whole mount point, and the rest of each line is read away so that the
// next one starts at its device.
bool isMounted(const std::string &path)
{
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);) {
        if (point == path)
            return true;
    }
    return false;
}

// PATH with a directory of the test's first, for a stand-in mount command.
class PathFirst
{
public:
    explicit PathFirst(const std::string &directory) : m_saved(qgetenv("PATH"))
    {
        qputenv("PATH", QByteArray::fromStdString(directory) + ':' + m_saved);
    }
    ~PathFirst() { qputenv("PATH", m_saved); }

private:
    QByteArray m_saved;
};

class IsoMounter : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.10"}));
        std::string why;
        ASSERT_TRUE(s_sim.ctl({"vdvd", "on"}, &why)) << why;
        // MountFailure and OsMount change these settings and the simulator outlives the test, so
        // each one goes back to a drive that appears, has the accepted vendor and model, and is
        // not mounted by the OS.
        for (const std::vector<std::string> &knob :
             {std::vector<std::string>{"vdvd", "appear", "on"}, {"vdvd", "vendor", "FYX"},
              {"vdvd", "model", "Virtual DVD-ROM"}, {"vdvd", "automount", "off"}})
            ASSERT_TRUE(s_sim.ctl(knob));
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
        adapter = std::make_unique<CVSQAdapter>("", false, true);
        CVSQAdapter::setSleepFunction(noSleep);
        CDWOTOOLSApplication::setWaitFunction(recordWait);
        g_waits.clear();
        image = baseline("packages/cp1.txt");
    }
    void TearDown() override
    {
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        CVSQAdapter::setSleepFunction(nullptr);
        // A point can carry several mounts on top of each other, so they are detached until none
        // is left; a failing umount2 ends the loop instead of repeating it for good. The directory
        // is removed after that, because a recursive removal would otherwise go through the files
        // of the mounted image.
        for (const std::string &point : {kLocalPoint, kOsPoint})
            while (isMounted(point) && umount2(point.c_str(), MNT_DETACH) == 0) {
            }
        QDir(q(kLocalPoint)).removeRecursively();
        s_sim.ctl({"redfish-vmedia", "eject", "2"});
    }
    // An ext2 image holding one file at the relative path given.
    std::string baseline(const std::string &file)
    {
        const std::string tree = images.file("tree-" + std::to_string(++m_images));
        const std::string path = tree + "/" + file;
        EXPECT_EQ(runShell("mkdir -p $(dirname " + path + ") && echo rom > " + path), 0);
        const std::string made = tree + ".img";
        EXPECT_EQ(runShell("mke2fs -q -t ext2 -d " + tree + " " + made + " 4M 2>&1"), 0);
        return made;
    }
    bool inserted() const
    {
        return parseJson(s_sim.ctlOut({"redfish-page", kDvdMember}))["body"]["Inserted"].asBool();
    }
    std::string drive() const
    {
        const std::string status = s_sim.ctlOut({"vdvd", "status"});
        // 10 is the length of the text searched for, which ends with the opening quote of the
        // value. A status holding "drive": "loop4" gives loop4, and no text between the quotes
        // means no drive.
        const size_t at = status.find("\"drive\": \"") + 10;
        return status.substr(at, status.find('"', at) - at);
    }

    // Static, since gtest makes a new fixture object for each test while the simulator runs for
    // the whole suite.
    static QmxSim s_sim;
    // Made once the temporary directory for its lock file exists.
    std::unique_ptr<CVSQAdapter> adapter;
    TempDir images;
    std::string image;
    zuvtest::LogLines log;
    int m_images = 0;
};

QmxSim IsoMounter::s_sim;

TEST_F(IsoMounter, NewDriveOfTheProcessorIsMountedAndUnmounted)
{
    CISOMounter mounter(adapter.get());
    // The old entry must disappear: mountISO() replaces the list, whereas listMountPoints()
    // appends to it.
    QStringList points = {"stale"};
    ASSERT_EQ(mounter.mountISO(q("file://" + image), &points, "DVD"), 0);
    EXPECT_EQ(points, QStringList({q(kLocalPoint)}));
    EXPECT_TRUE(isMounted(kLocalPoint));
    EXPECT_EQ(readFile(kLocalPoint + "/packages/cp1.txt"), "rom\n");
    EXPECT_TRUE(mounter.isMounted());
    EXPECT_EQ(g_waits, std::vector<int>({15000, 5000}));
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO Mounted /dev/" + drive() + " at " + kLocalPoint + " successfully"));

    EXPECT_EQ(mounter.unmountISO("DVD"), 0);
    EXPECT_FALSE(isMounted(kLocalPoint));
    EXPECT_FALSE(QFileInfo::exists(q(kLocalPoint)));
    EXPECT_FALSE(inserted());
    EXPECT_EQ(drive(), "");
}

struct OsMountCase
{
    const char *name;
    std::string file;
    bool fallback;  // the mounter mounts the drive itself as well
};
void PrintTo(const OsMountCase &c, std::ostream *os) { *os << c.name; }

class OsMount : public IsoMounter, public testing::WithParamInterface<OsMountCase> {};

TEST_P(OsMount, NewMountPointWithPackagesEndsTheSearch)
{
    // The simulator now mounts the drive at kOsPoint, as an operating system with automounting
    // would. Content under packages or dwo/swpackages makes that mount point usable, which ends
    // the search after the 15000 wait. With dwo/other the mounter goes on to mount the drive at
    // kLocalPoint and reports that point alone.
    ASSERT_TRUE(s_sim.ctl({"vdvd", "automount", kOsPoint}));
    CISOMounter mounter(adapter.get());
    QStringList points;
    ASSERT_EQ(mounter.mountISO(q("file://" + baseline(GetParam().file)), &points, "DVD"), 0);
    if (GetParam().fallback) {
        // Only the disc's own mount point: a new one without packages is not
        // one the stage may search.
        EXPECT_EQ(points, QStringList({q(kLocalPoint)}));
        EXPECT_TRUE(isMounted(kLocalPoint));
    } else {
        EXPECT_EQ(points, QStringList({q(kOsPoint)}));
        EXPECT_FALSE(isMounted(kLocalPoint));
        EXPECT_EQ(g_waits, std::vector<int>({15000}));
    }
    // isMounted() speaks of the mounter's own mount, so it is false when the OS's mount point was
    // taken.
    EXPECT_EQ(mounter.isMounted(), GetParam().fallback);
    EXPECT_EQ(mounter.unmountISO("DVD"), 0);
    EXPECT_FALSE(isMounted(kOsPoint));
    EXPECT_FALSE(isMounted(kLocalPoint));
    EXPECT_FALSE(inserted());
}

INSTANTIATE_TEST_SUITE_P(Contents, OsMount,
                         testing::Values(OsMountCase{"Packages", "packages/cp1.txt", false},
                                         OsMountCase{"SwPackagesInDwo", "dwo/swpackages/cp1.txt", false},
                                         OsMountCase{"OtherContent", "dwo/other/cp1.txt", true}),
                         [](const testing::TestParamInfo<OsMountCase> &info) { return std::string(info.param.name); });

struct FailureCase
{
    const char *name;
    std::vector<std::string> knob;
    bool notAFileSystem;
    std::string logged;
};
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class MountFailure : public IsoMounter, public testing::WithParamInterface<FailureCase> {};

TEST_P(MountFailure, EjectsWhatItInserted)
{
    if (!GetParam().knob.empty()) {
        ASSERT_TRUE(s_sim.ctl(GetParam().knob));
    }
    if (GetParam().notAFileSystem) {
        // One MiB of zeros holds no file system, so the drive appears and passes the vendor and
        // model check, but the mount command fails.
        image = images.file("zeros.img");
        ASSERT_EQ(runShell("head -c 1048576 /dev/zero > " + image), 0);
    }
    CISOMounter mounter(adapter.get());
    QStringList points;
    // The cases fail at different depths, with no drive, a drive refused by vendor or model, or a
    // failed mount, and have to end alike: 1, no points, the image ejected and no directory left.
    EXPECT_EQ(mounter.mountISO(q("file://" + image), &points, "DVD"), 1);
    EXPECT_TRUE(points.isEmpty());
    EXPECT_FALSE(inserted());
    EXPECT_EQ(drive(), "");
    EXPECT_FALSE(mounter.isMounted());
    EXPECT_FALSE(QFileInfo::exists(q(kLocalPoint)));
    EXPECT_TRUE(anyLineHas(log.lines(), GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(
    Drives, MountFailure,
    testing::Values(FailureCase{"DriveNeverAppears", {"vdvd", "appear", "off"}, false,
                                "INFO No new Virtual DVD-ROM devices are created"},
                    FailureCase{"OtherVendorsDrive", {"vdvd", "vendor", "ACME"}, false, "is not an Qmx virtual device"},
                    FailureCase{"OtherModel", {"vdvd", "model", "DVD-RW"}, false, "is not an Qmx virtual device"},
                    FailureCase{"ImageIsNoFileSystem", {}, true, "Mount command failed with status"}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(IsoMounter, LocalMountMissingFromTheListingEjects)
{
    // A mount command whose listing never shows the new mount point.
    TempDir bin;
    // Without arguments the script prints nothing, so the listing lacks the new point; with
    // arguments it runs the real mount by its full path, since a search of PATH would find the
    // script again. The drive is thus mounted but not confirmed, and mountISO() has to return 1
    // and eject.
    writeFile(bin.file("mount"), "#!/bin/sh\n[ $# -eq 0 ] && exit 0\nexec /usr/bin/mount \"$@\"\n");
    ASSERT_EQ(runShell("chmod +x " + bin.file("mount")), 0);
    PathFirst path(bin.path());
    CISOMounter mounter(adapter.get());
    QStringList points;
    EXPECT_EQ(mounter.mountISO(q("file://" + image), &points, "DVD"), 1);
    EXPECT_TRUE(points.isEmpty());
    EXPECT_FALSE(inserted());
    EXPECT_FALSE(mounter.isMounted());
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO Error while mounting the Qmx virtual device /dev/"));
}

TEST_F(IsoMounter, BusyVirtualMediaReturns28AtOnce)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-vmedia", "busy", "on"}));
    CISOMounter mounter(adapter.get());
    QStringList points;
    // This check does not end the test on failure, so the line below still turns the busy state
    // off in the shared simulator.
    EXPECT_EQ(mounter.mountISO(q("file://" + image), &points, "DVD"), 28);
    ASSERT_TRUE(s_sim.ctl({"redfish-vmedia", "busy", "off"}));
    EXPECT_TRUE(g_waits.empty());
    EXPECT_TRUE(anyLineHas(log.lines(), "ERROR Qmx Virtual Media is busy"));
    EXPECT_EQ(drive(), "");
}

// What was mounted is remembered per object. second ejects the image but knows of no mount, so
// kLocalPoint stays until first unmounts it, which still returns 0 with the image already gone.
TEST_F(IsoMounter, UnmountThroughAnotherObjectOnlyEjects)
{
    CISOMounter first(adapter.get());
    QStringList points;
    ASSERT_EQ(first.mountISO(q("file://" + image), &points, "DVD"), 0);
    CISOMounter second(adapter.get());
    EXPECT_EQ(second.unmountISO("DVD"), 0);
    EXPECT_FALSE(inserted());
    EXPECT_TRUE(isMounted(kLocalPoint));  // the first object's own mount
    EXPECT_EQ(first.unmountISO("DVD"), 0);
    EXPECT_FALSE(isMounted(kLocalPoint));
}

// ---- the mount listing and the USB look-ups, against a stand-in mount ----

class StandInMount : public testing::Test
{
protected:
    // A mount command that prints listing and exits with status.
    void listing(const std::string &text, int status = 0)
    {
        writeFile(bin.file("listing"), text);
        writeFile(bin.file("mount"), "#!/bin/sh\ncat '" + bin.file("listing") + "'\nexit " +
                                         std::to_string(status) + "\n");
        ASSERT_EQ(runShell("chmod +x " + bin.file("mount")), 0);
    }
    TempDir bin;
    TempDir media;
    zuvtest::LogLines log;
};

// Each single blank separates, so two in a row enclose an empty field: /dev/sdb1 followed by two
// blanks has "on" as its third field, and the line ending in a blank has an empty third field,
// which is left out. The escape \040 is kept as written. count covers the three points added, not
// the entry already in the list.
TEST_F(StandInMount, ThirdBlankSeparatedFieldOfEachLine)
{
    listing("/dev/sda1 on / type ext4 (rw)\n"
            "two fields\n"
            "trailing blank \n"
            "/dev/sdb1  on /media/b type vfat (rw)\r\n"
            "\n"
            "/dev/sr0 on /media/c\\040d type iso9660 (ro)\n");
    PathFirst path(bin.path());
    CISOMounter mounter(nullptr);
    int count = -1;
    QStringList points = {"kept"};
    mounter.listMountPoints(&count, &points);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(points, QStringList({"kept", "/", "on", "/media/c\\040d"}));
}

TEST_F(StandInMount, MountThatCannotRunListsNothing)
{
    PathFirst path(bin.path());
    const QByteArray saved = qgetenv("PATH");
    // PathFirst keeps the old PATH behind the new directory, where the real mount would be found,
    // so PATH is cut down to the empty directory for this call. It is put back before the checks,
    // and PathFirst then restores the original.
    qputenv("PATH", QByteArray::fromStdString(bin.path()));  // no mount at all
    CISOMounter mounter(nullptr);
    int count = -1;
    QStringList points;
    mounter.listMountPoints(&count, &points);
    qputenv("PATH", saved);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(points.isEmpty());
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO Failed to execute mount command"));
}

// usb1 comes first but is empty, so usb2 is returned for its task.cfg. sub.cfg in usb2 is a
// directory, which is why a search for that name finds nothing.
TEST_F(StandInMount, FirstDirectoryWithAMatchingFile)
{
    ASSERT_EQ(runShell("mkdir -p " + media.file("usb1") + " " + media.file("usb2/sub.cfg") + " && touch " +
                       media.file("usb2/task.cfg")),
              0);
    const QStringList both = {q(media.file("usb1")), q(media.file("usb2"))};
    EXPECT_EQ(CISOMounter::findFirstDirectoryWithFiles(both, {"*.cfg"}).toStdString(), media.file("usb2"));
    EXPECT_EQ(CISOMounter::findFirstDirectoryWithFiles(both, {"missing.cfg"}), "");
    // A directory that matches is no file.
    EXPECT_EQ(CISOMounter::findFirstDirectoryWithFiles({q(media.file("usb2"))}, {"sub.cfg"}), "");
    EXPECT_EQ(CISOMounter::findFirstDirectoryWithFiles({}, {"*"}), "");
}

struct UsbTableCase
{
    const char *name;
    const char *mountInfo;
    QStringList points;
};

void PrintTo(const UsbTableCase &c, std::ostream *os) { *os << c.name; }

class UsbMountTable : public testing::TestWithParam<UsbTableCase>
{
};

// The visible block-device mounts whose fields name "usb", in the table's order.
TEST_P(UsbMountTable, BlockDeviceMountsNamingUsb)
{
    EXPECT_EQ(CISOMounter::usbMountPointsIn(CMountTable::parse(GetParam().mountInfo)), GetParam().points);
}

// Naming a block device as the source is not enough: the tmpfs, fuse, overlay and nfs4 lines give
// /dev/sdb1 with major 0 and drop out, and fuseblk is left out even with 8:17. For a stick and a
// tmpfs on one point the parent id tells which is on top: in StickCoveredByATmpfs mount 3 has
// parent 2, so the stick is hidden; with the two swapped it is listed. Here \040 becomes a blank,
// unlike in listMountPoints().
INSTANTIATE_TEST_SUITE_P(
    Tables, UsbMountTable,
    testing::Values(
        UsbTableCase{"None", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n", {}},
        UsbTableCase{"Two", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / /a rw,usb - vfat /dev/sdb1 rw\n"
                            "3 1 8:33 / /media/usb1 rw - vfat /dev/sdc1 rw\n", {"/a", "/media/usb1"}},
        UsbTableCase{"NameInTheSource", "2 1 8:17 / /media/x rw - vfat /dev/usb0 rw\n", {"/media/x"}},
        UsbTableCase{"NameInTheSuperOptions", "2 1 8:17 / /media/x rw - vfat /dev/sdb1 rw,usb\n", {"/media/x"}},
        UsbTableCase{"CaseCounts", "2 1 8:17 / /a rw,USB - vfat /dev/sdb1 rw\n", {}},
        UsbTableCase{"BlankInThePoint", "2 1 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n",
                     {"/media/usb stick"}},
        UsbTableCase{"MemoryFuseOverlayNetworkNamingUsb",
                     "2 1 0:40 / /var/vqz/notausbstick rw - tmpfs /dev/sdb1 rw\n"
                     "3 1 0:41 / /media/usbfuse rw,nosuid,nodev - fuse /dev/sdb1 rw,user_id=1000\n"
                     "4 1 0:42 / /media/usbover rw - overlay /dev/sdb1 rw\n"
                     "5 1 0:43 / /media/usbnfs rw - nfs4 /dev/sdb1 rw\n"
                     "6 1 8:17 / /media/usbfuseblk rw - fuseblk /dev/sdb1 rw\n",
                     {}},
        UsbTableCase{"StickCoveredByATmpfs", "2 1 8:17 / /media/usb0 rw - vfat /dev/sdb1 rw\n"
                                             "3 2 0:40 / /media/usb0 rw - tmpfs /dev/sdb1 rw\n", {}},
        UsbTableCase{"StickOverATmpfs", "2 1 0:40 / /media/usb0 rw - tmpfs tmpfs rw\n"
                                        "3 2 8:17 / /media/usb0 rw - vfat /dev/sdb1 rw\n", {"/media/usb0"}},
        UsbTableCase{"OnePointOnce", "2 1 8:17 / /media/usb0 rw - vfat /dev/sdb1 rw\n"
                                     "3 1 8:17 / /media/usb0 rw - vfat /dev/sdb1 rw\n", {"/media/usb0"}},
        UsbTableCase{"MalformedLinesLeftOut", "usb stick\nusbonly\n2 1 8:17 / /m;rm rw - vfat /dev/usb rw\n",
                     {"/m;rm"}}),
    [](const testing::TestParamInfo<UsbTableCase> &info) { return info.param.name; });

// makedev(7, 4) matches the 7:4 of the floppy line. The tmpfs line names the same /dev/loop4 but
// carries 0:40, so the number counts and not the source. Results follow the table, not the
// argument: asking for 8:33 and then 7:4 still gives the 7:4 mount first. 0:40 gives nothing even
// when asked for.
TEST(FloppyMountTable, MountsOfTheDevicesOnly)
{
    const QVector<CMountTable::Entry> entries = CMountTable::parse(
        "2 1 8:17 / /media/usb0 rw - vfat /dev/sdb1 rw\n"
        "3 1 7:4 / /media/qmxsim-usb-floppy ro - ext2 /dev/loop4 ro\n"
        "4 1 0:40 / /media/usbfake rw - tmpfs /dev/loop4 rw\n"
        "5 1 8:33 / /media/floppy2 ro - vfat /dev/sdc1 ro\n");
    EXPECT_EQ(CISOMounter::mountPointsOfDevices(entries, {makedev(7, 4)}), QStringList({"/media/qmxsim-usb-floppy"}));
    EXPECT_EQ(CISOMounter::mountPointsOfDevices(entries, {makedev(8, 33), makedev(7, 4)}),
              QStringList({"/media/qmxsim-usb-floppy", "/media/floppy2"}));
    EXPECT_EQ(CISOMounter::mountPointsOfDevices(entries, {}), QStringList());
    EXPECT_EQ(CISOMounter::mountPointsOfDevices(entries, {makedev(0, 40)}), QStringList()) << "not a block device";
}

} // namespace
