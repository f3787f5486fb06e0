// labels: unit
// The tests' private namespace: every fixed path is a fresh, writable tmpfs that
// the host never sees.
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>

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
    zuvtest::writeFile("/opt/zuv/host-must-not-see", "1");
    std::string out;
    // A process outside our namespace (pid 1's mount namespace) sees no such file.
    EXPECT_EQ(zuvtest::runShell("nsenter -t 1 -m test -e /opt/zuv/host-must-not-see; echo $?", &out), 0);
    EXPECT_EQ(out, "1\n");
}

} // namespace
