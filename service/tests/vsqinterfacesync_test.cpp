// labels: sim
// Tarvel's baseline page and the agent's Settings page kept in step, with the
// simulator playing Tarvel: a request pulled into Settings (Tarvel's words
// mapped to the agent's), the push of the agent's state and messages (its own
// push never taken for a change by Tarvel, a real change reported as 16), the
// schedule state at the edge of the overdue minute, the ten additional
// messages, the request's owner, the task list copy and the inventory reset.
#include "support/vsqinterfacesim.h"

#include "constants.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <QLocale>

// Runs the interface object m_vsq against simulated store pages and compares what ends up on the
// Settings, root and baseline pages with what was put there. Each test seeds pages, calls a sync
// method, then checks its return code, the resulting pages and, in some tests, the log lines or
// the requests sent. The interface keeps namespaces cached between calls, so a change made on the
// store side is seen after the cache entry is dropped and read again. The tests depend on that
// order, and one skips it on purpose so that a change by Tarvel stays unnoticed until the push.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::compactJson;
using zuvtest::hasLine;
using zuvtest::parseJson;

// The simulator's clock is set to this text, so timestamps can be compared exactly and schedule
// offsets counted from it.
const char kClock[] = "2026-12-27T02:00:00Z";

// Builds a complete request that differs from test to test in its state. It has no InstallSchedule
// and no WaitTimeInSeconds; a test that needs them adds them to the returned page.
Json::Value tarvelRequest(const char *state)
{
    Json::Value page = parseJson(R"({
        "Name": "Baseline", "BaselineUri": "http://depot/vrk.iso", "ForceInstall": true,
        "InstallType": "FirmwareOnly", "EnableQmxQueuedUpdates": false,
        "InstallState": {"State": "", "MessageID": "", "AdditionalMessageIDs": [],
                         "InstalledStateTimestamp": "", "InstallOrStageOccurredViaMode": ""}})");
    page["InstallState"]["State"] = state;
    return page;
}

// Every test starts from default Settings, a fixed clock and a request owned by Tarvel. The base
// SetUp has to come first, because the calls after it talk to the simulator.
class VsqSync : public zuvtest::VsqInterfaceSim
{
protected:
    void SetUp() override
    {
        VsqInterfaceSim::SetUp();
        ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", kClock}));
        // The defaults matter to the tests: a request that is not taken over is recognised by
        // RequestStatus still being Idle.
        putPage(kSettings, CZUVSettingsData().toJSONString().toStdString());
        setRequestor("DWOTarvel");
    }

    // Writes the root page anew from default data with the owner replaced, so other root members a
    // test had changed do not survive the call.
    void setRequestor(const char *requestor)
    {
        Json::Value root = parseJson(CZUVData().toJSONString().toStdString());
        root["OperationRequestor"] = requestor;
        putPage(kRoot, compactJson(root));
    }

    // Tarvel writes its page; the interface reads it as a pass would.
    void tarvelWrites(const Json::Value &page)
    {
        tarvelPut("baseline", compactJson(page));
        QString etag;
        // Without dropping the cached copy, the read could be answered with the page as it was
        // before Tarvel wrote.
        m_vsq->invalidateNamespaceCache(NS_SERVER_SETTINGS);
        ASSERT_EQ(0, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, false));
    }

    Json::Value settings() const { return pageBody(kSettings); }
    Json::Value baseline() const { return pageBody(kBaseline); }
};

// ---- Pull ----

TEST_F(VsqSync, PendingRequestReachesSettings)
{
    tarvelWrites(tarvelRequest("Pending"));
    QString etag;
    EXPECT_EQ(0, m_vsq->syncKELBToSettings(&etag, false));
    const Json::Value page = settings();
    EXPECT_EQ("Pending", page["RequestStatus"].asString());
    EXPECT_EQ("http://depot/vrk.iso", page["UriBaseline"].asString());
    EXPECT_TRUE(page["IgnoreWarnings"].asBool());
    EXPECT_EQ("Online", page["OperationMode"].asString());
    EXPECT_FALSE(page["EnableQmxQueuedUpdates"].asBool());
    const Json::Value options = page["InstallationOptions"];
    // The request names none of these options itself; ForceInstall true and InstallType
    // FirmwareOnly are the fields that bear on them.
    EXPECT_TRUE(options["Rewrite"].asBool() && options["Downgrade"].asBool() && options["FirmwareOnly"].asBool());
    EXPECT_FALSE(options["SoftwareOnly"].asBool());
    EXPECT_EQ("Idle", page["Schedule"]["ScheduleStatus"].asString()) << "no install schedule";
    EXPECT_EQ(1, page["Schedule"]["Recurrence"].asInt());

    // The same state again changes nothing but the schedule.
    clearRequestLog();
    EXPECT_EQ(0, m_vsq->syncKELBToSettings(&etag, true));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Not syncing the values from KELB, as the State in ZUV Settings and KELB "
                                       "namespace are same."));
    // Holds as well when no PATCH was sent. One that was sent must carry Schedule and no other
    // member, so a repeated pull cannot rewrite the request's fields.
    for (const Json::Value &entry : requestLog()) {
        if (entry["method"].asString() == "PATCH") {
            EXPECT_EQ(std::vector<std::string>{"Schedule"}, entry["json"].getMemberNames());
        }
    }
}

// The three steps build on each other: the second expects the status the first one left, and the
// third needs the page gone.
TEST_F(VsqSync, TarvelsWordsAreMappedOrNotTakenOver)
{
    tarvelWrites(tarvelRequest("ActivationFailed"));
    QString etag;
    EXPECT_EQ(0, m_vsq->syncKELBToSettings(&etag, true));
    EXPECT_EQ("ActivateFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("None", settings()["UriBaseline"].asString());

    tarvelWrites(tarvelRequest("NotFound"));
    EXPECT_EQ(0, m_vsq->syncKELBToSettings(&etag, true));
    EXPECT_EQ("ActivateFailed", settings()["RequestStatus"].asString()) << "a word Settings cannot hold";
    EXPECT_TRUE(hasLine(m_log.lines(), "WARN Could not sync the values as OS Settings State is: NotFound"));

    // The cached page has to go as well as the stored one, or the read below could still succeed.
    // The read then gives 71 and the pull 1.
    m_vsq->invalidateNamespaceCache(NS_SERVER_SETTINGS);
    ASSERT_TRUE(s_sim.ctl({"redfish-tarvel", "delete", "baseline"}));
    EXPECT_EQ(71, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, false));
    EXPECT_EQ(1, m_vsq->syncKELBToSettings(&etag, true)) << "no page, no pull";
}

// The same offline request is pulled twice, first with the fixture's interface, which leaves
// Settings Idle, then with one made by makeInterface(true, true), which takes it over.
TEST_F(VsqSync, OfflineRequestOutsideTheOfflineEnvironmentIsNotTakenOver)
{
    Json::Value page = tarvelRequest("Pending");
    page["InstallType"] = "FirmwareOnlyOffline";
    tarvelWrites(page);
    QString etag;
    m_vsq->syncKELBToSettings(&etag, true);
    EXPECT_EQ("Idle", settings()["RequestStatus"].asString());

    makeInterface(true, true);
    // Added for the second pull, to show that the wait time travels with an accepted request.
    page["WaitTimeInSeconds"] = 90;
    tarvelWrites(page);
    m_vsq->syncKELBToSettings(&etag, true);
    EXPECT_EQ("Pending", settings()["RequestStatus"].asString());
    EXPECT_EQ("Offline", settings()["OperationMode"].asString());
    EXPECT_EQ(90, settings()["WaitTimeInSeconds"].asInt());
}

// ---- Schedule at the edge of the minute ----

struct ScheduleCase
{
    // Counted back from kClock; a negative value puts the schedule in the future, so -600 is ten
    // minutes ahead.
    int secondsAgo;
    // The value expected from getScheduleState(): 7 from 60 seconds overdue, 6 at 59 seconds and
    // for a time still to come.
    int state;
};
void PrintTo(const ScheduleCase &c, std::ostream *os) { *os << c.secondsAgo << " s ago"; }

// Takes WithParamInterface and not TestWithParam, since the fixture already is a testing::Test and
// a second such base would be ambiguous.
class VsqSyncSchedule : public VsqSync, public testing::WithParamInterface<ScheduleCase>
{
};

TEST_P(VsqSyncSchedule, AutoStagedRetryIsInProgressOnceAMinuteOverdue)
{
    Json::Value page = tarvelRequest("Staged");
    page["InstallState"]["InstallOrStageOccurredViaMode"] = "StagedInAutoMode";
    // With the clock at 02:00:00Z, 60 gives 01:59:00Z, 59 gives 01:59:01Z and -600 gives
    // 02:10:00Z.
    const QDateTime at = QDateTime::fromString(kClock, Qt::ISODate).addSecs(-GetParam().secondsAgo);
    page["InstallSchedule"]["DateTime"] = at.toString(Qt::ISODate).toStdString();
    page["InstallSchedule"]["ScheduleOptions"] = "StageImmediatelyAndRetryAtDeployTime";
    tarvelWrites(page);
    QString etag;
    m_vsq->syncKELBToSettings(&etag, true);
    EXPECT_EQ(GetParam().state, m_vsq->getScheduleState());
    EXPECT_EQ(CVSQInterface::scheduleStateDisplayText(GetParam().state).toStdString(),
              settings()["Schedule"]["ScheduleStatus"].asString());
    EXPECT_EQ("StageImmediatelyAndRetryAtDeployTime", settings()["Schedule"]["ScheduleOptions"].asString());
}

INSTANTIATE_TEST_SUITE_P(Offsets, VsqSyncSchedule,
                         testing::Values(ScheduleCase{59, 6}, ScheduleCase{60, 7}, ScheduleCase{-600, 6}),
                         [](const testing::TestParamInfo<ScheduleCase> &info) {
                             // Test names may not contain a minus sign, so 1000 is added: -600
                             // becomes ago400 and 59 becomes ago1059. An offset below -1000 would
                             // bring the sign back.
                             return "ago" + std::to_string(info.param.secondsAgo + 1000);
                         });

// ---- Push ----

TEST_F(VsqSync, OwnPushIsNoChangeByTarvelAndARealChangeIs16)
{
    tarvelWrites(tarvelRequest("Pending"));
    QString etag;
    // The pull brings both pages to Pending first, so the states pushed below are the agent's own
    // steps from a common start.
    ASSERT_EQ(0, m_vsq->syncKELBToSettings(&etag, false));
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", "Staging", &etag));
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "MessageID", "ZUVRegistry.2.7.2.StageStarted", &etag));

    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, false));
    EXPECT_EQ("Staging", baseline()["InstallState"]["State"].asString());
    EXPECT_EQ("ZUVRegistry.2.7.2.StageStarted", baseline()["InstallState"]["MessageID"].asString());
    EXPECT_EQ(kClock, baseline()["InstallState"]["InstalledStateTimestamp"].asString());

    // Whole-page pushes, one after the other: the agent's own writes.
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", "Staged", &etag));
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, true));
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", "ActivateFailed", &etag));
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, true));
    EXPECT_EQ("ActivationFailed", baseline()["InstallState"]["State"].asString()) << "Tarvel's word";
    // A whole-page push must carry Tarvel's own fields through unchanged, not just the install
    // state.
    EXPECT_EQ("http://depot/vrk.iso", baseline()["BaselineUri"].asString());
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", "Staging", &etag));
    // The baseline now says ActivationFailed where the agent had said ActivateFailed. A comparison
    // that ignored the mapping would take this difference for a change by Tarvel and return 16.
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, false));

    // Tarvel cancels behind the agent's back.
    Json::Value cancelled = baseline();
    cancelled["InstallState"]["State"] = "Uninitialized";
    // Written straight to the simulator and not through tarvelWrites(), which would refresh the
    // interface's cache and let it learn of the cancel before the push. The reply must begin with
    // "200 ", hence position 0.
    ASSERT_EQ(0u, s_sim.ctlOut({"redfish-tarvel", "put", "baseline", compactJson(cancelled)}).find("200 "));
    // The push gives up the running stage: Settings goes from Staging to StageFailed, and further
    // sub-operations are set to Ignore.
    EXPECT_EQ(16, m_vsq->syncSettingsToKELB(&etag, false, false));
    EXPECT_EQ("StageFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("Ignore", settings()["UpdateSubOperationAllowed"].asString());
    EXPECT_EQ("Uninitialized", baseline()["InstallState"]["State"].asString()) << "Tarvel's state is not overwritten";
}

TEST_F(VsqSync, NoPushWhileTheAdministratorOwnsTheRequest)
{
    setRequestor("OS Administrator");
    // The interface is made anew after the owner changes, so it cannot go on with the owner from
    // SetUp.
    makeInterface();
    tarvelWrites(tarvelRequest("Staged"));
    // Cleared after tarvelWrites(), whose own read of the baseline would otherwise count as a GET
    // below.
    clearRequestLog();
    QString etag;
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, false));
    // The GET count is included because the push has to stop before it even looks at Tarvel's
    // page.
    EXPECT_EQ(0u, requests("PATCH", kBaseline) + requests("PUT", kBaseline) + requests("GET", kBaseline));
}

// ---- Messages, owner, task list, inventory ----

TEST_F(VsqSync, AdditionalMessagesAreAlwaysTenAndReachTarvel)
{
    tarvelWrites(tarvelRequest("Pending"));
    QString etag;
    ASSERT_EQ(0, m_vsq->syncKELBToSettings(&etag, false));
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", "Staging", &etag));
    EXPECT_EQ(0, m_vsq->setAdditionalMessageID("ZUVRegistry.2.7.2.ComponentStaged", "nic,,disk", true));
    const Json::Value list = settings()["AdditionalMessageIDs"];
    ASSERT_EQ(10u, list.size());
    // The argument text is split at its commas and an empty part keeps its place: "nic,,disk"
    // gives three arguments, the middle one empty.
    EXPECT_EQ(parseJson(R"(["nic", "", "disk"])"), list[0]["MessageArgs"]);
    for (Json::ArrayIndex i = 1; i < list.size(); ++i) {
        EXPECT_EQ("", list[i]["MessageID"].asString());
        EXPECT_FALSE(list[i].isMember("MessageArgs"));
    }
    // No sync call stands between: setAdditionalMessageID() itself brought the list to Tarvel's
    // page.
    EXPECT_EQ(list, baseline()["InstallState"]["AdditionalMessageIDs"]);

    EXPECT_EQ(0, m_vsq->setAdditionalMessageID("ZUVRegistry.2.7.2.StageStarted", "", true));
    EXPECT_EQ(10u, settings()["AdditionalMessageIDs"].size());
    // An empty argument text gives no MessageArgs member at all, and the arguments of the message
    // before must not linger in the first entry.
    EXPECT_FALSE(settings()["AdditionalMessageIDs"][0].isMember("MessageArgs"));
}

// Walks one interface through Uninitialized, Installing, Pending and a missing page; the steps
// share the root page, so each starts with the owner the last one left.
TEST_F(VsqSync, RequestOwnerFollowsTarvelsState)
{
    tarvelWrites(tarvelRequest("Uninitialized"));
    QString etag;
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", "Staged", &etag));
    EXPECT_EQ(0, m_vsq->updateOperationRequestor(&etag));
    EXPECT_EQ("OS Administrator", pageBody(kRoot)["OperationRequestor"].asString());
    // Handing the request to the administrator also drops the Staged status set above, so that no
    // leftover of Tarvel's request remains in Settings.
    EXPECT_EQ("Idle", settings()["RequestStatus"].asString());
    EXPECT_EQ("None", settings()["UriBaseline"].asString());

    tarvelWrites(tarvelRequest("Installing"));
    clearRequestLog();
    EXPECT_EQ(0, m_vsq->updateOperationRequestor(&etag));
    // Installing leaves the owner as it stands, here still the administrator, and sends no PATCH
    // of the root page.
    EXPECT_EQ(0u, requests("PATCH", kRoot));

    tarvelWrites(tarvelRequest("Pending"));
    EXPECT_EQ(0, m_vsq->updateOperationRequestor(&etag));
    EXPECT_EQ("DWOTarvel", pageBody(kRoot)["OperationRequestor"].asString());

    ASSERT_TRUE(s_sim.ctl({"redfish-tarvel", "delete", "baseline"}));
    // Needed for the deletion to be noticed; a missing page then hands the request back to the
    // administrator.
    m_vsq->invalidateNamespaceCache(NS_SERVER_SETTINGS);
    EXPECT_EQ(0, m_vsq->updateOperationRequestor(&etag));
    EXPECT_EQ("OS Administrator", pageBody(kRoot)["OperationRequestor"].asString());
}

TEST_F(VsqSync, TaskListCopyNeedsAnIndexInsideTheList)
{
    putPage(kTaskSettings, R"({"TaskSettings": [{"Name": "a"}, {"Name": "b"}]})");
    tarvelPut("tasksettings", R"({"TaskSettings": []})");
    // Two entries make 0 and 1 the valid indexes. An index past the end still returns 0, so the
    // refusal shows in the log and in the absence of a PATCH.
    EXPECT_EQ(0, m_vsq->copyTaskSettingsToKELB(2));
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Nothing to sync"));
    EXPECT_EQ(0u, requests("PATCH", kKelbTaskSettings));
    EXPECT_EQ(0, m_vsq->copyTaskSettingsToKELB(1));
    // The index selects no single entry to copy: passing 1 still sends both.
    EXPECT_EQ(2u, pageBody(kKelbTaskSettings)["TaskSettings"].size()) << "the whole list";
}

TEST_F(VsqSync, ClearedInventoryStaysEmptyWhenThePutIsRefused)
{
    putPage(kInventory, R"({"Components": [{"Name": "nic"}]})");
    QString etag;
    // Fills the cache with the component first, so that finding it empty afterwards proves the
    // clearing.
    ASSERT_EQ(0, m_vsq->readNamespace(NS_SYSTEM_INVENTORY, &etag, false));
    fault("PUT", "/redfish/v1/systems/1/dwozuv/systeminventory", "400", "0");
    EXPECT_EQ(20, m_vsq->clearSystemInventory());
    // The cached copy must have the members of a newly made inventory, even though the call
    // reports 20 and the store still holds its one component.
    EXPECT_EQ(CDWOToolsSystemInventoryNS().getMemberNames(),
              m_vsq->copyCachedNamespace(NS_SYSTEM_INVENTORY).getMemberNames());
    EXPECT_EQ(1u, pageBody(kInventory)["Components"].size());
}

} // namespace
