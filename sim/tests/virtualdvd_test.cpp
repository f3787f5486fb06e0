// labels: sim
// The host's side of the simulated virtual DVD: an image inserted through the
// Redfish PATCH of the DVD member appears as a loop device listed as the
// processor's CD-ROM drive, its files readable once mounted; an eject, and a
// killed simulator, leave no loop device behind. This kernel may lack
// iso9660: the images are ext2, made from a directory as an ISO would be;
// an ISO made by xorriso is tried where the kernel can mount it.
#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_NETWORK();

namespace {

using zuvtest::QmxSim;
using zuvtest::readFile;
using zuvtest::runShell;
using zuvtest::TempDir;
using zuvtest::writeFile;

constexpr const char *kDvdMember = "/redfish/v1/Managers/1/VirtualMedia/2/";
// Used as the counterexample: an image put in this member is accepted but gives no CD-ROM drive.
constexpr const char *kFloppyMember = "/redfish/v1/Managers/1/VirtualMedia/1/";

// Each line of /proc/filesystems ends with the file system's name, with or without "nodev" and a
// tab before it, so comparing the end of the line handles both forms.
bool kernelHas(const std::string &fileSystem)
{
    std::ifstream filesystems("/proc/filesystems");
    for (std::string line; std::getline(filesystems, line);) {
        if (line.size() >= fileSystem.size() &&
            line.compare(line.size() - fileSystem.size(), fileSystem.size(), fileSystem) == 0)
            return true;
    }
    return false;
}

// The value of a member of the one-line status object.
std::string field(const std::string &status, const std::string &name)
{
    // The key takes in the value's opening quote, so only string values match; a null or a number
    // gives "". With "drive": "loop3" the key is 10 characters long, and the text from there to
    // the next quote is loop3.
    const std::string key = "\"" + name + "\": \"";
    const size_t at = status.find(key);
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size();
    return status.substr(start, status.find('"', start) - start);
}

bool loopAttached(const std::string &device)
{
    // Asked of the device itself: /sys/block, where losetup looks, is the
    // simulator's listing here.
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    loop_info64 info{};
    // The ioctl fails on a loop device with no backing file. A device that cannot be opened counts
    // as detached too.
    const bool attached = fd >= 0 && ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    if (fd >= 0)
        close(fd);
    return attached;
}

// The kernel may clear a device with auto-clear a moment after its last close.
bool loopDetachedSoon(const std::string &device)
{
    // At most 200 tries 25 ms apart, about five seconds, before the device counts as still
    // attached.
    for (int i = 0; i < 200; ++i) {
        if (!loopAttached(device))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Gives each test a running simulator with the virtual DVD switched on and a small ext2 image to
// insert. Tests send PATCH requests through insert and eject, then compare the simulator's status
// with what the kernel and the /proc and /sys listings show.
class VirtualDvd : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp skips the test body, but gtest still calls TearDown, so
        // TearDown must cope with a half-made fixture.
        ASSERT_EQ(sim.start(), "") << QmxSim::output();
        ASSERT_TRUE(sim.ctl({"redfish-reset"}));
        std::string why;
        ASSERT_TRUE(sim.ctl({"vdvd", "on"}, &why)) << why;
        ASSERT_EQ(runShell("mkdir -p " + images.file("tree/packages") + " && echo rom > " +
                           images.file("tree/packages/cp1.txt")),
                  0);
        image = images.file("baseline.img");
        // The -d option copies the tree into the new file system without mounting it, so the file
        // ends up at packages/cp1.txt below the image's root.
        ASSERT_EQ(runShell("mke2fs -q -t ext2 -d " + images.file("tree") + " " + image + " 4M 2>&1"), 0);
    }
    void TearDown() override
    {
        // Takes away a mount that a failed check left behind, before the drive goes off, because a
        // mounted file system keeps its loop device in use. Usually nothing is mounted here, so
        // the result is ignored.
        umount2(images.file("mnt").c_str(), MNT_DETACH);
        sim.ctl({"vdvd", "off"});
    }
    // Writes a raw HTTP request to one file, has the simulator answer into another, and returns
    // the status code, or 0 when the answer is too short to hold one.
    int patch(const std::string &member, const std::string &body)
    {
        // Over the channel, which the Production state trusts without a session.
        const std::string text = "PATCH " + member + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
        writeFile(images.file("in"), text);
        std::string why;
        EXPECT_TRUE(sim.ctl({"redfish-request", images.file("in"), images.file("out"), "channel"}, &why)) << why;
        const std::string answer = readFile(images.file("out"));
        // "HTTP/1.1 " is 9 characters, so the three from offset 9 are the code: "HTTP/1.1 200 OK"
        // gives 200.
        return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
    }
    // The URL goes into the JSON unescaped, so it must hold no quotes or backslashes.
    int insert(const std::string &url) { return patch(kDvdMember, "{\"Image\": \"" + url + "\"}"); }
    int eject() { return patch(kDvdMember, "{\"Image\": null}"); }
    std::string status() { return sim.ctlOut({"vdvd", "status"}); }
    void expectDriveListed(const std::string &drive)
    {
        // The name must follow the two tabs directly and end the line, so this also fails if a
        // second drive is listed beside it.
        EXPECT_NE(readFile("/proc/sys/dev/cdrom/info").find("drive name:\t\t" + drive + "\n"), std::string::npos);
        EXPECT_EQ(readFile("/sys/block/" + drive + "/device/vendor"), "FYX\n");
        EXPECT_EQ(readFile("/sys/block/" + drive + "/device/model"), "Virtual DVD-ROM\n");
    }
    // Mounts, reads and unmounts again, so that it can be called repeatedly and leaves the device
    // free for an eject. A failed mount ends only this helper, not the calling test.
    void expectFilesVisible(const std::string &device)
    {
        // No type is given, so mount probes for it and the same helper serves ext2 and ISO images.
        ASSERT_EQ(runShell("mkdir -p " + images.file("mnt") + " && mount -o ro " + device + " " +
                           images.file("mnt") + " 2>&1"),
                  0);
        EXPECT_EQ(readFile(images.file("mnt/packages/cp1.txt")), "rom\n");
        EXPECT_EQ(umount2(images.file("mnt").c_str(), 0), 0);
    }

    QmxSim sim;
    TempDir images;
    std::string image;
};

TEST_F(VirtualDvd, InsertedImageIsAListedDriveUntilEjected)
{
    ASSERT_EQ(insert("file://" + image), 200);
    const std::string drive = field(status(), "drive");
    // An empty drive name fails here as well, before it can be used to build a path.
    ASSERT_EQ(drive.compare(0, 4, "loop"), 0) << status();
    expectDriveListed(drive);
    ASSERT_TRUE(loopAttached("/dev/" + drive));
    expectFilesVisible("/dev/" + drive);
    // The processor holds its own copy: the original may go.
    ASSERT_EQ(unlink(image.c_str()), 0);
    expectFilesVisible("/dev/" + drive);

    ASSERT_EQ(eject(), 200);
    EXPECT_EQ(field(status(), "drive"), "");
    EXPECT_EQ(readFile("/proc/sys/dev/cdrom/info").find("drive name:"), std::string::npos);
    EXPECT_NE(access(("/sys/block/" + drive).c_str(), F_OK), 0);
    EXPECT_TRUE(loopDetachedSoon("/dev/" + drive));
}

TEST_F(VirtualDvd, ImageServedOverLoopbackHttp)
{
    // The port can be fixed because the tests ask for a private network.
    const std::string port = "18431";
    // The server runs in the background, so the shell returns at once; its process id is kept in a
    // file for the kill below.
    ASSERT_EQ(runShell("cd " + images.path() + " && (python3 -m http.server --bind 127.0.0.1 " + port +
                       " >/dev/null 2>&1 & echo $! > server.pid)"),
                  0);
    // Tries to connect up to 100 times, 50 ms apart, since the server may not be listening yet.
    for (int i = 0; i < 100 && runShell("python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
                                         port + "))' 2>/dev/null") != 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An EXPECT, not an ASSERT, so that the server is still killed when the insert fails.
    EXPECT_EQ(insert("http://127.0.0.1:" + port + "/baseline.img"), 200);
    const std::string drive = field(status(), "drive");
    // Killed before the files are read: they must come from the processor's copy, not from the
    // server.
    runShell("kill $(cat " + images.file("server.pid") + ")");
    ASSERT_FALSE(drive.empty()) << status();
    expectFilesVisible("/dev/" + drive);
}

struct NoDriveCase
{
    // Also the suffix of the generated test's name, so it must be unique and made of characters
    // gtest accepts there.
    const char *name;
    // Arguments of a simulator command to run before the insert; empty runs none.
    std::vector<std::string> knob;
    std::string url;  // "" for the test's image
    const char *member;
};
// Lets gtest print the case's name in its messages rather than the struct's bytes.
void PrintTo(const NoDriveCase &c, std::ostream *os) { *os << c.name; }

class NoDrive : public VirtualDvd, public testing::WithParamInterface<NoDriveCase> {};

TEST_P(NoDrive, InsertSucceedsForTheProcessorButNoDriveAppears)
{
    if (!GetParam().knob.empty()) {
        ASSERT_TRUE(sim.ctl(GetParam().knob));
    }
    const std::string url = GetParam().url.empty() ? "file://" + image : GetParam().url;
    // The PATCH answers 200 in each of these cases, so only the status and the listing tell that
    // no drive came.
    EXPECT_EQ(patch(GetParam().member, "{\"Image\": \"" + url + "\"}"), 200);
    EXPECT_EQ(field(status(), "drive"), "");
    EXPECT_EQ(readFile("/proc/sys/dev/cdrom/info").find("drive name:"), std::string::npos);
}

// Each case differs in one point from an insert that works: the drive is kept hidden, the file
// does not exist, the server is not on loopback, or the other member is used.
INSTANTIATE_TEST_SUITE_P(
    Inserts, NoDrive,
    testing::Values(NoDriveCase{"DriveHidden", {"vdvd", "appear", "off"}, "", kDvdMember},
                    NoDriveCase{"ImageMissing", {}, "file:///var/vqz/none.img", kDvdMember},
                    NoDriveCase{"RemoteServer", {}, "http://198.51.100.7/baseline.iso", kDvdMember},
                    NoDriveCase{"FloppyMember", {}, "", kFloppyMember}),
    [](const testing::TestParamInfo<NoDriveCase> &info) { return std::string(info.param.name); });

TEST_F(VirtualDvd, OtherVendorIsListedAsItIs)
{
    // Set before the insert. The listing is then checked directly, because expectDriveListed
    // expects the default vendor.
    ASSERT_TRUE(sim.ctl({"vdvd", "vendor", "ACME"}));
    ASSERT_EQ(insert("file://" + image), 200);
    const std::string drive = field(status(), "drive");
    ASSERT_FALSE(drive.empty());
    EXPECT_EQ(readFile("/sys/block/" + drive + "/device/vendor"), "ACME\n");
}

TEST_F(VirtualDvd, AutomountShowsTheNewDriveInTheMountListing)
{
    ASSERT_TRUE(sim.ctl({"vdvd", "automount", "/media/QMX_VDVD"}));
    ASSERT_EQ(insert("file://" + image), 200);
    std::string listing;
    ASSERT_EQ(runShell("mount", &listing), 0);
    EXPECT_NE(listing.find(" on /media/QMX_VDVD type ext2"), std::string::npos) << listing;
    EXPECT_EQ(readFile("/media/QMX_VDVD/packages/cp1.txt"), "rom\n");
    // The test does not unmount anything itself: the eject alone must remove the mount from the
    // listing.
    ASSERT_EQ(eject(), 200);
    std::string after;
    ASSERT_EQ(runShell("mount", &after), 0);
    EXPECT_EQ(after.find("/media/QMX_VDVD"), std::string::npos) << after;
}

TEST_F(VirtualDvd, AKilledSimulatorLeavesNoLoopDevice)
{
    ASSERT_EQ(insert("file://" + image), 200);
    // This field is the full device path, while "drive" is the bare name.
    const std::string device = field(status(), "device");
    ASSERT_TRUE(loopAttached(device));
    sim.crash();
    EXPECT_TRUE(loopDetachedSoon(device));
    // Started again so that TearDown has a simulator to send its command to.
    ASSERT_EQ(sim.start(), "") << QmxSim::output();
}

TEST_F(VirtualDvd, IsoImageWhereTheKernelCanMountIt)
{
    if (!kernelHas("iso9660"))
        GTEST_SKIP() << "this kernel has no iso9660 file system; the ext2 images stand in";
    const std::string iso = images.file("baseline.iso");
    // The -R option adds Rock Ridge entries, which keep the file names as they are in the tree.
    ASSERT_EQ(runShell("xorriso -as mkisofs -quiet -R -o " + iso + " " + images.file("tree") + " 2>&1"), 0);
    ASSERT_EQ(insert("file://" + iso), 200);
    expectFilesVisible(field(status(), "device"));
}

} // namespace
