// labels: sim
// sim/zuv-sandbox runs its command among processes of its own: it sees none of
// the host's (a stand-in update manager another sandbox left running), and
// whatever it leaves running dies with it. Its root file system is its own:
// what the command writes outside the checkout and the build never reaches the
// host.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Command lines no other test runs, matched whole.
const std::string kOutside = "sleep 7364519";
const std::string kInside = "sleep 7364520";

bool running(const std::string &commandLine)
{
    return zuvtest::runShell("pgrep -fx '" + commandLine + "' >/dev/null") == 0;
}

class ZuvSandbox : public testing::Test
{
protected:
    void TearDown() override
    {
        zuvtest::runShell("pkill -KILL -fx '" + kOutside + "'; pkill -KILL -fx '" + kInside + "'; true");
    }
};

TEST_F(ZuvSandbox, ProcessesOfItsOwnThatDieWithIt)
{
    ASSERT_EQ(zuvtest::runShell("setsid " + kOutside + " </dev/null >/dev/null 2>&1 &"), 0);
    for (int i = 0; i < 100 && !running(kOutside); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(running(kOutside));

    std::string out;
    const int rc = zuvtest::runShell(zuvtest::shellQuoted(zuvtest::sourceDir() + "/sim/zuv-sandbox") + " --no-sim --build " +
                                         zuvtest::shellQuoted(zuvtest::binaryDir()) + " -- sh -c \"pgrep -fx '" + kOutside +
                                         "' >/dev/null && echo outside=seen; setsid " + kInside +
                                         " </dev/null >/dev/null 2>&1 & echo started\" 2>&1",
                                     &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("started"), std::string::npos) << out;
    EXPECT_EQ(out.find("outside=seen"), std::string::npos) << "the sandbox saw a host process\n" << out;

    bool left = running(kInside);
    for (int i = 0; i < 100 && left; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = running(kInside);
    }
    EXPECT_FALSE(left) << "a process the sandbox started outlived it";
}

// This test runs in the host's mount namespace: it looks at the host itself.
TEST(ZuvSandboxRoot, WritesOutsideTheTreesNeverReachTheHost)
{
    const std::vector<zuvtest::HostCanary> canaries = zuvtest::hostCanaries();
    std::string script = "echo mode=$(cat /var/vqz/sandbox-root); ";
    for (const zuvtest::HostCanary &canary : canaries) {
        ASSERT_FALSE(zuvtest::canaryReached(canary, "")) << canary.trace << " was there before";
        script += "mkdir -p \"$(dirname '" + canary.path + "')\" 2>/dev/null && echo tweet > '" + canary.path +
                  "' 2>/dev/null && [ \"$(cat '" + canary.path + "')\" = tweet ] && echo " + canary.place + "=written; ";
    }
    const std::string probe = zuvtest::binaryDir() + "/zuv-sandbox-probe-" + std::to_string(getpid());
    script += "echo x > " + zuvtest::shellQuoted(probe);
    setenv("ZUV_CANARY_SCRIPT", script.c_str(), 1);
    std::string out;
    ASSERT_EQ(zuvtest::runShell(zuvtest::shellQuoted(zuvtest::sourceDir() + "/sim/zuv-sandbox") + " --no-sim --build " +
                                    zuvtest::shellQuoted(zuvtest::binaryDir()) + " -- sh -c \"$ZUV_CANARY_SCRIPT\" 2>&1",
                                &out),
              0)
        << out;
    const auto facts = zuvtest::factsOf(out);
    // Started from the host, one overlay on the host's "/" (even where that
    // is an overlay itself): the writes succeed, inside.
    EXPECT_EQ(zuvtest::fact(facts, "mode"), "overlay") << out;
    for (const zuvtest::HostCanary &canary : canaries) {
        EXPECT_EQ(zuvtest::fact(facts, canary.place), "written") << canary.place << "\n" << out;
        EXPECT_FALSE(zuvtest::canaryReached(canary, "")) << canary.trace << " reached the host";
    }
    EXPECT_EQ(zuvtest::readFile(probe), "x\n") << "the build is the host's own";
    ::unlink(probe.c_str());
}

} // namespace
