// labels: sim
// The ISO mounter against the host's stand-in mount command (sim/bin/mount):
// the USB look-ups see the removable media of the scenario's "usb-mounts"
// lines, and an image inserted through the simulated processor is still
// mounted through it with the real mount command.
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
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(zuvtest::sourceDir() + "/sim/bin:") + m_savedPath);
        qputenv("ZUV_SCENARIO_DIR", QByteArray::fromStdString(scenario.path()));
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
    }
    void TearDown() override
    {
        qputenv("PATH", m_savedPath);
        qunsetenv("ZUV_SCENARIO_DIR");
    }
    // A directory under /media holding the given files.
    std::string medium(const std::string &name, const std::vector<std::string> &files)
    {
        const std::string path = "/media/" + name;
        EXPECT_TRUE(QDir().mkpath(q(path)));
        for (const std::string &file : files)
            writeFile(path + "/" + file, "{}");
        return path;
    }

    TempDir scenario;
    zuvtest::LogLines log;

private:
    QByteArray m_savedPath;
};

TEST_F(HostCommands, UsbMediumHoldingTheInstallSetIsFound)
{
    const std::string empty = medium("usb0", {"readme.txt"});
    const std::string holding = medium("usb1", {"installset.json"});
    writeFile(scenario.file("usb-mounts"), "/dev/sdc1 on " + empty + " type vfat (rw)\n"
                                           "/dev/sdd1 on " + holding + " type vfat (rw)\n");
    QString point;
    EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {"installset.json"}));
    EXPECT_EQ(point, q(holding));
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO Available mount points for usb are " + empty + " " + holding));
}

TEST_F(HostCommands, UsbMediumWithoutTheInstallSetGivesNoMountPoint)
{
    const std::string empty = medium("usb0", {"readme.txt"});
    writeFile(scenario.file("usb-mounts"), "/dev/sdc1 on " + empty + " type vfat (rw)\n");
    QString point = "stale";
    EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {"installset.json"}));
    EXPECT_EQ(point, "");
}

TEST_F(HostCommands, NoUsbMediumMeansNoMountPoints)
{
    medium("usb1", {"installset.json"}); // a directory alone is no medium
    QString point;
    EXPECT_FALSE(CISOMounter::findUSBMountPoint(&point, {"installset.json"}));
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO No mount points available for usb"));
}

TEST_F(HostCommands, ImageOfTheProcessorIsMountedThroughTheStandIn)
{
    QmxSim sim;
    ASSERT_EQ(sim.start(), "") << QmxSim::output();
    ASSERT_TRUE(sim.ctl({"set", "security", "3"}));
    ASSERT_TRUE(sim.ctl({"firmware", "5", "2.10"}));
    std::string why;
    ASSERT_TRUE(sim.ctl({"vdvd", "on"}, &why)) << why;
    ASSERT_TRUE(sim.ctl({"vdvd", "automount", "off"}));
    TempDir images;
    ASSERT_EQ(runShell("mkdir -p " + images.file("tree/packages") + " && echo rom > " +
                       images.file("tree/packages/cp1.txt") + " && mke2fs -q -t ext2 -d " + images.file("tree") +
                       " " + images.file("image.img") + " 4M 2>&1"),
              0);
    CVSQAdapter adapter("", false, true);
    CVSQAdapter::setSleepFunction(noWait);
    CDWOTOOLSApplication::setWaitFunction(noWait);
    CISOMounter mounter(&adapter);
    QStringList points;
    EXPECT_EQ(mounter.mountISO(q("file://" + images.file("image.img")), &points, "DVD"), 0);
    EXPECT_EQ(points, QStringList({q(kLocalPoint)}));
    EXPECT_EQ(readFile(kLocalPoint + "/packages/cp1.txt"), "rom\n");
    EXPECT_NE(readFile(scenario.file("commands.log")).find("mount"), std::string::npos)
        << "the listing went through the stand-in";
    EXPECT_EQ(mounter.unmountISO("DVD"), 0);
    EXPECT_FALSE(isMounted(kLocalPoint));
    CDWOTOOLSApplication::setWaitFunction(nullptr);
    CVSQAdapter::setSleepFunction(nullptr);
}

// A floppy holds no packages: its new mount point is the success, it shows
// in the USB look-up, and the eject takes it away; one that never reaches the
// host is ejected again.
TEST_F(HostCommands, FloppyImageIsANewUsbMountPoint)
{
    QmxSim sim;
    ASSERT_EQ(sim.start(), "") << QmxSim::output();
    ASSERT_TRUE(sim.ctl({"set", "security", "3"}));
    ASSERT_TRUE(sim.ctl({"firmware", "5", "2.10"}));
    std::string why;
    ASSERT_TRUE(sim.ctl({"vfloppy", "on"}, &why)) << why;
    TempDir images;
    ASSERT_EQ(runShell("mkdir -p " + images.file("tree") + " && echo sig > " + images.file("tree/biosActuatorZIP.sig") +
                       " && mke2fs -q -t ext2 -d " + images.file("tree") + " " + images.file("floppy.img") +
                       " 1M 2>&1"),
              0);
    CVSQAdapter adapter("", false, true);
    CVSQAdapter::setSleepFunction(noWait);
    CDWOTOOLSApplication::setWaitFunction(noWait);
    {
        CISOMounter mounter(&adapter);
        QStringList points;
        EXPECT_EQ(mounter.mountISO(q("file://" + images.file("floppy.img")), &points, "Floppy"), 0);
        EXPECT_EQ(points, QStringList({"/media/qmxsim-usb-floppy"}));
        QString point;
        EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {"biosActuatorZIP.sig"}));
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
    CDWOTOOLSApplication::setWaitFunction(nullptr);
    CVSQAdapter::setSleepFunction(nullptr);
}

} // namespace
