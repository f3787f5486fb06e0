// labels: unit
// The tests' private namespace: every fixed path is a fresh, writable tmpfs that
// the host never sees, and so is whatever the test writes anywhere else but
// the checkout and the build, which are the host's own.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

constexpr long kTmpfsMagic = 0x01021994;

class SandboxPath : public testing::TestWithParam<std::string> {};

TEST_P(SandboxPath, IsPrivateTmpfs)
{
    struct statfs fs {};
    ASSERT_EQ(statfs(GetParam().c_str(), &fs), 0);
    EXPECT_EQ(fs.f_type, kTmpfsMagic);
    const std::string probe = GetParam() + "/zuv-sandbox-probe";
    zuvtest::writeFile(probe, "x");
    EXPECT_EQ(zuvtest::readFile(probe), "x");
}

INSTANTIATE_TEST_SUITE_P(FixedPaths, SandboxPath, testing::ValuesIn(zuvtest::sandboxPaths()));

TEST(Sandbox, HostDoesNotSeeTestFiles)
{
    // The parent (ctest or a shell) stayed in the host's mount namespace.
    const std::string parent = "/proc/" + std::to_string(getppid());
    char ours[64] = {}, theirs[64] = {};
    ASSERT_GT(readlink("/proc/self/ns/mnt", ours, sizeof ours - 1), 0);
    ASSERT_GT(readlink((parent + "/ns/mnt").c_str(), theirs, sizeof theirs - 1), 0);
    ASSERT_STRNE(ours, theirs);

    zuvtest::writeFile("/opt/zuv/host-must-not-see", "1");
    struct stat st {};
    EXPECT_EQ(stat("/opt/zuv/host-must-not-see", &st), 0);
    EXPECT_NE(stat((parent + "/root/opt/zuv/host-must-not-see").c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
}

// The agent removes "/opt/Vantic_Component" itself: inside a private /opt it
// is an ordinary folder, never a mount point.
TEST(Sandbox, TheFirmwarePayloadFolderCanBeMadeAndRemoved)
{
    ASSERT_EQ(mkdir("/opt/Vantic_Component", 0755), 0);
    EXPECT_EQ(rmdir("/opt/Vantic_Component"), 0);
    struct stat st {};
    EXPECT_NE(stat("/opt/Vantic_Component", &st), 0);
}

// The host's view: the parent (ctest or a shell) stayed in its mount namespace.
std::string hostRoot()
{
    return "/proc/" + std::to_string(getppid()) + "/root";
}

class SandboxCanary : public testing::TestWithParam<std::string> {};

TEST_P(SandboxCanary, WrittenHereButNeverOnTheHost)
{
    for (const zuvtest::HostCanary &canary : zuvtest::hostCanaries()) {
        if (canary.place != GetParam())
            continue;
        ASSERT_FALSE(zuvtest::canaryReached(canary, "")) << canary.trace << " was there before";
        ASSERT_EQ(zuvtest::runShell("mkdir -p \"$(dirname '" + canary.path + "')\" && echo tweet > '" + canary.path + "'"),
                  0);
        EXPECT_EQ(zuvtest::readFile(canary.path), "tweet\n");
        EXPECT_FALSE(zuvtest::canaryReached(canary, hostRoot())) << canary.trace << " reached the host";
    }
}

INSTANTIATE_TEST_SUITE_P(Places, SandboxCanary, testing::Values("etc", "usr", "var", "root", "home", "srv", "top"));

// The checkout and the build are the host's own: what a test writes there
// stays, as a build's output does.
TEST(Sandbox, TheCheckoutAndTheBuildAreTheHosts)
{
    for (const std::string &tree : {zuvtest::sourceDir(), zuvtest::binaryDir()}) {
        const std::string probe = tree + "/zuv-sandbox-probe-" + std::to_string(getpid());
        zuvtest::writeFile(probe, "x");
        EXPECT_EQ(zuvtest::readFile(hostRoot() + probe), "x") << tree;
        ::unlink(probe.c_str());
    }
}

} // namespace
