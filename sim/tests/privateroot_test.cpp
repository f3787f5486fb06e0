// labels: sim
// The sandbox's private root as seen from a namespace (this test's own) that
// has mounts of its own: a folder mount comes into the sandbox as an overlay
// and a file mount as a copy, both with what they hold, and neither takes the
// sandbox's writes; a sandbox inside a sandbox inside this namespace, where
// the kernel refuses an overlay that deep, gets the read-only root instead,
// whose writes fail and reach nothing.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::fact;
using zuvtest::readFile;
using zuvtest::writeFile;

// SCRIPT in sim/zuv-sandbox without the simulator; its "key=value" lines.
std::map<std::string, std::string> inSandbox(const std::string &script, std::string *out)
{
    EXPECT_EQ(zuvtest::runInSandbox("--no-sim", script, out), 0) << *out;
    return zuvtest::factsOf(*out);
}

TEST(PrivateRoot, MountsOfTheNamespaceComeInWithoutTakingItsWrites)
{
    const std::string folder = "/srv/zuv-mounted-" + std::to_string(getpid());
    const std::string file = "/etc/zuv-mounted-" + std::to_string(getpid());
    ASSERT_EQ(zuvtest::runShell("mkdir -p '" + folder + "'"), 0);
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    writeFile(folder + "/held", "held before");
    writeFile(folder + "/file-source", "a mounted file");
    writeFile(file, "");
    ASSERT_EQ(::mount((folder + "/file-source").c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);

    std::string out;
    const auto facts = inSandbox("echo held=$(cat '" + folder + "/held')\n"
                                 "echo new > '" + folder + "/new' && echo wrote-folder=yes\n"
                                 "echo file=$(cat '" + file + "')\n"
                                 "echo changed > '" + file + "' && echo wrote-file=yes\n"
                                 "echo file-after=$(cat '" + file + "')\n",
                                 &out);
    EXPECT_EQ(fact(facts, "held"), "held before") << out;
    EXPECT_EQ(fact(facts, "wrote-folder"), "yes") << out;
    EXPECT_EQ(fact(facts, "file"), "a mounted file") << out;
    EXPECT_EQ(fact(facts, "wrote-file"), "yes") << out;
    EXPECT_EQ(fact(facts, "file-after"), "changed") << out;
    struct stat info {};
    EXPECT_NE(::lstat((folder + "/new").c_str(), &info), 0) << "the sandbox wrote the namespace's mount";
    EXPECT_EQ(readFile(file), "a mounted file");
    ::umount2(file.c_str(), MNT_DETACH);
    ::umount2(folder.c_str(), MNT_DETACH);
}

TEST(PrivateRoot, AnOverlayTooDeepGivesAReadOnlyRoot)
{
    // This namespace's root is one overlay and the sandbox's a second: a
    // sandbox inside that one would need a third.
    const std::vector<zuvtest::HostCanary> canaries = zuvtest::hostCanaries();
    std::string inner = "echo inner-mode=$(cat /var/vqz/sandbox-root); touch /opt/zuv/fresh && echo fixed=written; ";
    for (const zuvtest::HostCanary &canary : canaries)
        inner += "mkdir -p \"$(dirname '" + canary.path + "')\" 2>/dev/null && (echo x > '" + canary.path +
                 "') 2>/dev/null && echo " + canary.place + "=written; ";
    inner += "true";
    setenv("ZUV_INNER_SCRIPT", inner.c_str(), 1);
    std::string out;
    const auto facts = inSandbox("echo outer-mode=$(cat /var/vqz/sandbox-root)\n"
                                 "env -u ZUV_SANDBOX_INSIDE \"$ZUV_E2E_SANDBOX\" --no-sim --build \"$ZUV_E2E_BUILD\" -- "
                                 "sh -c \"$ZUV_INNER_SCRIPT\"\n",
                                 &out);
    EXPECT_EQ(fact(facts, "outer-mode"), "overlay") << out;
    EXPECT_EQ(fact(facts, "inner-mode"), "read-only") << out;
    EXPECT_EQ(fact(facts, "fixed"), "written") << out;
    for (const zuvtest::HostCanary &canary : canaries) {
        EXPECT_EQ(fact(facts, canary.place), canary.place == "root" ? "written" : "(none)") << out;
        EXPECT_FALSE(zuvtest::canaryReached(canary, "")) << canary.trace << " reached this namespace";
    }
}

} // namespace
