// labels: unit sim
// The stand-in update manager per operation, driven through the adapter: the
// scenario's sections for stage, install and verify (and the n-th run of one),
// a hang killed at the adapter's time-out with its children, named wait points
// that hold a run until released or where it is killed, and a baseline's
// answers read by the adapter's own readers.
#include "dwodravadapter.h"
#include "global.h"

#include "support/baseline.h"
#include "support/fakedrav.h"
#include "support/fakedravmetadata.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

namespace fs = std::filesystem;
using zuvtest::FakeDrav;
using zuvtest::FakeDravMetadata;

QString q(const std::string &text) { return QString::fromStdString(text); }

// A report without a needs_install element, used as the verify answer. The report below names one
// component and is the stage answer.
const char *const kNothingPending =
    "<report><updatetobeappliedreport><system><has_failed_dependencies>false</has_failed_dependencies>"
    "</system></updatetobeappliedreport></report>";
const char *const kOnePending =
    "<report><updatetobeappliedreport><system><needs_install><component><filename>cp1.zip</filename>"
    "<name>NIC firmware</name></component></needs_install></system></updatetobeappliedreport></report>";
const char *const kDetails = "<InstallDetails><NodeReturnCode>1</NodeReturnCode></InstallDetails>";

bool processGone(const std::string &pid)
{
    // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH counts as
    // gone, since a refusal for lack of permission would mean that the process is there. An empty
    // id counts as gone.
    return pid.empty() || (::kill(std::stoi(pid), 0) != 0 && errno == ESRCH);
}

bool eventuallyGone(const std::string &pid)
{
    // Waits up to 200 * 50 ms = 10 seconds. A killed process keeps its id until its parent has
    // collected it, so a single check right after the kill could still find it.
    for (int i = 0; i < 200 && !processGone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return processGone(pid);
}

class BaselineDravTest : public ::testing::Test
{
protected:
    // Loaded once for the whole suite, before an adapter is made.
    static void SetUpTestSuite() { ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0); }
    void SetUp() override
    {
        fs::create_directories("/var/log/drav");
        // Install details left by an earlier test would satisfy the check for that file, so the
        // directory is removed before each test.
        fs::remove_all("/var/log/drav/localhost");
        g_supportedQmxPresent = false;
        g_tempDirectory = QDir(QStringLiteral("/opt/zuv/tmp"));
        fs::create_directories("/opt/zuv/tmp");
    }

    // The adapter is given a pointer to the fixture's metadata, which outlives it because the
    // tests hold the adapter in a local variable. Progress is polled every 50 ms, which keeps the
    // short runs here short.
    std::unique_ptr<CDWODRAVAdapter> adapter(FakeDrav &drav)
    {
        auto made = std::make_unique<CDWODRAVAdapter>(drav.dravDirectory(), q(m_source.path()), &m_metadata,
                                                      false, true);
        made->setProgressPollInterval(50);
        return made;
    }
    // Any name other than stage or install runs verify. The time-out applies to stage alone. The
    // output values live inside the call, so it can run on another thread without sharing them
    // with the test.
    static int runOperation(CDWODRAVAdapter &adapter, const std::string &operation, int stageTimeoutMs = 600000)
    {
        if (operation == "stage") {
            HIntentList components;
            bool own = false;
            QString ownFile;
            return adapter.stage(&components, &own, &ownFile, stageTimeoutMs);
        }
        if (operation == "install")
            return adapter.install();
        HIntentList components;
        return adapter.verify(&components);
    }
    // The name has to match the one in the scenarios' combined-report lines, as the tests look for
    // the file here.
    std::string report(const FakeDrav &drav) const
    {
        return drav.dravDirectory().toStdString() + "/DRAV_Combined_Report_1.xml";
    }

    zuvtest::TempDir m_source;
    FakeDravMetadata m_metadata;
};

// ---- Sections per operation ----

struct OperationCase
{
    const char *name;
    std::vector<std::string> operations;  // run in this order; the last one is checked
    int result;                           // the adapter's result of the last run
    const char *recorded;                 // its operation as the fake recorded it
    const char *exit;                     // the exit status it recorded
    bool combinedReport;
    bool installDetails;
};

void PrintTo(const OperationCase &c, std::ostream *os) { *os << c.name; }

class DravSectionTest : public BaselineDravTest, public ::testing::WithParamInterface<OperationCase>
{
};

// One scenario for every row: what each operation answers, the second stage
// run its own way, a delay for the install.
const char *const kSections = "exit 255\n"
                              "[stage]\n"
                              "exit 1\n"
                              "combined-report DRAV_Combined_Report_1.xml pending.xml\n"
                              "[stage 2]\n"
                              "exit 3\n"
                              "[install]\n"
                              "delay 200\n"
                              "install-details details.xml\n"
                              "exit 1\n"
                              "[verify]\n"
                              "combined-report DRAV_Combined_Report_1.xml nothing.xml\n"
                              "exit 0\n"
                              "[*]\n"
                              "service\n";

TEST_P(DravSectionTest, AnswersByOperation)
{
    const OperationCase &c = GetParam();
    FakeDrav drav;
    drav.writeScenarioFile("pending.xml", kOnePending);
    drav.writeScenarioFile("nothing.xml", kNothingPending);
    drav.writeScenarioFile("details.xml", kDetails);
    drav.setScenario(kSections);
    auto made = adapter(drav);
    int result = -1;
    for (const std::string &operation : c.operations) {
        // The report of an earlier run is removed, so the check after the loop speaks of the last
        // run only.
        fs::remove(report(drav));
        result = runOperation(*made, operation);
    }
    EXPECT_EQ(result, c.result);
    // The recorded values are compared with the newline that ends them in the file.
    EXPECT_EQ(drav.last("operation"), std::string(c.recorded) + "\n");
    EXPECT_EQ(drav.last("exit"), std::string(c.exit) + "\n");
    EXPECT_EQ(fs::exists(report(drav)), c.combinedReport);
    // This file is not removed between runs. The rows that expect it to be absent do not run
    // install, and SetUp has cleared the directory.
    EXPECT_EQ(fs::exists("/var/log/drav/localhost/DRAV_InstallDetails.xml"), c.installDetails);
    // Lines after "[*]" reach every run: the service helper was started.
    EXPECT_EQ(drav.lastLines("children").size(), 1u);
}

// Exit status 1 becomes the reboot result and 3 the up-to-date result. The exit 255 at the top of
// the scenario does not show in any row, because the sections set their own. In SecondStage the
// report still appears, since only the exit is overridden there.
INSTANTIATE_TEST_SUITE_P(
    Operations, DravSectionTest,
    ::testing::Values(
        OperationCase{"Stage", {"stage"}, CDWODRAVAdapter::RunSuccessRebootRequired, "stage", "1", true, false},
        // "[stage]" lines reach every stage run; "[stage 2]" overrides the exit.
        OperationCase{"SecondStage", {"stage", "stage"}, CDWODRAVAdapter::RunUpToDate, "stage", "3", true,
                      false},
        OperationCase{"Install", {"install"}, CDWODRAVAdapter::RunSuccessRebootRequired, "install", "1", false,
                      true},
        OperationCase{"Verify", {"verify"}, 0, "verify", "0", true, false},
        OperationCase{"VerifyAfterStage", {"stage", "verify"}, 0, "verify", "0", true, false}),
    [](const ::testing::TestParamInfo<OperationCase> &info) { return std::string(info.param.name); });

TEST_F(BaselineDravTest, AHangInItsSectionIsKilledAtTheTimeOutWithItsChildren)
{
    FakeDrav drav;
    drav.setScenario("[stage]\nservice\nhang\n[install]\nexit 0\n");
    auto made = adapter(drav);
    // The run would not end by itself, so the adapter has to stop it after 2000 ms.
    EXPECT_EQ(runOperation(*made, "stage", 2000), CDWODRAVAdapter::RunNotCompleted);
    const std::string pid = drav.lastLines("pid").at(0);
    const std::vector<std::string> children = drav.lastLines("children");
    // There are two children here, where the service line alone gives one in the scenario above.
    // Both ids are needed below, since killing the main process alone would leave them running.
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(eventuallyGone(pid));
    for (const std::string &child : children)
        EXPECT_TRUE(eventuallyGone(child)) << child;
    // The exit status is recorded at the end of a run, which a killed run does not reach.
    EXPECT_TRUE(drav.last("exit").empty());
}

// ---- Wait points ----

TEST_F(BaselineDravTest, StageHeldAtAWaitPointUntilReleased)
{
    FakeDrav drav;
    drav.writeScenarioFile("pending.xml", kOnePending);
    drav.setScenario("[stage]\nwait before-report\ncombined-report DRAV_Combined_Report_1.xml pending.xml\n"
                     "wait after-report\n");
    auto made = adapter(drav);
    // The stage blocks, so it needs its own thread; a deferred launch would not start until get()
    // and the wait below would run out. The future is declared after the adapter it uses and its
    // destructor waits for the thread, so the adapter is still alive if an assertion leaves the
    // test early.
    std::future<int> stage = std::async(std::launch::async, [&] { return runOperation(*made, "stage"); });
    ASSERT_TRUE(drav.waitForPoint("before-report", 60000));
    const std::string pid = drav.lastLines("pid").at(0);
    EXPECT_FALSE(processGone(pid));
    // The run has stopped before the line that writes the report, so the file must not exist yet,
    // although the operation is already recorded.
    EXPECT_FALSE(fs::exists(report(drav)));
    EXPECT_EQ(drav.last("operation"), "stage\n");
    drav.releasePoint("before-report");
    // The next point comes after the report, in file order.
    ASSERT_TRUE(drav.waitForPoint("after-report", 60000));
    EXPECT_TRUE(fs::exists(report(drav)));
    EXPECT_FALSE(processGone(pid));
    EXPECT_TRUE(drav.last("exit").empty());
    // A wait of zero only asks for the state: timeout means that the adapter has not returned
    // while the run is held at the second point.
    EXPECT_EQ(stage.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    drav.releasePoint("after-report");
    EXPECT_EQ(stage.get(), CDWODRAVAdapter::RunSuccess);
    // The scenario names no exit status, and the run ends with 0.
    EXPECT_EQ(drav.last("exit"), "0\n");
}

TEST_F(BaselineDravTest, KilledAtAWaitPointLeavesItsRecordAndNoReport)
{
    FakeDrav drav;
    drav.writeScenarioFile("pending.xml", kOnePending);
    drav.setScenario("[stage]\nwait before-report\ncombined-report DRAV_Combined_Report_1.xml pending.xml\n");
    auto made = adapter(drav);
    std::future<int> stage = std::async(std::launch::async, [&] { return runOperation(*made, "stage"); });
    ASSERT_TRUE(drav.waitForPoint("before-report", 60000));
    const std::string pid = drav.lastLines("pid").at(0);
    // The wait point makes the moment of the kill certain: the run has recorded its start and has
    // not written its report.
    ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
    // A run killed from outside gives the same result as one stopped at the time-out.
    EXPECT_EQ(stage.get(), CDWODRAVAdapter::RunNotCompleted);
    // Exactly one run shows that the adapter did not start the tool again after the kill.
    ASSERT_EQ(drav.runs().size(), 1u);
    const std::string run = drav.runs().back();
    // These files are written before the run reaches its wait point, so they survive the kill. The
    // exit file is missing because it comes last.
    for (const char *recorded : {"argv", "pid", "operation", "decrypt", "input.txt"})
        EXPECT_TRUE(fs::exists(run + "/" + recorded)) << recorded;
    EXPECT_FALSE(fs::exists(run + "/exit"));
    EXPECT_FALSE(fs::exists(report(drav)));
}

// ---- A baseline's answers ----

TEST_F(BaselineDravTest, BaselineAnswersReadByTheAdapter)
{
    // The answers cover the mixed cases: one component to install, one with a failed dependency
    // and one with a failed signature, then an install in which one of two components fails.
    const zuvtest::BuiltBaseline baseline = zuvtest::buildBaseline(R"({"answers":{
        "stage":{"exit":0,"needs":[{"filename":"tool-1.0.rpm","name":"Tool","version":"1.0","type":"Software"}],
                 "failedDependencies":[{"filename":"dep.rpm","name":"Dep","version":"2"}],
                 "signatureFailures":[{"filename":"bad.rpm","name":"Bad","version":"3"}]},
        "install":{"exit":1,"results":[{"filename":"tool-1.0.rpm","name":"Tool","installedVersion":"1.0"},
                                       {"filename":"other.rpm","name":"Other","success":false}]},
        "verify":{"exit":0}}})");
    ASSERT_TRUE(baseline.isValid());
    FakeDrav drav;
    drav.useScenarioFile(baseline.answer("scenario"));
    auto made = adapter(drav);
    EXPECT_EQ(made->checkDRAVVersion(), 0);
    EXPECT_EQ(made->dravVersion(), QStringLiteral("8.1"));

    HIntentList components;
    bool own = false;
    QString ownFile;
    ASSERT_EQ(made->stage(&components, &own, &ownFile, 600000), CDWODRAVAdapter::RunSuccess);
    // Only the component listed under needs is returned. The other two are reported through the
    // dependency flag and the inventory result.
    ASSERT_EQ(components.size(), 1);
    EXPECT_EQ(components.at(0)->getString(QStringLiteral("filename")), QStringLiteral("tool-1.0.rpm"));
    EXPECT_TRUE(made->hasFailedDependencies());
    CHIntent inventory;
    EXPECT_EQ(made->getInventoryResults(inventory), 79) << "one component failed its signature";

    // Results of a direct deploy name every component the details list.
    m_metadata.settingsBools.insert(QStringLiteral("Settings/DirectDeploy"), true);
    // The exit status decides the result, so the run counts as a success that needs a reboot even
    // though other.rpm failed. The failure is visible only in the list of failed components read
    // below.
    ASSERT_EQ(made->install(), CDWODRAVAdapter::RunSuccessRebootRequired);
    CHIntent results;
    EXPECT_EQ(made->updateDeployResults(results), CDWODRAVAdapter::RunSuccessRebootRequired);
    EXPECT_EQ(results.getStringList(QStringLiteral("FailedComponents")), QStringList{QStringLiteral("other.rpm")});

    EXPECT_EQ(made->verify(&components), 0);
    EXPECT_EQ(drav.last("operation"), "verify\n");
}

} // namespace
