// labels: sim
// The ISO mounter against the host's mounts: the USB look-ups see real loop
// mounts and pass over a tmpfs and a FUSE mount of the test, an image
// inserted through the simulated processor is mounted through the stand-in
// mount command, and the configuration floppy is only the processor's.
#include "isomounter.h"

#include "dwotoolsapplication.h"
#include "global.h"
#include "vsqadapter.h"

#include "support/fakeesxihost.h"
#include "support/host.h"
#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simjson.h"
#include "support/tempdir.h"

#include <QDir>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/mount.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::anyLineHas;
using zuvtest::QmxSim;
using zuvtest::readFile;
using zuvtest::runShell;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

const std::string kLocalPoint = CGlobal::kVirtualMediaMountPoint;

void noWait(int) {}

bool isMounted(const std::string &path)
{
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);) {
        if (point == path)
            return true;
    }
    return false;
}

// The host's commands of sim/bin first on PATH, with a scenario of the test's own.
class HostCommands : public testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
    }
    // A directory of the test holding the given files.
    std::string tree(const std::string &name, const std::vector<std::string> &files)
    {
        const std::string path = images.file(name);
        EXPECT_TRUE(QDir().mkpath(q(path)));
        for (const std::string &file : files)
            writeFile(path + "/" + file, "{}");
        return path;
    }
    static void unmountAll(const std::vector<std::string> &points)
    {
        for (const std::string &point : points)
            umount2(point.c_str(), MNT_DETACH);
    }

    zuvtest::FakeEsxiHost host;
    TempDir images;
    zuvtest::LogLines log;
};

// With the simulated processor as well, secured and of a firmware whose
// virtual media the mounter uses, its waits not waited; with drive ("vdvd"
// or "vfloppy") on.
class ProcessorMedia : public HostCommands
{
protected:
    void SetUp() override
    {
        HostCommands::SetUp();
        ASSERT_EQ(sim.start(), "") << QmxSim::output();
        ASSERT_TRUE(sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(sim.ctl({"firmware", "5", "2.10"}));
        CVSQAdapter::setSleepFunction(noWait);
        CDWOTOOLSApplication::setWaitFunction(noWait);
    }
    void TearDown() override
    {
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        CVSQAdapter::setSleepFunction(nullptr);
    }
    void driveOn(const std::string &drive)
    {
        std::string why;
        ASSERT_TRUE(sim.ctl({drive, "on"}, &why)) << why;
    }

    QmxSim sim;
};

// USB media are file systems on a block device: a tmpfs and a FUSE mount
// that name themselves after a device and sit at a point naming usb are not,
// whatever they hold. They come first in the table.
TEST_F(HostCommands, UsbMediumHoldingTheInstallSetIsFound)
{
    const std::string empty = tree("empty", {"readme.txt"});
    const std::string holding = tree("holding", {"installset.json"});
    ASSERT_EQ(zuvtest::mountMemoryMedium(holding, "/media/usbmemory"), "");
    ASSERT_EQ(zuvtest::mountFuseMedium(holding, "/media/usbfuse"), "");
    ASSERT_EQ(zuvtest::mountDiskMedium(empty, images.file("empty.img"), "/media/usb0"), "");
    ASSERT_EQ(zuvtest::mountDiskMedium(holding, images.file("holding.img"), "/media/usb1"), "");
    ASSERT_EQ(readFile("/media/usbfuse/installset.json"), "{}") << "the mirror serves the file";
    QString point;
    EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {"installset.json"}));
    EXPECT_EQ(point, "/media/usb1");
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO Available mount points for usb are /media/usb0 /media/usb1"));
    unmountAll({"/media/usb1", "/media/usb0", "/media/usbfuse", "/media/usbmemory"});
}

TEST_F(HostCommands, UsbMediumWithoutTheInstallSetGivesNoMountPoint)
{
    ASSERT_EQ(zuvtest::mountDiskMedium(tree("empty", {"readme.txt"}), images.file("empty.img"), "/media/usb0"), "");
    QString point = "stale";
    EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {"installset.json"}));
    EXPECT_EQ(point, "");
    unmountAll({"/media/usb0"});
}

TEST_F(HostCommands, NoUsbMediumMeansNoMountPoints)
{
    const std::string holding = tree("holding", {"installset.json"});
    QDir().mkpath("/media/usb1"); // a directory alone is no medium
    ASSERT_EQ(zuvtest::mountMemoryMedium(holding, "/media/usbmemory"), "");
    ASSERT_EQ(zuvtest::mountFuseMedium(holding, "/media/usbfuse"), "");
    QString point;
    EXPECT_FALSE(CISOMounter::findUSBMountPoint(&point, {"installset.json"}));
    EXPECT_EQ(point, "");
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO No mount points available for usb"));
    unmountAll({"/media/usbfuse", "/media/usbmemory"});
}

TEST_F(ProcessorMedia, ImageOfTheProcessorIsMountedThroughTheStandIn)
{
    driveOn("vdvd");
    ASSERT_TRUE(sim.ctl({"vdvd", "automount", "off"}));
    TempDir images;
    ASSERT_EQ(runShell("mkdir -p " + images.file("tree/packages") + " && echo rom > " +
                       images.file("tree/packages/cp1.txt") + " && mke2fs -q -t ext2 -d " + images.file("tree") +
                       " " + images.file("image.img") + " 4M 2>&1"),
              0);
    CVSQAdapter adapter("", false, true);
    CISOMounter mounter(&adapter);
    QStringList points;
    EXPECT_EQ(mounter.mountISO(q("file://" + images.file("image.img")), &points, "DVD"), 0);
    EXPECT_EQ(points, QStringList({q(kLocalPoint)}));
    EXPECT_EQ(readFile(kLocalPoint + "/packages/cp1.txt"), "rom\n");
    EXPECT_NE(readFile(host.scenario().file("commands.log")).find("mount"), std::string::npos)
        << "the listing went through the stand-in";
    EXPECT_EQ(mounter.unmountISO("DVD"), 0);
    EXPECT_FALSE(isMounted(kLocalPoint));
}

// A floppy holds no packages: its new mount point is the success, it shows
// in the USB look-up, and the eject takes it away; one that never reaches the
// host is ejected again.
TEST_F(ProcessorMedia, FloppyImageIsANewUsbMountPoint)
{
    driveOn("vfloppy");
    TempDir images;
    ASSERT_EQ(runShell("mkdir -p " + images.file("tree") + " && echo sig > " + images.file("tree/biosActuatorZIP.sig") +
                       " && mke2fs -q -t ext2 -d " + images.file("tree") + " " + images.file("floppy.img") +
                       " 1M 2>&1"),
              0);
    CVSQAdapter adapter("", false, true);
    {
        CISOMounter mounter(&adapter);
        QStringList points;
        EXPECT_EQ(mounter.mountISO(q("file://" + images.file("floppy.img")), &points, "Floppy"), 0);
        EXPECT_EQ(points, QStringList({"/media/qmxsim-usb-floppy"}));
        QString point;
        EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {"biosActuatorZIP.sig"}));
        EXPECT_EQ(point, "/media/qmxsim-usb-floppy");
        EXPECT_TRUE(CISOMounter::findVirtualFloppyMountPoint(&point, {"biosActuatorZIP.sig"}));
        EXPECT_EQ(point, "/media/qmxsim-usb-floppy");
        EXPECT_EQ(mounter.unmountISO("Floppy"), 0);
        EXPECT_FALSE(isMounted("/media/qmxsim-usb-floppy"));
    }
    {
        ASSERT_TRUE(sim.ctl({"vfloppy", "appear", "off"}));
        CISOMounter mounter(&adapter);
        QStringList points;
        EXPECT_NE(mounter.mountISO(q("file://" + images.file("floppy.img")), &points, "Floppy"), 0);
        EXPECT_NE(std::string::npos, sim.ctlOut({"vfloppy", "status"}).find("\"url\": \"\"")) << "ejected again";
    }
}

// The configuration floppy is the processor's drive, known by its device: a
// USB stick, a tmpfs and a FUSE mount holding the markers are none of it,
// the floppy the processor inserted is, wherever it is mounted.
TEST_F(ProcessorMedia, FloppyIsOnlyTheProcessorsDrive)
{
    driveOn("vfloppy");
    const std::string markers = tree("markers", {"biosActuatorZIP.sig", "signer.pub"});
    ASSERT_EQ(zuvtest::mountDiskMedium(markers, images.file("stick.img"), "/media/usb0"), "");
    ASSERT_EQ(zuvtest::mountMemoryMedium(markers, "/media/usbmemory", "/dev/loop0"), "");
    ASSERT_EQ(zuvtest::mountFuseMedium(markers, "/media/usbfuse", "/dev/loop0"), "");
    QString point = "stale";
    EXPECT_FALSE(CISOMounter::findVirtualFloppyMountPoint(&point, {"biosActuatorZIP.sig"}));
    EXPECT_EQ(point, "");
    EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {"biosActuatorZIP.sig"}));
    EXPECT_EQ(point, "/media/usb0") << "a USB medium all the same";

    ASSERT_EQ(runShell("mke2fs -q -t ext2 -d " + markers + " " + images.file("floppy.img") + " 1M 2>&1"), 0);
    ASSERT_TRUE(sim.ctl({"redfish-vmedia", "insert", "1", "file://" + images.file("floppy.img")}));
    EXPECT_TRUE(CISOMounter::findVirtualFloppyMountPoint(&point, {"biosActuatorZIP.sig"}));
    EXPECT_EQ(point, "/media/qmxsim-usb-floppy");
    // Moved elsewhere by the host, it is still the floppy.
    ASSERT_EQ(runShell("mkdir -p /media/elsewhere && mount --move /media/qmxsim-usb-floppy /media/elsewhere"), 0);
    EXPECT_TRUE(CISOMounter::findVirtualFloppyMountPoint(&point, {"biosActuatorZIP.sig"}));
    EXPECT_EQ(point, "/media/elsewhere");
    ASSERT_EQ(runShell("mount --move /media/elsewhere /media/qmxsim-usb-floppy"), 0);
    unmountAll({"/media/usbfuse", "/media/usbmemory", "/media/usb0"});
}

} // namespace
