// labels: sim
// The baseline builder's media against the agent's mounter: the image served
// over loopback HTTP under a URL ending ".iso", inserted through the simulated
// processor's virtual DVD and mounted by mountISO with its package root; the
// offline boot medium at /mnt/boot; the USB medium of the offline deploy, found
// by the USB look-up through the mount listing, with its install set and the
// packages on the boot medium.
#include "isomounter.h"

#include "dwotoolsapplication.h"
#include "global.h"
#include "vsqadapter.h"

#include "support/baseline.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simjson.h"
#include "support/tempdir.h"

#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

// These tests attach built baselines as real mounts and then read the files back through the mount
// points. The image cases share one running simulator per suite, which SetUp returns to a known
// state before each case, while the boot and USB tests mount their media directly and need no
// simulator. Mount points, the sleep hooks and the environment belong to the whole process or
// sandbox, so what a test sets up there has to be undone before the next one.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

namespace fs = std::filesystem;
using zuvtest::BuiltBaseline;
using zuvtest::QmxSim;

// The mounter chooses this mount point itself. The test only compares against it.
const std::string kLocalPoint = "/media/dwozuvvmediaiso";

QString q(const std::string &text) { return QString::fromStdString(text); }
// Installed in place of the real sleep and wait functions, so that the code's pauses take no time.
void noSleep(int) {}
void noWait(int) {}

bool isMounted(const std::string &path)
{
    std::string mounts = zuvtest::readFile("/proc/self/mounts");
    // In the mount listing the mount point is the second field, with a blank on either side.
    // Searching with both blanks keeps /media/a from matching /media/ab.
    return mounts.find(" " + path + " ") != std::string::npos;
}

class BaselineMedia : public testing::Test
{
protected:
    // start() returns an empty string on success and a reason otherwise.
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }

    void SetUp() override
    {
        // The simulator keeps its state between the tests of a suite, so the reset comes first and
        // the settings that the case relies on are made after it.
        ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.10"}));
        std::string why;
        ASSERT_TRUE(s_sim.ctl({"vdvd", "on"}, &why)) << why;
        ASSERT_TRUE(s_sim.ctl({"vdvd", "automount", "off"}));
        // The parent directory is created before the temp directory is initialised below it.
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
        m_adapter = std::make_unique<CVSQAdapter>("", false, true);
        // Both hooks are static and so apply to the whole process. TearDown clears them again.
        CVSQAdapter::setSleepFunction(noSleep);
        CDWOTOOLSApplication::setWaitFunction(noWait);
    }
    void TearDown() override
    {
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        CVSQAdapter::setSleepFunction(nullptr);
        // Mounts can be stacked on one point, and each call removes the topmost. The loop ends
        // when none is left or when a detach fails, so it cannot spin. MNT_DETACH works even if a
        // file there is still open.
        while (isMounted(kLocalPoint) && umount2(kLocalPoint.c_str(), MNT_DETACH) == 0) {
        }
        // Ejected after the unmount, so that the medium is no longer in use. The result is not
        // checked.
        s_sim.ctl({"redfish-vmedia", "eject", "2"});
    }

    // Static because SetUpTestSuite and TearDownTestSuite are static, and starting the simulator
    // once serves the whole suite.
    static QmxSim s_sim;
    std::unique_ptr<CVSQAdapter> m_adapter;
};

QmxSim BaselineMedia::s_sim;

struct ImageCase
{
    const char *name;
    const char *description;
    // Relative to the mount point, and it must agree with the root that the description asks for.
    const char *packageRoot;
};

void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }

class BaselineImage : public BaselineMedia, public testing::WithParamInterface<ImageCase>
{
};

TEST_P(BaselineImage, InsertedByUrlAndMountedWithItsPackageRoot)
{
    const BuiltBaseline baseline = zuvtest::buildBaseline(GetParam().description);
    ASSERT_TRUE(baseline.isValid());
    const std::string image = zuvtest::baselineImage(baseline);
    ASSERT_TRUE(fs::is_regular_file(image)) << image;
    // The server must outlive the mount, because the image is read over HTTP while it is mounted.
    // It is declared before the mounter and so is destroyed after it.
    zuvtest::ImageServer server(fs::path(image).parent_path().string());
    ASSERT_TRUE(server.isRunning());
    const std::string url = server.url("baseline.iso");
    EXPECT_EQ(url.substr(url.size() - 4), ".iso");

    CISOMounter mounter(m_adapter.get());
    QStringList points;
    // An ASSERT, since every later check reads below the mount point.
    ASSERT_EQ(mounter.mountISO(q(url), &points, "DVD"), 0);
    ASSERT_EQ(points, QStringList({q(kLocalPoint)}));
    const std::string root = kLocalPoint + "/" + GetParam().packageRoot;
    EXPECT_TRUE(fs::is_regular_file(root + "/x64/drav_bin_x64"));
    EXPECT_TRUE(fs::is_regular_file(root + "/bp012345.xml"));
    // Comparing the bytes with the builder's own copy shows that the content arrives intact, not
    // just the names.
    EXPECT_EQ(zuvtest::readFile(root + "/assets/signature/drav_aggr_linux64.compsig"),
              zuvtest::readFile(baseline.packageRoot(GetParam().packageRoot) +
                                "/assets/signature/drav_aggr_linux64.compsig"));
    EXPECT_EQ(mounter.unmountISO("DVD"), 0);
    EXPECT_FALSE(isMounted(kLocalPoint));
}

INSTANTIATE_TEST_SUITE_P(
    Roots, BaselineImage,
    testing::Values(ImageCase{"Packages", R"({"components":[{"file":"fw.vnpak"}]})", "packages"},
                    ImageCase{"SwPackagesInDwo", R"({"packageRoot":"dwo/swpackages"})", "dwo/swpackages"}),
    [](const testing::TestParamInfo<ImageCase> &info) { return std::string(info.param.name); });

TEST(BaselineBootMedium, AtMntBootReadOnly)
{
    const BuiltBaseline baseline = zuvtest::buildBaseline(R"({"packageRoot":"both"})");
    ASSERT_TRUE(baseline.isValid());
    zuvtest::mountBootMedium(baseline);
    EXPECT_TRUE(fs::is_regular_file("/mnt/boot/packages/x64/drav_bin_x64"));
    EXPECT_TRUE(fs::is_regular_file("/mnt/boot/dwo/swpackages/x64/drav_bin_x64"));
    // access() reports a read-only file system to root as well, so this holds although mounting
    // needs root.
    EXPECT_NE(access("/mnt/boot/packages", W_OK), 0) << "the medium is read-only";
    // Without MNT_DETACH the call fails while something still uses the mount, so 0 also shows that
    // nothing does.
    EXPECT_EQ(umount2("/mnt/boot", 0), 0);
}

TEST(BaselineUsbMedium, FoundByTheUsbLookUpWithItsInstallSet)
{
    const BuiltBaseline baseline = zuvtest::buildBaseline(R"({"packageRoot":"dwo/swpackages",
        "components":[{"file":"fw-1.vnpak"},{"file":"tool-1.0.rpm","signed":false}],
        "usb":{"mountPoint":"/media/usb0","items":[
          {"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"fw-1.vnpak",
           "ExecutionParameters":"-s  -f","WaitTimeSeconds":30},
          {"UpdatableBy":["RuntimeAgent","Qmx"],"Command":"ApplyUpdate","Filename":"tool-1.0.rpm",
           "ExecutionParameters":"","WaitTimeSeconds":"5"}]}})");
    ASSERT_TRUE(baseline.isValid());
    zuvtest::TempDir scenario;
    setenv("ZUV_SCENARIO_DIR", scenario.path().c_str(), 1);
    // Copied into a string, because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string savedPath = std::getenv("PATH");
    // The simulated programs come first in the search path and so win over the system's programs
    // of the same name.
    setenv("PATH", (zuvtest::sourceDir() + "/sim/bin:" + savedPath).c_str(), 1);
    EXPECT_EQ(zuvtest::mountUsbMedium(baseline), "/media/usb0");

    QString point;
    EXPECT_TRUE(CISOMounter::findUSBMountPoint(&point, {QStringLiteral("installset.json")}));
    EXPECT_EQ(point, QStringLiteral("/media/usb0"));
    const Json::Value set = zuvtest::parseJson(zuvtest::readFile("/media/usb0/installset.json"));
    ASSERT_EQ(set["Sequence"].size(), 2u);
    EXPECT_EQ(set["Sequence"][0]["Filename"].asString(), "fw-1.vnpak");
    // The two blanks must survive, as must the types below: one wait time is the number 30, the
    // other the string "5".
    EXPECT_EQ(set["Sequence"][0]["ExecutionParameters"].asString(), "-s  -f");
    EXPECT_EQ(set["Sequence"][0]["WaitTimeSeconds"].asInt(), 30);
    EXPECT_EQ(set["Sequence"][1]["UpdatableBy"].size(), 2u);
    EXPECT_EQ(set["Sequence"][1]["WaitTimeSeconds"].asString(), "5");
    // Mounting the USB medium also provides the boot medium. Only dwo/swpackages was asked for, so
    // "packages" must be absent there.
    EXPECT_FALSE(fs::exists("/mnt/boot/packages"));
    EXPECT_TRUE(fs::is_regular_file("/mnt/boot/dwo/swpackages/fw-1.vnpak"));
    EXPECT_TRUE(fs::is_regular_file("/mnt/boot/dwo/swpackages/tool-1.0.rpm"));
    EXPECT_TRUE(fs::is_directory("/var/tmp/zuv"));
    EXPECT_FALSE(fs::exists("/var/tmp/zuv/stagingdirectory")) << "the deploy makes that one level itself";

    setenv("PATH", savedPath.c_str(), 1);
    unsetenv("ZUV_SCENARIO_DIR");
    umount2("/media/usb0", 0);
    umount2("/mnt/boot", 0);
}

} // namespace
