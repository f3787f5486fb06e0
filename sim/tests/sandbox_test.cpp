// labels: unit
// The tests' private namespace: every fixed path is a fresh, writable tmpfs that
// the host never sees.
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

} // namespace
