// labels: sim
// The stage's last phases against the simulated store and the stand-in
// update manager: its stage run within what is left of the budget, the
// outcome it leads to ("Activated" when nothing applies, "Staged" with 33 or
// 82, "StageFailed" with 44, 46, 54, 79 or 101, failed dependencies named),
// the direct deploy that takes the self-update from the settings, and the
// stage summary written into the system-inventory page.
#include "dwodravadapter.h"
#include "global.h"
#include "stagecommandexecutor.h"

#include "support/capture.h"
#include "support/fakedrav.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/stagecomponentssim.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::FakeDrav;
using zuvtest::hasLine;
using zuvtest::runShell;
using zuvtest::StageComponentsSim;

const std::string kPackages = StageComponentsSim::kPackageDirectory;
const std::string kStaging = StageComponentsSim::kStagingDirectory;

// The summary joins value and revision with a space, so this text becomes the BundleVersion
// "2026.09.0 1"; a change here has to be carried into the checks on the inventory page.
const char *const kBundle = R"(<?xml version="1.0"?><bundle><name>Vrk</name><version value="2026.09.0" revision="1"/></bundle>)";

// The display name is built from the file name, which gives console lines such as "Staging b.rpm :
// b.rpm firmware". The name goes into the XML unescaped, so it must hold no markup characters.
std::string component(const std::string &file)
{
    return "<component><filename>" + file + "</filename><name>" + file + " firmware</name><version>2.0</version>"
           "<installedversion>1.0</installedversion><reboot_required>No</reboot_required></component>";
}

// A combined report: the components that need an update (none: no section),
// and the failed dependencies with their reasons.
std::string report(const std::vector<std::string> &needs,
                   const std::vector<std::pair<std::string, std::string>> &failed = {})
{
    std::string text = "<report><updatetobeappliedreport><system><has_failed_dependencies>" +
                       std::string(failed.empty() ? "false" : "true") +
                       "</has_failed_dependencies><has_omitted_components>false</has_omitted_components>";
    // Without needs the element is left out rather than written empty. This is the report that
    // ends in "Activated", with nothing copied.
    if (!needs.empty()) {
        text += "<needs_install>";
        for (const std::string &file : needs)
            text += component(file);
        text += "</needs_install>";
    }
    text += "</system></updatetobeappliedreport>";
    // Failed dependencies go in a second report beside the first one. The reason matters:
    // "Signature validation failed" leads to 79, while the plain reasons "x" and "y" get their
    // files named in a FailedDependencyComponent message.
    if (!failed.empty()) {
        text += "<faileddependencyreport><system>";
        for (const auto &entry : failed)
            text += "<component><filename>" + entry.first + "</filename><name>n</name><version>1</version>"
                    "<failed_dependencies_list><failed_dependency>" + entry.second +
                    "</failed_dependency></failed_dependencies_list></component>";
        text += "</system></faileddependencyreport>";
    }
    return text + "</report>";
}

struct OutcomeCase
{
    const char *name;
    bool newLayout;
    // A scenario that isn't empty must end in a newline, because runPhases appends the report's
    // line straight after it.
    std::string scenario; // besides the report
    std::string report;   // "" for none
    const char *mode;
    const char *subOperations;
    qint64 elapsedMs; // of the budget, before the phases
    int result;
    const char *state;    // the store's "RequestStatus MessageID"
    const char *messages; // the store's additional messages
    const char *console;  // a line the console shows ("" for none)
    bool dravRuns;
    const char *staged; // the staging tree afterwards
    // False is checked too: the page must then hold neither a bundle version nor an end time.
    bool summary;       // the summary reached the inventory page
};

void PrintTo(const OutcomeCase &c, std::ostream *os) { *os << c.name; }

class StageOutcome : public StageComponentsSim, public testing::WithParamInterface<OutcomeCase>
{
protected:
    static void SetUpTestSuite()
    {
        StageComponentsSim::SetUpTestSuite();
        ASSERT_EQ(0, CGlobal::loadOpenSSLLibrary());
    }

    void SetUp() override
    {
        StageComponentsSim::SetUp();
        // The source of "Qmx5 2.30" in the summary; a test for another processor sets its own
        // value after this set-up.
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.30"}));
        zuvtest::writeFile(kPackages + "/bp001.xml", kBundle);
        // Only a.rpm gets a signature file, so staging a.rpm brings a.compsig along while staging
        // b.rpm adds b.rpm alone.
        makeFiles(kPackages, {"a.rpm", "a.compsig", "b.rpm"});
        // The table's cases need the update manager's road; the direct deploy test switches this
        // on again for itself.
        m_meta->setBool("Settings", "DirectDeploy", false);
        // The summary replaces what the stage's opening steps cleared.
        m_meta->clearSystemInventory();
    }

    // The older layout runs with a catalogue that selects nothing: nothing
    // is copied before the stage run.
    int runPhases(FakeDrav &drav, bool newLayout, const std::string &scenario, const std::string &reportText)
    {
        std::string lines = scenario;
        // An empty report text adds no line, so the run publishes no report; the failing runs use
        // this. Otherwise the name has to fit the layout: DRAV_Combined_Report_1.xml for the new
        // one, DWODRAV_Combined_Report_1.xml for the older one.
        if (!reportText.empty()) {
            drav.writeScenarioFile("report.xml", reportText);
            lines += std::string("combined-report ") + (newLayout ? "DRAV" : "DWODRAV") +
                     "_Combined_Report_1.xml report.xml\n";
        }
        drav.setScenario(lines);
        CDWODRAVAdapter adapter(drav.dravDirectory(), QString::fromStdString(kPackages), m_meta.get(), false,
                                newLayout);
        // The catalogue flag is the opposite of the layout flag, and the empty braces are the
        // catalogue's empty selection. The package directory is passed twice, before and after the
        // staging directory.
        return m_stage->runComponentPhases(adapter, QString::fromStdString(kPackages), QString::fromStdString(kStaging),
                                           QString::fromStdString(kPackages), newLayout, !newLayout, {});
    }

    static Json::Value inventory() { return pageBody(kInventory); }
};

TEST_P(StageOutcome, FollowsTheStageRun)
{
    const OutcomeCase &c = GetParam();
    m_meta->setString("DWOZUV", "Mode", c.mode);
    m_meta->setString("Settings", "UpdateSubOperationAllowed", c.subOperations);
    // Uses up budget without waiting. With 6900000 ms gone exactly 300000 ms remain, so the whole
    // budget is 7200000 ms. At that point the stage gives up with 54, and one millisecond less
    // lets it run.
    m_clock->advance(c.elapsedMs);
    FakeDrav drav(c.newLayout);
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(c.result, runPhases(drav, c.newLayout, c.scenario, c.report));
    // The capture has to end before the text is searched; the printed output is then also at hand
    // for the failure message.
    const std::string printed = console.finish();
    EXPECT_EQ(c.state, storeState());
    EXPECT_EQ(c.messages, storeMessages());
    // An empty expectation skips the check. The added newline makes the expected text reach the
    // end of its line, so a longer line that merely starts with it doesn't match.
    if (*c.console) {
        EXPECT_NE(std::string::npos, printed.find(std::string(c.console) + "\n")) << printed;
    }
    EXPECT_EQ(c.dravRuns, !drav.runs().empty());
    EXPECT_EQ(c.staged, tree(kStaging));
    const Json::Value page = inventory();
    // A missing member reads as an empty string in JsonCpp, so this comparison also covers a page
    // to which no summary was written.
    EXPECT_EQ(c.summary ? "2026.09.0 1" : "", page["BundleVersion"].asString());
    EXPECT_EQ(c.summary, page.isMember("StageEndTime")) << page.toStyledString();
    if (c.summary) {
        EXPECT_EQ("Qmx5 2.30", page["QmxVersion"].asString());
    }
}

const char *const kUpToDate = "Moving the firmware Install state to activated as the server is up-to-date";

// The summary doesn't simply follow success: a failed copy (44) still writes it, while 79, 101, 46
// and 54 leave the page without one. In the 44 case gone.rpm is in the report but not in the
// package directory, yet a.rpm is staged all the same, and the message's argument starts with a
// comma: ",a.rpm,b.rpm". For 79 nothing is staged although a.rpm was applicable. 82 needs both the
// autostage mode and Deploy among the allowed operations; with Stage alone the result is 33.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageOutcome,
    testing::Values(
        OutcomeCase{"NothingToUpdateIsActivated", true, "", report({}), "ondemand", "Ignore", 0, 33,
                    "Activated Success", "", "No applicable components found", true, "", true},
        OutcomeCase{"AutostageWithDeployAllowedIs82", true, "", report({"a.rpm"}), "autostage", "Stage,Deploy", 0, 82,
                    "Staged HigherZUVModeIsNeeded", "",
                    "Staged 1 components to [/opt/zuv/tmp/stagingdirectory]", true, "a.compsig\na.rpm\nbp001.xml",
                    true},
        OutcomeCase{"AutostageWithStageAloneIs33", true, "", report({"a.rpm", "b.rpm"}), "AutoStage", "Stage", 0, 33,
                    "Staged Success", "", "Staging b.rpm : b.rpm firmware", true,
                    "a.compsig\na.rpm\nb.rpm\nbp001.xml", true},
        OutcomeCase{"SignatureFailuresAfterStagedAre79", true, "",
                    report({"a.rpm"}, {{"c.rpm", "Signature validation failed"}}), "ondemand", "Ignore", 0, 79,
                    "StageFailed CompSecurityVerficationFailed", "",
                    "Signature verification of components failed; Staging Failed", true, "", false},
        OutcomeCase{"FailedDependenciesNamedWithAFailedCopy", true, "",
                    report({"a.rpm", "gone.rpm"}, {{"a.rpm", "x"}, {"b.rpm", "y"}}), "ondemand", "Ignore", 0, 44,
                    "StageFailed FileCopyError", "FailedDependencyComponent(,a.rpm,b.rpm)",
                    "Staging failed gone.rpm : gone.rpm firmware", true, "a.compsig\na.rpm\nbp001.xml", true},
        OutcomeCase{"AFailedRunNewLayoutIs101", true, "exit 7\n", "", "ondemand", "Ignore", 0, 101,
                    "StageFailed DRAVInventoryFailed", "", "", true, "", false},
        OutcomeCase{"AFailedRunOlderLayoutIs46", false, "exit 7\n", "", "ondemand", "Ignore", 0, 46,
                    "StageFailed DWODRAVInventoryFailed", "", "", true, "", false},
        OutcomeCase{"ExactlyFiveMinutesLeftIs54WithoutARun", true, "", report({"a.rpm"}), "ondemand", "Ignore",
                    6900000, 54, "StageFailed StagingTimeOutOccurred", "", "", false, "", false},
        OutcomeCase{"OneMillisecondMoreRuns", true, "", report({"a.rpm"}), "ondemand", "Ignore", 6899999, 33,
                    "Staged Success", "", "", true, "a.compsig\na.rpm\nbp001.xml", true}),
    [](const testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.name); });

TEST_F(StageOutcome, TheErrorCodeOfAFailedRunIsTheRecordsArgument)
{
    zuvtest::writeFile(kPackages + "/bp001.xml", kBundle);
    FakeDrav drav(true);
    // A start-up error with its own code. The table's failing run of the new layout has no such
    // file and ends with no additional message, so the difference in the store comes from here.
    drav.writeScenarioFile("details.xml", "<d><startuperror>true</startuperror><errorreport><errorcode>1002"
                                          "</errorcode></errorreport></d>");
    drav.setScenario("exit 7\nprogress 0 DRAV_Execution_Details_1.xml details.xml\n");
    CDWODRAVAdapter adapter(drav.dravDirectory(), QString::fromStdString(kPackages), m_meta.get(), false, true);
    EXPECT_EQ(101, m_stage->runComponentPhases(adapter, QString::fromStdString(kPackages),
                                               QString::fromStdString(kStaging), QString::fromStdString(kPackages),
                                               true, false, {}));
    EXPECT_EQ("StageFailed DRAVInventoryFailed", storeState());
    EXPECT_EQ("1002()", storeMessages()) << "the update manager's error code goes with the record";
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO stage() returned retCode=1"));
}

// The direct deploy's install set is staged as it is; the update manager
// does not run, and the self-update comes from the settings.
TEST_F(StageOutcome, DirectDeployTakesTheSelfUpdateFromTheSettings)
{
    zuvtest::writeFile(kPackageDirectory + std::string("/bp001.xml"), kBundle);
    // other.rpm is in the package directory but not in the install set, so its absence from the
    // staged tree shows that the set alone chooses the packages. The a.compsig expected there was
    // made by SetUp.
    makeFiles(kPackageDirectory, {"a.rpm", "zuv-3.0.0-1.linux.x86_64.rpm", "other.rpm"});
    m_meta->setBool("Settings", "DirectDeploy", true);
    setInstallSet({"a.rpm", "zuv-3.0.0-1.linux.x86_64.rpm"});
    m_meta->setBool("DWOZUV", "IsSelfUpdate", true);
    m_meta->setString("DWOZUV", "ZUVCompName", "zuv-3.0.0-1.linux.x86_64.rpm");
    // Starts as "None" so that the "Pending" found in the store afterwards must have been written
    // by the phases.
    m_meta->setString("DWOZUV", "SelfUpdateStatus", "None");
    FakeDrav drav(true);
    CDWODRAVAdapter adapter(drav.dravDirectory(), QString::fromStdString(kPackageDirectory), m_meta.get(), false,
                            true);
    EXPECT_EQ(33, m_stage->runComponentPhases(adapter, QString::fromStdString(kPackageDirectory),
                                              QString::fromStdString(kStagingDirectory),
                                              QString::fromStdString(kPackageDirectory), true, false, {}));
    // Without a run there is no report, so neither the components nor the self-update can have
    // come from the update manager.
    EXPECT_TRUE(drav.runs().empty());
    EXPECT_EQ("Staged Success", storeState());
    EXPECT_EQ("a.compsig\na.rpm\nbp001.xml\nzuv-3.0.0-1.linux.x86_64.rpm", tree(kStagingDirectory));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO ISSELFUPDATE=1 ZUVCOMPNAME=zuv-3.0.0-1.linux.x86_64.rpm"));
    const Json::Value root = pageBody(kRoot);
    EXPECT_TRUE(root["IsSelfUpdate"].asBool());
    EXPECT_EQ("Pending", root["SelfUpdateStatus"].asString());
    EXPECT_EQ("zuv-3.0.0-1.linux.x86_64.rpm", root["ZUVCompName"].asString());
}

TEST_F(StageOutcome, AnUnreadableProcessorVersionLeavesItEmpty)
{
    // Replaces the 5 of SetUp with a processor whose version is not turned into a text for the
    // summary.
    ASSERT_TRUE(s_sim.ctl({"firmware", "6", "2.30"}));
    zuvtest::writeFile(kPackageDirectory + std::string("/bp001.xml"), kBundle);
    FakeDrav drav(true);
    // The variable must be set by now, as a std::string can't be built from a null pointer. The
    // file supplies the 7.0.3 expected in OSVersion.
    zuvtest::writeFile(std::string(std::getenv("ZUV_SCENARIO_DIR")) + "/esxi-version", "7.0.3");
    // The simulator's commands go in front, so they are found before commands of the same name on
    // the host.
    const std::string path = zuvtest::sourceDir() + "/sim/bin:" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    drav.writeScenarioFile("report.xml", report({}));
    drav.setScenario("combined-report DRAV_Combined_Report_1.xml report.xml\n");
    CDWODRAVAdapter adapter(drav.dravDirectory(), QString::fromStdString(kPackageDirectory), m_meta.get(), false,
                            true);
    EXPECT_EQ(33, m_stage->runComponentPhases(adapter, QString::fromStdString(kPackageDirectory),
                                              QString::fromStdString(kStagingDirectory),
                                              QString::fromStdString(kPackageDirectory), true, false, {}));
    const Json::Value page = pageBody(kInventory);
    EXPECT_EQ("", page["QmxVersion"].asString());
    // The empty string above would also match a missing member; this shows that the summary wrote
    // the field, and wrote it empty.
    EXPECT_TRUE(page.isMember("QmxVersion"));
    // The other fields are still filled, so one unreadable version doesn't cost the rest of the
    // summary.
    EXPECT_EQ("2026.09.0 1", page["BundleVersion"].asString());
    EXPECT_EQ("VMware ESXi 7.0.3", page["OSVersion"].asString()) << "the version word of vmware -v";
}

} // namespace
