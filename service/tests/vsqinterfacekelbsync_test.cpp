// labels: sim
// Tarvel's baseline page and the agent's Settings page kept in step, against
// the simulated store with Tarvel writing through ctl: a request Tarvel writes
// reaches Settings in the agent's words, the schedule table (at 59 and 60
// seconds past the processor's clock), the push of State and its timestamp,
// a real change by Tarvel (16) against the agent's own push (never 16), and
// Tarvel writing between the agent's read and its whole-page PUT (412, read
// again, nothing of Tarvel's lost).
#include "support/vsqinterfacesim.h"

#include "constants.h"
#include "global.h"
#include "jsoninterface.h"
#include "messageidkey.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <cctype>
#include <set>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::compactJson;
using zuvtest::hasLine;
using zuvtest::parseJson;

// The instant the simulated processor's clock is set to in SetUp. Expected values hang on it: the
// request's DateTime of 03:00:00Z lies one hour ahead, the ScheduleCase offsets count from here,
// and a push is expected to stamp InstalledStateTimestamp with this very text.
const char kClock[] = "2026-12-27T02:00:00Z";

// Turns a case label into a name gtest accepts, which may hold letters, digits and underscores:
// "auto staged 59 s ago" becomes auto_staged_59_s_ago. Two labels of one suite must still differ
// after the replacement, since gtest refuses duplicate names.
std::string caseName(const char *label)
{
    std::string name;
    // The cast matters because isalnum is undefined for a negative char other than EOF.
    for (const char *p = label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

std::string messageId(int code)
{
    QString id;
    CGlobal::buildMessageId(code, &id);
    return id.toStdString();
}

// A request as Tarvel writes it.
Json::Value tarvelRequest(const std::string &state = "Pending")
{
    // The baseline of every request in these tests. DateTime is one hour after kClock, so an
    // unchanged request is still in the future. AdditionalMessageIDs already holds one entry at
    // index 0, and the schedule table adds its own at index 1.
    Json::Value page = parseJson(R"({
        "@odata.type": "#DwoServerSettings.v1_0_0.DwoServerSettings", "Name": "Baseline", "Type": "Baseline",
        "ApplianceUri": "https://tarvel.example", "BaselineUri": "http://depot/vrk.iso",
        "BaselineUriTimestamp": "2026-12-26T10:00:00Z", "Modified": "2026-12-26T10:00:00Z",
        "ForceInstall": true, "InstallType": "FirmwareOnly", "EnableQmxQueuedUpdates": false,
        "InstallSchedule": {"DateTime": "2026-12-27T03:00:00Z", "ScheduleOptions": "StageImmediately"},
        "InstallState": {"State": "", "MessageID": "", "AdditionalMessageIDs": [{"MessageID": "T.1"}],
                         "InstalledStateTimestamp": "", "UpdateSubOperationAllowed": "Ignore",
                         "InstallOrStageOccurredViaMode": ""}})");
    // State is empty in the text above and filled here, so one template serves every install
    // state, including words Settings does not share, such as NotFound.
    page["InstallState"]["State"] = state;
    return page;
}

// Shared state for the pull, schedule and push tests. Three copies of the data matter: the store's
// pages, the agent's cached pages inside m_vsq, and Tarvel's changes made straight in the store. A
// helper that also calls readNamespace brings cache and store level; tarvelPatches leaves them
// apart on purpose.
class KelbSync : public zuvtest::VsqInterfaceSim
{
protected:
    // The base SetUp has to come first, because setRoot and setSettings read through m_vsq. Each
    // test then starts with the administrator as requestor, default Settings and no page of
    // Tarvel's read yet.
    void SetUp() override
    {
        VsqInterfaceSim::SetUp();
        ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", kClock}));
        setRoot("OS Administrator");
        setSettings(Json::Value(Json::objectValue));
    }

    // Puts a default root page with these two members replaced and has the agent read it. The
    // requestor decides whether a push happens: with "OS Administrator" syncSettingsToKELB leaves
    // the baseline page alone, with "DWOTarvel" it goes ahead.
    void setRoot(const std::string &requestor, bool selfUpdate = false)
    {
        Json::Value root = parseJson(CZUVData().toJSONString().toStdString());
        root["OperationRequestor"] = requestor;
        root["IsSelfUpdate"] = selfUpdate;
        putPage(kRoot, compactJson(root));
        QString etag;
        // A failed ASSERT in a helper leaves just the helper; the test is marked failed but runs
        // on, so later failures may merely follow from this one.
        ASSERT_EQ(0, m_vsq->readNamespace(NS_ZUV, &etag, true));
    }

    // The default Settings page with members replaced.
    void setSettings(const Json::Value &changes)
    {
        Json::Value settings = parseJson(CZUVSettingsData().toJSONString().toStdString());
        // Replacement is by whole top-level member: passing a Schedule object would drop the
        // default Schedule's other fields, not merge with them.
        for (const std::string &name : changes.getMemberNames())
            settings[name] = changes[name];
        putPage(kSettings, compactJson(settings));
        QString etag;
        ASSERT_EQ(0, m_vsq->readNamespace(NS_SETTINGS, &etag, true));
    }

    // Tarvel writes its page; the agent reads it into its cache.
    void tarvelWrites(const Json::Value &page)
    {
        tarvelPut("baseline", compactJson(page));
        QString etag;
        ASSERT_EQ(0, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, true));
        // Both logs are emptied after the agent's read, so the request counts and hasLine checks
        // that follow see nothing of the setup. Call this before the step under test, not after
        // it.
        clearRequestLog();
        m_log.clear();
    }

    // Tarvel changes its page behind the agent.
    static void tarvelPatches(const std::string &json)
    {
        // The agent's cached page is deliberately not refreshed, so it still holds the state
        // before the change. That difference is what the next push has to notice.
        const std::string answer = s_sim.ctlOut({"redfish-tarvel", "patch", "baseline", json});
        ASSERT_EQ(0u, answer.find("200 ")) << answer;
    }

    // The agent owns Tarvel's Pending request and is at status.
    void agentWorksOn(const std::string &status)
    {
        // The order counts. The requestor must be Tarvel for later pushes to go out, and the pull
        // must run before RequestStatus is set, because it writes Pending there itself. Afterwards
        // Settings holds the given status, while the baseline page and the agent's copy of it
        // still say Pending.
        setRoot("DWOTarvel");
        tarvelWrites(tarvelRequest());
        QString etag;
        ASSERT_EQ(0, m_vsq->syncKELBToSettings(&etag, false));
        ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", QString::fromStdString(status), &etag));
        ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "MessageID", "zuv.2.7.2.StageSuccess", &etag));
        clearRequestLog();
    }

    static Json::Value settings() { return pageBody(kSettings); }
    // Reads the store, not the agent's cache, so a test sees what Tarvel would see.
    static Json::Value installState() { return pageBody(kBaseline)["InstallState"]; }

    // The store's Settings page still passes the agent's own check.
    void expectValidSettings()
    {
        CDWOToolsSettingsNS page;
        QString etag;
        EXPECT_EQ(0, m_adapter->readSettingsPage(&page, &etag)) << settings();
    }
};

// ---- Pull ----

TEST_F(KelbSync, PendingRequestReachesSettings)
{
    // SetUp left the administrator as requestor, so this also shows that a pull, unlike a push,
    // does not need Tarvel to own the operation yet.
    tarvelWrites(tarvelRequest());
    QString etag;
    EXPECT_EQ(0, m_vsq->syncKELBToSettings(&etag, false));
    const Json::Value s = settings();
    EXPECT_EQ("Pending", s["RequestStatus"].asString());
    // The default is false, as the skipped cases of KelbPull show; it turns true here with
    // ForceInstall set in the request.
    EXPECT_TRUE(s["IgnoreWarnings"].asBool());
    EXPECT_EQ("http://depot/vrk.iso", s["UriBaseline"].asString());
    EXPECT_EQ("", s["UriBaselineVersion"].asString());
    EXPECT_EQ("", s["MessageID"].asString());
    EXPECT_EQ(parseJson(R"([{"MessageID": "T.1"}])"), s["AdditionalMessageIDs"]);
    EXPECT_EQ("Online", s["OperationMode"].asString());
    EXPECT_FALSE(s["EnableQmxQueuedUpdates"].asBool());
    EXPECT_EQ(parseJson(R"({"Rewrite": true, "Downgrade": true, "FirmwareOnly": true, "SoftwareOnly": false})"),
              s["InstallationOptions"]);
    EXPECT_EQ("Ignore", s["UpdateSubOperationAllowed"].asString());
    const Json::Value &schedule = s["Schedule"];
    EXPECT_EQ("2026-12-27T03:00:00Z", schedule["DateTime"].asString());
    EXPECT_EQ("StageImmediately", schedule["ScheduleOptions"].asString());
    // The request carries neither Recurrence nor ScheduleStatus; the agent supplies both. With
    // DateTime an hour ahead and StageImmediately the state is SchedulePending, whose display text
    // is "Waiting".
    EXPECT_EQ(1, schedule["Recurrence"].asInt());
    EXPECT_EQ("Waiting", schedule["ScheduleStatus"].asString());
    EXPECT_EQ(CJsonInterface::SchedulePending, m_vsq->getScheduleState());
    expectValidSettings();
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Successfully set the requestStatus in ZUV settings to Pending"));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Qmx Interface : Set the Operation mode to Online"));
}

// Two ways of having nothing to pull, both answered with 1: no baseline page in the cache at all,
// and a cached page that has no InstallState.
TEST_F(KelbSync, NothingPulledWithoutTarvelsPage)
{
    QString etag;
    EXPECT_EQ(1, m_vsq->syncKELBToSettings(&etag, false)) << "never read";
    tarvelWrites(parseJson(R"({"Name": "Baseline", "BaselineUri": ""})"));
    EXPECT_EQ(1, m_vsq->syncKELBToSettings(&etag, false));
    EXPECT_TRUE(hasLine(m_log.lines(), "WARN Could not get Install state from KELB namespace"));
    // tarvelWrites emptied the log, so the count covers the second pull.
    EXPECT_EQ(0u, requests("PATCH", kSettings));
}

// One row of the pull table: Tarvel's request, the agent's status beforehand, and what Settings
// must hold afterwards. The strings in kelb and settingsAfter are JSON objects, so "{}" means no
// changes or no further checks.
struct PullCase
{
    const char *label;
    const char *kelb;     // members of Tarvel's request replaced ("InstallState/X" inside it; null removes)
    const char *settings; // RequestStatus before the pull
    bool skipWhenUnchanged;
    bool veltrax;
    const char *requestStatus; // after the pull
    const char *settingsAfter; // further members of Settings after the pull, JSON
    // Nothing written beside Schedule, UpdateSubOperationAllowed and, before
    // the take-over is decided, EnableQmxQueuedUpdates.
    bool scheduleOnly;
};

// gtest finds this overload by the argument's namespace and uses it in failure messages; without
// it the struct would be printed as raw bytes.
void PrintTo(const PullCase &c, std::ostream *os) { *os << c.label; }

// WithParamInterface is used rather than TestWithParam because KelbSync already brings in
// testing::Test, and TestWithParam would add a second copy of that base.
class KelbPull : public KelbSync, public testing::WithParamInterface<PullCase>
{
};

TEST_P(KelbPull, SettingsAfterThePull)
{
    const PullCase &c = GetParam();
    // The interface is made again for the veltrax flag, and the root and Settings pages are put
    // and read afterwards, so that the reads go through the interface the pull then uses.
    makeInterface(true, c.veltrax);
    setRoot("OS Administrator");
    setSettings(parseJson(std::string(R"({"RequestStatus": ")") + c.settings + "\"}"));
    Json::Value page = tarvelRequest();
    const Json::Value changes = parseJson(c.kelb);
    for (const std::string &path : changes.getMemberNames()) {
        // A slash selects a member one level down: "InstallState/State" splits at 12 into the
        // holder page["InstallState"] and the name "State". "BaselineUri" has no slash, so the
        // page itself is the holder.
        const size_t slash = path.find('/');
        Json::Value &holder = slash == std::string::npos ? page : page[path.substr(0, slash)];
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // JSON null removes the member. The row "baseline null" is different: it sends the string
        // "NULL", which stays in the page as a value.
        if (changes[path].isNull())
            holder.removeMember(name);
        else
            holder[name] = changes[path];
    }
    // This empties the request log, so the PATCH bodies gathered below come from the pull and not
    // from setSettings.
    tarvelWrites(page);
    QString etag;
    m_vsq->syncKELBToSettings(&etag, c.skipWhenUnchanged);
    const Json::Value s = settings();
    EXPECT_EQ(c.requestStatus, s["RequestStatus"].asString());
    const Json::Value after = parseJson(c.settingsAfter);
    for (const std::string &name : after.getMemberNames())
        EXPECT_EQ(after[name], s[name]) << name;
    // Collects the top-level member names of all Settings PATCH bodies. Being a set, it gives a
    // count of 0 or 1 per name however many PATCHes carried it.
    std::set<std::string> written;
    for (const Json::Value &entry : requestLog()) {
        if (entry["method"].asString() == "PATCH" && entry["path"].asString().find("Settings") != std::string::npos)
            for (const std::string &name : entry["json"].getMemberNames())
                written.insert(name);
    }
    // The schedule is brought over even when the request itself is skipped or not taken.
    EXPECT_EQ(1u, written.count("Schedule"));
    // True when a name outside the three tolerated ones was written. {Schedule,
    // UpdateSubOperationAllowed} gives 2 > 1 + 1 + 0, false; adding RequestStatus gives 3 > 2,
    // true. Subtracting counts instead of assuming all three allows for rows where one is absent.
    const bool others = written.size() > written.count("Schedule") + written.count("UpdateSubOperationAllowed") +
                                             written.count("EnableQmxQueuedUpdates");
    EXPECT_EQ(!c.scheduleOnly, others);
    EXPECT_EQ(c.scheduleOnly ? 0u : 1u, written.count("RequestStatus"));
    expectValidSettings();
}

// The rows pair up around skipWhenUnchanged. With it, a state equal to the one in Settings is
// skipped, compared after translation (ActivationFailed equals ActivateFailed), and a running
// state such as Staging is taken over with its MessageID but without the baseline URI. Without it,
// Staging is left alone and Pending is what gets taken. An offline install type needs veltrax, and
// a missing EnableQmxQueuedUpdates blocks the take-over either way.
INSTANTIATE_TEST_SUITE_P(
    Requests, KelbPull,
    testing::Values(
        // Only Schedule and UpdateSubOperationAllowed are written.
        PullCase{"same state skipped", R"({"InstallState/State": "Staged"})", "Staged", true, false, "Staged",
                 R"({"UriBaseline": "None", "IgnoreWarnings": false})", true},
        PullCase{"same state in other words skipped", R"({"InstallState/State": "ActivationFailed"})",
                 "ActivateFailed", true, false, "ActivateFailed", "{}", true},
        PullCase{"uninitialized schedule only", R"({"InstallState/State": "Uninitialized"})", "Idle", false, false,
                 "Idle", R"({"UriBaseline": "None"})", true},
        PullCase{"offline outside veltrax", R"({"InstallType": "FirmwareOnlyOffline"})", "Idle", false, false,
                 "Idle", R"({"OperationMode": "Online"})", true},
        PullCase{"offline inside veltrax", R"({"InstallType": "FirmwareOnlyOffline", "WaitTimeInSeconds": 90})",
                 "Idle", false, true, "Pending", R"({"OperationMode": "Offline", "WaitTimeInSeconds": 90})", false},
        PullCase{"veltrax without wait time", "{}", "Idle", false, true, "Pending",
                 R"({"OperationMode": "Online", "WaitTimeInSeconds": 0})", false},
        PullCase{"baseline null", R"({"BaselineUri": "NULL"})", "Idle", false, false, "Pending",
                 R"({"UriBaseline": "None"})", false},
        PullCase{"baseline empty", R"({"BaselineUri": ""})", "Idle", false, false, "Pending",
                 R"({"UriBaseline": "None"})", false},
        PullCase{"no queued flag with skip", R"({"EnableQmxQueuedUpdates": null})", "Idle", true, false, "Idle",
                 R"({"IgnoreWarnings": false})", true},
        PullCase{"no queued flag on vyr10", R"({"EnableQmxQueuedUpdates": null})", "Idle", false, false, "Idle",
                 R"({"IgnoreWarnings": false})", true},
        PullCase{"skip takes a running request", R"({"InstallState/State": "Staging", "InstallState/MessageID": "T.9"})",
                 "Idle", true, false, "Staging", R"({"UriBaseline": "None", "MessageID": "T.9"})", false},
        // Tarvel's word for a failed activation arrives in the agent's own.
        PullCase{"activation failed mapped", R"({"InstallState/State": "ActivationFailed"})", "Idle", true, false,
                 "ActivateFailed", "{}", false},
        // A word the Settings page has none for is never taken over.
        PullCase{"not found never taken", R"({"InstallState/State": "NotFound"})", "Idle", true, false, "Idle",
                 R"({"IgnoreWarnings": false, "EnableQmxQueuedUpdates": false})", true},
        PullCase{"running request not taken without skip", R"({"InstallState/State": "Staging"})", "Idle", false,
                 false, "Idle", R"({"EnableQmxQueuedUpdates": false})", true}),
    [](const testing::TestParamInfo<PullCase> &info) { return caseName(info.param.label); });

// ---- Schedule ----

struct ScheduleCase
{
    const char *label;
    const char *state;
    const char *options;
    int offsetSeconds; // DateTime relative to the processor's clock
    int via;           // MessageId code of InstallOrStageOccurredViaMode, 0 none
    int message;       // MessageId code among the additional messages, 0 none
    bool selfUpdate;
    // The schedule state number. Other tests here tie some to their texts: 1 is "Idle", 2 is
    // "Waiting" and 3 is "Missed". With -1 the state set before the call must survive.
    int expected; // -1: unchanged
};

void PrintTo(const ScheduleCase &c, std::ostream *os) { *os << c.label; }

class KelbSchedule : public KelbSync, public testing::WithParamInterface<ScheduleCase>
{
};

TEST_P(KelbSchedule, StateByTarvelsInstallState)
{
    const ScheduleCase &c = GetParam();
    setRoot("OS Administrator", c.selfUpdate);
    // The text ends in Z, so it parses as UTC and toString writes the Z back. An offset of -59
    // yields 2026-12-27T01:59:01Z, 600 yields 2026-12-27T02:10:00Z.
    const QDateTime clock = QDateTime::fromString(kClock, Qt::ISODate);
    Json::Value page = tarvelRequest(c.state);
    page["InstallSchedule"]["DateTime"] = clock.addSecs(c.offsetSeconds).toString(Qt::ISODate).toStdString();
    page["InstallSchedule"]["ScheduleOptions"] = c.options;
    // The mode is written as getMessageIdKey gives it, while the additional message below uses the
    // identifier from buildMessageId. The two fields hold different forms and must not be swapped.
    if (c.via)
        page["InstallState"]["InstallOrStageOccurredViaMode"] = getMessageIdKey(c.via).toStdString();
    // Index 1 extends the array behind the template's "T.1", so the agent has to look past the
    // first entry to find the message.
    if (c.message)
        page["InstallState"]["AdditionalMessageIDs"][1]["MessageID"] = messageId(c.message);
    tarvelWrites(page);
    // A known starting state, so that an unchanged result can be told from a computed one. It is
    // set after tarvelWrites and before the call under test.
    const int before = 5;
    QString etag;
    EXPECT_EQ(0, m_vsq->setScheduleState(before, &etag));
    COperatingSystemSettingsNS kelb;
    // The last argument is false here, against true in the helpers that must fetch a page;
    // tarvelWrites has just filled the cache with this one.
    m_vsq->readOperatingSystemSettingsNS(&kelb, &etag, false);
    // The shared pointer owns the new intent; syncKELBScheduleToSettings fills it in.
    HSharedPtr schedule(new CHIntent("CZUVSchedule"));
    m_vsq->syncKELBScheduleToSettings(c.state, kelb, schedule, &etag);
    const int expected = c.expected < 0 ? before : c.expected;
    // The result is checked in three places that must agree: the agent's own state, the intent
    // handed back, and the Settings page in the store.
    EXPECT_EQ(expected, m_vsq->getScheduleState());
    EXPECT_EQ(CVSQInterface::scheduleStateDisplayText(expected), schedule->getString("ScheduleStatus"));
    EXPECT_EQ(CVSQInterface::scheduleStateDisplayText(expected).toStdString(),
              settings()["Schedule"]["ScheduleStatus"].asString());
    EXPECT_EQ(QString(c.options), schedule->getString("ScheduleOptions"));
}

const char kAlong[] = "StageAlongWithDeploy";
const char kNow[] = "StageImmediately";
const char kRetry[] = "StageImmediatelyAndRetryAtDeployTime";

// The minute's grace shows in the two rows with mode 67 and the retry option: DateTime 59 seconds
// ago still gives 6, 60 seconds ago gives 7. In the other rows the install state is combined with
// the option, the mode (67 for staging, 69 for installing and activated), an additional message
// (63 gives 3, 70 gives 5) or the self-update flag, which gives Installing the same 7 as mode 69.
INSTANTIATE_TEST_SUITE_P(
    Table, KelbSchedule,
    testing::Values(
        ScheduleCase{"pending along", "Pending", kAlong, 600, 0, 0, false, 4},
        ScheduleCase{"pending", "Pending", kNow, 600, 0, 0, false, 2},
        ScheduleCase{"staged along", "Staged", kAlong, 600, 0, 0, false, 4},
        ScheduleCase{"staging", "Staging", kRetry, -600, 0, 0, false, 6},
        ScheduleCase{"auto staged 59 s ago", "Staged", kRetry, -59, 67, 0, false, 6},
        ScheduleCase{"auto staged 60 s ago", "Staged", kRetry, -60, 67, 0, false, 7},
        ScheduleCase{"auto staged along", "Staged", kAlong, 600, 67, 0, false, 7},
        ScheduleCase{"auto staged later", "Staged", kNow, -600, 67, 0, false, 6},
        ScheduleCase{"stage failed by hand", "StageFailed", kNow, 0, 0, 0, false, -1},
        ScheduleCase{"auto stage failed now", "StageFailed", kNow, 0, 67, 0, false, 3},
        ScheduleCase{"auto stage failed", "StageFailed", kRetry, 0, 67, 0, false, 8},
        ScheduleCase{"scheduled missed", "Scheduled", kRetry, 0, 0, 63, false, 3},
        ScheduleCase{"scheduled retry", "Scheduled", kRetry, 0, 0, 70, false, 5},
        ScheduleCase{"scheduled", "Scheduled", kRetry, 0, 0, 0, false, 6},
        ScheduleCase{"installing auto", "Installing", kRetry, 0, 69, 0, false, 7},
        ScheduleCase{"installing self update", "Installing", kRetry, 0, 0, 0, true, 7},
        ScheduleCase{"installing by hand", "Installing", kRetry, 0, 0, 0, false, -1},
        ScheduleCase{"activated auto", "Activated", kRetry, 0, 69, 0, false, 8},
        ScheduleCase{"activation failed missed", "ActivationFailed", kRetry, 0, 0, 63, false, 3},
        ScheduleCase{"reboot pending retry", "InstalledPendingReboot", kRetry, 0, 0, 70, false, 5},
        ScheduleCase{"install failed along", "InstallFailed", kAlong, 0, 0, 0, false, 4},
        ScheduleCase{"activating", "Activating", kRetry, 0, 0, 0, false, 6},
        ScheduleCase{"schedule failed", "ScheduleFailed", kRetry, 0, 0, 0, false, 3},
        ScheduleCase{"uninitialized", "Uninitialized", kRetry, 0, 0, 0, false, 1}),
    [](const testing::TestParamInfo<ScheduleCase> &info) { return caseName(info.param.label); });

// Without a DateTime there is no schedule to carry over, whatever the install state says: the
// state falls back to 1 and the intent gets blank fields, even though the request still names
// ScheduleOptions.
TEST_F(KelbSync, ScheduleWithoutDateTimeIsIdleWithoutAWrite)
{
    Json::Value page = tarvelRequest("Staged");
    page["InstallSchedule"].removeMember("DateTime");
    tarvelWrites(page);
    QString etag;
    // Starting from 6 makes the reset visible. The log is emptied next, so that a write made by
    // this call does not count against the pull.
    ASSERT_EQ(0, m_vsq->setScheduleState(6, &etag));
    clearRequestLog();
    HSharedPtr schedule(new CHIntent("CZUVSchedule"));
    COperatingSystemSettingsNS kelb;
    m_vsq->readOperatingSystemSettingsNS(&kelb, &etag, false);
    m_vsq->syncKELBScheduleToSettings("Staged", kelb, schedule, &etag);
    EXPECT_EQ(1, m_vsq->getScheduleState());
    EXPECT_EQ(0u, requests("PATCH", kSettings));
    EXPECT_EQ(QString(""), schedule->getString("DateTime"));
    EXPECT_EQ(QString(""), schedule->getString("ScheduleOptions"));
    EXPECT_EQ(QString("Idle"), schedule->getString("ScheduleStatus"));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Schedule State reset to  Idle"));
}

// The state is held in memory as well as in Settings. When the page has no Schedule to write to,
// the call reports 1 but getScheduleState still gives the new value.
TEST_F(KelbSync, ScheduleStateWithoutScheduleIsKept)
{
    Json::Value settingsPage = parseJson(CZUVSettingsData().toJSONString().toStdString());
    settingsPage.removeMember("Schedule");
    putPage(kSettings, compactJson(settingsPage));
    // A fresh interface is needed because the one from SetUp has already read a Settings page that
    // contains Schedule.
    makeInterface();
    QString etag;
    EXPECT_EQ(1, m_vsq->setScheduleState(3, &etag));
    EXPECT_EQ(3, m_vsq->getScheduleState());
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Schedule is null in ZUV settings unable to set status = Missed."));
}

// ---- Push ----

TEST_F(KelbSync, NoPushWhileTheAdministratorOwnsTheRequest)
{
    tarvelWrites(tarvelRequest("Staged"));
    QString etag;
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, false));
    // Counts requests of any method: the ownership check comes first, so the baseline page is not
    // even read.
    EXPECT_EQ(0u, requests("*", kBaseline));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Operation requestor is not KELB; skipping update to KELB namespace"));
}

TEST_F(KelbSync, PushWritesStateAndItsTimestamp)
{
    agentWorksOn("Staging");
    QString etag;
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, false));
    const Json::Value state = installState();
    EXPECT_EQ("Staging", state["State"].asString());
    EXPECT_EQ("zuv.2.7.2.StageSuccess", state["MessageID"].asString());
    // The stamp comes from the processor's simulated clock, not from the test host's time;
    // otherwise this comparison could not hold.
    EXPECT_EQ(kClock, state["InstalledStateTimestamp"].asString());
    EXPECT_EQ("Ignore", state["UpdateSubOperationAllowed"].asString()) << "the PATCH keeps what it does not send";
    EXPECT_EQ("http://depot/vrk.iso", pageBody(kBaseline)["BaselineUri"].asString());
}

// The second argument limits the push: Settings says Activated, but State on the baseline page
// stays Pending while the timestamp still moves.
TEST_F(KelbSync, PushOfTheInstallStateOnlyKeepsTarvelsState)
{
    agentWorksOn("Activated");
    // Moving the clock half an hour on separates a stamp written by this push from one taken at
    // the time in kClock.
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", "2026-12-27T02:30:00Z"}));
    QString etag;
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, true, false));
    const Json::Value state = installState();
    EXPECT_EQ("Pending", state["State"].asString());
    EXPECT_EQ("2026-12-27T02:30:00Z", state["InstalledStateTimestamp"].asString());
}

TEST_F(KelbSync, FailedActivationPushedInTarvelsWord)
{
    agentWorksOn("ActivateFailed");
    QString etag;
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, false));
    EXPECT_EQ("ActivationFailed", installState()["State"].asString());
    // Reads the pushed page back as the agent would on its next pass. The agent's own
    // "ActivateFailed" must have been translated for the page to count as free of unknown data.
    ASSERT_EQ(0, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, true));
    EXPECT_FALSE(m_vsq->hasUnknownKELBData());
}

// The ways of pushing: single fields, the whole page, or the install state without State. The two
// flags go straight into syncSettingsToKELB.
struct OwnPushCase
{
    const char *label;
    bool installStateOnly;
    bool replacePage;
};

void PrintTo(const OwnPushCase &c, std::ostream *os) { *os << c.label; }

class KelbOwnPush : public KelbSync, public testing::WithParamInterface<OwnPushCase>
{
};

// The cached page follows the agent's own writes: the next pass finds no change by Tarvel.
TEST_P(KelbOwnPush, IsNeverTakenForTarvels)
{
    const OwnPushCase &c = GetParam();
    agentWorksOn("Staging");
    QString etag;
    // Several pushes in a row are needed: each one compares the store with what the previous one
    // left in the cache. If the cache kept the old State, the second round would see the agent's
    // own "Staging" as a change by Tarvel and return 16.
    for (const char *status : {"Staging", "Staged", "Installing", "Activated"}) {
        ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", status, &etag));
        EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, c.installStateOnly, c.replacePage)) << status;
        EXPECT_EQ(c.installStateOnly ? "Pending" : status, installState()["State"].asString());
    }
    EXPECT_EQ("Activated", settings()["RequestStatus"].asString());
    // The log has not been emptied since agentWorksOn, so this covers all rounds of the loop.
    EXPECT_FALSE(hasLine(m_log.lines(), "INFO State mismatch in KELB detected"));
}

INSTANTIATE_TEST_SUITE_P(Pushes, KelbOwnPush,
                         testing::Values(OwnPushCase{"field", false, false}, OwnPushCase{"whole page", false, true},
                                         OwnPushCase{"install state only", true, false}),
                         [](const testing::TestParamInfo<OwnPushCase> &info) { return caseName(info.param.label); });

// Traced: the first push leaves Installing in store and cache, Tarvel sets ScheduleFailed, and the
// second push finds ScheduleFailed against the cached Installing. It fails the running request in
// Settings, pushes that failure and returns 16, so a caller must not treat 16 as nothing having
// been written.
TEST_F(KelbSync, TarvelsChangeBetweenPullAndPushIs16)
{
    agentWorksOn("Installing");
    QString etag;
    ASSERT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, false));
    tarvelPatches(R"({"InstallState": {"State": "ScheduleFailed"}})");
    EXPECT_EQ(16, m_vsq->syncSettingsToKELB(&etag, false, false));
    const Json::Value s = settings();
    EXPECT_EQ("InstallFailed", s["RequestStatus"].asString());
    EXPECT_EQ("Ignore", s["UpdateSubOperationAllowed"].asString());
    EXPECT_EQ("InstallFailed", installState()["State"].asString()) << "the failure is pushed";
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO State mismatch in KELB detected"));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Successfully set the requestStatus in ZUV settings to InstallFailed"));
}

// Same start as the previous test, but Tarvel's new state is Pending. The agent fails its own
// request in Settings, yet leaves the baseline page alone, because writing InstallFailed there
// would wipe out the request just made.
TEST_F(KelbSync, NewRequestByTarvelIsNotOverwritten)
{
    agentWorksOn("Installing");
    QString etag;
    ASSERT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, false));
    tarvelPatches(R"({"InstallState": {"State": "Pending"}})");
    EXPECT_EQ(16, m_vsq->syncSettingsToKELB(&etag, false, false));
    EXPECT_EQ("Pending", installState()["State"].asString());

    COperatingSystemSettingsNS fresh;
    ASSERT_EQ(0, m_adapter->readBaselineSettingsPage(&fresh, &etag));
    // The guard sits in this method too: given a page whose State is Pending it returns 1 and
    // writes nothing. The second argument turns the guard off, and then the InstallFailed held in
    // Settings goes out.
    EXPECT_EQ(1, m_vsq->updateKELBInstallStateAndMessages(fresh, false, false));
    EXPECT_EQ(0, m_vsq->updateKELBInstallStateAndMessages(fresh, true, false)) << "unless told to skip the check";
    EXPECT_EQ("InstallFailed", installState()["State"].asString());
}

// ---- Whole-page writes under If-Match ----

std::string header(const Json::Value &entry, const std::string &name)
{
    for (const Json::Value &pair : entry["headers"]) {
        std::string key = pair[0].asString();
        for (char &ch : key)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (key == name)
            return pair[1].asString();
    }
    return "";
}

// The whole-page writes in the order they were sent, including those the store refused with 412,
// so its size counts attempts and not successes. Paths are lowered first because their case may
// vary. The entries are copies and outlive a later clearRequestLog.
std::vector<Json::Value> baselinePuts()
{
    std::vector<Json::Value> puts;
    for (const Json::Value &entry : zuvtest::StoreSimTest::requestLog()) {
        std::string path = entry["path"].asString();
        for (char &ch : path)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (entry["method"].asString() == "PUT" && path.find("firmwaredriverbaselinesettings") != std::string::npos)
            puts.push_back(entry);
    }
    return puts;
}

TEST_F(KelbSync, WholePageWriteNamesTheETagItRead)
{
    agentWorksOn("Staging");
    std::string tag;
    // Taken just before the push; nobody writes in between, so the push's own read gets the same
    // tag.
    pageBody(kBaseline, &tag);
    QString etag;
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, true));
    const std::vector<Json::Value> puts = baselinePuts();
    ASSERT_EQ(1u, puts.size());
    // pageBody gives the tag bare, while the header carries it in quotes, as HTTP requires for an
    // entity tag.
    EXPECT_EQ("\"" + tag + "\"", header(puts[0], "if-match"));
    EXPECT_EQ("Staging", installState()["State"].asString());
}

// Traced: read one checks for a change, read two fetches the page to write, Tarvel's PATCH then
// changes the tag, the PUT with the old tag gets 412, and after another read the PUT with the new
// tag gets 200. Tarvel left State alone, so the agent's change can be applied on top.
TEST_F(KelbSync, TarvelWritingBeforeThePutLosesNothing)
{
    agentWorksOn("Staging");
    // The push's own read, then the whole page's read: Tarvel writes after the second.
    ASSERT_TRUE(s_sim.ctl({"redfish-tarvel", "after-get", "baseline", "2",
                           R"({"BaselineUri": "http://depot/vrk2.iso", "InstallState": {"UpdateSubOperationAllowed": "Deploy"}})"}));
    QString etag;
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, true));
    const std::vector<Json::Value> puts = baselinePuts();
    ASSERT_EQ(2u, puts.size());
    EXPECT_EQ(412, puts[0]["status"].asInt());
    EXPECT_EQ(200, puts[1]["status"].asInt());
    const Json::Value page = pageBody(kBaseline);
    EXPECT_EQ("http://depot/vrk2.iso", page["BaselineUri"].asString()) << "Tarvel's write stays";
    EXPECT_EQ("Staging", page["InstallState"]["State"].asString()) << "the agent's change is applied";
    EXPECT_EQ("zuv.2.7.2.StageSuccess", page["InstallState"]["MessageID"].asString());
    // The cache holds the page as written: the next push finds no change.
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", "Staged", &etag));
    EXPECT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, true));
}

// The counterpart of the previous test: here Tarvel's write between read and PUT touches State
// itself. After the 412 the page read again says Pending, so the push gives up with 16 instead of
// sending a second PUT.
TEST_F(KelbSync, TarvelChangingTheStateBeforeThePutIs16)
{
    agentWorksOn("Staging");
    QString etag;
    // This push puts Staging into both store and cache, so the later one passes its first check
    // and reaches the PUT.
    ASSERT_EQ(0, m_vsq->syncSettingsToKELB(&etag, false, true));
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "RequestStatus", "Staged", &etag));
    clearRequestLog();
    ASSERT_TRUE(s_sim.ctl({"redfish-tarvel", "after-get", "baseline", "2", R"({"InstallState": {"State": "Pending"}})"}));
    EXPECT_EQ(16, m_vsq->syncSettingsToKELB(&etag, false, true));
    EXPECT_EQ(1u, baselinePuts().size()) << "Tarvel's new request is not overwritten";
    EXPECT_EQ("Pending", installState()["State"].asString());
    // The next push meets Tarvel's change as a mismatch.
    EXPECT_EQ(16, m_vsq->syncSettingsToKELB(&etag, false, true));
    // The refused push left the cache at the earlier state, which is why this one sees the
    // mismatch. The failure word follows the phase the agent was in: Staged becomes StageFailed
    // here, Installing became InstallFailed above.
    EXPECT_EQ("StageFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("Pending", installState()["State"].asString());
}

// Bounds the retry. With every PUT answered 412, the method reads again once, tries once more and
// then returns 16, rather than looping against a page that keeps changing.
TEST_F(KelbSync, StaleTagTwiceIsOneRetryAnd16)
{
    agentWorksOn("Staging");
    fault("PUT", "/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings", "412", "0");
    s_waits.clear();
    QString etag;
    COperatingSystemSettingsNS fresh;
    ASSERT_EQ(0, m_adapter->readBaselineSettingsPage(&fresh, &etag));
    // Called directly with a page just read, so the pull and push checks around it play no part.
    // The last argument asks for the whole-page PUT.
    EXPECT_EQ(16, m_vsq->updateKELBInstallStateAndMessages(fresh, false, true));
    EXPECT_EQ(2u, baselinePuts().size()) << "a stale tag is not tried again as it is";
    EXPECT_EQ("Pending", installState()["State"].asString());
}

} // namespace
