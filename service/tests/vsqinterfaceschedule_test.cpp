// labels: sim
// The queued-update status as one table of update task queues set through the
// simulator (queued updates on or off, member orders, read failures, Tarvel's
// page or the agent's own Settings as the source), and the schedule state's
// names and display texts.
#include "support/vsqinterfacesim.h"

#include "constants.h"
#include "zuvsettingsdata.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <cctype>
#include <stdexcept>

// Checks how CVSQInterface works out the queued-update status and how it names the schedule
// states. updateQueuedUpdateStatus() takes the flag from Tarvel's page or the agent's own
// Settings, reads the task queue, and returns a number it also keeps; getQueuedUpdateStatus(),
// isTolvenraMode() and hasQmxTaskQueueEntries() then answer from what was kept. Each table row
// sets up the pages, the queue and perhaps a read failure, and names the status expected. The
// remaining tests cover a missing flag, unreadable settings, the cached schedule and the texts of
// the states.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
using zuvtest::parseJson;

// The agent's Settings page with the members the recomputation reads.
std::string settingsPage(bool enabled, const char *messageId)
{
    // Starts from a default page so that the rest of it stays valid. The UriBaseline "None" counts
    // as empty, which is why the table test expects "Baseline URI empty is : true." for this
    // source.
    Json::Value page = parseJson(CZUVSettingsData().toJSONString().toStdString());
    page["EnableQmxQueuedUpdates"] = enabled;
    page["UriBaseline"] = "None";
    page["MessageID"] = messageId;
    return zuvtest::compactJson(page);
}

// Says which page should decide. It is used only to work out the expected log lines; the code
// under test has to find the source from the pages themselves.
enum class Source { Own, Tarvel };

// One row: the server generation, both possible sources, the queue's tasks in order, an optional
// read failure and the expected status.
struct QueueCase
{
    const char *label;
    bool vyr10;
    Source source;
    bool ownEnabled;
    const char *ownMessageId;
    bool tarvelEnabled;
    // Also steers the choice of source: with Uninitialized, in any letter case, the agent's own
    // settings decide although Tarvel has a page.
    const char *tarvelState; // null: Tarvel has no page
    // States in queue order, and the order matters: Pending before InProgress gives 85, while
    // InProgress before Pending gives 87.
    std::vector<const char *> tasks;
    const char *faultPattern; // GETs of the queue that fail, or null
    const char *faultKind;    // "500" or "nonjson"
    // Expected both as the result of the update and as the value kept afterwards.
    int status;
};

void PrintTo(const QueueCase &c, std::ostream *os) { *os << c.label; }

class QueuedUpdateStatus : public zuvtest::VsqInterfaceSim, public testing::WithParamInterface<QueueCase>
{
};

TEST_P(QueuedUpdateStatus, FollowsTheQueueAndTheChosenSource)
{
    const QueueCase &c = GetParam();
    putPage(kSettings, settingsPage(c.ownEnabled, c.ownMessageId));
    if (c.tarvelState) {
        Json::Value page(Json::objectValue);
        page["EnableQmxQueuedUpdates"] = c.tarvelEnabled;
        page["BaselineUri"] = "http://depot/vrk.iso";
        page["InstallState"]["State"] = c.tarvelState;
        tarvelPut("baseline", zuvtest::compactJson(page));
    }
    for (const char *state : c.tasks)
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", std::string("{\"State\": \"") + state + "\"}"}));
    // Makes the interface for this row's server generation, once the pages and tasks are in place.
    makeInterface(c.vyr10);
    QString etag;
    // Comes before the failure is armed and the log is cleared, so this read neither fails nor
    // counts as a request of the update.
    m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, false);
    if (c.faultPattern) {
        const std::string kind = c.faultKind;
        if (kind == "nonjson")
            ASSERT_TRUE(s_sim.ctl({"redfish-fault", "GET", c.faultPattern, "nonjson", "0"}));
        else
            fault("GET", c.faultPattern, kind, "0");
    }
    clearRequestLog();

    EXPECT_EQ(c.status, m_vsq->updateQueuedUpdateStatus());
    EXPECT_EQ(c.status, m_vsq->getQueuedUpdateStatus());
    // 85 to 88 are the states with tasks in an enabled queue; 83, 84 and the read error 1 are
    // outside this mode.
    EXPECT_EQ(c.status >= 85 && c.status <= 88, m_vsq->isTolvenraMode());
    // An older server gives 84 without a single request, even with the flag enabled and a task
    // pending.
    if (!c.vyr10) {
        EXPECT_EQ(0u, requestLog().size()) << "nothing is read on an older server";
        EXPECT_FALSE(hasLine(m_log.lines(), "INFO This system generation is Vyr10 or Higher."));
        return;
    }
    // The count comes from the plain queue read. A failure for "*expand*" leaves that read
    // working, so one pending task is still counted as 1; a failure for the queue's own path makes
    // the count 0.
    const bool countReadable = !c.faultPattern || std::string(c.faultPattern).find("expand") != std::string::npos;
    // Follows the count and not the status, so it can be true while the status is 1.
    EXPECT_EQ(countReadable && !c.tasks.empty(), m_vsq->hasQmxTaskQueueEntries());
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "INFO This system generation is Vyr10 or Higher."));
    const std::string count = "INFO Qmx Task Queue contains " +
                              std::to_string(countReadable ? c.tasks.size() : 0) + " number of entries.";
    // Compares two truths: the line must be there for every status but 1, and must be missing for
    // 1.
    EXPECT_EQ(c.status != 1, hasLine(lines, count)) << "no counts logged for an unreadable queue";
    if (c.status != 1) {
        // For Tarvel rows the two flags are set to opposite values, so taking the wrong page would
        // show here.
        const bool enabled = c.source == Source::Tarvel ? c.tarvelEnabled : c.ownEnabled;
        EXPECT_TRUE(hasLine(lines, std::string("INFO Qmx queued update flag is : ") + (enabled ? "1." : "0.")));
        EXPECT_TRUE(hasLine(lines, std::string("INFO Baseline URI empty is : ") +
                                       (c.source == Source::Tarvel ? "false." : "true.")));
    }
}

// The bare path hits the plain read of the queue, and the pattern below hits the read that asks
// for the tasks' contents.
const char *const kQueue = "/redfish/v1/updateservice/updatetaskqueue";
const char *const kExpanded = "*expand*";

// A disabled flag gives 84 whatever the tasks are, but a failed expanded read gives 1 even then.
// An unreadable queue counts as empty, 83. Otherwise the first task not yet done decides: Pending
// 85, InProgress 87. With all tasks Complete or Expired the status is 88 if completion is
// recorded, by the agent's MessageID or by Tarvel's Activated, and 86 if not. Task states and
// messages match in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Queues, QueuedUpdateStatus,
    testing::Values(
        QueueCase{"older server", false, Source::Own, true, "", false, nullptr, {"Pending"}, nullptr, "", 84},
        QueueCase{"disabled with a pending task", true, Source::Own, false, "", false, nullptr, {"Pending"}, nullptr, "",
                  84},
        QueueCase{"disabled and the expanded read fails", true, Source::Own, false, "", false, nullptr, {"Pending"},
                  kExpanded, "500", 1},
        QueueCase{"enabled and empty", true, Source::Own, true, "", false, nullptr, {}, nullptr, "", 83},
        QueueCase{"enabled and the queue unreadable", true, Source::Own, true, "", false, nullptr, {"Pending"}, kQueue,
                  "500", 83},
        QueueCase{"completed in progress pending", true, Source::Own, true, "", false, nullptr,
                  {"Complete", "InProgress", "Pending"}, nullptr, "", 87},
        QueueCase{"pending in progress", true, Source::Own, true, "", false, nullptr, {"Pending", "InProgress"}, nullptr,
                  "", 85},
        QueueCase{"states in other letters", true, Source::Own, true, "", false, nullptr, {"Complete", "inprogress"},
                  nullptr, "", 87},
        QueueCase{"all done, completion recorded", true, Source::Own, true, "QmxQueuedUpdateCompleted", false, nullptr,
                  {"Complete", "Expired"}, nullptr, "", 88},
        QueueCase{"all done, completion in other letters", true, Source::Own, true, "qmxqueuedupdatecompleted", false,
                  nullptr, {"Complete"}, nullptr, "", 88},
        QueueCase{"all done, another message", true, Source::Own, true, "QmxQueuedUpdateInProgress", false, nullptr,
                  {"Complete"}, nullptr, "", 86},
        QueueCase{"expanded read answers 500", true, Source::Own, true, "", false, nullptr, {"Pending"}, kExpanded,
                  "500", 1},
        QueueCase{"expanded read answers no JSON", true, Source::Own, true, "", false, nullptr, {"Complete"}, kExpanded,
                  "nonjson", 1},
        QueueCase{"Tarvel pending reboot", true, Source::Tarvel, false, "QmxQueuedUpdateCompleted", true,
                  "InstalledPendingReboot", {"Complete"}, nullptr, "", 86},
        QueueCase{"Tarvel activated", true, Source::Tarvel, false, "", true, "Activated", {"Complete"}, nullptr, "", 88},
        QueueCase{"Tarvel disables", true, Source::Tarvel, true, "", false, "Staged", {"Pending"}, nullptr, "", 84},
        QueueCase{"Tarvel uninitialized, own settings decide", true, Source::Own, false, "", true, "Uninitialized",
                  {"Pending"}, nullptr, "", 84},
        QueueCase{"Tarvel uninitialized, own settings enable", true, Source::Own, true, "", false, "uninitialized",
                  {"Pending"}, nullptr, "", 85}),
    [](const testing::TestParamInfo<QueueCase> &info) {
        // GoogleTest allows no blanks or commas in a name, so "all done, another message" becomes
        // all_done__another_message. Labels that differ only in such characters would collide. The
        // cast is needed because isalnum is undefined for negative values.
        std::string name;
        for (const char *p = info.param.label; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

class QueuedUpdateSettings : public zuvtest::VsqInterfaceSim
{
};

TEST_F(QueuedUpdateSettings, MissingFlagOnAReadablePageThrows)
{
    // The page can still be read and only the flag is gone. That is an error to report, not a
    // reason to treat queued updates as disabled.
    Json::Value page = parseJson(settingsPage(true, ""));
    page.removeMember("EnableQmxQueuedUpdates");
    putPage(kSettings, zuvtest::compactJson(page));
    // Caught by hand so that the message can be compared as well as the type.
    try {
        m_vsq->updateQueuedUpdateStatus();
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string("Field EnableQmxQueuedUpdates is missing while reading from Qmx"), e.what());
    }
    // 84 is what a fresh interface starts with, so the exception left before any new status was
    // stored.
    EXPECT_EQ(84, m_vsq->getQueuedUpdateStatus()) << "the kept status is unchanged";
}

TEST_F(QueuedUpdateSettings, UnreadableSettingsCountAsDisabled)
{
    // In contrast to a missing flag, a page that cannot be read at all throws nothing: the pending
    // task is ignored and the status is 84.
    fault("GET", "/redfish/v1/systems/1/dwozuv/settings", "404", "0");
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", R"({"State": "Pending"})"}));
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(84, m_vsq->updateQueuedUpdateStatus());
    console.finish();
}

TEST_F(QueuedUpdateSettings, ScheduleOptionsAndDateTimeComeFromTheCachedSettings)
{
    // Nothing has been read yet, so the option falls back to its default and the date stays empty.
    EXPECT_EQ(QString("StageImmediatelyAndRetryAtDeployTime"), m_vsq->getScheduleOptions());
    EXPECT_EQ(QString(), m_vsq->getScheduledDateTime());
    Json::Value page = parseJson(settingsPage(true, ""));
    page["Schedule"]["ScheduleOptions"] = "StageAlongWithDeploy";
    page["Schedule"]["DateTime"] = "2026-12-27T05:00:00Z";
    // Changes the store only; the getters go on answering from the cache until readNamespace
    // fetches the page.
    putPage(kSettings, zuvtest::compactJson(page));
    EXPECT_EQ(QString("StageImmediatelyAndRetryAtDeployTime"), m_vsq->getScheduleOptions()) << "the cache only";
    QString etag;
    ASSERT_EQ(0, m_vsq->readNamespace(NS_SETTINGS, &etag, false));
    EXPECT_EQ(QString("StageAlongWithDeploy"), m_vsq->getScheduleOptions());
    EXPECT_EQ(QString("2026-12-27T05:00:00Z"), m_vsq->getScheduledDateTime());

    page["Schedule"]["ScheduleOptions"] = "";
    putPage(kSettings, zuvtest::compactJson(page));
    // The page is already held by now, so this read passes true to have it fetched again.
    ASSERT_EQ(0, m_vsq->readNamespace(NS_SETTINGS, &etag, true));
    // An empty option in the page gives the same default as no page at all.
    EXPECT_EQ(QString("StageImmediatelyAndRetryAtDeployTime"), m_vsq->getScheduleOptions());
}

struct StateText
{
    int state;
    const char *name;
    const char *display;
};

TEST(ScheduleState, NamesAndDisplayTexts)
{
    // States 1 to 8 have entries of their own; 0, 12 and -1 stand for values outside that range,
    // which fall back to Idle. Names and display texts are not one to one: Pending and the three
    // WaitingFor names are all shown as Waiting.
    const StateText table[] = {
        {0, "Idle", "Idle"},
        {1, "Idle", "Idle"},
        {2, "Pending", "Waiting"},
        {3, "CouldNotHonor", "Missed"},
        {4, "WaitingForStageAndDeploy", "Waiting"},
        {5, "WaitingForRetryStageAndDeploy", "Waiting"},
        {6, "WaitingForDeploy", "Waiting"},
        {7, "ScheduleDeployInProgress", "In Progress"},
        {8, "Completed", "Completed"},
        {12, "Idle", "Idle"},
        {-1, "Idle", "Idle"},
    };
    for (const StateText &row : table) {
        EXPECT_EQ(QString(row.name), CVSQInterface::scheduleStateToString(row.state)) << row.state;
        EXPECT_EQ(QString(row.display), CVSQInterface::scheduleStateDisplayText(row.state)) << row.state;
    }
}

TEST(ScheduleState, FreshInterfaceIsIdleAndNotApplicable)
{
    // Built without an adapter, so these getters have to answer from the initial values alone.
    // State 1 is the Idle the interface starts in, and 84 its first queued-update status.
    CVSQInterface vsq(nullptr, false);
    EXPECT_EQ(1, vsq.getScheduleState());
    EXPECT_EQ(QString("Idle"), vsq.scheduleStateToDisplayString());
    EXPECT_FALSE(vsq.isScheduleWaiting());
    EXPECT_EQ(84, vsq.getQueuedUpdateStatus());
    EXPECT_FALSE(vsq.isTolvenraMode());
    EXPECT_FALSE(vsq.hasQmxTaskQueueEntries());
}

} // namespace
