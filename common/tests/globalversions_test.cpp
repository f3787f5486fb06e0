// labels: unit
// Version comparison, the build check over rpm, the update manager's layout, the
// operating-system version from the fake vmware and component discovery.
#include "global.h"
#include "support/fakeplatform.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace {

using zuvtest::FakePlatform;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

struct VersionCase
{
    const char *version;
    bool newer;
    bool same;
};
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

class BuildCheck : public testing::Test
{
protected:
    void SetUp() override { CGlobal::resetComponentBuildCheck(); }
    void TearDown() override { CGlobal::resetComponentBuildCheck(); }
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
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("/staging/zuv-2.7.2-15.linux.x86_64.rpm"));
    installedRpm("2.7.2", "20.vmw");  // cached: not asked again
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("/staging/zuv-2.7.2-15.linux.x86_64.rpm"));
    CGlobal::resetComponentBuildCheck();
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("/staging/zuv-2.7.2-15.linux.x86_64.rpm"));
    EXPECT_EQ(zuvtest::readFile(platform.scenarioDir() + "/rpm.args"),
              "-q --qf %{VERSION}\n%{RELEASE}\n zuv\n-q --qf %{VERSION}\n%{RELEASE}\n zuv\n");
}

TEST_F(BuildCheck, OtherInstalledVersionIsNotNewer)
{
    installedRpm("2.7.1", "3");
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-15.linux.rpm"));
}

TEST_F(BuildCheck, FailedQueryIsNotCached)
{
    platform.addProgram("rpm", "#!/bin/sh\nexit 1\n");
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-15.linux.rpm"));
    installedRpm("2.7.2", "1");
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-15.linux.rpm"));
}

TEST_F(BuildCheck, NameWithoutBuildIsUndetected)
{
    installedRpm("2.7.2", "1");
    EXPECT_FALSE(CGlobal::isNewerBuildAvailable("zuv.linux.rpm"));
    installedRpm("2.7.2", "1");
    EXPECT_TRUE(CGlobal::isNewerBuildAvailable("zuv-2.7.2-2.linux.rpm"));  // nothing was cached
}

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
    for (const std::string &file : GetParam().files)
        writeFile(dir.file(file), "");
    QStringList versions = {"stale"};
    EXPECT_EQ(CGlobal::readDRAVVersion(q(dir.path()), versions), GetParam().layout);
    EXPECT_EQ(versions, GetParam().versions);
}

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
    platform.set("esxi-version", "");
    version = "unchanged";
    EXPECT_FALSE(CGlobal::getOsNameAndVersion(name, version));
    EXPECT_EQ(version, "unchanged");
}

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
    g_preferVmwBundle = GetParam().preferBundle;
    QString chosen = "unchanged";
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
