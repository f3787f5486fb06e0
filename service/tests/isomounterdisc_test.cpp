// labels: sim
// Only the processor's drive is the disc: a mount holding packages that
// someone else makes while the mounter waits for the drive is not taken for
// it, and a drive the mount listing then does not show at the agent's mount
// point is unmounted before the image is ejected.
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
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/mount.h>

// Runs the mounter against a simulated processor whose inserted image becomes a real mount, so
// results are checked in the kernel's mount table as well as in return values. One simulator
// serves the whole suite, while each test gets its own image, scenario directory and adapter. The
// wait function handed to the application is the hook by which a test acts in the middle of
// mountISO. Since the simulator, the environment and the mounts outlive a test, setup sets the
// drive's state anew and teardown undoes the rest.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;
using zuvtest::runShell;
using zuvtest::TempDir;

const std::string kLocalPoint = CGlobal::kVirtualMediaMountPoint;
const std::string kUserPoint = "/media/usermedium";

QString q(const std::string &text) { return QString::fromStdString(text); }
void noSleep(int) {}

bool isMounted(const std::string &path)
{
    // The spaces on both sides make the whole mount point match: "/media/user" does not find
    // "/media/usermedium". The table is read directly, so a mount hidden from the mounter's
    // listing still shows here.
    return zuvtest::readFile("/proc/self/mounts").find(" " + path + " ") != std::string::npos;
}

// A local user's medium with a package directory, mounted during the
// mounter's first wait.
void mountUsersMedium(int milliseconds)
{
    // The hook is called with the length of a wait, and other lengths are passed over. Repeated
    // detection waits must not stack a second tmpfs on the first.
    if (milliseconds != CISOMounter::kDetectionWaitMs || isMounted(kUserPoint))
        return;
    QDir().mkpath(q(kUserPoint));
    // The directory is made after the mount so that it lies on the medium; made before, the tmpfs
    // would cover it.
    if (::mount("tmpfs", kUserPoint.c_str(), "tmpfs", 0, "size=1m") == 0)
        QDir().mkpath(q(kUserPoint + "/packages"));
}

class Disc : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.10"}));
        std::string why;
        ASSERT_TRUE(s_sim.ctl({"vdvd", "on"}, &why)) << why;
        ASSERT_TRUE(s_sim.ctl({"vdvd", "automount", "off"}));
        m_savedPath = qgetenv("PATH");
        // Going first on PATH, the commands in sim/bin are found before the host's own of the same
        // name.
        qputenv("PATH", QByteArray::fromStdString(zuvtest::sourceDir() + "/sim/bin:") + m_savedPath);
        qputenv("ZUV_SCENARIO_DIR", QByteArray::fromStdString(m_scenario.path()));
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
        // mke2fs -d fills the image straight from the tree, so no mount is needed to build it. The
        // && chain lets a failure of any step reach the assertion.
        ASSERT_EQ(runShell("mkdir -p " + m_images.file("tree/packages") + " && echo rom > " +
                           m_images.file("tree/packages/cp1.txt") + " && mke2fs -q -t ext2 -d " +
                           m_images.file("tree") + " " + m_images.file("image.img") + " 4M 2>&1"),
                  0);
        m_adapter = std::make_unique<CVSQAdapter>("", false, true);
        CVSQAdapter::setSleepFunction(noSleep);
    }
    void TearDown() override
    {
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        CVSQAdapter::setSleepFunction(nullptr);
        // Mounts can be stacked on one point, so each is detached until none is left; a failing
        // umount2 ends the loop instead of spinning.
        for (const std::string &point : {kLocalPoint, kUserPoint})
            while (isMounted(point) && umount2(point.c_str(), MNT_DETACH) == 0) {
            }
        s_sim.ctl({"redfish-vmedia", "eject", "2"});
        qputenv("PATH", m_savedPath);
        qunsetenv("ZUV_SCENARIO_DIR");
    }
    std::string image() const { return "file://" + m_images.file("image.img"); }
    bool ejected() const { return zuvtest::parseJson(s_sim.ctlOut({"vdvd", "status"}))["url"].asString().empty(); }

    static QmxSim s_sim;
    TempDir m_scenario;
    TempDir m_images;
    std::unique_ptr<CVSQAdapter> m_adapter;
    zuvtest::LogLines m_log;

private:
    QByteArray m_savedPath;
};

QmxSim Disc::s_sim;

TEST_F(Disc, AUsersMountDuringTheWaitIsNotTakenForIt)
{
    CDWOTOOLSApplication::setWaitFunction(mountUsersMedium);
    CISOMounter mounter(m_adapter.get());
    QStringList points;
    ASSERT_EQ(0, mounter.mountISO(q(image()), &points, "DVD"));
    // The hook reports no failure of its own, so without this check the test could pass with no
    // competing medium present.
    EXPECT_TRUE(isMounted(kUserPoint)) << "the user's medium was there";
    EXPECT_EQ(QStringList({q(kLocalPoint)}), points);
    EXPECT_EQ("rom\n", zuvtest::readFile(kLocalPoint + "/packages/cp1.txt"));
    EXPECT_EQ(0, mounter.unmountISO("DVD"));
    EXPECT_FALSE(isMounted(kLocalPoint));
}

TEST_F(Disc, TheProcessorsDriveMountedByTheHostIsTaken)
{
    ASSERT_TRUE(s_sim.ctl({"vdvd", "automount", "/media/hostmounted"}));
    CDWOTOOLSApplication::setWaitFunction(noSleep);
    CISOMounter mounter(m_adapter.get());
    QStringList points;
    EXPECT_EQ(0, mounter.mountISO(q(image()), &points, "DVD"));
    // The message is built only when the comparison fails, and then carries the whole log.
    EXPECT_EQ(QStringList({"/media/hostmounted"}), points) << [this] {
        std::string t;
        for (const std::string &l : m_log.lines())
            t += l + "\n";
        return t;
    }();
    EXPECT_FALSE(isMounted(kLocalPoint));
    EXPECT_EQ(0, mounter.unmountISO("DVD"));
    ASSERT_TRUE(s_sim.ctl({"vdvd", "automount", "off"}));
}

TEST_F(Disc, ADriveTheListingDoesNotShowIsUnmountedAndEjected)
{
    // The path is written between spaces, as it stands in a line of the mount table.
    zuvtest::writeFile(m_scenario.file("hidden-mounts"), " " + kLocalPoint + " \n");
    CDWOTOOLSApplication::setWaitFunction(noSleep);
    CISOMounter mounter(m_adapter.get());
    QStringList points;
    EXPECT_EQ(1, mounter.mountISO(q(image()), &points, "DVD"));
    // A return of 1 alone would not show that the mount was undone, hence the look at the kernel's
    // table and the drive's status.
    EXPECT_FALSE(isMounted(kLocalPoint)) << "the agent's own mount stayed";
    EXPECT_TRUE(ejected());
}

} // namespace
