// labels: unit sim
// The report readers of the update-manager adapter: stage, install and verify
// runs of the stand-in update manager (sim/drav) leave their reports, and the
// system inventory built from them is compared by jq with golden files beside
// this test; refused reports, the activation marks and Drav's error code.
#include "dwodravadapter.h"
#include "global.h"
#include "systeminventory.h"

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
#include <sys/time.h>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
namespace fs = std::filesystem;
using zuvtest::FakeDrav;
using zuvtest::FakeDravMetadata;
using zuvtest::TempDir;

QString q(const std::string &text) { return QString::fromStdString(text); }

// The components differ on purpose in shape. The first has no typeofcomponent of its own, but the
// inventoryreport section gives Firmware for the same file name; the second has an empty installed
// version; the third is missing from inventoryreport. Of the two failed dependencies one names a
// signature failure and the other gives no list of causes.
const char *const kStageReport = R"(<report>
 <updatetobeappliedreport><system>
  <has_failed_dependencies>True</has_failed_dependencies>
  <has_omitted_components>false</has_omitted_components>
  <needs_install>
   <component><filename>cp050001.zip</filename><name>NIC firmware</name><version>2.1</version>
    <installedversion>2.0</installedversion><reboot_required>required</reboot_required></component>
   <component><filename>cp050002.zip</filename><name>Storage driver</name><typeofcomponent>Driver</typeofcomponent>
    <version>5.0</version><installedversion></installedversion><reboot_required>No</reboot_required></component>
   <component><filename>cp050003.zip</filename><name>Agent tools</name><typeofcomponent>Utility</typeofcomponent>
    <version>1.0</version><installedversion>0.9</installedversion><reboot_required>No</reboot_required></component>
  </needs_install>
 </system></updatetobeappliedreport>
 <inventoryreport>
  <component><filename>cp050001.zip</filename><typeofcomponent>Firmware</typeofcomponent></component>
  <component><filename>cp050002.zip</filename><typeofcomponent>Driver</typeofcomponent></component>
 </inventoryreport>
 <faileddependencyreport><system>
  <component><filename>cp050009.zip</filename><name>BIOS</name><version>3.0</version>
   <failed_dependencies_list><failed_dependency>SIGNATURE VALIDATION FAILED</failed_dependency></failed_dependencies_list></component>
  <component><filename>cp050010.zip</filename><name>Power firmware</name><version>1.2</version></component>
 </system></faileddependencyreport>
</report>)";

// The node reports return code 1 and success although its second component failed, so the overall
// result and the component results can be told apart. The file names match the first two
// components of the stage report; the third gets no result here.
const char *const kInstallDetails = R"(<InstallDetails>
 <IsInstallerSuccess>true</IsInstallerSuccess><HasOmittedComponents>false</HasOmittedComponents>
 <HasFailedDependencies>true</HasFailedDependencies><NodeReturnCode>1</NodeReturnCode><ComponentCount>2</ComponentCount>
 <ComponentResults>
  <Component><ComponentName>cp050001.zip</ComponentName><ComponentDescription>NIC firmware</ComponentDescription>
   <InstalledVersion>2.1</InstalledVersion><PreviousVersion>2.0</PreviousVersion><ResultCode>1</ResultCode>
   <IsComponentSuccess>true</IsComponentSuccess><ComponentReturnCode>SuccessRebootRequired</ComponentReturnCode>
   <ComponentSize>1024</ComponentSize><ComponentInstallTimeInSecs>30</ComponentInstallTimeInSecs>
   <ComponentStartTime>10:00</ComponentStartTime><ComponentEndTime>10:01</ComponentEndTime></Component>
  <Component><ComponentName>cp050002.zip</ComponentName><ComponentDescription>Storage driver</ComponentDescription>
   <InstalledVersion></InstalledVersion><PreviousVersion></PreviousVersion><ResultCode>0</ResultCode>
   <IsComponentSuccess>false</IsComponentSuccess><ComponentReturnCode>InstallFailed</ComponentReturnCode>
   <ComponentSize>2048</ComponentSize><ComponentInstallTimeInSecs>5</ComponentInstallTimeInSecs>
   <ComponentStartTime>10:01</ComponentStartTime><ComponentEndTime>10:02</ComponentEndTime></Component>
 </ComponentResults>
</InstallDetails>)";

const char *const kVerifyNothingPending =
    "<report><updatetobeappliedreport><system><has_failed_dependencies>false</has_failed_dependencies>"
    "<has_omitted_components>false</has_omitted_components></system></updatetobeappliedreport></report>";

// Base of all tests of the readers. The source directory, output directory and metadata stay the
// same through the several adapters one test may create.
class DravReportsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0); }

    void SetUp() override
    {
        // The localhost directory is where the install details are read from, so it has to exist
        // before a test or a run writes them.
        fs::create_directories("/var/log/drav/localhost");
        g_supportedQmxPresent = false;
        g_tempDirectory = QDir(QStringLiteral("/opt/zuv/tmp"));
        fs::create_directories("/opt/zuv/tmp");
    }

    // A test with several runs calls this once for each, with the scenario of that run. No version
    // check is made, so the scenarios need no version line. The default empty scenario suits tests
    // that write their reports by hand.
    std::unique_ptr<CDWODRAVAdapter> adapter(FakeDrav &drav, const std::string &scenario = "")
    {
        drav.setScenario(scenario);
        auto made = std::make_unique<CDWODRAVAdapter>(drav.dravDirectory(), q(m_source.path()),
                                                      &m_metadata, false, true);
        made->setProgressPollInterval(50);
        return made;
    }

    void writeReport(const FakeDrav &drav, const std::string &name, const std::string &xml)
    {
        zuvtest::writeFile(drav.dravDirectory().toStdString() + "/" + name, xml);
    }

    // The record as jq reads it equals the golden file.
    void expectGolden(const CHIntent &inventory, const std::string &golden)
    {
        // The record is written under the golden file's own name but into the temporary output
        // directory, so the golden file is not touched.
        const std::string actual = m_out.path() + "/" + golden;
        zuvtest::writeFile(actual, inventory.toJSONString().toStdString());
        const std::string expected = zuvtest::sourceDir() + "/service/tests/golden/" + golden;
        std::string output;
        // --slurpfile reads a file into an array of its JSON values, so the comparison ignores key
        // order and white space but not the difference between 1 and "1". Without -e, jq exits
        // with 0 even when the answer is false; the status therefore shows that both files could
        // be read, and the printed text below decides about equality.
        EXPECT_EQ(zuvtest::runShell("jq -n --slurpfile a " + actual + " --slurpfile b " + zuvtest::shellQuoted(expected) +
                                        " '$a == $b'",
                                    &output),
                  0);
        std::string shown;
        // Sorted keys make the record easy to set beside the golden file when the check below
        // fails.
        zuvtest::runShell("jq -S . " + actual, &shown);
        EXPECT_EQ(output, "true\n") << golden << " differs; the record reads\n" << shown;
    }

    // A stage through the stand-in, its inventory written into a fresh record.
    int stagedInventory(FakeDrav &drav, CSystemInventory &inventory, int *stageResult)
    {
        // Two codes come out of this: the stage's own through the pointer, and that of
        // getInventoryResults as the return value. The second call is given no report, it works
        // from what the stage has read, so both must go to the same adapter. The adapter ends with
        // this function; the filled inventory stays with the caller.
        auto made = adapter(drav, "combined-report DRAV_Combined_Report_1.xml report.xml\n");
        drav.writeScenarioFile("report.xml", kStageReport);
        HIntentList components;
        *stageResult = made->stage(&components, nullptr, nullptr, 60000);
        return made->getInventoryResults(inventory);
    }

    TempDir m_source;
    TempDir m_out;
    FakeDravMetadata m_metadata;
};

// ---- Scenarios of the stand-in, compared with golden files ----

TEST_F(DravReportsTest, AStageGivesTheStagedInventory)
{
    FakeDrav drav;
    CSystemInventory inventory;
    int stageResult = 0;
    // The stage itself succeeds and the inventory step reports 79, because the report lists
    // cp050009.zip with a failed signature validation. A caller that looks at the stage result
    // alone would not see this.
    EXPECT_EQ(stagedInventory(drav, inventory, &stageResult), 79) << "one component failed its signature";
    EXPECT_EQ(stageResult, CDWODRAVAdapter::RunSuccess);
    expectGolden(inventory, "stage-inventory.json");
}

TEST_F(DravReportsTest, AnInstallMergesItsResultsIntoTheStagedInventory)
{
    FakeDrav drav;
    CSystemInventory inventory;
    int stageResult = 0;
    stagedInventory(drav, inventory, &stageResult);
    // A new adapter knows nothing of the earlier stage, so the staged records can reach the merge
    // just through the inventory passed in below.
    auto made = adapter(drav, "exit 1\ninstall-details details.xml\n");
    drav.writeScenarioFile("details.xml", kInstallDetails);
    EXPECT_EQ(made->install(), CDWODRAVAdapter::RunSuccessRebootRequired);
    // Follows the node's return code 1, not the components: cp050002.zip failed, and the result is
    // still a success that needs a reboot.
    EXPECT_EQ(made->updateDeployResults(inventory), CDWODRAVAdapter::RunSuccessRebootRequired);
    expectGolden(inventory, "deploy-inventory.json");
}

TEST_F(DravReportsTest, APassedVerifyActivatesEveryWaitingComponent)
{
    FakeDrav drav;
    CSystemInventory inventory;
    int stageResult = 0;
    stagedInventory(drav, inventory, &stageResult);
    {
        // The block ends the installing adapter before the verifying one is made, so the verify
        // can't lean on anything the former kept in memory.
        auto made = adapter(drav, "install-details details.xml\n");
        drav.writeScenarioFile("details.xml", kInstallDetails);
        made->install();
        made->updateDeployResults(inventory);
    }
    auto made = adapter(drav, "exit 3\ncombined-report DRAV_Combined_Report_1.xml verify.xml\n");
    drav.writeScenarioFile("verify.xml", kVerifyNothingPending);
    HIntentList pending;
    const int verified = made->verify(&pending);
    // The run exits with 3 and lists nothing pending, which verify turns into 0. That 0, together
    // with the fact that a verify ran, lets activateAllAfterVerify choose to activate all waiting
    // components.
    EXPECT_EQ(verified, 0);
    EXPECT_EQ(made->updateActivationResults(
                  inventory, CDWODRAVAdapter::activateAllAfterVerify(true, verified)),
              0);
    expectGolden(inventory, "activated-inventory.json");
}

TEST_F(DravReportsTest, DirectDeployBuildsItsOwnRecords)
{
    FakeDrav drav;
    CSystemInventory inventory;
    // There is no stage before this install, so the records have to be built from the install
    // details alone. The requestor is set before the adapter exists, so it is in place whenever it
    // is read.
    m_metadata.settingsStrings[QStringLiteral("DWOZUV/OperationRequestor")] = QStringLiteral("qmx harnoq pack");
    auto made = adapter(drav, "install-details details.xml\n");
    drav.writeScenarioFile("details.xml", kInstallDetails);
    made->install();
    // The scenario has no exit line; the reboot result comes from the NodeReturnCode of 1 in the
    // details file.
    EXPECT_EQ(made->updateDeployResults(inventory), CDWODRAVAdapter::RunSuccessRebootRequired);
    expectGolden(inventory, "direct-deploy-inventory.json");
}

// ---- The activation rule ----

struct ActivationCase
{
    const char *label;
    bool verifyRan;
    const char *verifyReport;  // what the verify run reports
    // Compared just when the verify ran. Otherwise the result stays at its start value 0.
    int verifyResult;
    bool activateAll;
    const char *firstResult;   // cp050001.zip, reboot-pending after the deploy
    const char *secondResult;  // cp050004.zip, reboot-pending after the deploy
};

void PrintTo(const ActivationCase &row, std::ostream *os) { *os << row.label; }

const char *const kVerifyFirstPending =
    "<report><updatetobeappliedreport><system><needs_install><component><filename>cp050001.zip"
    "</filename><name>NIC firmware</name></component></needs_install></system>"
    "</updatetobeappliedreport></report>";

class DravActivationTest : public DravReportsTest, public ::testing::WithParamInterface<ActivationCase>
{
};

// Builds two records as a deploy would leave them, runs the verify if the row asks for it, and
// passes its result through the rule before the records are marked. The marking uses the adapter
// that did the verify, since that one has read which components are still pending.
TEST_P(DravActivationTest, MarksWhatTheVerifyAllows)
{
    const ActivationCase &row = GetParam();
    FakeDrav drav;
    auto made = adapter(drav, "exit 0\ncombined-report DRAV_Combined_Report_1.xml verify.xml\n");
    CSystemInventory inventory;
    HIntentList records;
    for (const char *name : {"cp050001.zip", "cp050004.zip"}) {
        HSharedPtr record(new CHIntent());
        record->setString(QStringLiteral("ComponentFileName"), QLatin1String(name));
        record->setString(QStringLiteral("DeploymentResult"),
                          QStringLiteral("success, REBOOT required to activate new version"));
        records.append(record);
    }
    // Drops any member of that name first, so that the list holds just the two records built above
    // and their order is known to the checks by index.
    inventory.removeMember(QStringLiteral("ComponentInventory"));
    inventory.setHIntentList(QStringLiteral("ComponentInventory"), records, true);
    int verifyResult = 0;
    if (row.verifyRan) {
        drav.writeScenarioFile("verify.xml", row.verifyReport);
        HIntentList pending;
        verifyResult = made->verify(&pending);
        EXPECT_EQ(verifyResult, row.verifyResult);
    }
    const bool all = CDWODRAVAdapter::activateAllAfterVerify(row.verifyRan, verifyResult);
    EXPECT_EQ(all, row.activateAll);
    EXPECT_EQ(made->updateActivationResults(inventory, all), 0);
    const HIntentList marked = inventory.getHIntentList(QStringLiteral("ComponentInventory"));
    // Must stop the test on failure, as at(0) and at(1) below need both entries.
    ASSERT_EQ(marked.size(), 2);
    EXPECT_EQ(marked.at(0)->getString(QStringLiteral("DeploymentResult")), QLatin1String(row.firstResult));
    EXPECT_EQ(marked.at(1)->getString(QStringLiteral("DeploymentResult")), QLatin1String(row.secondResult));
    // Expected in every row, including the one where a component still waits for its reboot.
    EXPECT_EQ(inventory.getString(QStringLiteral("NodeStatus")), QStringLiteral("Success"));
}

// In VerifyFailedOnePending the 73 rules out activating all; cp050001.zip is listed as pending and
// keeps its reboot text, while cp050004.zip is not listed and becomes Success. In
// VerifyReportUnreadable the result 5 rules it out too, but no pending component was read, so
// neither record is held back.
INSTANTIATE_TEST_SUITE_P(
    Rule, DravActivationTest,
    ::testing::Values(
        ActivationCase{"VerifyDidNotRun", false, "", 0, true, "Success", "Success"},
        ActivationCase{"VerifyPassed", true, kVerifyNothingPending, 0, true, "Success", "Success"},
        ActivationCase{"VerifyFailedOnePending", true, kVerifyFirstPending, 73, false,
                       "success, REBOOT required to activate new version", "Success"},
        ActivationCase{"VerifyReportUnreadable", true, "<report>", 5, false, "Success", "Success"}),
    [](const ::testing::TestParamInfo<ActivationCase> &info) { return std::string(info.param.label); });

TEST_F(DravReportsTest, ActivatingAllWithNothingWaitingChangesNothing)
{
    FakeDrav drav;
    auto made = adapter(drav);
    CSystemInventory inventory;
    HSharedPtr record(new CHIntent());
    record->setString(QStringLiteral("ComponentFileName"), QStringLiteral("cp050001.zip"));
    record->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
    inventory.removeMember(QStringLiteral("ComponentInventory"));
    inventory.setHIntentList(QStringLiteral("ComponentInventory"), HIntentList{record}, true);
    // The only record already reads Success, so none waits for a reboot; 1 tells this apart from
    // the 0 returned when something was marked.
    EXPECT_EQ(made->updateActivationResults(inventory, true), 1);
    CSystemInventory fresh;
    EXPECT_EQ(made->updateActivationResults(fresh, false), 1) << "a new document holds no list";
}

// ---- Reports refused ----

struct RefusedCase
{
    const char *label;
    std::vector<std::pair<std::string, std::string>> files;
    const char *logLine;
};

void PrintTo(const RefusedCase &row, std::ostream *os) { *os << row.label; }

// Elements within each other, as many as depth: nested(2) is "<e><e></e></e>", and 0 gives an
// empty text. It is well formed for any depth from 1 on, so a refusal can come from the depth
// alone.
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

class DravRefusedReportTest : public DravReportsTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(DravRefusedReportTest, IsAFailureWithALogLine)
{
    const RefusedCase &row = GetParam();
    FakeDrav drav;
    auto made = adapter(drav);
    for (const auto &file : row.files)
        writeReport(drav, file.first, file.second);
    zuvtest::LogLines log;
    // Starts with one entry, so the empty list checked below proves that a refused report clears
    // what the caller passed in and does not merely add nothing.
    HIntentList needsInstall{HSharedPtr(new CHIntent())};
    bool nothing = false;
    EXPECT_EQ(made->readCombinedReport(&needsInstall, nullptr, nullptr, &nothing, false), 1);
    EXPECT_TRUE(needsInstall.isEmpty());
    // The stage report used in two of the rows says True here, so false shows that nothing was
    // taken over from a refused file.
    EXPECT_FALSE(made->hasFailedDependencies());
    const std::vector<std::string> lines = log.lines();
    // Searches for a part of the line, because some messages go on with a path or a size.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.find(row.logLine) != std::string::npos;
    })) << row.logLine;
}

// NoReport holds a readable report, but its name begins with DWODRAV and is not recognized. TooBig
// is well formed and exceeds the limit by the 17 characters of its two tags, so its size is the
// one reason to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Reports, DravRefusedReportTest,
    ::testing::Values(
        RefusedCase{"TwoReports",
                    {{"DRAV_Combined_Report_1.xml", kStageReport}, {"DRAV_Combined_Report_2.xml", kStageReport}},
                    "ERROR There are multiple reports found, Staging will fail."},
        RefusedCase{"NoReport", {{"DWODRAV_Combined_Report_1.xml", kStageReport}},
                    "The combined report xml file does not exists in"},
        RefusedCase{"CutOff", {{"DRAV_Combined_Report_1.xml", "<report><updatetobeappliedreport>"}},
                    "Error in reading the mapping file"},
        RefusedCase{"Empty", {{"DRAV_Combined_Report_1.xml", ""}}, "Error in reading the mapping file"},
        RefusedCase{"TooDeep", {{"DRAV_Combined_Report_1.xml", nested(33)}}, "nests deeper than 32"},
        RefusedCase{"TooBig",
                    {{"DRAV_Combined_Report_1.xml",
                      "<report>" + std::string(CDWODRAVAdapter::kMaxReportBytes, ' ') + "</report>"}},
                    "is larger than"}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.label); });

TEST_F(DravReportsTest, NestingUpToTheBoundIsRead)
{
    // The other side of the bound: 32 levels are accepted, while the TooDeep row is refused with
    // 33.
    EXPECT_TRUE(CDWODRAVAdapter::parseReportText(QByteArray::fromStdString(nested(32)), QStringLiteral("t")));
}

TEST_F(DravReportsTest, InstallDetailsWithoutANodeCodeAreNoSuccess)
{
    FakeDrav drav;
    auto made = adapter(drav);
    // Written by hand, without a run. The file claims success but has no NodeReturnCode, and the
    // claim alone must not count.
    zuvtest::writeFile("/var/log/drav/localhost/DRAV_InstallDetails.xml",
                       "<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess></InstallDetails>");
    CSystemInventory inventory;
    const QString before = inventory.toJSONString();
    EXPECT_EQ(made->updateDeployResults(inventory), CDWODRAVAdapter::RunNotCompleted);
    // Comparing the full text shows that the call changed nothing in the inventory before it gave
    // up.
    EXPECT_EQ(inventory.toJSONString(), before);
    // A missing file has to give the same answer as one without a node code. Removing it also
    // keeps the fixed path clear for other tests.
    fs::remove("/var/log/drav/localhost/DRAV_InstallDetails.xml");
    EXPECT_EQ(made->updateDeployResults(inventory), CDWODRAVAdapter::RunNotCompleted);
}

TEST_F(DravReportsTest, NoNeedsInstallSectionWritesOnlyACountOfZero)
{
    FakeDrav drav;
    auto made = adapter(drav);
    writeReport(drav, "DRAV_Combined_Report_1.xml", kVerifyNothingPending);
    bool nothing = false;
    HIntentList needsInstall;
    EXPECT_EQ(made->readCombinedReport(&needsInstall, nullptr, nullptr, &nothing, false), 0);
    EXPECT_TRUE(nothing);
    // A plain record instead of a CSystemInventory, so the text compared below is exactly what the
    // call wrote.
    CHIntent record;
    EXPECT_EQ(made->getInventoryResults(record), 0);
    EXPECT_EQ(record.toJSONString(), QStringLiteral("{\"ComponentCount\":0}"));
}

// Reads the same report twice with two versions of the program's own component: 0.0.1 is lower
// than the running one and is dropped from the list, 999.0 is higher and stays.
TEST_F(DravReportsTest, TheOwnComponentStaysOnlyWhenNewer)
{
    FakeDrav drav;
    const std::string report =
        "<report><updatetobeappliedreport><system><needs_install>"
        "<component><filename>zuv-old.rpm</filename><name>Vantic Update Tools</name><version>0.0.1</version></component>"
        "</needs_install></system></updatetobeappliedreport></report>";
    {
        auto made = adapter(drav);
        writeReport(drav, "DRAV_Combined_Report_1.xml", report);
        zuvtest::LogLines log;
        // The flags start with the opposite of what could be mistaken for a result: nothing must
        // turn false, because the report did list a component, even though the list ends up empty.
        bool found = false, nothing = true;
        QString file;
        HIntentList needsInstall;
        EXPECT_EQ(made->readCombinedReport(&needsInstall, &found, &file, &nothing, false), 0);
        EXPECT_TRUE(needsInstall.isEmpty());
        EXPECT_FALSE(nothing);
        EXPECT_FALSE(found);
        EXPECT_TRUE(hasLine(log.lines(), "INFO Skipping ZUV component[zuv-old.rpm] to block rewrite to lower build number"));
    }
    std::string newer = report;
    // Replaces the five characters of the version; the file name does not contain them, so the
    // first match is the version element.
    newer.replace(newer.find("0.0.1"), 5, "999.0");
    auto made = adapter(drav);
    // Uses the same file name again and so replaces the earlier report. A second name would leave
    // two reports, which is a failure.
    writeReport(drav, "DRAV_Combined_Report_1.xml", newer);
    bool found = false, nothing = true;
    QString file;
    HIntentList needsInstall;
    EXPECT_EQ(made->readCombinedReport(&needsInstall, &found, &file, &nothing, false), 0);
    EXPECT_EQ(needsInstall.size(), 1);
    EXPECT_TRUE(found);
    EXPECT_EQ(file, QStringLiteral("zuv-old.rpm"));
}

// ---- Drav's own error code ----

void setModified(const std::string &path, long seconds)
{
    // The first entry is the access time, the second the modification time. Fixed seconds make the
    // order of the files independent of how quickly they were written.
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST_F(DravReportsTest, ErrorCodeComesFromTheNewestExecutionDetails)
{
    // Name order and age disagree: the newer file ends in _a and the older in _b, so choosing the
    // last by name would give 9 instead of 5.
    const std::string older = "/var/log/drav/DRAV_Execution_Details_b.xml";
    const std::string newer = "/var/log/drav/DRAV_Execution_Details_a.xml";
    zuvtest::writeFile(older, "<d><startuperror>false</startuperror><noderesults><node><name>localhost</name>"
                              "<error><code>9</code></error></node></noderesults></d>");
    // The first node is another machine with code 1 and must be passed over. LOCALHOST matches
    // despite its capitals, which gives 5.
    zuvtest::writeFile(newer, "<d><startuperror>false</startuperror><noderesults>"
                              "<node><name>other</name><error><code>1</code></error></node>"
                              "<node><name>LOCALHOST</name><error><code>5</code></error></node>"
                              "</noderesults></d>");
    setModified(older, 1000);
    setModified(newer, 2000);
    EXPECT_EQ(CDWODRAVAdapter::getExecutionErrorCode(), QStringLiteral("5"));
    // With a startup error the code comes from errorreport and not from a node, and TRUE in
    // capitals counts as true.
    zuvtest::writeFile(newer, "<d><startuperror>TRUE</startuperror><errorreport><errorcode>12</errorcode>"
                              "</errorreport></d>");
    // Writing the file again changed its modification time; setting it back to 2000 keeps it newer
    // than the other one at 1000.
    setModified(newer, 2000);
    EXPECT_EQ(CDWODRAVAdapter::getExecutionErrorCode(), QStringLiteral("12"));
    // Cut off before its end, so it can't be parsed. The answer is empty; the older file with code
    // 9 is not used instead.
    zuvtest::writeFile(newer, "<d><startuperror>true</startuperror>");
    setModified(newer, 2000);
    EXPECT_EQ(CDWODRAVAdapter::getExecutionErrorCode(), QString());
    // The false goes together with a complete removal, as the next two checks show. With no file
    // left the error code is empty again.
    EXPECT_FALSE(CDWODRAVAdapter::removeExecutionDetailsFiles());
    EXPECT_FALSE(fs::exists(older));
    EXPECT_FALSE(fs::exists(newer));
    EXPECT_EQ(CDWODRAVAdapter::getExecutionErrorCode(), QString());
}

} // namespace
