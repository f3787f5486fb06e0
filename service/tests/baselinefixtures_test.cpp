// labels: unit
// The baseline builder's fixtures against the agent's own checks: each Drav
// layout verifies and each tamper variant is refused, the components verify,
// the layout boundary, the bundle's version and the fake update manager's
// version answer. Files are staged the way the stage copies them: the package
// root's tree, with assets/signature's files at the top.
#include "dwodravadapter.h"
#include "global.h"
#include "logger.h"
#include "securityutilitylinux.h"

#include "support/baseline.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

// Each test builds a baseline from a JSON description, copies it into a temporary staging
// directory and runs the production checks over that copy, comparing the returned value and the
// logged text. The shared fixture points g_applicationDirectory into a temporary install tree, and
// the trust anchors are looked for in the data directory of that tree. A test that expects the
// Drav files to verify must therefore install the anchor before it calls the verifier. Tables of
// cases drive the verifier tests, while the remaining tests put questions to the adapter about a
// package root.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

namespace fs = std::filesystem;
using zuvtest::BuiltBaseline;
using zuvtest::TempDir;

QString q(const std::string &text) { return QString::fromStdString(text); }

class BaselineFixtureTest : public ::testing::Test
{
protected:
    // GoogleTest runs this once for each suite, before its first test. The signature checks need
    // the library, as the EVP_DigestVerifyFinal lines in the tables show.
    static void SetUpTestSuite() { ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0); }
    void SetUp() override
    {
        fs::create_directories(m_install.file("bin"));
        // The anchor path is derived from this global. With the program in X/bin, the log names
        // anchors in X/data. The global outlives the test, but every later SetUp of this fixture
        // sets it again.
        g_applicationDirectory = QDir(q(m_install.file("bin")));
    }

    // What was logged, one "LEVEL text" line each; a search ignores blanks.
    std::string logged() const
    {
        std::string text;
        for (const std::string &line : m_log.lines())
            text += line + "\n";
        return text;
    }
    bool loggedHas(const std::string &text) const { return zuvtest::anyLineHas(m_log.lines(), text); }
    // SetUp creates only bin, so a test starts without anchors here. It is also the path that the
    // expected log lines quote.
    std::string dataDirectory() const { return m_install.file("data"); }
    std::string staged(const std::string &name) const { return m_staging.file(name); }

    // What the stage's copy leaves in the staging directory.
    void stage(const BuiltBaseline &baseline)
    {
        // A failed ASSERT leaves only this function, and the calling test runs on with nothing
        // staged. GoogleTest also requires a void return type here for the same reason.
        ASSERT_TRUE(baseline.isValid());
        // If the default package root is absent, the baseline was built under dwo/swpackages
        // alone, as in the OldLayoutPackages case. A baseline with both roots is staged from
        // "packages".
        const std::string root = fs::is_directory(baseline.packageRoot()) ? "packages" : "dwo/swpackages";
        zuvtest::copyTree(baseline.packageRoot(root), m_staging.path());
        const std::string signature = baseline.packageRoot(root) + "/assets/signature";
        if (fs::is_directory(signature)) {
            // The signature files end up twice in staging: below assets/signature from the tree
            // copy, and at the top, where the verifiers are given them. copy_file throws if the
            // target exists, so their names must not clash with files at the package root.
            for (const auto &entry : fs::directory_iterator(signature))
                fs::copy_file(entry.path(), staged(entry.path().filename().string()));
        }
    }

    // GoogleTest constructs a new fixture object for each test, so staging directory, log and
    // install tree are not shared between cases.
    TempDir m_staging;

private:
    zuvtest::LogLines m_log;
    TempDir m_install;
};

// ---- The update manager's files ----

struct DravCase
{
    const char *name;
    const char *description;
    // The expected return value of verifyDRAVFiles, where 0 means the files verified and 1 means
    // they were refused.
    int verified;
    // The files no longer match the signed aggregated list (sha512sum's own
    // check of it fails).
    bool differsFromSignedList;
    // Text that must occur in the log. For a refusal it pins the reason, so a case refused for
    // some other fault does not pass.
    const char *logLine;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DravCase. It keeps failure messages to the case name.
void PrintTo(const DravCase &c, std::ostream *os) { *os << c.name; }

class DravFixtureTest : public BaselineFixtureTest, public ::testing::WithParamInterface<DravCase>
{
};

TEST_P(DravFixtureTest, VerifiedOrRefused)
{
    const DravCase &c = GetParam();
    // Installed for every row, so that a refusal comes from the staged files and not from an
    // absent anchor.
    zuvtest::installAnchor(dataDirectory());
    stage(zuvtest::buildBaseline(c.description));
    CSecurityUtilityLinux utility;
    EXPECT_EQ(utility.verifyDRAVFiles(q(m_staging.path())), c.verified) << logged();
    EXPECT_TRUE(loggedHas(c.logLine)) << logged();
    // Where the staged files include no aggregated list, differsFromSignedList is not consulted.
    if (fs::exists(staged("drav_aggr_linux64.hash"))) {
        std::string output;
        // sha512sum resolves the listed names against the working directory, hence the cd. The
        // path is handed over as $1 and not pasted into the script, so it needs no quoting, and
        // --quiet leaves only the mismatches in the output.
        const int status = zuvtest::runProgram(
            {"sh", "-c", "cd \"$1\" && sha512sum --quiet -c drav_aggr_linux64.hash", "sh", m_staging.path()},
            &output);
        // sha512sum looks only at files that have a line in the list. NewRestFileUnlisted
        // therefore expects false here although the verifier returns 1: the listed files all
        // match, and the extra one goes unnoticed by sha512sum.
        EXPECT_EQ(status != 0, c.differsFromSignedList) << output;
    }
}

// The number and the flag together tell the kinds of refusal apart. NewProgramByte has 1 and true,
// because a listed file no longer matches its hash. NewOtherKey has 1 and false, because files and
// list still agree and it is the signature that fails. The names also become test names, so they
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Baselines, DravFixtureTest,
    ::testing::Values(
        DravCase{"NewLayout", R"({"layout":"new"})", 0, false,
                 "Verification of x64/drav_migration_x64 has succeeded"},
        DravCase{"OldLayout", R"({"layout":"old"})", 0, false, "Verification of drav hash has succeeded"},
        DravCase{"NewLayoutBothRoots", R"({"layout":"new","packageRoot":"both"})", 0, false,
                 "Verification of x64/drav_bin_x64 has succeeded"},
        DravCase{"NewProgramByte", R"({"layout":"new","faults":["program-byte"]})", 1, true,
                 "Verification failed for x64/drav_migration_x64"},
        DravCase{"OldProgramByte", R"({"layout":"old","faults":["program-byte"]})", 1, false,
                 "Hash strings of DRAV files in VRK did not match"},
        DravCase{"NewRestToolByte", R"({"layout":"new","faults":["rest-byte"]})", 1, true,
                 "Verification failed for x64/rest/qmxrest.conf"},
        DravCase{"NewKvarDriverByte", R"({"layout":"new","faults":["kvar-byte"]})", 1, true,
                 "Verification failed for x64/kvardriver/kvar.ko"},
        DravCase{"NewSignedListStripped",
                 R"({"layout":"new","faults":["aggregated-stripped","rest-program-byte","kvar-script-byte"]})", 1,
                 false, "The signed list drav_aggr_linux64.hash is missing"},
        DravCase{"NewRestFileUnlisted", R"({"layout":"new","faults":["rest-unlisted"]})", 1, false,
                 "The file x64/rest/plugins/qmxrest.conf has no line in the signed list"},
        DravCase{"NewHashMissing", R"({"layout":"new","faults":["hash-missing"]})", 1, false,
                 "could not be located in stagingDirectory="},
        DravCase{"OldHashMissing", R"({"layout":"old","faults":["hash-missing"]})", 1, false,
                 "could not be located in stagingDirectory="},
        DravCase{"NewOtherKey", R"({"layout":"new","faults":["other-key"]})", 1, false,
                 "EVP_DigestVerifyFinal failure"},
        DravCase{"OldOtherKey", R"({"layout":"old","faults":["other-key"]})", 1, false,
                 "EVP_DigestVerifyFinal failure"},
        DravCase{"NewHashOversize", R"({"layout":"new","faults":["hash-oversize"]})", 1, false,
                 "drav_aggr_linux64.hash is larger than 16777216 bytes"},
        DravCase{"OldHashOversize", R"({"layout":"old","faults":["hash-oversize"]})", 1, false,
                 "drav_linux64.hash is larger than 16777216 bytes"}),
    [](const ::testing::TestParamInfo<DravCase> &info) { return std::string(info.param.name); });

// Pairs a layout with the anchor file that its verification asks for, since the two layouts use
// different ones.
struct AnchorCase
{
    const char *name;
    const char *layout;
    const char *anchorFile;
};

void PrintTo(const AnchorCase &c, std::ostream *os) { *os << c.name; }

class MissingAnchorTest : public BaselineFixtureTest, public ::testing::WithParamInterface<AnchorCase>
{
};

TEST_P(MissingAnchorTest, CheckNamesTheFile)
{
    // For "new" this yields {"layout":"new"}, a baseline without faults, so the absent anchor is
    // the only ground for refusal.
    stage(zuvtest::buildBaseline(std::string(R"({"layout":")") + GetParam().layout + "\"}"));
    CSecurityUtilityLinux utility;
    EXPECT_EQ(utility.verifyDRAVFiles(q(m_staging.path())), 1);
    const std::string expected = "The trust anchor " + dataDirectory() + "/" + GetParam().anchorFile +
                                 " is not installed beside the program";
    EXPECT_TRUE(loggedHas(expected)) << logged();
    // With the anchor in place the same files verify.
    zuvtest::installAnchor(dataDirectory());
    // The same utility object is asked again, so the anchor has to be looked up on each call and
    // an earlier failure must not be remembered.
    EXPECT_EQ(utility.verifyDRAVFiles(q(m_staging.path())), 0) << logged();
}

INSTANTIATE_TEST_SUITE_P(Layouts, MissingAnchorTest,
                         ::testing::Values(AnchorCase{"New", "new", "NEWQMX5.pem"},
                                           AnchorCase{"Old", "old", "QMX5.rsa"}),
                         [](const ::testing::TestParamInfo<AnchorCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(BaselineFixtureTest, LayoutBoundaryIsBuild800)
{
    // Both descriptions ask for the new layout and differ only in the build number, so 799 against
    // 800 is what decides the adapter's answer.
    const BuiltBaseline at799 = zuvtest::buildBaseline(R"({"layout":"new","drav":{"build":799}})");
    const BuiltBaseline at800 = zuvtest::buildBaseline(R"({"layout":"new","drav":{"build":800}})");
    ASSERT_TRUE(at799.isValid() && at800.isValid());
    EXPECT_FALSE(CDWODRAVAdapter::isNewDRAVLayout(q(at799.packageRoot())));
    EXPECT_TRUE(CDWODRAVAdapter::isNewDRAVLayout(q(at800.packageRoot())));
    // The builder carries the build number into this file name, which confirms that 799 reached
    // the package.
    EXPECT_TRUE(fs::exists(at799.packageRoot() + "/drav799_b1.txt"));
}

TEST_F(BaselineFixtureTest, BundleVersionAndDravVersion)
{
    const BuiltBaseline baseline = zuvtest::buildBaseline(
        R"({"layout":"new","drav":{"version":"8.3.1"},"bundle":{"version":"2026.09.0","revision":"B"}})");
    stage(baseline);
    TempDir scenario;
    fs::create_directories(scenario.file("drav"));
    // The fake update manager's answer has to be in place, and ZUV_SCENARIO_DIR has to point at
    // its directory, before checkDRAVVersion is called.
    fs::copy_file(baseline.answer("scenario"), scenario.file("drav/scenario"));
    ::setenv("ZUV_SCENARIO_DIR", scenario.path().c_str(), 1);
    g_supportedQmxPresent = false;
    CDWODRAVAdapter adapter(q(m_staging.path()), q(baseline.packageRoot()), nullptr, false, true);
    QString version;
    // getBundleVersion returns false on success and true on failure, the opposite of what a reader
    // may expect. Version "2026.09.0" and revision "B" come back joined by a blank.
    EXPECT_FALSE(adapter.getBundleVersion(&version)) << logged();
    EXPECT_EQ(version, QStringLiteral("2026.09.0 B"));
    EXPECT_EQ(adapter.checkDRAVVersion(), 0) << logged();
    // The description says 8.3.1, and the adapter reports only the first two parts, 8.3.
    EXPECT_EQ(adapter.dravVersion(), QStringLiteral("8.3"));
    ::unsetenv("ZUV_SCENARIO_DIR");
}

// ---- Components ----

struct ComponentCase
{
    const char *name;
    const char *description;
    // The expected return value of verifyComponents: 0 for accepted, 1 for refused.
    int verified;
    const char *logLine;  // "" for none to look for
};

void PrintTo(const ComponentCase &c, std::ostream *os) { *os << c.name; }

class ComponentFixtureTest : public BaselineFixtureTest, public ::testing::WithParamInterface<ComponentCase>
{
};

TEST_P(ComponentFixtureTest, VerifiedOrRefused)
{
    zuvtest::acceptMakerKey();
    stage(zuvtest::buildBaseline(GetParam().description));
    CSecurityUtilityLinux utility;
    EXPECT_EQ(utility.verifyComponents(q(m_staging.path())), GetParam().verified) << logged();
    // The word "anchor" in a row stands for a whole message. That message contains the temporary
    // install path, which is not known until the test runs, so it cannot be written in the table.
    const std::string line = std::string(GetParam().logLine) == "anchor"
                                 ? "The trust anchor " + dataDirectory() +
                                       "/vrkUnsignedComponents.sha512 is not installed beside the program"
                                 : GetParam().logLine;
    EXPECT_TRUE(loggedHas(line)) << logged();
}

// The rows show what the signed list decides. An unsigned tool-1.0.rpm is refused, yet the same
// file with "listed":true passes. A vnpak is accepted while it is listed and refused once it is
// off the list. With "list-unsigned" the entry is there, but the list itself is not used.
INSTANTIATE_TEST_SUITE_P(
    Baselines, ComponentFixtureTest,
    ::testing::Values(
        ComponentCase{"SignedRpmsAndListedVnpaks",
                      R"({"components":[{"file":"tool-1.0.rpm"},{"file":"fw-2.vnpak"},{"file":"nic.vnpak"}],
                          "agentPackages":[{"version":"2.7.2","build":15}]})",
                      0, "Checksig verification of RPMs has succeeded."},
        ComponentCase{"OldLayoutPackages",
                      R"({"layout":"old","packageRoot":"dwo/swpackages",
                          "components":[{"file":"tool-1.0.rpm"},{"file":"fw-2.vnpak"}]})",
                      0, "The verification of the entire component list has succeeded."},
        ComponentCase{"UnsignedRpm", R"({"components":[{"file":"tool-1.0.rpm","signed":false}]})", 1, "anchor"},
        ComponentCase{"UnsignedRpmOnTheSignedList",
                      R"({"components":[{"file":"tool-1.0.rpm","signed":false,"listed":true}]})", 0,
                      "The verification of the component=[tool-1.0.rpm] succeeded."},
        ComponentCase{"VnpakOffTheList", R"({"components":[{"file":"fw-2.vnpak","listed":false}]})", 1,
                      "anchor"},
        ComponentCase{"ListWithoutSignature",
                      R"({"components":[{"file":"fw-2.vnpak"}],"faults":["list-unsigned"]})", 1,
                      "is not covered by a verified signature and is not used."}),
    [](const ::testing::TestParamInfo<ComponentCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// A bundle file above 16 MiB gives no bundle version, with its name and size.
TEST_F(BaselineFixtureTest, BundleFileAboveTheBoundHasNoVersion)
{
    // Nothing is staged in this test, so the bundle file is read from the package root.
    const BuiltBaseline baseline = zuvtest::buildBaseline(R"({"bundle":{"fault":"oversize"}})");
    ASSERT_TRUE(baseline.isValid());
    CDWODRAVAdapter adapter(q(m_staging.path()), q(baseline.packageRoot()), nullptr, false, true);
    // The starting value shows that a failed call leaves the output parameter untouched.
    QString version = "kept";
    EXPECT_TRUE(adapter.getBundleVersion(&version));
    EXPECT_EQ(version, QStringLiteral("kept"));
    const std::string file = baseline.packageRoot() + "/bp012345.xml";
    // The size is taken from the file itself, so the test does not depend on how far above the
    // bound the builder goes.
    EXPECT_TRUE(loggedHas("ERROR The file " + file + " is " + std::to_string(fs::file_size(file)) +
                          " bytes, larger than 16777216"))
        << logged();
}

} // namespace
