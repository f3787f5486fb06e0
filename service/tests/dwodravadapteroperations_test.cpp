// labels: unit sim
// Stage, install and verify against the stand-in update manager (sim/drav): what
// each run was given (arguments, root variable, decrypted input, key) and what
// each makes of the exit status and the combined report it leaves.
#include "dwodravadapter.h"
#include "global.h"

#include "support/fakedrav.h"
#include "support/fakedravmetadata.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
namespace fs = std::filesystem;
using zuvtest::FakeDrav;
using zuvtest::FakeDravMetadata;
using zuvtest::TempDir;

QString q(const std::string &text) { return QString::fromStdString(text); }

// True when at least one line begins with the prefix; an empty list gives false. rfind with start
// position 0 can match at index 0 and nowhere later, so "DRAV_ROOT=" does not match
// "DWODRAV_ROOT=/x", where a plain find would hit at index 3.
bool anyLineStarts(const std::vector<std::string> &lines, const std::string &prefix)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
}

// One firmware component waits here. A stage that reads this report hands back one component, and
// a verify that reads it returns 73.
const char *const kReportWithOnePending =
    "<report><updatetobeappliedreport><system>"
    "<has_failed_dependencies>false</has_failed_dependencies>"
    "<has_omitted_components>false</has_omitted_components>"
    "<needs_install><component><filename>cp050001.zip</filename><name>NIC firmware</name>"
    "<typeofcomponent>Firmware</typeofcomponent><version>2.1</version>"
    "<installedversion>2.0</installedversion><reboot_required>Yes</reboot_required>"
    "</component></needs_install></system></updatetobeappliedreport></report>";

// Has no needs_install section at all, which counts as a readable report with nothing to do: a
// verify returns 0, and a stage whose run exits with 3 returns 4.
const char *const kReportNothingPending =
    "<report><updatetobeappliedreport><system>"
    "<has_failed_dependencies>false</has_failed_dependencies>"
    "<has_omitted_components>false</has_omitted_components>"
    "</system></updatetobeappliedreport></report>";

// The component has no typeofcomponent element, so the file name and the name are what a verify
// can tell it by. The needs_install section is not empty, yet a verify is expected to return 0.
const char *const kReportOnlyDriverPending =
    "<report><updatetobeappliedreport><system><needs_install>"
    "<component><filename>cp041233.exe</filename><name>SATA driver</name></component>"
    "</needs_install></system></updatetobeappliedreport></report>";

// Two driver packages a verify may keep listing: nothing relevant is left.
const char *const kReportTwoDriversPending =
    "<report><updatetobeappliedreport><system><needs_install>"
    "<component><filename>cp041233.exe</filename><name>SATA driver</name></component>"
    "<component><filename>cp041234.exe</filename><name>SATA driver</name></component>"
    "</needs_install></system></updatetobeappliedreport></report>";

// Base of the plain tests and of the parameterized ones. The adapter is given the address of
// m_metadata; as the tests hold the adapter in the test body, it is destroyed before the fixture's
// members are.
class DravOperationsTest : public ::testing::Test
{
protected:
    // Runs once per suite, not once per test. Each parameterized class derived from this one is a
    // suite of its own and calls it again, so the load has to return 0 on repeated calls when the
    // suites share a process.
    static void SetUpTestSuite() { ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0); }

    // The globals belong to the process, not to the fixture, so they are set again before each
    // test; otherwise a result could depend on the test that ran before. create_directories does
    // not fail on a directory that already exists, which lets this run any number of times.
    void SetUp() override
    {
        fs::create_directories("/var/log/drav");
        g_supportedQmxPresent = false;
        g_tempDirectory = QDir(QStringLiteral("/opt/zuv/tmp"));
        fs::create_directories("/opt/zuv/tmp");
    }

    // Scenario lines after the version line; the adapter knows the version.
    std::unique_ptr<CDWODRAVAdapter> adapter(FakeDrav &drav, const std::string &scenario,
                                             const std::string &version = "8.1.0")
    {
        // The version line comes first and the caller's lines follow. With version "7.5.0" and
        // scenario "exit 1\n" the text is "version-output Vantic Update Manager 7.5.0\nexit 1\n".
        // A scenario without a final line feed would work the same way here, as nothing is
        // appended after it.
        drav.setScenario("version-output Vantic Update Manager " + version + "\n" + scenario);
        auto made = std::make_unique<CDWODRAVAdapter>(drav.dravDirectory(), q(m_source.path()),
                                                      &m_metadata, false, true);
        made->setProgressPollInterval(50);
        // Has to come before the operation. For the same TPM state a stage is expected to pass
        // -ignore_tpm with 7.5.0 but a line in the input file with 8.1.0.
        made->checkDRAVVersion();
        return made;
    }

    // Joins with a plain slash and normalizes nothing, since the result is compared as text with
    // the recorded arguments.
    std::string file(const FakeDrav &drav, const char *name) const
    {
        return drav.dravDirectory().toStdString() + "/" + name;
    }

    TempDir m_source;
    FakeDravMetadata m_metadata;
};

// ---- What each operation hands to the update manager ----

enum class Operation { Stage, Install, Verify };

struct RunCase
{
    const char *label;
    Operation operation;
    const char *version;
    // In the stage and verify rows 0 leads to a bypass and 1 to none. For an install 0 is not
    // enough by itself, and with 1 even a set tpmByPassFlag gives no bypass, as
    // InstallFlagWithoutTpm shows.
    int tpmState;
    bool tpmByPassFlag;
    // Counts in the install rows: with TPM state 0 and no flag, "OS Administrator" gets no bypass
    // while "dwoTARvel" does, whatever its letter case. The stage and verify rows leave it empty
    // and can still bypass.
    const char *requestor;
    // Expected to add -ignore_warnings to an install. VerifyTpm74 sets it as well and expects no
    // such argument.
    bool ignoreWarnings;
    std::vector<std::string> leadingArgs;  // before "-inputfileenc"
    const char *inputFile;
    bool firstInputLineIsBypass;
    // Also decides whether a REPORTDIR line is expected; the two lines appear together for stage
    // and verify, and an install has neither.
    bool dryRun;
    bool rootVariable;
};

// GoogleTest finds this overload by argument type and prints the label in a failure message
// instead of the raw bytes of the row.
void PrintTo(const RunCase &row, std::ostream *os) { *os << row.label; }

class DravRunTest : public DravOperationsTest, public ::testing::WithParamInterface<RunCase>
{
};

// Looks at what the run was given and ignores the operation's return value, which the result table
// further down covers.
TEST_P(DravRunTest, HandsItsArgumentsRootAndInputToTheRun)
{
    const RunCase &row = GetParam();
    FakeDrav drav;
    m_metadata.tpmState = row.tpmState;
    m_metadata.settingsBools[QStringLiteral("Settings/TpmByPassFlag")] = row.tpmByPassFlag;
    m_metadata.settingsBools[QStringLiteral("Settings/IgnoreWarnings")] = row.ignoreWarnings;
    m_metadata.settingsStrings[QStringLiteral("DWOZUV/OperationRequestor")] = QLatin1String(row.requestor);
    auto made = adapter(drav, "combined-report DRAV_Combined_Report_1.xml report.xml\n", row.version);
    // The version check has already been made by now, so the file has to be there just for the
    // operation, whose run leaves it under the name given in the scenario.
    drav.writeScenarioFile("report.xml", kReportNothingPending);

    HIntentList components;
    switch (row.operation) {
    case Operation::Stage: made->stage(&components, nullptr, nullptr, 60000); break;
    case Operation::Install: made->install(); break;
    case Operation::Verify: made->verify(&components); break;
    }

    // The whole argument list is compared, so a missing, extra or misplaced argument fails.
    // StageTpm75 expects the binary, -ignore_tpm, -overridedb, -inputfileenc and the path of
    // stageinputfile.txt, in that order.
    std::vector<std::string> expected{file(drav, "x64/drav_bin_x64")};
    expected.insert(expected.end(), row.leadingArgs.begin(), row.leadingArgs.end());
    expected.push_back("-inputfileenc");
    expected.push_back(file(drav, row.inputFile));
    EXPECT_EQ(drav.lastLines("argv"), expected);
    EXPECT_EQ(drav.last("decrypt"), "ok\n") << "the key on standard input opens the file";
    const std::vector<std::string> input = drav.lastLines("input.txt");
    ASSERT_FALSE(input.empty());
    // Comparing two booleans tests both directions: a row with false fails when the bypass line is
    // at the front. Reading front() needs the non-empty assertion above.
    EXPECT_EQ(input.front() == "TPMBYPASS=YES", row.firstInputLineIsBypass);
    EXPECT_EQ(hasLine(input, "DRYRUN=YES"), row.dryRun);
    EXPECT_EQ(hasLine(input, "REPORTDIR=" + drav.dravDirectory().toStdString()), row.dryRun);
    EXPECT_TRUE(hasLine(input, "SOURCEPATH=" + m_source.path()));
    const std::vector<std::string> environment = drav.lastLines("environ");
    // The exact line proves the value, the prefix check below proves presence. For a row without a
    // root variable the exact check alone would also pass if DRAV_ROOT were set to some other
    // path.
    EXPECT_EQ(hasLine(environment, "DRAV_ROOT=" + m_source.path()), row.rootVariable);
    EXPECT_EQ(anyLineStarts(environment, "DRAV_ROOT="), row.rootVariable);
    EXPECT_FALSE(anyLineStarts(environment, "DWODRAV_ROOT="));
    EXPECT_FALSE(fs::exists(file(drav, row.inputFile))) << "the input file outlives the run";
}

// The version picks the form of the bypass. With 7.5.0 stage and install use -ignore_tpm, with
// 7.4.0 verify uses -tpmbypass, and with 8.1.0 no argument is added and TPMBYPASS=YES becomes the
// first input line instead.
INSTANTIATE_TEST_SUITE_P(
    Operations, DravRunTest,
    ::testing::Values(
        RunCase{"StagePlain", Operation::Stage, "8.1.0", 1, false, "", false, {"-overridedb"},
                "stageinputfile.txt", false, true, true},
        RunCase{"StageTpm75", Operation::Stage, "7.5.0", 0, false, "", false,
                {"-ignore_tpm", "-overridedb"}, "stageinputfile.txt", false, true, true},
        RunCase{"StageTpm81", Operation::Stage, "8.1.0", 0, false, "", false, {"-overridedb"},
                "stageinputfile.txt", true, true, true},
        RunCase{"InstallOsAdministratorNoBypass", Operation::Install, "7.5.0", 0, false,
                "OS Administrator", false, {}, "deployinputfile.txt", false, false, false},
        RunCase{"InstallTarvelAnyCase", Operation::Install, "7.5.0", 0, false, "dwoTARvel", true,
                {"-ignore_tpm", "-ignore_warnings"}, "deployinputfile.txt", false, false, false},
        RunCase{"InstallBypassFlag", Operation::Install, "8.1.0", 0, true, "OS Administrator",
                false, {}, "deployinputfile.txt", true, false, false},
        RunCase{"InstallFlagWithoutTpm", Operation::Install, "7.5.0", 1, true, "DWOTarvel", false,
                {}, "deployinputfile.txt", false, false, false},
        RunCase{"VerifyTpm74", Operation::Verify, "7.4.0", 0, false, "", true, {"-tpmbypass"},
                "verifyinputfile.txt", false, true, false},
        RunCase{"VerifyTpm81", Operation::Verify, "8.1.0", 0, false, "", false, {},
                "verifyinputfile.txt", true, true, false}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.label); });

// A run that exits with 1 still has its report read: the result says that a reboot is required,
// and the list holds the one pending component. That component is not the program's own, so the
// flag stays false.
TEST_F(DravOperationsTest, AStageReportsTheComponentsToInstall)
{
    FakeDrav drav;
    auto made = adapter(drav, "exit 1\ncombined-report DRAV_Combined_Report_7.xml report.xml\n");
    drav.writeScenarioFile("report.xml", kReportWithOnePending);
    HIntentList components;
    bool own = false;
    QString ownFile;
    EXPECT_EQ(made->stage(&components, &own, &ownFile, 60000), CDWODRAVAdapter::RunSuccessRebootRequired);
    ASSERT_EQ(components.size(), 1);
    EXPECT_EQ(components.first()->getString(QStringLiteral("filename")), QStringLiteral("cp050001.zip"));
    EXPECT_FALSE(own);
}

// ---- Results ----

struct ResultCase
{
    const char *label;
    Operation operation;
    int exitCode;
    const char *report;  // nullptr: the run leaves none
    int reports;         // how many copies it leaves
    // What the adapter returns, which often differs from the exit status: 254 becomes 6, 253
    // becomes 7, 255 becomes 5, and a stage with 3 and nothing pending becomes 4.
    int expected;
};

void PrintTo(const ResultCase &row, std::ostream *os) { *os << row.label; }

class DravResultTest : public DravOperationsTest, public ::testing::WithParamInterface<ResultCase>
{
};

TEST_P(DravResultTest, MapsTheRunAndItsReport)
{
    const ResultCase &row = GetParam();
    FakeDrav drav;
    std::string scenario = "exit " + std::to_string(row.exitCode) + "\n";
    // A null report adds no line, whatever the count says. With a count of 2 the same report.xml
    // is left as DRAV_Combined_Report_0.xml and DRAV_Combined_Report_1.xml, which makes the choice
    // of a report ambiguous and the stage fail with 5.
    for (int i = 0; row.report && i < row.reports; ++i)
        scenario += "combined-report DRAV_Combined_Report_" + std::to_string(i) + ".xml report.xml\n";
    auto made = adapter(drav, scenario);
    if (row.report)
        drav.writeScenarioFile("report.xml", row.report);
    HIntentList components;
    const int result = row.operation == Operation::Stage ? made->stage(&components, nullptr, nullptr, 60000)
                                                         : made->verify(&components);
    EXPECT_EQ(result, row.expected);
    // The run did leave a report with one component, so an empty list shows that this exit status
    // ends the operation before any report is read.
    if (row.exitCode == 254) {
        EXPECT_TRUE(components.isEmpty());
    }
}

// Exit status and report are judged together. Status 0 gives 5 without a usable report, and a
// verify with status 0 gives 73 while the NIC firmware is pending but 0 when just the SATA driver
// packages are listed.
INSTANTIATE_TEST_SUITE_P(
    Results, DravResultTest,
    ::testing::Values(
        ResultCase{"StageWithoutReport", Operation::Stage, 0, nullptr, 0, 5},
        ResultCase{"StageBadParameterReadsNoReport", Operation::Stage, 254, kReportWithOnePending, 1, 6},
        ResultCase{"StageTwoReports", Operation::Stage, 0, kReportWithOnePending, 2, 5},
        ResultCase{"StageUpToDate", Operation::Stage, 3, kReportNothingPending, 1, 4},
        ResultCase{"StageNotXml", Operation::Stage, 0, "<report><system>", 1, 5},
        ResultCase{"VerifyNothingPending", Operation::Verify, 3, kReportNothingPending, 1, 0},
        ResultCase{"VerifyPending", Operation::Verify, 0, kReportWithOnePending, 1, 73},
        ResultCase{"VerifyOnlyDriverPending", Operation::Verify, 0, kReportOnlyDriverPending, 1, 0},
        ResultCase{"VerifyTwoDriversPending", Operation::Verify, 0, kReportTwoDriversPending, 1, 0},
        ResultCase{"VerifyWithoutReport", Operation::Verify, 1, nullptr, 0, 5},
        ResultCase{"VerifyGeneralFailure", Operation::Verify, 255, kReportNothingPending, 1, 5},
        ResultCase{"VerifyComponentFailed", Operation::Verify, 253, kReportNothingPending, 1, 7}),
    [](const ::testing::TestParamInfo<ResultCase> &info) { return std::string(info.param.label); });

// The earlier report lists a pending component and this run's report lists none. If the earlier
// one stayed, there would be two reports to choose from, and the verify could not return 0.
TEST_F(DravOperationsTest, VerifyClearsEarlierCombinedReportsFirst)
{
    FakeDrav drav;
    auto made = adapter(drav, "exit 0\ncombined-report DRAV_Combined_Report_2.xml report.xml\n");
    drav.writeScenarioFile("report.xml", kReportNothingPending);
    const std::string dir = drav.dravDirectory().toStdString();
    zuvtest::writeFile(dir + "/DRAV_Combined_Report_1.xml", kReportWithOnePending);
    zuvtest::writeFile(dir + "/DRAV_Combined_Report_1.csv", "a,b\n");
    // A folder with content two levels down, so removing it has to be recursive.
    fs::create_directories(dir + "/DRAV_Combined_Report_1/deeper");
    zuvtest::writeFile(dir + "/DRAV_Combined_Report_1/deeper/x.html", "x");
    // Names starting with ":" are the directory's own entries too.
    zuvtest::writeFile(dir + "/:DRAV_Combined_Report_0.xml", kReportWithOnePending);
    // Qt takes a path that begins with a colon for a built-in resource, so a removal that passes
    // the bare entry name to Qt would miss these two on disk.
    fs::create_directories(dir + "/:DRAV_Combined_Report_0");
    zuvtest::LogLines log;
    HIntentList components;
    EXPECT_EQ(made->verify(&components), 0) << "only this run's report is read";
    EXPECT_FALSE(fs::exists(dir + "/DRAV_Combined_Report_1.xml"));
    EXPECT_FALSE(fs::exists(dir + "/DRAV_Combined_Report_1.csv"));
    EXPECT_FALSE(fs::exists(dir + "/DRAV_Combined_Report_1"));
    EXPECT_FALSE(fs::exists(dir + "/:DRAV_Combined_Report_0.xml"));
    EXPECT_FALSE(fs::exists(dir + "/:DRAV_Combined_Report_0"));
    const std::vector<std::string> lines = log.lines();
    // Three files are counted: the .xml, the .csv and the .xml with the leading colon. The two
    // folders are counted by their top entry; what lies inside them adds no log line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO combinedreport file is removed"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO combinedreport folder is removed"), 2);
    EXPECT_TRUE(hasLine(lines, "INFO DRAV return code while verify is : 0"));
}

// ---- Values that would add lines of their own to the input file ----

struct LineBreakCase
{
    const char *label;
    Operation operation;
    const char *where;  // "source", "drav", "user" or "password"
    const char *lineBreak;
    const char *refusedKey;  // the key whose value is refused; "" when the value is not in the file
};

void PrintTo(const LineBreakCase &row, std::ostream *os) { *os << row.label; }

class DravLineBreakTest : public DravOperationsTest, public ::testing::WithParamInterface<LineBreakCase>
{
};

TEST_P(DravLineBreakTest, IsRefusedBeforeAnythingRunsAndNoLineIsAdded)
{
    const LineBreakCase &row = GetParam();
    FakeDrav drav;
    TempDir links;
    // With a line feed this is "x", "DOWNGRADE=YES" and "[TARGETS]" on three lines. Written
    // unchecked after a key, the second would read as a setting of its own and the third as the
    // start of a section.
    const std::string injected = std::string("x") + row.lineBreak + "DOWNGRADE=YES" + row.lineBreak + "[TARGETS]";
    std::string source = m_source.path();
    std::string dravDirectory = drav.dravDirectory().toStdString();
    const std::string where = row.where;
    if (where == "source") {
        source += "/" + injected;
        // The directory is really created under this odd name, so a refusal comes from the line
        // break and not from a missing path.
        fs::create_directories(source);
    } else if (where == "drav") {
        dravDirectory = links.path() + "/" + injected;
        fs::create_directory_symlink(drav.dravDirectory().toStdString(), dravDirectory);
    }
    m_metadata.user = QStringLiteral("admin");
    m_metadata.password = QStringLiteral("secret");
    if (where == "user")
        m_metadata.user += q(injected);
    if (where == "password")
        m_metadata.password += q(injected);
    drav.setScenario("version-output Vantic Update Manager 8.1.0\n"
                     "combined-report DRAV_Combined_Report_1.xml report.xml\n");
    drav.writeScenarioFile("report.xml", kReportNothingPending);
    // Built here and not by the fixture's helper, which uses the unaltered source and DRAV
    // directories.
    CDWODRAVAdapter made(q(dravDirectory), q(source), &m_metadata, false, true);
    made.setProgressPollInterval(50);
    made.checkDRAVVersion();
    // Taken after the version check, so that whatever the check itself ran is not counted as part
    // of the operation.
    const size_t runsBefore = drav.runs().size();
    zuvtest::LogLines log;

    HIntentList components;
    int result = -1;
    switch (row.operation) {
    case Operation::Stage: result = made.stage(&components, nullptr, nullptr, 60000); break;
    case Operation::Install: result = made.install(); break;
    case Operation::Verify: result = made.verify(&components); break;
    }
    const std::string refusal = std::string("ERROR The value of ") + row.refusedKey +
                                " holds a line break; the DRAV input file is not written and DRAV is not run";
    // Tests the first character: an empty key selects the branch where the operation must go
    // ahead.
    if (*row.refusedKey) {
        EXPECT_EQ(result, CDWODRAVAdapter::RunGeneralFailure);
        EXPECT_EQ(drav.runs().size(), runsBefore) << "nothing is run";
        EXPECT_TRUE(hasLine(log.lines(), refusal));
    } else {
        // Must hold before the next check, because lastLines reads the latest run; without a new
        // run it would look at an earlier one.
        ASSERT_EQ(drav.runs().size(), runsBefore + 1);
        EXPECT_FALSE(hasLine(drav.lastLines("input.txt"), "DOWNGRADE=YES"));
    }
    // Holds for every row, since the password always contains "secret": a refusal may name the key
    // but not show its value.
    for (const std::string &line : log.lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Values, DravLineBreakTest,
    ::testing::Values(
        LineBreakCase{"StageSourceLineFeed", Operation::Stage, "source", "\n", "SOURCEPATH"},
        LineBreakCase{"StageSourceCarriageReturn", Operation::Stage, "source", "\r", "SOURCEPATH"},
        LineBreakCase{"InstallSourceLineFeed", Operation::Install, "source", "\n", "SOURCEPATH"},
        LineBreakCase{"VerifySourceCrLf", Operation::Verify, "source", "\r\n", "SOURCEPATH"},
        LineBreakCase{"StageReportDirectory", Operation::Stage, "drav", "\n", "REPORTDIR"},
        LineBreakCase{"VerifyReportDirectory", Operation::Verify, "drav", "\r", "REPORTDIR"},
        // An install names no report directory: the value never reaches the file.
        LineBreakCase{"InstallDravDirectoryUnused", Operation::Install, "drav", "\n", ""},
        LineBreakCase{"StageUser", Operation::Stage, "user", "\n", "QMX_USERNAME"},
        LineBreakCase{"InstallPassword", Operation::Install, "password", "\r", "QMX_PASSWORD"},
        LineBreakCase{"VerifyPassword", Operation::Verify, "password", "\n", "QMX_PASSWORD"}),
    [](const ::testing::TestParamInfo<LineBreakCase> &info) { return std::string(info.param.label); });

} // namespace
