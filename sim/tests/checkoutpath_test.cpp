// labels: e2e
// cost: 12 .*SandboxReboot
// cost: 3 .*RebootHost
// cost: 3 .*ShellLines
// The tests pass wherever the checkout lives: the reboot tests, whose
// sandboxes keep the checkout and the build where a reboot empties /tmp, run
// here from the same trees bound (in this test's own namespace) at a folder
// with a blank under /tmp, under /var/tmp, and through a symbolic link under
// /tmp; each judges what the reboot leaves besides the trees its sandbox names.
// From the folder with a blank, so do tests whose shell lines name a program
// or a file of the trees: the loader's, which start their own program again,
// and a sandbox run that copies a script of the checkout.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

struct Layout
{
    const char *name;
    const char *bound; // where the trees are bound
    const char *link;  // a symbolic link to bound's folder, the way the tests reach them; or null
};

struct Tests
{
    const char *name;
    const char *program;
    const char *filter;
};

const Layout kLayouts[] = {
    {"TmpWithBlank", "/tmp/x y/zuv", nullptr},
    {"VarTmpWithBlank", "/var/tmp/x y/zuv", nullptr},
    {"LinkUnderTmp", "/tmp/real y/zuv", "/tmp/link y"},
};

const Tests kRebootTests[] = {
    {"RebootHost", "sim_host_test", "RebootHost.KillsTheRestAndKeepsTheTestAndTheSimulator"},
    {"SandboxReboot", "sim_sandboxreboot_test",
     "SandboxReboot.KillsTheHostsProcessesAndKeepsTheProcessors:SandboxReboot.ClearTmpEmptiesIt"},
};

const Tests kShellLineTests[] = {
    {"LoaderShellLines", "hostlib_cryptoloader_test",
     "CryptoLoader.SystemLibraryLoadsAndIsNotLinked:Loader/StubLibraries.LoadOrSayWhyNot/0"},
    {"SandboxShellLines", "service_globalofflinelogs_test",
     "GlobalOfflineLogs.CryptoFailureWithVeltraxUploadsTheArchiveAtExit"},
};

void PrintTo(const Layout &layout, std::ostream *out) { *out << layout.name; }
void PrintTo(const Tests &tests, std::ostream *out) { *out << tests.name; }

std::string makeDirectories(const std::string &path)
{
    return zuvtest::runShell("mkdir -p '" + path + "'") == 0 ? "" : "mkdir " + path;
}

std::string bindTree(const std::string &from, const std::string &to)
{
    const std::string error = makeDirectories(to);
    if (!error.empty())
        return error;
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 ? "" : "bind " + to;
}

bool isUnder(const std::string &path, const std::string &dir)
{
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

class CheckoutPath : public testing::TestWithParam<std::tuple<Layout, Tests>> {};

TEST_P(CheckoutPath, TestsPass)
{
    const Layout layout = std::get<0>(GetParam());
    const Tests tests = std::get<1>(GetParam());
    const std::string source = zuvtest::sourceDir(), build = zuvtest::binaryDir();
    const std::string bound = layout.bound;
    ASSERT_EQ(bindTree(source, bound), "");
    std::string top = bound;
    if (layout.link) {
        const std::string folder = bound.substr(0, bound.rfind('/'));
        ASSERT_EQ(::symlink(folder.c_str(), layout.link), 0) << std::strerror(errno);
        top = std::string(layout.link) + bound.substr(folder.size());
    }
    std::string movedBuild = top + "/build";
    if (isUnder(build, source))
        movedBuild = top + build.substr(source.size());
    else
        ASSERT_EQ(bindTree(build, bound + "/build"), "");

    setenv("ZUV_TEST_SOURCE_DIR", top.c_str(), 1);
    setenv("ZUV_TEST_BINARY_DIR", movedBuild.c_str(), 1);
    const zuvtest::ProgramRun run =
        zuvtest::runProgram({movedBuild + "/" + tests.program, std::string("--gtest_filter=") + tests.filter});
    unsetenv("ZUV_TEST_SOURCE_DIR");
    unsetenv("ZUV_TEST_BINARY_DIR");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[  PASSED  ] 0 tests"), std::string::npos) << run.out;
}

std::string rowName(const testing::TestParamInfo<CheckoutPath::ParamType> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, CheckoutPath,
                         testing::Combine(testing::ValuesIn(kLayouts), testing::ValuesIn(kRebootTests)), rowName);
INSTANTIATE_TEST_SUITE_P(Blank, CheckoutPath,
                         testing::Combine(testing::Values(kLayouts[0]), testing::ValuesIn(kShellLineTests)), rowName);

} // namespace
