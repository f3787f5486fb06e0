// labels: sim
// The ISO mounter against the simulated processor and its virtual DVD: the
// image inserted through the store adapter appears as a loop device listed as
// the processor's CD-ROM drive, which the mounter mounts with the real mount
// command; the OS mounting it itself, a drive that never appears, another
// vendor's drive and an image that is no file system; the waits through the
// application's seam. This kernel may lack iso9660, so the images are ext2
// made from a directory as an ISO would be. The mount listing's parsing and
// the USB look-ups run against a stand-in mount command.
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
#include <unistd.h>
#include <vector>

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
void recordWait(int milliseconds) { g_waits.push_back(milliseconds); }
void noSleep(int) {}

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
        const size_t at = status.find("\"drive\": \"") + 10;
        return status.substr(at, status.find('"', at) - at);
    }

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
        image = images.file("zeros.img");
        ASSERT_EQ(runShell("head -c 1048576 /dev/zero > " + image), 0);
    }
    CISOMounter mounter(adapter.get());
    QStringList points;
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
    EXPECT_EQ(mounter.mountISO(q("file://" + image), &points, "DVD"), 28);
    ASSERT_TRUE(s_sim.ctl({"redfish-vmedia", "busy", "off"}));
    EXPECT_TRUE(g_waits.empty());
    EXPECT_TRUE(anyLineHas(log.lines(), "ERROR Qmx Virtual Media is busy"));
    EXPECT_EQ(drive(), "");
}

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

TEST_F(StandInMount, UsbMountPointHoldingTheFile)
{
    ASSERT_EQ(runShell("mkdir -p " + media.file("usb1") + " " + media.file("usb2/sub.cfg") + " && touch " +
                       media.file("usb2/task.cfg")),
              0);
    listing("/dev/sda1 on / type ext4 (rw)\n"
            "/dev/sdb1 on " + media.file("usb1") + " type vfat (rw,usb)\n"
            "/dev/sdc1 on " + media.file("usb2") + " type vfat (rw,usb)\n");
    PathFirst path(bin.path());
    EXPECT_EQ(CISOMounter::getUSBMountPoints().toStdString(), media.file("usb1") + " " + media.file("usb2") + " ");
    QString point;
    EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {"*.cfg"}));
    EXPECT_EQ(point.toStdString(), media.file("usb2"));
    EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {"missing.cfg"}));
    EXPECT_EQ(point, "");
    // A directory that matches is no file.
    EXPECT_EQ(CISOMounter::findFirstDirectoryWithFiles({q(media.file("usb2"))}, {"sub.cfg"}), "");
    EXPECT_EQ(CISOMounter::findFirstDirectoryWithFiles({}, {"*"}), "");
}

TEST_F(StandInMount, ListingIsNeverWrittenThroughALinkInTheWorkingDirectory)
{
    listing("/dev/sdb1 on /media/usb1 type vfat (rw,usb)\n");
    TempDir work;
    writeFile(work.file("victim"), "kept\n");
    ASSERT_EQ(symlink(work.file("victim").c_str(), work.file("output.txt").c_str()), 0);
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(q(work.path())));
    PathFirst path(bin.path());
    const QString points = CISOMounter::getUSBMountPoints();
    QDir::setCurrent(saved);
    EXPECT_EQ(points, "/media/usb1 ");
    EXPECT_EQ(readFile(work.file("victim")), "kept\n");
}

TEST_F(StandInMount, HostileTemporaryDirectoryRunsNoCommand)
{
    // A temporary directory whose name is a command line of its own.
    const std::string marker = media.file("injected");
    const std::string hostile = media.file("t;touch " + marker + ";x");
    ASSERT_EQ(runShell("mkdir -p '" + hostile + "'"), 0);
    listing("/dev/sdb1 on /media/usb1 type vfat (rw,usb)\n");
    PathFirst path(bin.path());
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(hostile));
    const QString points = CISOMounter::getUSBMountPoints();
    qputenv("TMPDIR", saved);
    if (saved.isNull())
        qunsetenv("TMPDIR");
    EXPECT_EQ(points, "/media/usb1 ");
    EXPECT_FALSE(QFileInfo::exists(q(marker))) << "the directory's name ran as a command";
}

TEST_F(StandInMount, FailedListingHasNoUsbMountPoint)
{
    listing("/dev/sdb1 on /media/usb1 type vfat (rw,usb)\n", 32);
    PathFirst path(bin.path());
    EXPECT_EQ(CISOMounter::getUSBMountPoints(), "");
    QString point = "old";
    EXPECT_FALSE(CISOMounter::findUSBMountPoint(&point, {"task.cfg"}));
}

struct UsbLineCase
{
    const char *name;
    const char *listing;
    const char *points;
};

void PrintTo(const UsbLineCase &c, std::ostream *os) { *os << c.name; }

class UsbListing : public testing::TestWithParam<UsbLineCase>
{
};

// The lines that name "usb" anywhere, and their third blank-separated field.
TEST_P(UsbListing, ThirdFieldOfLinesNamingUsb)
{
    EXPECT_EQ(CISOMounter::usbMountPointsIn(QString::fromLatin1(GetParam().listing)),
              QString::fromLatin1(GetParam().points));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UsbListing,
    testing::Values(UsbLineCase{"None", "/dev/sda1 on / type ext4 (rw)\n", ""},
                    UsbLineCase{"Two", "/dev/sdb1 on /a type vfat (usb)\n/dev/sda1 on / type ext4\n"
                                       "/dev/sdc1 on /b type vfat (usb)\n", "/a /b "},
                    UsbLineCase{"NameAnywhereInTheLine", "/dev/usb0 on /media/x type vfat (rw)\n", "/media/x "},
                    UsbLineCase{"CaseCounts", "/dev/sdb1 on /a type vfat (USB)\n", ""},
                    UsbLineCase{"TwoBlanksMakeAnEmptyField", "/dev/sdb1  on /a type vfat (usb)\n", "on "},
                    UsbLineCase{"ShortLineGivesAnEmptyEntry", "usb stick\n", " "},
                    UsbLineCase{"LineWithoutABlankIsTakenWhole", "usbonly\n", "usbonly "},
                    UsbLineCase{"SemicolonsAreText", "/dev/sdb1 on /m;rm -rf x type vfat (usb)\n", "/m;rm "}),
    [](const testing::TestParamInfo<UsbLineCase> &info) { return info.param.name; });

TEST_F(StandInMount, NoUsbFileSystem)
{
    listing("/dev/sda1 on / type ext4 (rw)\n");
    PathFirst path(bin.path());
    QString point = "old";
    EXPECT_FALSE(CISOMounter::findUSBMountPoint(&point, {"task.cfg"}));
    EXPECT_EQ(point, "");
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO No mount points available for usb"));
}

} // namespace
