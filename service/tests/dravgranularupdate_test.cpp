// labels: unit
// The progress watcher: its status rules on real report files, and its run
// beside the stand-in update manager, which rewrites the report at set delays.
#include "dravgranularupdate.h"
#include "dwodravadapter.h"
#include "global.h"
#include "logger.h"

#include "support/fakedrav.h"
#include "support/fakedravmetadata.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

namespace fs = std::filesystem;
using Push = zuvtest::FakeDravMetadata::Push;
using zuvtest::FakeDrav;
using zuvtest::FakeDravMetadata;
using zuvtest::TempDir;

QString q(const std::string &text) { return QString::fromStdString(text); }

// An execution-details report; empty codes leave their part out, a null
// arguments pointer leaves out status_args.
std::string report(const std::string &nodeCode, const char *nodeArgs, const std::string &baselineCode)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<executiondetails>\n";
    // Without a node code the whole node part is left out, and nodeArgs is then ignored:
    // report("", nullptr, "B.1") holds just the baseline.
    if (!nodeCode.empty()) {
        xml += "  <noderesults><node><name>localhost</name><status_code>" + nodeCode + "</status_code>";
        // An empty string is not the same as null here: it writes an empty status_args element.
        if (nodeArgs)
            xml += std::string("<status_args>") + nodeArgs + "</status_args>";
        xml += "</node></noderesults>\n";
    }
    if (!baselineCode.empty())
        xml += "  <baselineresults><baseline><status_code>" + baselineCode +
               "</status_code></baseline></baselineresults>\n";
    return xml + "</executiondetails>\n";
}

class DravWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories("/var/log/drav");
        // A report left by an earlier test would otherwise be found as the newest, or end up in
        // the listing.
        for (const auto &entry : fs::directory_iterator("/var/log/drav"))
            fs::remove_all(entry.path());
    }

    // One pass of the watcher's reading: node first, then the baseline.
    void feed(CDravGranularUpdate &watcher, const std::string &xml)
    {
        // The same file is overwritten on each pass, as a real report is while a run goes on.
        zuvtest::writeFile(m_dir.file("report.xml"), xml);
        const HSharedPtr tree = CHIntent::loadXMLFile(q(m_dir.file("report.xml")));
        ASSERT_TRUE(tree);
        // A true result from the node step ends the pass. The baseline is looked at only when the
        // node had nothing to report, so a new baseline code can wait behind node changes.
        if (!watcher.updateNodeStatus(tree))
            watcher.updateBaselineStatus(tree);
    }

    // Fixture members outlive the watchers, which are locals of the tests, so the metadata pointer
    // a watcher holds stays valid until it is gone.
    TempDir m_dir;
    FakeDravMetadata m_metadata;
};

TEST_F(DravWatcherTest, ACompletionForAnotherComponentShowsTheDeploymentInProgress)
{
    CDravGranularUpdate watcher({}, &m_metadata);
    feed(watcher, report("X.Y.Started", "c2", "B.Started"));
    feed(watcher, report("X.Y.DeploymentCompleted", "c1", "B.Started"));
    feed(watcher, report("X.Y.DeploymentCompleted", "c1", "B.Started"));  // nothing new
    feed(watcher, report("X.Y.DeploymentCompleted", "c1", "B.Started"));  // falls to the baseline
    feed(watcher, report("X.Y.DeploymentCompleted", "c1", "B.Started"));  // nothing at all
    // The completion names c1 while the report before it named c2, so it is pushed with its last
    // part replaced by ComponentDeploymentInProgress. Five passes give three pushes; the list
    // fixes their order, not the pass that made them.
    const std::vector<Push> expected = {{"X.Y.Started", "c2", true},
                                        {"X.Y.ComponentDeploymentInProgress", "c1", true},
                                        {"B.Started", "", false}};
    EXPECT_EQ(m_metadata.pushes(), expected);
}

TEST_F(DravWatcherTest, ArgumentsAreSplitAndARepeatFallsToTheBaseline)
{
    CDravGranularUpdate watcher({}, &m_metadata);
    zuvtest::LogLines log;
    feed(watcher, report("X.Y.Step1", "a,b", "B.One"));
    feed(watcher, report("X.Y.Step1", "a,b", "B.One"));
    feed(watcher, report("X.Y.Step1", "a,c", "B.One"));
    feed(watcher, report("X.Y.Step2", nullptr, "B.One"));
    feed(watcher, report("X.Y.Step2", nullptr, "B.Two"));
    // Each of the five passes gives one push. The second repeats code and arguments, so B.One gets
    // its turn; the third changes only the arguments from "a,b" to "a,c", which is enough for a
    // new node push. Step2 has no arguments and is pushed with an empty text and false, the same
    // form as a baseline code.
    const std::vector<Push> expected = {{"X.Y.Step1", "a,b", true},
                                        {"B.One", "", false},
                                        {"X.Y.Step1", "a,c", true},
                                        {"X.Y.Step2", "", false},
                                        {"B.Two", "", false}};
    EXPECT_EQ(m_metadata.pushes(), expected);
    const std::vector<std::string> lines = log.lines();
    // Whole lines are compared, so the double spaces in these messages are part of what is
    // checked.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO DRAV Granular status update Node Status Code is  X.Y.Step1"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO DRAV Granular status update Node Args are is  a,b"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO DRAV Granular status update Baseline Status Code is  B.Two"),
              lines.end());
}

TEST_F(DravWatcherTest, ABaselineOnlyReportPushesEachNewCodeOnce)
{
    CDravGranularUpdate watcher({}, &m_metadata);
    // A code is compared with the last one pushed, not with all earlier ones: B.1, B.1, B.2, B.2,
    // B.1 gives three pushes, and the returning B.1 counts as new.
    for (const char *code : {"B.1", "B.1", "B.2", "B.2", "B.1"})
        feed(watcher, report("", nullptr, code));
    // Missing parts are no error; a node without status_code pushes nothing.
    feed(watcher, "<executiondetails><noderesults><node><name>x</name></node></noderesults>"
                  "</executiondetails>");
    const std::vector<Push> expected = {{"B.1", "", false}, {"B.2", "", false}, {"B.1", "", false}};
    EXPECT_EQ(m_metadata.pushes(), expected);
}

TEST_F(DravWatcherTest, TheNewestReportIsFound)
{
    CDravGranularUpdate watcher({}, &m_metadata);
    // With no report in the directory the result is an empty string.
    EXPECT_TRUE(watcher.findExecutionDetailsFile().isEmpty());
    zuvtest::writeFile("/var/log/drav/DRAV_Execution_Details_b.xml", "");
    zuvtest::writeFile("/var/log/drav/DRAV_Execution_Details_a.xml", "");
    zuvtest::writeFile("/var/log/drav/DRAV_Other.xml", "");
    // The times are set by hand, because files written this close together could carry equal ones.
    // Report b is created first but made an hour older, and DRAV_Other.xml is the newest of all,
    // so neither creation order nor age alone gives the right answer: the name must match too.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time("/var/log/drav/DRAV_Execution_Details_b.xml", now - std::chrono::hours(1));
    fs::last_write_time("/var/log/drav/DRAV_Execution_Details_a.xml", now);
    fs::last_write_time("/var/log/drav/DRAV_Other.xml", now + std::chrono::hours(1));
    EXPECT_EQ(watcher.findExecutionDetailsFile(),
              QStringLiteral("/var/log/drav/DRAV_Execution_Details_a.xml"));
    // The listing returns bare file names, while the search above returns a full path. The
    // watcher's constructor takes this bare form as its list of known reports.
    EXPECT_EQ(CDravGranularUpdate::listExecutionDetailsFiles(),
              (QStringList{"DRAV_Execution_Details_a.xml", "DRAV_Execution_Details_b.xml"}));
}

TEST_F(DravWatcherTest, AStopWithoutAReportEndsWithinOneSleepReadingNothing)
{
    zuvtest::writeFile("/var/log/drav/DRAV_Execution_Details_1.xml", report("X.Old", "o", ""));
    // The report is named as already known, so the watcher must leave it alone even though it is
    // the only one there.
    CDravGranularUpdate watcher({QStringLiteral("DRAV_Execution_Details_1.xml")}, &m_metadata);
    zuvtest::LogLines log;
    watcher.start();
    // Comes right after the start, so the thread may not have begun its loop yet; the request must
    // hold in that case too.
    watcher.stop();
    // The wait returns false on timeout. The 5000 on top of one poll interval is slack for a slow
    // machine.
    EXPECT_TRUE(watcher.wait(CDravGranularUpdate::kPollIntervalMs + 5000));
    EXPECT_TRUE(m_metadata.pushes().empty());
    // The stop message must be the whole log, so a line about a status read would fail here.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO Stopped File Watcher"});
}

TEST_F(DravWatcherTest, ARunningWatcherIsJoinedWhenDestroyed)
{
    auto watcher = std::make_unique<CDravGranularUpdate>(QStringList(), &m_metadata, 20);
    watcher->start();
    // Gives the thread time to get going, so that the reset meets a running watcher.
    QThread::msleep(100);
    watcher.reset();  // a running QThread destroyed would abort the process
    // Reaching this line is the result: the destructor has to stop the thread and wait for it
    // before the QThread base is destroyed.
    SUCCEED();
}

// The watcher beside a real run: a report left by an earlier run is rewritten
// first and never adopted; the run's own report is followed through each change.
TEST_F(DravWatcherTest, TheRunsStatusSequenceReachesTheSettings)
{
    ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    // A global that other code can change, set here so that the outcome does not hang on an
    // earlier test.
    g_supportedQmxPresent = false;
    // Must exist before the run starts, since that is what marks it as belonging to an earlier
    // one.
    zuvtest::writeFile("/var/log/drav/DRAV_Execution_Details_0.xml", report("OLD.Code", "old", ""));
    FakeDrav drav;
    drav.writeScenarioFile("old.xml", report("OLD.Rewritten", "old", "OLD.Baseline"));
    drav.writeScenarioFile("1.xml", report("X.Y.Started", "c2", "B.Started"));
    drav.writeScenarioFile("2.xml", report("X.Y.DeploymentCompleted", "c1", "B.Started"));
    drav.writeScenarioFile("5.xml", report("X.Y.DeploymentCompleted", "c1", "B.Completed"));
    // The old report is rewritten before the run's own file appears, which tempts the watcher to
    // adopt it. Then 2.xml is written three times unchanged: as in the hand-fed test above, one
    // pass gives the in-progress push and a later one falls through to B.Started. In 5.xml only
    // the baseline differs, so the node counts as a repeat and B.Completed is pushed.
    drav.setScenario("progress 300 DRAV_Execution_Details_0.xml old.xml\n"
                     "progress 1000 DRAV_Execution_Details_7.xml 1.xml\n"
                     "progress 2000 DRAV_Execution_Details_7.xml 2.xml\n"
                     "progress 3000 DRAV_Execution_Details_7.xml 2.xml\n"
                     "progress 4000 DRAV_Execution_Details_7.xml 2.xml\n"
                     "progress 5000 DRAV_Execution_Details_7.xml 5.xml\n"
                     "delay 5500\n");
    TempDir source;
    CDWODRAVAdapter adapter(drav.dravDirectory(), q(source.path()), &m_metadata, false, true);
    // Far shorter than the gaps between the rewrites, so that no state of the report is
    // overwritten before it has been read.
    adapter.setProgressPollInterval(50);
    const QString file = drav.dravDirectory() + QStringLiteral("/verifyinputfile.txt");
    QString key;
    // Fills in the key that the run needs for this input file, so it must come before runDWODRAV.
    ASSERT_EQ(adapter.encryptInputFile(QStringLiteral("SILENT=YES"), file, &key), 0);
    QStringList args;
    adapter.buildArgumentList(&args, file, QStringLiteral("Verify"));
    // The pushes are read straight after this call with no further waiting, so the watcher's work
    // has to be finished when it returns.
    ASSERT_EQ(adapter.runDWODRAV(args, 60000, key, QString()), 2);

    // No OLD code appears, neither the original nor the rewritten one, and six report writes come
    // down to four pushes.
    const std::vector<Push> expected = {{"X.Y.Started", "c2", true},
                                        {"X.Y.ComponentDeploymentInProgress", "c1", true},
                                        {"B.Started", "", false},
                                        {"B.Completed", "", false}};
    EXPECT_EQ(m_metadata.pushes(), expected);
}

} // namespace
