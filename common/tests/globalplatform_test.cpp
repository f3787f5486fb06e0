// labels: sim
// Platform probes against the fake platform commands of sim/bin, CD-ROM
// fixtures mounted over /proc and /sys inside the test's namespace, and real
// loop mounts of images made here.
#include "global.h"
#include "support/fakeplatform.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

// Checks the platform helpers of CGlobal at three depths. Probes that run a command get their
// answer from FakePlatform, which also records the call so that the exact arguments can be
// compared. Drive lookups read files placed over /proc and /sys, and the mount tests make real
// images and let the kernel mount them. Mounts, directories under /media and g_supportedQmxPresent
// outlast a single test, so tests and fixtures put them back.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::FakePlatform;
using zuvtest::runShell;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

// ---- the processor and its driver ----

struct PciCase
{
    const char *kind;
    bool supported;
};
// GoogleTest picks this up to show the case by name in failure messages instead of dumping its
// bytes.
void PrintTo(const PciCase &c, std::ostream *os) { *os << c.kind; }

class DetectSupportedQmx : public testing::TestWithParam<PciCase> {};

TEST_P(DetectSupportedQmx, FromTheLspciLine)
{
    FakePlatform platform;
    platform.set("qmx-pci", GetParam().kind);
    // Starts from the opposite of the expected answer, so that a probe which leaves the flag alone
    // fails the test.
    g_supportedQmxPresent = !GetParam().supported;
    CGlobal::detectSupportedQmx();
    EXPECT_EQ(g_supportedQmxPresent, GetParam().supported);
    // The recorder writes one line per call with tabs between the arguments, so this also proves
    // that lspci ran just once.
    EXPECT_EQ(platform.commands(), "lspci\t-p\n");
    // The flag is global, so it is put back to true for the tests that follow in the same process.
    g_supportedQmxPresent = true;
}

INSTANTIATE_TEST_SUITE_P(Servers, DetectSupportedQmx,
                         testing::Values(PciCase{"supported", true}, PciCase{"unsupported", false},
                                         PciCase{"absent", false}),
                         [](const testing::TestParamInfo<PciCase> &info) {
                             return std::string(info.param.kind);
                         });

TEST(DetectSupportedQmx, MissingLspciIsNotPresent)
{
    FakePlatform platform;
    // 127 is the status a shell returns for a command it cannot find.
    platform.addProgram("lspci", "#!/bin/sh\nexit 127\n");
    CGlobal::detectSupportedQmx();
    EXPECT_FALSE(g_supportedQmxPresent);
    g_supportedQmxPresent = true;
}

// The listing is searched as grep searched the pipe: line by line, standard
// output only, whatever lspci's own status.
struct ListingCase
{
    const char *name;
    const char *script;
    bool supported;
};
void PrintTo(const ListingCase &c, std::ostream *os) { *os << c.name; }

class DetectSupportedQmxListing : public testing::TestWithParam<ListingCase> {};

TEST_P(DetectSupportedQmxListing, IsSearchedLineByLine)
{
    FakePlatform platform;
    platform.addProgram("lspci", GetParam().script);
    g_supportedQmxPresent = !GetParam().supported;
    CGlobal::detectSupportedQmx();
    EXPECT_EQ(g_supportedQmxPresent, GetParam().supported);
    g_supportedQmxPresent = true;
}

// The split case would match if the two lines were joined, because together they hold the same
// text as a good line. The last case exits with 3 after printing the line and still counts as
// present.
INSTANTIATE_TEST_SUITE_P(
    Listings, DetectSupportedQmxListing,
    testing::Values(
        ListingCase{"line_among_others", "#!/bin/sh\necho 'header'\necho '0000:01:00.2 1f0b:4a21 1f0b:0101 10/ A V dwoqmx'\n"
                                         "echo 'trailer'\n", true},
        ListingCase{"split_over_two_lines", "#!/bin/sh\necho '0000:01:00.2 1f0b:4a21'\necho ' 1f0b:0101 A V dwoqmx'\n", false},
        ListingCase{"on_standard_error_only", "#!/bin/sh\necho '0000:01:00.2 1f0b:4a21 1f0b:0101 A V' >&2\n", false},
        ListingCase{"failing_after_the_line", "#!/bin/sh\necho '0000:01:00.2 1f0b:4a21 1f0b:0101 A V'\nexit 3\n", true}),
    [](const testing::TestParamInfo<ListingCase> &info) { return std::string(info.param.name); });

TEST(IsQmxDriverInstalled, PresentAndAbsent)
{
    FakePlatform platform;
    EXPECT_TRUE(CGlobal::isQmxDriverInstalled());
    platform.set("qmx-driver", "absent");
    EXPECT_FALSE(CGlobal::isQmxDriverInstalled());
    // Two calls give two identical command lines, so the answer is asked for anew and not cached.
    EXPECT_EQ(platform.commands(), "esxcli\tsoftware\tvib\tget\t-n\tqmx\n"
                                   "esxcli\tsoftware\tvib\tget\t-n\tqmx\n");
}

// ---- uptime ----

class Uptime : public testing::Test
{
protected:
    // The uptime probe leaves uptime.txt in this directory. The result of mkdir is ignored because
    // the directory may already exist.
    void SetUp() override { CGlobal::initLogAndTempDirectories(); mkdir("/opt/zuv/tmp", 0755); }
    FakePlatform platform;
};

TEST_F(Uptime, BootTimeFromMicroseconds)
{
    // This is 7200.5 seconds, and the fraction must be dropped: the boot time is the current time
    // less 7200 whole seconds.
    platform.set("uptime-us", "7200500000\n");
    QDateTime boot;
    // The clock is read on both sides of the call, so the boot time is checked against a window
    // and the test does not depend on how long the probe takes.
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(CGlobal::getSystemUptime(boot));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_GE(boot, before.addSecs(-7200));
    EXPECT_LE(boot, after.addSecs(-7200));
    EXPECT_TRUE(QFileInfo::exists("/opt/zuv/tmp/uptime.txt"));
    EXPECT_EQ(platform.commands(), "esxcli\tsystem\tstats\tuptime\tget\n");
}

TEST_F(Uptime, UnderOneSecondStoresNowAndFails)
{
    // One microsecond short of a second gives 0 whole seconds. The call fails, yet the boot time
    // has been overwritten with the current time.
    platform.set("uptime-us", "999999");
    QDateTime boot;
    const QDateTime before = QDateTime::currentDateTime();
    EXPECT_FALSE(CGlobal::getSystemUptime(boot));
    EXPECT_GE(boot, before);
    EXPECT_LE(boot, QDateTime::currentDateTime());
}

TEST_F(Uptime, UnreadableLeavesTheBootTime)
{
    platform.set("uptime-us", "error");
    // A fixed date that the probe could not produce by itself, so an unchanged value shows that
    // nothing was stored, unlike in the case of less than a second.
    const QDateTime earlier = QDateTime::fromSecsSinceEpoch(1000000000);
    QDateTime boot = earlier;
    EXPECT_FALSE(CGlobal::getSystemUptime(boot));
    EXPECT_EQ(boot, earlier);
}

// ---- the server generation ----

struct GenerationCase
{
    const char *name;
    const char *product;
    bool found;
    const char *generation;
};
void PrintTo(const GenerationCase &c, std::ostream *os) { *os << c.name; }

class ServerGeneration : public testing::TestWithParam<GenerationCase> {};

TEST_P(ServerGeneration, FromTheProductName)
{
    FakePlatform platform;
    platform.set("product-name", GetParam().product);
    QString generation = "unchanged";
    // The return value runs against intuition: false means that a generation was found, true that
    // none was.
    EXPECT_EQ(CGlobal::getServerGeneration(generation), !GetParam().found);
    EXPECT_EQ(generation, GetParam().generation);
    EXPECT_EQ(platform.commands(), "dmidecode\t-t\t1\n");
}

// The blank inside "Vyr 11" is kept while the word after the number is cut off. Where no
// generation is found, the caller's string keeps its old value.
INSTANTIATE_TEST_SUITE_P(
    Products, ServerGeneration,
    testing::Values(GenerationCase{"Vyr10", "Dwo Node 360 Vyr10", true, "Vyr10"},
                    GenerationCase{"Spaced", "Dwo Node 380 Vyr 11 Plus", true, "Vyr 11"},
                    GenerationCase{"NoGeneration", "Dwo Node 360", false, "unchanged"},
                    GenerationCase{"NoProductName", "", false, "unchanged"}),
    [](const testing::TestParamInfo<GenerationCase> &info) { return std::string(info.param.name); });

// ---- CD-ROM drives, with fixtures over /proc and /sys ----

class Cdrom : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // VirtualMediaDevice inherits this function, so it runs once for each of the two suites.
        // The flag stops a second round of mounts from covering the first.
        static bool mounted = false;
        if (mounted)
            return;
        mounted = true;
        s_fixtures = new TempDir;  // made inside the namespace, so under its /tmp
        // Only in this test's namespace: the host keeps its own /proc and /sys.
        if (!QFileInfo::exists("/proc/sys/dev/cdrom/info")) {
            // New files cannot be created in the kernel's own /proc, so a tmpfs is laid over the
            // directory to hold the path that the bind mount below needs.
            ASSERT_EQ(mount("tmpfs", "/proc/sys/dev", "tmpfs", 0, "mode=0755"), 0);
            mkdir("/proc/sys/dev/cdrom", 0755);
            writeFile("/proc/sys/dev/cdrom/info", "");
        }
        // Hides the machine's real block devices and gives a writable directory in which drive()
        // can build its own.
        ASSERT_EQ(mount("tmpfs", "/sys/block", "tmpfs", 0, "mode=0755"), 0);
        writeFile(s_fixtures->file("info"), "");
        // A bind mount follows the file and not its name. Text written later by info() shows up in
        // /proc as long as the fixture is rewritten in place, not replaced by a new file.
        ASSERT_EQ(mount(s_fixtures->file("info").c_str(), "/proc/sys/dev/cdrom/info", nullptr,
                        MS_BIND, nullptr),
                  0);
    }
    // Lays out a drive as sysfs does, with vendor and model below device. A second call for the
    // same name overwrites the values, which is how the parameterized cases share sr7.
    static void drive(const std::string &name, const std::string &vendor, const std::string &model)
    {
        ASSERT_EQ(runShell("mkdir -p /sys/block/" + name + "/device"), 0);
        writeFile("/sys/block/" + name + "/device/vendor", vendor);
        writeFile("/sys/block/" + name + "/device/model", model);
    }
    static void info(const std::string &text) { writeFile(s_fixtures->file("info"), text); }
    static TempDir *s_fixtures;
};

TempDir *Cdrom::s_fixtures = nullptr;

TEST_F(Cdrom, DriveNamesFromTheInfoFile)
{
    info("CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n"
         "drive name:\t\tsr1\tsr0\n"
         "drive speed:\t\t1\t1\n");
    QStringList names = {"old"};
    CGlobal::getCdromDriveNames(names);
    // The old content of the list is replaced, and the names keep the order of the info file.
    EXPECT_EQ(names, QStringList({"sr1", "sr0"}));
}

TEST_F(Cdrom, WithoutDriveLineTheListStays)
{
    info("CD-ROM information\n\ndrive speed:\t1\n");
    QStringList names = {"kept"};
    CGlobal::getCdromDriveNames(names);
    EXPECT_EQ(names, QStringList({"kept"}));
    // An empty info file must behave like one without the drive line: the list is left as it was.
    info("");
    CGlobal::getCdromDriveNames(names);
    EXPECT_EQ(names, QStringList({"kept"}));
}

struct DeviceCase
{
    const char *name;
    const char *vendor;
    const char *model;
    bool matches;
};
void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }

// Deriving from Cdrom brings in the mounted fixtures, and the parameter interface adds the cases.
class VirtualMediaDevice : public Cdrom, public testing::WithParamInterface<DeviceCase> {};

TEST_P(VirtualMediaDevice, VendorAndModelMustMatchExactly)
{
    drive("sr7", GetParam().vendor, GetParam().model);
    QString device = "sr7";
    // The result follows the style of exit codes: 0 is a match and 1 is none. The name is turned
    // into a /dev path on a match and otherwise stays as passed in.
    EXPECT_EQ(CGlobal::findVirtualMediaDevice(device), GetParam().matches ? 0 : 1);
    EXPECT_EQ(device, GetParam().matches ? "/dev/sr7" : "sr7");
}

// Padding and the newline at the end are ignored, as "FYX     " shows. Case matters, since "fyx"
// fails, and so does the whole model, since "Virtual DVD-ROM 2" is refused.
INSTANTIATE_TEST_SUITE_P(
    Drives, VirtualMediaDevice,
    testing::Values(DeviceCase{"Fyx", "FYX     \n", "Virtual DVD-ROM \n", true},
                    DeviceCase{"Dwo", "DWO\n", "Virtual DVD-ROM\n", true},
                    DeviceCase{"Qmx", "Qmx\n", "Virtual DVD-ROM\n", true},
                    DeviceCase{"Bmc", "BMC\n", "Virtual DVD-ROM\n", true},
                    DeviceCase{"LowerCaseVendor", "fyx\n", "Virtual DVD-ROM\n", false},
                    DeviceCase{"ModelWithMore", "FYX\n", "Virtual DVD-ROM 2\n", false},
                    DeviceCase{"OtherDrive", "ACME\n", "DVD-RW\n", false}),
    [](const testing::TestParamInfo<DeviceCase> &info) { return std::string(info.param.name); });

TEST_F(Cdrom, MissingDriveIsNotFound)
{
    QString device = "sr9";
    EXPECT_EQ(CGlobal::findVirtualMediaDevice(device), 1);
    EXPECT_EQ(device, "sr9");
}

// ---- mounting ----

bool isMounted(const std::string &path)
{
    // The path is compared with the raw text of the mount table, where a blank is written as \040.
    // A path with blanks must therefore go through escaped() first.
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);) {
        if (point == path)
            return true;
    }
    return false;
}

bool kernelHas(const std::string &fileSystem)
{
    std::ifstream filesystems("/proc/filesystems");
    for (std::string line; std::getline(filesystems, line);) {
        // A line holds an optional "nodev", a tab and the name, so the end of the line is
        // compared. A name that is the tail of another would match too: "fat" is found in "vfat".
        if (line.size() >= fileSystem.size() &&
            line.compare(line.size() - fileSystem.size(), fileSystem.size(), fileSystem) == 0)
            return true;
    }
    return false;
}

class Mount : public testing::Test
{
protected:
    void SetUp() override
    {
        // This tree is the content of the images made by the tests. echo adds a newline, hence the
        // "baseline\n" they expect to read back.
        ASSERT_EQ(runShell("mkdir -p " + images.file("tree/dir") + " && echo baseline > " +
                           images.file("tree/dir/readme.txt")),
                  0);
    }
    // Whatever an assertion left behind: mounts first, then the loop devices
    // under them, which are the host's and outlive the test otherwise.
    void TearDown() override
    {
        for (const std::string &point : {std::string(CGlobal::kVirtualMediaMountPoint),
                                         std::string("/media/zuv test/iso")}) {
            // Mounts can be stacked on one point, so it is unmounted until none is left. The break
            // is needed because a mount that cannot be removed would keep the loop running for
            // ever.
            while (isMounted(point) || isMounted(escaped(point)))
                if (umount2(point.c_str(), MNT_DETACH) != 0)
                    break;
        }
        // Devices attached by the test itself. One may already have been released, so the error
        // text is dropped.
        for (const std::string &loop : loops)
            runShell("losetup -d " + loop + " 2>/dev/null");
        // Catches the loop devices that the mount code under test attached, which are not in the
        // list above. The image directory is a member and still exists here, so its path can be
        // searched for.
        for (const std::string &loop : imageLoops())
            runShell("losetup -d " + loop);
    }
    // A loop device attached to an image of this test.
    std::string attachLoop(const std::string &image)
    {
        std::string loop;
        // A function that returns a value cannot use ASSERT, so a failure gives an empty name and
        // the callers check for that.
        EXPECT_EQ(runShell("losetup --find --show '" + image + "'", &loop), 0);
        // Removes the newline that losetup prints. With no output the search gives npos, which
        // wraps to 0 when 1 is added, and erasing from 0 on an empty string does no harm.
        loop.erase(loop.find_last_not_of('\n') + 1);
        if (!loop.empty())
            loops.push_back(loop);
        return loop;
    }
    // Loop devices still attached to an image below this test's directory.
    std::vector<std::string> imageLoops()
    {
        std::string listing;
        runShell("losetup -n -O NAME,BACK-FILE --raw 2>/dev/null", &listing);
        std::vector<std::string> found;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            const size_t blank = line.find(' ');
            // The device name ends at the first blank. The search starts there, so that just the
            // backing file is compared with the test's directory.
            if (blank != std::string::npos && line.find(images.path(), blank) != std::string::npos)
                found.push_back(line.substr(0, blank));
        }
        return found;
    }
    static std::string escaped(std::string point)
    {
        // The search goes on from the replaced spot. The inserted \040 holds no blank, so the loop
        // ends once the real ones are used up.
        for (size_t at = point.find(' '); at != std::string::npos; at = point.find(' ', at))
            point.replace(at, 1, "\\040");
        return point;
    }
    std::vector<std::string> loops;
    void checkMountAndUnmount(const std::string &image)
    {
        // The blank in the path checks that it reaches the mount code and the unmount code as one
        // argument. Neither directory exists beforehand: the mount has to create both.
        const std::string point = "/media/zuv test/iso";
        ASSERT_EQ(CGlobal::mountIsoImage(q(image), q(point)), 0);
        EXPECT_TRUE(isMounted("/media/zuv\\040test/iso"));
        EXPECT_EQ(zuvtest::readFile(point + "/dir/readme.txt"), "baseline\n");
        EXPECT_TRUE(CGlobal::unmountVirtualMedia(q(point)));
        EXPECT_FALSE(isMounted("/media/zuv\\040test/iso"));
        EXPECT_FALSE(QFileInfo::exists(q(point)));
        // Only the mount point goes: the directory that held it stays, empty.
        EXPECT_TRUE(QFileInfo(QStringLiteral("/media/zuv test")).isDir());
        // Cleans up the parent that unmounting leaves behind, so that the next test starts without
        // it.
        rmdir("/media/zuv test");
    }
    TempDir images;
};

TEST_F(Mount, LoopMountOfAnExt2Image)
{
    // Blank and semicolon belong to the file name, so the mount succeeds just when the path is not
    // split or read as shell syntax.
    const std::string image = images.file("baseline; touch injected.img");
    ASSERT_EQ(runShell("mke2fs -q -t ext2 -d " + images.file("tree") + " '" + image + "' 4M 2>&1"), 0);
    checkMountAndUnmount(image);
    EXPECT_FALSE(QFileInfo::exists(q(images.file("injected.img"))));
}

TEST_F(Mount, LoopMountOfAnIsoImage)
{
    // The kernel lists the file systems registered at the moment, so the test is also skipped when
    // iso9660 is a module that has not been loaded.
    if (!kernelHas("iso9660"))
        GTEST_SKIP() << "this kernel has no iso9660 file system";
    const std::string image = images.file("baseline.iso");
    // Rock Ridge (-R) keeps the lower-case names; plain ISO 9660 names would not match
    // dir/readme.txt.
    ASSERT_EQ(runShell("xorriso -as mkisofs -quiet -R -o " + image + " " + images.file("tree") + " 2>&1"), 0);
    checkMountAndUnmount(image);
}

TEST_F(Mount, MissingImageIsAFailureAndLeavesNoMountPoint)
{
    EXPECT_EQ(CGlobal::mountIsoImage(q(images.file("missing.iso")), "/media/none/iso"), 1);
    EXPECT_FALSE(QFileInfo::exists("/media/none"));
    // What was there before the mount stays: only what the mount made goes.
    ASSERT_EQ(mkdir("/media/kept", 0755), 0);
    // The failed mount has to take back new and iso, which it created, but not kept. This differs
    // from an unmount, which removes the mount point alone.
    EXPECT_EQ(CGlobal::mountIsoImage(q(images.file("missing.iso")), "/media/kept/new/iso"), 1);
    EXPECT_TRUE(QFileInfo(QStringLiteral("/media/kept")).isDir());
    EXPECT_FALSE(QFileInfo::exists("/media/kept/new"));
    rmdir("/media/kept");
}

TEST_F(Mount, VirtualMediaThatCannotBeMountedIsAFailure)
{
    EXPECT_EQ(CGlobal::mountVirtualMedia(q(images.file("not-a-device"))), 1);
    EXPECT_FALSE(QFileInfo::exists(CGlobal::kVirtualMediaMountPoint));
}

TEST_F(Mount, VirtualMediaMountsAtTheAgentsMountPoint)
{
    const std::string image = images.file("dvd.img");
    ASSERT_EQ(runShell("mke2fs -q -t ext2 -d " + images.file("tree") + " " + image + " 4M 2>&1"), 0);
    // mountVirtualMedia takes a device and not an image file, so a loop device plays the part of
    // the drive. It stays attached after the unmount until TearDown releases it.
    const std::string loop = attachLoop(image);
    ASSERT_FALSE(loop.empty());
    ASSERT_EQ(CGlobal::mountVirtualMedia(q(loop)), 0);
    EXPECT_EQ(zuvtest::readFile(std::string(CGlobal::kVirtualMediaMountPoint) + "/dir/readme.txt"),
              "baseline\n");
    EXPECT_TRUE(CGlobal::unmountVirtualMedia(CGlobal::kVirtualMediaMountPoint));
    EXPECT_FALSE(QFileInfo::exists(CGlobal::kVirtualMediaMountPoint));
}

TEST_F(Mount, FailedUnmountKeepsTheMountPoint)
{
    // The directory exists but nothing is mounted on it, so the unmount must fail. The literal has
    // to name the same path as kVirtualMediaMountPoint, or the check for the kept directory would
    // fail.
    ASSERT_EQ(mkdir("/media/dwozuvvmediaiso", 0755), 0);
    EXPECT_FALSE(CGlobal::unmountVirtualMedia(CGlobal::kVirtualMediaMountPoint));
    EXPECT_TRUE(QFileInfo::exists(CGlobal::kVirtualMediaMountPoint));
    rmdir("/media/dwozuvvmediaiso");
}

} // namespace

// The options the kernel holds for a mount point, from /proc/self/mountinfo.
std::string mountOptions(const std::string &point)
{
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options;
        // The first six fields are the mount ID, the parent ID, the device number, the root, the
        // mount point and the options of this mount. The mount point is escaped here as well, and
        // an unknown one gives an empty string.
        if (fields >> id >> parent >> device >> root >> mountPoint >> options && mountPoint == point)
            return options;
    }
    return std::string();
}

// The parameter chooses the way in: true mounts through a loop device with mountVirtualMedia,
// false mounts the image file with mountIsoImage. Both must end with the same restrictions.
class MediaMount : public Mount, public testing::WithParamInterface<bool>
{
};

// A medium is outside input: a setuid-root program or a device node on it
// must give a local user nothing.
TEST_P(MediaMount, IsReadOnlyWithoutSetuidAndDevices)
{
    // The owner is set before the mode because chown can clear the setuid bit. The copied id
    // reports the user it runs as, and character device 1 3 is the null device.
    ASSERT_EQ(runShell("cp /usr/bin/id " + images.file("tree/id") + " && chown root:root " + images.file("tree/id") +
                       " && chmod 4755 " + images.file("tree/id") + " && mknod " + images.file("tree/null") +
                       " c 1 3"),
              0);
    const std::string image = images.file("medium.img");
    ASSERT_EQ(runShell("mke2fs -q -t ext2 -d " + images.file("tree") + " " + image + " 8M 2>&1"), 0);
    const bool virtualMedia = GetParam();
    const std::string point = virtualMedia ? CGlobal::kVirtualMediaMountPoint : "/media/zuv test/iso";
    if (virtualMedia) {
        const std::string loop = attachLoop(image);
        ASSERT_FALSE(loop.empty());
        ASSERT_EQ(CGlobal::mountVirtualMedia(q(loop)), 0);
    } else {
        ASSERT_EQ(CGlobal::mountIsoImage(q(image), q(point)), 0);
    }
    // Commas at both ends let an option be matched as a whole word wherever it stands, so "ro" is
    // not found inside a longer option.
    const std::string options = "," + mountOptions(virtualMedia ? point : escaped(point)) + ",";
    EXPECT_NE(options.find(",ro,"), std::string::npos) << options;
    EXPECT_NE(options.find(",nosuid,"), std::string::npos) << options;
    EXPECT_NE(options.find(",nodev,"), std::string::npos) << options;
    std::string euid;
    // id -u prints the effective user, which would be 0 if the setuid bit counted. The status must
    // be 0 as well, to show that the program really ran.
    EXPECT_EQ(runShell("runuser -u nobody -- '" + point + "/id' -u", &euid), 0);
    EXPECT_NE(euid, "0\n") << "the setuid bit gave root";
    // The colon does nothing, so the status depends on opening the node alone. A nodev mount
    // refuses that even to root.
    EXPECT_NE(runShell(": < '" + point + "/null' 2>/dev/null"), 0) << "the device node opened";
    EXPECT_TRUE(CGlobal::unmountVirtualMedia(q(point)));
    // Does its work for the image file. With the virtual medium this directory was not created,
    // and the failing rmdir is ignored.
    rmdir("/media/zuv test");
}

INSTANTIATE_TEST_SUITE_P(Ways, MediaMount, testing::Bool(), [](const testing::TestParamInfo<bool> &info) {
    return std::string(info.param ? "VirtualMediaDevice" : "ImageFile");
});
