// labels: unit
// Version comparison, the build check over rpm, the update manager's layout, the
// operating-system version from the fake vmware and component discovery.
#include "global.h"
#include "support/baseline.h"
#include "support/fakeplatform.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::FakePlatform;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

// Both flags false stands for an older version and also for text that is no version at all.
struct VersionCase
{
    const char *version;
    bool newer;
    bool same;
};
// GoogleTest finds this by argument-dependent lookup and then prints the version in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.version; }

class VersionCompare : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionCompare, AgainstTheProgramsOwnVersion)
{
    EXPECT_EQ(CGlobal::isNewerThanCurrentVersion(GetParam().version), GetParam().newer);
    EXPECT_EQ(CGlobal::isSameAsCurrentVersion(GetParam().version), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionCompare,
                         testing::Values(VersionCase{"2.7.3", true, false},
                                         VersionCase{"2.8.0", true, false},
                                         VersionCase{"3.0.0", true, false},
                                         VersionCase{"2.7.10-1", true, false},
                                         VersionCase{"2.7.2-99", false, true},
                                         VersionCase{"2.7.2-15", false, true},
                                         VersionCase{"2.7.2", false, true},
                                         VersionCase{"2.6.9", false, false},
                                         VersionCase{"1.99.99", false, false},
                                         VersionCase{"x.y.z", false, false},
                                         VersionCase{"", false, false}));

// CGlobal keeps the answer of the build check for the whole process. It is dropped before and
// after each test, so that no test sees another's answer.
class BuildCheck : public testing::Test
{
protected:
    void SetUp() override { CGlobal::resetComponentBuildCheck(); }
    void TearDown() override { CGlobal::resetComponentBuildCheck(); }
    // Puts a script named rpm in place that notes its arguments in rpm.args and prints version and
    // release on a line each, as the real query would. Both texts end up in a printf format inside
    // single quotes, so they must contain neither a percent sign nor a quote.
    void installedRpm(const std::string &version, const std::string &release)
    {
        platform.addProgram("rpm", "#!/bin/sh\necho \"$*\" >> " + platform.scenarioDir() +
                                       "/rpm.args\nprintf '" + version + "\\n" + release + "\\n'\n");
    }
    FakePlatform platform;
};

TEST_F(BuildCheck, NewerBuildOfTheSameVersionIsFoundAndKept)
{
    installedRpm("2.7.2", "12.vmw");
    // Build 15 of the package against the installed release "12.vmw": same version, 15 > 12.
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("/staging/zuv-2.7.2-15.linux.x86_64.rpm"));
    installedRpm("2.7.2", "20.vmw");  // cached: not asked again
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("/staging/zuv-2.7.2-15.linux.x86_64.rpm"));
    CGlobal::resetComponentBuildCheck();
    // After the reset rpm is asked again and now reports release 20, so build 15 is no longer
    // newer.
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("/staging/zuv-2.7.2-15.linux.x86_64.rpm"));
    // Three checks, but two queries: the second check was answered from the kept result. The query
    // passes \n as two characters; the line breaks expected here come from the echo in the script,
    // which has to expand escapes as dash does.
    EXPECT_EQ(zuvtest::readFile(platform.scenarioDir() + "/rpm.args"),
              "-q --qf %{VERSION}\n%{RELEASE}\n zuv\n-q --qf %{VERSION}\n%{RELEASE}\n zuv\n");
}

TEST_F(BuildCheck, OtherInstalledVersionIsNotNewer)
{
    installedRpm("2.7.1", "3");
    // Build 15 is higher than 3, but builds are compared within one version, and 2.7.1 is not
    // 2.7.2.
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-15.linux.rpm"));
}

TEST_F(BuildCheck, FailedQueryIsCachedUntilReset)
{
    platform.addProgram("rpm", "#!/bin/sh\nexit 1\n");
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-15.linux.rpm"));
    installedRpm("2.7.2", "1");
    // rpm now works and 15 > 1 would give true, but the "no" of the failed query is still kept.
    // Whoever installs or repairs something in between has to reset the check first.
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-15.linux.rpm"));
    CGlobal::resetComponentBuildCheck();
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-15.linux.rpm"));
}

TEST_F(BuildCheck, NameWithoutBuildIsUndetected)
{
    installedRpm("2.7.2", "1");
    // There is no version or build to read from this name. The answer is false and is kept like
    // any other, so the next name, which would pass with 2 > 1, gets it as well.
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("zuv.linux.rpm"));
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-2.linux.rpm"));  // the answer is kept
    CGlobal::resetComponentBuildCheck();
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-2.linux.rpm"));
}

// ---- The build check against the real rpm and its default database ----

// The host's copy of rpm's default database, seen from outside this namespace.
std::string hostDatabaseListing()
{
    std::string dbpath;
    zuvtest::runProgram({"rpm", "--eval", "%{_dbpath}"}, &dbpath);
    // rpm ends its output with a newline, which would otherwise become part of the path below.
    while (!dbpath.empty() && dbpath.back() == '\n')
        dbpath.pop_back();
    std::string listing;
    // /proc/<pid>/root leads to the root directory as that process sees it, here the parent of the
    // test. The path goes in as $1, so the shell does not interpret it; the second "sh" fills $0.
    // Full time stamps make even a rewrite of equal size visible, and a missing directory gives an
    // error text that compares equal before and after.
    zuvtest::runProgram({"sh", "-c", "ls -la --time-style=full-iso \"$1\" 2>&1", "sh",
                         "/proc/" + std::to_string(getppid()) + "/root" + dbpath},
                        &listing);
    return listing;
}

// package has to be one of the files buildBaseline() makes in the test below, or the path would
// lead nowhere.
struct RpmCase
{
    const char *name;
    const char *package;  // file name of the agent package
    const char *installed;  // release of the installed zuv 2.7.2; "" none, "no-rpm" rpm not on PATH
    bool newer;
    // Text the log must contain. Most rows answer false, and this tells their reasons apart.
    const char *logLine;
};

void PrintTo(const RpmCase &c, std::ostream *os) { *os << c.name; }

// Works on a real rpm database, with zuv entered and removed by each test. The table tests and
// AnswerKeptUntilReset form two suites over this fixture, so the listing of the host's database is
// taken and compared once for each.
class RpmBuildCheck : public testing::TestWithParam<RpmCase>
{
protected:
    static void SetUpTestSuite() { s_hostDatabase = hostDatabaseListing(); }
    // Had a test written to the host's database instead of the private one, sizes or time stamps
    // in the listing would differ.
    static void TearDownTestSuite() { EXPECT_EQ(hostDatabaseListing(), s_hostDatabase); }
    void SetUp() override
    {
        CGlobal::resetComponentBuildCheck();
        // --justdb removes the database entry and touches no files. The exit code is ignored,
        // because rpm also reports failure when zuv is not installed, which is fine here.
        zuvtest::runProgram({"rpm", "-e", "--justdb", "--nodeps", "--allmatches", "zuv"});
    }
    void TearDown() override { CGlobal::resetComponentBuildCheck(); }
    zuvtest::GlobalLogCapture m_log;
    static std::string s_hostDatabase;
};

std::string RpmBuildCheck::s_hostDatabase;

TEST_P(RpmBuildCheck, AgainstTheInstalledRelease)
{
    const RpmCase &c = GetParam();
    // These five versions and builds are the ones the package names in the table refer to; a new
    // row with another build needs an entry here too.
    const zuvtest::BuiltBaseline baseline = zuvtest::buildBaseline(
        R"({"agentPackages":[{"version":"2.8.0","build":1},{"version":"2.7.2","build":20},
            {"version":"2.7.2","build":12},{"version":"2.7.2","build":3},{"version":"2.7.1","build":40}]})");
    ASSERT_TRUE(baseline.isValid());
    const std::string path = baseline.packageRoot() + "/" + c.package;
    const std::string saved = std::getenv("PATH");
    zuvtest::TempDir emptyPath;
    // An empty directory as PATH leaves no rpm to be found. An empty release takes neither branch,
    // so the database stays without zuv as SetUp() left it.
    if (std::string(c.installed) == "no-rpm")
        setenv("PATH", emptyPath.path().c_str(), 1);
    else if (*c.installed)
        zuvtest::installAgent("2.7.2", c.installed);
    const bool answer = CGlobal::isNewerBuildAvailable(q(path));
    // PATH belongs to the whole process, so it is restored before anything else needs a program.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(answer, c.newer);
    EXPECT_NE(m_log.text().find(c.logLine), std::string::npos) << m_log.text();
}

// A newer build needs the same version and a higher number, as in 2.7.2-20 over 2.7.2-12. 2.8.0-1
// fails although its version is higher, and 2.7.1-40 fails although 40 > 12. Without an installed
// agent the query itself fails, and without rpm no build numbers are detected; both answer false.
INSTANTIATE_TEST_SUITE_P(
    AgentPackages, RpmBuildCheck,
    testing::Values(
        RpmCase{"HigherBuild", "zuv-2.7.2-20.linux.x86_64.rpm", "12", true, "current Build is 12"},
        RpmCase{"LowerBuild", "zuv-2.7.2-3.linux.x86_64.rpm", "12", false, "current Build is 12"},
        RpmCase{"SameBuild", "zuv-2.7.2-12.linux.x86_64.rpm", "12", false, "current Build is 12"},
        RpmCase{"HigherBuildOverAHigherRelease", "zuv-2.7.2-20.linux.x86_64.rpm", "25", false,
                "current Build is 25"},
        RpmCase{"NewerVersion", "zuv-2.8.0-1.linux.x86_64.rpm", "12", false, "available Build is 1"},
        RpmCase{"OlderVersionWithAHigherBuild", "zuv-2.7.1-40.linux.x86_64.rpm", "12", false,
                "current Build is 12"},
        RpmCase{"NoAgentInstalled", "zuv-2.7.2-20.linux.x86_64.rpm", "", false,
                "Failed to run the command rpm -q --qf '%{VERSION}\\n%{RELEASE}\\n' zuv"},
        RpmCase{"RpmNotOnThePath", "zuv-2.7.2-20.linux.x86_64.rpm", "no-rpm", false,
                "Could not detect the component build numbers"}),
    [](const testing::TestParamInfo<RpmCase> &info) { return std::string(info.param.name); });

TEST_F(RpmBuildCheck, AnswerKeptUntilReset)
{
    zuvtest::installAgent("2.7.2", "12");
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("/staging/zuv-2.7.2-20.linux.x86_64.rpm"));
    // Replaces release 12 by 30 behind the back of the check. The next answer is still true from
    // the kept result; after the reset 20 is compared with 30 and gives false.
    zuvtest::runProgram({"rpm", "-e", "--justdb", "--nodeps", "zuv"});
    zuvtest::installAgent("2.7.2", "30");
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("/staging/zuv-2.7.2-20.linux.x86_64.rpm"));
    CGlobal::resetComponentBuildCheck();
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("/staging/zuv-2.7.2-20.linux.x86_64.rpm"));
    EXPECT_NE(m_log.text().find("current Build is 30"), std::string::npos) << m_log.text();
}

// Run by the next test under strace: one check, nothing else.
TEST(RpmBuildCheckProbe, OneCheck)
{
    // In a normal run the variable is not set and the test skips itself. RpmBuildCheckTrace sets
    // it when it starts this binary a second time.
    if (!std::getenv("ZUV_BUILD_CHECK_PROBE"))
        GTEST_SKIP() << "run under strace by RpmBuildCheckTrace";
    CGlobal::resetComponentBuildCheck();
    // The answer does not matter here, just the processes that are started on the way to it.
    CGlobal::isNewerBuildAvailable("zuv-2.7.2-20.linux.x86_64.rpm");
}

// Starts this same test binary under strace with the probe as its single test, then reads from the
// trace how rpm came to run. strace passes on the exit code of the program it runs, so a failing
// probe fails here too.
TEST(RpmBuildCheckTrace, RpmStartsWithoutAShell)
{
    zuvtest::TempDir dir;
    const std::string trace = dir.file("trace");
    std::string output;
    char self[4096] = {};
    // readlink() writes no closing NUL. The zeroed array and the one byte held back make sure that
    // the path is terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The leak checker does not work under ptrace.
    ASSERT_EQ(zuvtest::runProgram({"env", "ZUV_BUILD_CHECK_PROBE=1", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-e", "trace=execve",
                                   "-o", trace, self,
                                   "--gtest_filter=RpmBuildCheckProbe.OneCheck"},
                                  &output),
              0)
        << output;
    // The process that runs "rpm -q" was started as rpm itself: no execve of a
    // shell before it in that process and none whose command line runs it.
    // (rpm's own macros start shells of their own later.)
    const std::string text = zuvtest::readFile(trace);
    // strace prints arguments quoted and escaped: the backslash and the n that rpm receives appear
    // as \\n in the trace, hence four backslashes in this literal. The closing bracket makes "zuv"
    // the last argument.
    const std::string query = "\"-q\", \"--qf\", \"%{VERSION}\\\\n%{RELEASE}\\\\n\", \"zuv\"]";
    std::istringstream lines(text);
    std::vector<std::string> before;
    std::string rpmLine;
    // Collects the execve lines up to the first query and stops there, since shells that rpm
    // starts later say nothing about how it was started itself.
    for (std::string line; std::getline(lines, line);) {
        if (line.find("execve(") == std::string::npos)
            continue;
        if (line.find(query) != std::string::npos) {
            rpmLine = line;
            break;
        }
        before.push_back(line);
    }
    ASSERT_FALSE(rpmLine.empty()) << text;
    EXPECT_NE(rpmLine.find("bin/rpm\""), std::string::npos) << rpmLine;
    // With -f and -o each line of the trace begins with the process id, followed by a space.
    const std::string pid = rpmLine.substr(0, rpmLine.find(' '));
    for (const std::string &line : before) {
        // An earlier execve under the same id would mean that the process had been another
        // program, such as a shell, before it turned into rpm.
        EXPECT_NE(line.substr(0, line.find(' ')), pid) << line;
        EXPECT_EQ(line.find("rpm -q"), std::string::npos) << line;
    }
}

// versions is the expected list in order; layout is the expected return value.
struct DravCase
{
    const char *name;
    std::vector<std::string> files;
    int layout;
    QStringList versions;
};
void PrintTo(const DravCase &c, std::ostream *os) { *os << c.name; }

class DravLayout : public testing::TestWithParam<DravCase> {};

TEST_P(DravLayout, FromTheBuildFiles)
{
    TempDir dir;
    // The files are empty: version and layout come from the names alone.
    for (const std::string &file : GetParam().files)
        writeFile(dir.file(file), "");
    // The old entry must be gone afterwards, also when nothing is found, so the list is replaced
    // and not added to.
    QStringList versions = {"stale"};
    EXPECT_EQ(CGlobal::readDRAVVersion(q(dir.path()), versions), GetParam().layout);
    EXPECT_EQ(versions, GetParam().versions);
}

// One version of 800 or above is enough for 76, in whichever place it comes; 799 still gives 77. A
// version that is not a number is listed but counts as old, and so does a directory without
// matching files. Text before "drav" in the name is allowed.
INSTANTIATE_TEST_SUITE_P(
    Staging, DravLayout,
    testing::Values(
        DravCase{"NewFirst", {"drav800_b1.txt", "drav900_b1.txt"}, 76, {"800", "900"}},
        DravCase{"NewSecond", {"drav700_b1.txt", "drav800_b1.txt"}, 76, {"700", "800"}},
        DravCase{"Old", {"drav799_b1.txt"}, 77, {"799"}},
        DravCase{"Prefixed", {"dwodrav810_b3.txt"}, 76, {"810"}},
        DravCase{"NotNumeric", {"dravabc_b1.txt"}, 77, {"abc"}},
        DravCase{"NoFiles", {"readme.txt"}, 77, {}}),
    [](const testing::TestParamInfo<DravCase> &info) { return std::string(info.param.name); });

TEST(GetOsNameAndVersion, FromTheFakeVmware)
{
    FakePlatform platform;
    QString name;
    QString version = "unchanged";
    platform.set("esxi-version", "7.0.3");
    EXPECT_TRUE(CGlobal::getOsNameAndVersion(name, version));
    EXPECT_EQ(name, "VMware ESXi");
    EXPECT_EQ(version, "7.0.3");
    // With an empty version the call fails and leaves the caller's version as it was, which the
    // "unchanged" text makes visible.
    platform.set("esxi-version", "");
    version = "unchanged";
    EXPECT_FALSE(CGlobal::getOsNameAndVersion(name, version));
    EXPECT_EQ(version, "unchanged");
}

// chosen is the file name without its directory. mode is handed to discoverComponentFiles() as it
// is; the rows with 0 consider zip files alone.
struct DiscoveryCase
{
    const char *name;
    std::vector<std::string> files;
    const char *esxi;
    bool preferBundle;
    int mode;
    const char *chosen;  // empty: nothing found
};
void PrintTo(const DiscoveryCase &c, std::ostream *os) { *os << c.name; }

class ComponentDiscovery : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(ComponentDiscovery, ChoosesTheFileToApply)
{
    FakePlatform platform;
    platform.set("esxi-version", GetParam().esxi);
    TempDir dir;
    for (const std::string &file : GetParam().files)
        writeFile(dir.file(file), "x");
    // A global that the discovery reads. It is set back to true right after the call, before the
    // checks, so that later tests start from the same setting.
    g_preferVmwBundle = GetParam().preferBundle;
    QString chosen = "unchanged";
    // The return value is inverted from what one might expect: true means that nothing was chosen,
    // and chosen then keeps its old value.
    const bool failed = CGlobal::discoverComponentFiles(q(dir.path()), chosen, GetParam().mode);
    g_preferVmwBundle = true;
    if (*GetParam().chosen) {
        EXPECT_FALSE(failed);
        EXPECT_EQ(chosen, GetParam().chosen);
    } else {
        EXPECT_TRUE(failed);
        EXPECT_EQ(chosen, "unchanged");
    }
}

// With mode 1 a zip wins over a vmexe unless bundles are refused, and then the vmexe is the
// fallback. Two zips are ambiguous and fail. ESXi 7 takes vmexe64 where 6.5 takes the plain vmexe,
// and the case of the extension does not matter. metadata.zip and hidden files are never
// candidates, so metadata.zip beside driver.ZIP still counts as a single zip.
INSTANTIATE_TEST_SUITE_P(
    Bundles, ComponentDiscovery,
    testing::Values(
        DiscoveryCase{"PreferredBundle", {"fw_VMw.zip", "fw.vmexe"}, "6.7.0", true, 1, "fw_VMw.zip"},
        DiscoveryCase{"BundleRefused", {"fw_VMw.zip", "fw.vmexe"}, "6.7.0", false, 1, "fw.vmexe"},
        DiscoveryCase{"BundleRefusedNoExe", {"fw_VMw.zip"}, "6.7.0", false, 1, ""},
        DiscoveryCase{"TwoZips", {"a.zip", "b.zip"}, "6.7.0", true, 1, ""},
        DiscoveryCase{"Esxi7Takes64", {"fw.vmexe", "fw.vmexe64"}, "7.0.3", true, 1, "fw.vmexe64"},
        DiscoveryCase{"Esxi6TakesPlain", {"fw.VMEXE", "fw.vmexe64"}, "6.5.0", true, 1, "fw.VMEXE"},
        DiscoveryCase{"OnlyMetadata", {"metadata.zip"}, "7.0.3", true, 1, ""},
        DiscoveryCase{"SingleZip", {"metadata.zip", "driver.ZIP"}, "7.0.3", true, 1, "driver.ZIP"},
        DiscoveryCase{"OtherModeSingleZip", {"fw.vmexe", "driver.zip"}, "7.0.3", true, 0, "driver.zip"},
        DiscoveryCase{"OtherModeNoZip", {"fw.vmexe"}, "7.0.3", true, 0, ""},
        DiscoveryCase{"HiddenIgnored", {".x.zip", "fw.vmexe"}, "6.7.0", true, 0, ""}),
    [](const testing::TestParamInfo<DiscoveryCase> &info) { return std::string(info.param.name); });

// Here too true means failure: no file and two files both give it, and exactly one gives false
// with the name in its original case.
TEST(FindVmexeFile, ExactlyOne)
{
    TempDir dir;
    QString name;
    EXPECT_TRUE(CGlobal::findVmexeFile(q(dir.path()), name));
    writeFile(dir.file("a.VMEXE"), "");
    EXPECT_FALSE(CGlobal::findVmexeFile(q(dir.path()), name));
    EXPECT_EQ(name, "a.VMEXE");
    writeFile(dir.file("b.vmexe"), "");
    EXPECT_TRUE(CGlobal::findVmexeFile(q(dir.path()), name));
}

} // namespace
