// labels: unit
// Whole store pages into the vital documents and back, on real files in
// /opt/zuv/vital read with jq: the etag rule that protects a local change the
// store has not taken, the members each page carries, the inventory both
// ways, the schedule state in the settings document, the reset of the request
// status and the ten additional-message records.
#include "jsoninterface.h"

#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "hintent.h"
#include "operatingsystemsettingsns.h"
#include "systeminventory.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <thread>

// SetUp deletes /opt/zuv/vital before each test, so these tests belong in a sandbox, where no
// installation's documents can be lost.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;

// Keeps its trailing slash because documentFile joins the parts without adding one: CZUVData
// becomes /opt/zuv/vital/CZUVData.json.
const std::string kVital = "/opt/zuv/vital/";
const QString kZuv = QStringLiteral("CZUVData");
const QString kSettings = QStringLiteral("CZUVSettingsData");
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kKelb = QStringLiteral("CKELBData");
// A page write refused in the Acceptance table must log this text, with the level in front.
const char kRefusal[] = "ERROR The ETAG and isWriteSynced flags are not matching, invalidate the current write "
                        "operation and wait for sync";

std::string documentFile(const QString &docClass) { return kVital + docClass.toStdString() + ".json"; }

// jq's compact form, keys sorted, of a filter over the document.
std::string jq(const QString &docClass, const std::string &filter)
{
    std::string out;
    // The filter stands between single quotes in the shell command, so it may hold double quotes
    // but no single quote. The exit status is dropped, so a jq failure shows only through the text
    // a test compares.
    zuvtest::runShell("jq -cS '" + filter + "' " + documentFile(docClass), &out);
    // jq ends its output with a newline, which would spoil the comparison with the literals in the
    // tests. The empty check comes first because back() must not be called on an empty string.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A page mirror holding the JSON text, as a page read leaves it.
template <typename T> T mirrorOf(const QString &json)
{
    T page;
    const HSharedPtr parsed = CHIntent::fromJSONString(json);
    // EXPECT and not ASSERT, since ASSERT's plain return does not compile in a function that
    // returns a value. Text that does not parse marks the test failed, and the caller still gets a
    // default-built page.
    EXPECT_TRUE(parsed) << json.toStdString();
    if (parsed) {
        // Assigns just the CHIntent part of the page. The class name is then set from a fresh T,
        // so that it is the page type's own whatever the assignment brought along.
        static_cast<CHIntent &>(page) = *parsed;
        page.setClassName(T().getClassName());
    }
    return page;
}

// The data class's defaults (a valid page) with members replaced from a JSON object.
template <typename Page, typename Data> Page pageFrom(const std::string &changes)
{
    Json::Value page;
    Json::Value patch;
    Json::Reader reader;
    reader.parse(Data().toJSONString().toStdString(), page);
    reader.parse(changes, patch);
    // Works on top-level members and is no deep merge: a RebootOptions in the changes swaps the
    // whole object, and a null, as in {"Schedule": null}, drops the member from the page. Members
    // the changes do not name keep the default from Data.
    for (const std::string &name : patch.getMemberNames()) {
        if (patch[name].isNull())
            page.removeMember(name);
        else
            page[name] = patch[name];
    }
    // Back through text, so that these pages are built by the same fromJSONString path as the ones
    // a test passes to mirrorOf directly.
    return mirrorOf<Page>(QString::fromStdString(Json::FastWriter().write(page)));
}

// Each test gets a new fixture and with it a new json, so a state held in the object, such as the
// schedule state, does not carry over. json is constructed before SetUp empties the directory, so
// a test starts without documents on disk, whatever the constructor did.
class JsonInterfacePages : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(zuvtest::runShell("rm -rf /opt/zuv/vital && mkdir -p /opt/zuv/vital"), 0); }
    static void writeDocument(const QString &docClass, const std::string &text)
    {
        // Writes the text as it stands, past CJsonInterface, so a test can plant members of its
        // own choice and even broken JSON, as InventoryBothWays does.
        zuvtest::writeFile(documentFile(docClass), text);
    }
    CJsonInterface json{0, true};
};

// ---- The etag rule ----

struct AcceptanceCase
{
    const char *name;
    bool storedSynced;
    const char *etag; // null: no etag at all
    // The return value of writeDWOToolsNS: 0 for a page that was taken, 126 for one that was
    // refused.
    int expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name on a
// failure instead of the struct's bytes.
void PrintTo(const AcceptanceCase &c, std::ostream *os) { *os << c.name; }

class Acceptance : public JsonInterfacePages, public testing::WithParamInterface<AcceptanceCase> {};

TEST_P(Acceptance, ALocalChangeTheStoreLacksRefusesAPageWithAnEtag)
{
    const AcceptanceCase &c = GetParam();
    writeDocument(kZuv, std::string(R"({"Mode": "autostage", "etag": "3", "Keep": 1, "isWriteSynced": )") +
                            (c.storedSynced ? "true" : "false") + "}");
    const std::string before = jq(kZuv, ".");
    // Starts from the defaults, so the page is valid and the result depends on the acceptance rule
    // alone.
    const CDWOToolsNS page = pageFrom<CDWOToolsNS, CZUVData>(R"({"Mode": "autodeploy"})");
    zuvtest::LogLines log;
    // fromLatin1 turns "" into a string that is empty but not null, while a null pointer becomes a
    // null QString here. On an unsynced document that difference decides: the null etag is
    // accepted and the empty one refused.
    const QString etag = c.etag ? QString::fromLatin1(c.etag) : QString();
    EXPECT_EQ(c.expected, json.writeDWOToolsNS(page, etag));
    if (c.expected == 126) {
        EXPECT_EQ(before, jq(kZuv, ".")) << "the local change stays";
        EXPECT_TRUE(hasLine(log.lines(), kRefusal));
        return;
    }
    EXPECT_EQ("\"autodeploy\"", jq(kZuv, ".Mode"));
    // This holds for UnsyncedNullEtag too, whose document started with false: taking a page also
    // marks the document as synced.
    EXPECT_EQ("true", jq(kZuv, ".isWriteSynced"));
    // A null or empty etag leaves the stored one alone, so SyncedEmptyEtag still finds 3, while
    // SyncedEtag finds its own 7.
    EXPECT_EQ(c.etag && *c.etag ? "\"" + std::string(c.etag) + "\"" : "\"3\"", jq(kZuv, ".etag"));
    EXPECT_EQ("1", jq(kZuv, ".Keep")) << "members the page does not carry are kept";
}

INSTANTIATE_TEST_SUITE_P(Table, Acceptance,
                         testing::Values(AcceptanceCase{"SyncedNullEtag", true, nullptr, 0},
                                         AcceptanceCase{"SyncedEmptyEtag", true, "", 0},
                                         AcceptanceCase{"SyncedEtag", true, "7", 0},
                                         AcceptanceCase{"UnsyncedNullEtag", false, nullptr, 0},
                                         AcceptanceCase{"UnsyncedEmptyEtag", false, "", 126},
                                         AcceptanceCase{"UnsyncedEtag", false, "7", 126}),
                         [](const testing::TestParamInfo<AcceptanceCase> &info) { return std::string(info.param.name); });

// Acceptance comes first: an invalid page into an unsynced document is 126, not 1.
TEST_F(JsonInterfacePages, EachPageWriteChecksAcceptanceBeforeValidity)
{
    for (const QString &docClass : {kZuv, kSettings, kKelb})
        writeDocument(docClass, R"({"isWriteSynced": false})");
    // Each of the three pages is invalid in its own way: a polling interval of 1, settings without
    // RebootAllowed, and a baseline page that holds nothing but InstallType.
    const CDWOToolsNS root = pageFrom<CDWOToolsNS, CZUVData>(R"({"PollingIntervalInMinutes": 1})");
    const CDWOToolsSettingsNS settings = pageFrom<CDWOToolsSettingsNS, CZUVSettingsData>(R"({"RebootAllowed": null})");
    const COperatingSystemSettingsNS kelb = mirrorOf<COperatingSystemSettingsNS>(R"({"InstallType": "Stage"})");
    // With an etag, the unsynced documents refuse the pages before anything looks at their
    // contents.
    EXPECT_EQ(126, json.writeDWOToolsNS(root, "5"));
    EXPECT_EQ(126, json.writeDWOToolsSettingsNS(settings, "5"));
    EXPECT_EQ(126, json.writeOperatingSystemSettingsNS(kelb, "5"));

    zuvtest::LogLines log;
    // The same pages with a null etag pass the acceptance rule on the same unsynced documents, so
    // this time the validity check answers, with 1.
    EXPECT_EQ(1, json.writeDWOToolsNS(root, QString()));
    EXPECT_EQ(1, json.writeDWOToolsSettingsNS(settings, QString()));
    EXPECT_EQ(1, json.writeOperatingSystemSettingsNS(kelb, QString()));
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Setting data to ZUV failed as data is not valid"));
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Setting data to ZUV settings failed as data is not valid"));
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Setting data to KELB failed as data is not valid"));
    // After two failed writes each, the documents still hold just the flag: neither kind of
    // failure writes a member or touches the bookkeeping.
    for (const QString &docClass : {kZuv, kSettings, kKelb})
        EXPECT_EQ(R"({"isWriteSynced":false})", jq(docClass, ".")) << docClass.toStdString();
}

// ---- What each page carries ----

TEST_F(JsonInterfacePages, RootPageCarriesItsThirteenMembers)
{
    // NotAMember is in the page but not among the thirteen, so it must not reach the document.
    const CDWOToolsNS page = pageFrom<CDWOToolsNS, CZUVData>(
        R"({"ServiceState": "Running", "ServiceVersion": "2.7.2", "Mode": "autodeploy",
            "PollingIntervalInMinutes": 30, "OperationRequestor": "DWOTarvel", "StagingDirectory": "/var/stage",
            "IsSelfUpdate": true, "DWODRAVPID": 4242, "LastBootUptime": "2026-12-26T10:00:00Z",
            "LastOperationTime": "2026-12-27T01:00:00Z", "Verify": "Yes", "SelfUpdateStatus": "Done",
            "ZUVCompName": "zuv-2.7.2.zip", "NotAMember": "x"})");
    // OwnMember belongs to the document alone and has to survive. Mode is on both sides, and the
    // page's autodeploy must replace ondemand.
    writeDocument(kZuv, R"({"OwnMember": [{"a": "b"}], "Mode": "ondemand", "isWriteSynced": true})");
    ASSERT_EQ(0, json.writeDWOToolsNS(page, "9"));
    // The whole document is compared, so one member too many fails just as a lost one does. jq
    // sorts the keys by code point, which puts the lower-case etag and isWriteSynced after the
    // capitals.
    EXPECT_EQ(R"({"DWODRAVPID":4242,"IsSelfUpdate":true,"LastBootUptime":"2026-12-26T10:00:00Z",)"
              R"("LastOperationTime":"2026-12-27T01:00:00Z","Mode":"autodeploy","OperationRequestor":"DWOTarvel",)"
              R"("OwnMember":[{"a":"b"}],"PollingIntervalInMinutes":30,"SelfUpdateStatus":"Done",)"
              R"("ServiceState":"Running","ServiceVersion":"2.7.2","StagingDirectory":"/var/stage",)"
              R"("Verify":"Yes","ZUVCompName":"zuv-2.7.2.zip","etag":"9","isWriteSynced":true})",
              jq(kZuv, "."));
}

TEST_F(JsonInterfacePages, SettingsPageMergesNestedObjectsAndLeavesTheMessagesAlone)
{
    writeDocument(kSettings, R"({"isWriteSynced": true,
        "RebootOptions": {"Action": "Never", "DelaySeconds": 90, "RebootMessage": "old", "Extra": "kept"},
        "Schedule": {"DateTime": "2027-01-01T00:00:00Z", "Recurrence": 0, "ScheduleType": "Once",
                     "ScheduleStatus": "Waiting", "ScheduleOptions": "StageImmediately"},
        "AdditionalMessageIDs": [{"MessageID": "ZUV.1.0.Kept"}],
        "InstallSet": []})");
    // The null removes Schedule from the defaults, so the page lacks it altogether.
    // InstallationOptions is not named here and therefore stays in the page with its default
    // value.
    const CDWOToolsSettingsNS page = pageFrom<CDWOToolsSettingsNS, CZUVSettingsData>(
        R"({"RebootOptions": {"Action": "IfNeeded", "DelaySeconds": 60, "RebootMessage": "Rebooting this server"},
            "Schedule": null, "RequestStatus": "Pending", "StageRetryCount": 3,
            "InstallSet": [{"Name": "bios", "Order": 1}, {"Name": "nic", "Order": 2}],
            "AdditionalMessageIDs": [{"MessageID": "ZUV.1.0.FromThePage"}]})");
    zuvtest::LogLines log;
    ASSERT_EQ(0, json.writeDWOToolsSettingsNS(page, QString()));
    // Merged member by member: Action goes from Never to IfNeeded and DelaySeconds from 90 to 60,
    // while Extra, which the page does not have, stays.
    EXPECT_EQ(R"({"Action":"IfNeeded","DelaySeconds":60,"Extra":"kept","RebootMessage":"Rebooting this server"})",
              jq(kSettings, ".RebootOptions"));
    EXPECT_EQ("\"Waiting\"", jq(kSettings, ".Schedule.ScheduleStatus")) << "a page without Schedule keeps it";
    // The page brings a message list of its own and it is ignored, so a page write cannot wipe the
    // messages already recorded in the document.
    EXPECT_EQ(R"(["ZUV.1.0.Kept"])", jq(kSettings, "[.AdditionalMessageIDs[].MessageID]"));
    // The document's list was empty and takes both of the page's records in their order.
    EXPECT_EQ(R"([{"Name":"bios","Order":1},{"Name":"nic","Order":2}])", jq(kSettings, ".InstallSet"));
    EXPECT_EQ("\"Pending\"", jq(kSettings, ".RequestStatus"));
    EXPECT_EQ("3", jq(kSettings, ".StageRetryCount"));
    // The document had no InstallationOptions of its own: made from the page's.
    EXPECT_TRUE(hasLine(log.lines(), "INFO installOpts is null"));
    EXPECT_TRUE(hasLine(log.lines(), "INFO optionalCompsPtr is null"));
    // These four keys come from the defaults of CZUVSettingsData, which pageFrom put into the
    // page.
    EXPECT_EQ(jq(kSettings, ".InstallationOptions | keys"), R"(["Downgrade","FirmwareOnly","Rewrite","SoftwareOnly"])");
}

TEST_F(JsonInterfacePages, BaselinePageNeedsItsUriAndKeepsObjectsItLacks)
{
    writeDocument(kKelb, R"({"isWriteSynced": true, "InstallState": {"State": "Staged"},
                             "InstallSchedule": {"When": "now"}, "Other": true})");
    // Built with mirrorOf and not from defaults, so the page holds exactly these members and
    // InstallState is really absent from it.
    const COperatingSystemSettingsNS page = mirrorOf<COperatingSystemSettingsNS>(
        R"({"BaselineUri": "http://depot/b.iso", "InstallSchedule": {"When": "later", "Extra": [{"x": "y"}]},
            "InstallType": "StageAndDeploy", "EnableQmxQueuedUpdates": true})");
    ASSERT_EQ(0, json.writeOperatingSystemSettingsNS(page, "11"));
    EXPECT_EQ(R"({"State":"Staged"})", jq(kKelb, ".InstallState"));
    // When is on both sides and the page's value wins. Extra is a list inside an object, and it
    // must come through with its own nested record.
    EXPECT_EQ(R"({"Extra":[{"x":"y"}],"When":"later"})", jq(kKelb, ".InstallSchedule"));
    EXPECT_EQ(R"("http://depot/b.iso")", jq(kKelb, ".BaselineUri"));
    EXPECT_EQ("true", jq(kKelb, ".Other"));
    EXPECT_EQ(R"("11")", jq(kKelb, ".etag"));
}

// ---- Documents into pages ----

TEST_F(JsonInterfacePages, PageReadsCopyTheDocumentOrLeaveThePage)
{
    // SetUp left no document, so the first read fails, and the value "before" shows that a failed
    // read leaves the page as it was.
    CDWOToolsNS root = mirrorOf<CDWOToolsNS>(R"({"Mode": "before"})");
    zuvtest::LogLines log;
    json.readDWOToolsNS(root);
    EXPECT_EQ(QString("before"), root.getString("Mode"));
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Could not get the DWO Tools values from DB"));
    EXPECT_FALSE(json.documentExists(kZuv)) << "a read creates no document";

    writeDocument(kZuv, R"({"Mode": "autostage", "PollingIntervalInMinutes": 15})");
    json.readDWOToolsNS(root);
    EXPECT_EQ(QString("autostage"), root.getString("Mode"));
    EXPECT_EQ(15, root.getInt("PollingIntervalInMinutes"));
    // Exactly the document's two members: the read fills in no defaults for the others.
    EXPECT_EQ(2, root.getMemberNames().size());

    // CKELBData and CZUVSettingsData have no file in this test either, so each read fails and logs
    // a line of its own.
    COperatingSystemSettingsNS kelb;
    CDWOToolsSettingsNS settings;
    json.readOperatingSystemSettingsNS(kelb);
    json.readDWOToolsSettingsNS(settings);
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Could not get the KELB NS values from DB"));
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Could not get the DWO Tools Settings values from DB"));
}

TEST_F(JsonInterfacePages, InventoryBothWays)
{
    // A new inventory holds a single default record where the list belongs.
    CHIntent out;
    // There is no inventory document yet and the read still succeeds with empty lists, unlike the
    // page reads, which log an error. The default record must not show up as a component.
    EXPECT_EQ(0, json.readDWOToolsSystemInventoryNS(out));
    EXPECT_EQ(0, out.getListSize("ComponentInventory"));
    EXPECT_EQ(0, out.getListSize("FailedDependencyComponents"));
    EXPECT_EQ(0, out.getInt("ComponentCount"));

    // Whole is no member that the inventory read copies, so it tells the write, which stores the
    // page as it is, from the read, which picks members.
    const HSharedPtr page = CHIntent::fromJSONString(
        R"({"ComponentInventory": [{"Name": "bios"}, {"Name": "nic"}], "ComponentCount": 2, "NodeStatus": "Done",
            "IsInstallerSuccess": true, "Whole": {"replaced": "yes"}})");
    ASSERT_TRUE(page);
    EXPECT_EQ(0, json.writeDWOToolsSystemInventoryNS(*page));
    // Equal to the page and nothing more: this write adds no etag and no isWriteSynced.
    EXPECT_EQ(R"({"ComponentCount":2,"ComponentInventory":[{"Name":"bios"},{"Name":"nic"}],"IsInstallerSuccess":true,)"
              R"("NodeStatus":"Done","Whole":{"replaced":"yes"}})",
              jq(kInventory, "."))
        << "the document is replaced whole";
    CHIntent copy;
    EXPECT_EQ(0, json.readDWOToolsSystemInventoryNS(copy));
    ASSERT_EQ(2, copy.getListSize("ComponentInventory"));
    EXPECT_EQ(QString("nic"), copy.getHIntentListItem("ComponentInventory", 1)->getString("Name"));
    EXPECT_TRUE(copy.getBool("IsInstallerSuccess"));
    // The write stored Whole, but the read passes it over.
    EXPECT_FALSE(copy.hasMember("Whole"));

    writeDocument(kInventory, R"({"ComponentCount": 2})");
    EXPECT_EQ(1, json.readDWOToolsSystemInventoryNS(copy)) << "no ComponentInventory";
    // Cut off inside an array, so it cannot be parsed. A write that replaces the document needs
    // nothing from the old text and still returns 0.
    writeDocument(kInventory, "[1, 2");
    EXPECT_EQ(0, json.writeDWOToolsSystemInventoryNS(*page)) << "an unreadable document is replaced too";
    EXPECT_EQ("2", jq(kInventory, ".ComponentCount"));
}

// ---- Schedule ----

TEST_F(JsonInterfacePages, ScheduleWaitingStates)
{
    // States 2 and 4 to 7 count as waiting; -1, 0, 1, 3, 8 and 9 do not. The test writes no
    // settings document, and still every state reads back as it was set.
    for (int state = -1; state <= 9; ++state) {
        json.setScheduleState(state);
        const bool waiting = state == 2 || (state >= 4 && state <= 7);
        EXPECT_EQ(waiting, json.isScheduleWaiting()) << state;
        EXPECT_EQ(state, json.getScheduleState());
    }
}

TEST_F(JsonInterfacePages, ScheduleStateIsShownWhenTheScheduleHasATime)
{
    writeDocument(kSettings, R"({"etag": "4", "isWriteSynced": false,
        "Schedule": {"DateTime": "2027-01-01T00:00:00Z", "Recurrence": 0, "ScheduleType": "Once",
                     "ScheduleStatus": "Waiting", "ScheduleOptions": "StageImmediately"}})");
    zuvtest::LogLines log;
    json.setScheduleState(3);
    EXPECT_EQ("\"Missed\"", jq(kSettings, ".Schedule.ScheduleStatus"));
    // Showing the state is no bookkept change: etag 4 and the false flag stay, so a local change
    // the store lacks keeps its protection under the etag rule.
    EXPECT_EQ(R"(["4",false])", jq(kSettings, "[.etag, .isWriteSynced]"));
    EXPECT_TRUE(hasLine(log.lines(), "INFO Schedule status set = Missed. retCode=0"));
    EXPECT_EQ(QString("2027-01-01T00:00:00Z"), json.getScheduledDateTime());
    EXPECT_EQ(QString("StageImmediately"), json.getScheduleOptions());

    // A Schedule without DateTime is left alone, but the interface still takes the state: it
    // reports 7 and "In Progress" below while the document goes on saying Idle.
    writeDocument(kSettings, R"({"Schedule": {"ScheduleStatus": "Idle"}})");
    json.setScheduleState(7);
    EXPECT_EQ(R"({"ScheduleStatus":"Idle"})", jq(kSettings, ".Schedule")) << "no time, nothing shown";
    EXPECT_EQ(7, json.getScheduleState());
    EXPECT_EQ(QString("In Progress"), json.scheduleStateToDisplayString());
    EXPECT_EQ(QString(""), json.getScheduleOptions()) << "a Schedule without options";
}

TEST_F(JsonInterfacePages, ScheduleOptionsDefault)
{
    // The default applies without a document and, further down, with a document that has no
    // Schedule. A Schedule that merely lacks ScheduleOptions gives an empty string instead, as the
    // test before this one shows.
    EXPECT_EQ(QString("StageImmediatelyAndRetryAtDeployTime"), json.getScheduleOptions());
    writeDocument(kSettings, R"({"RequestStatus": "Idle"})");
    EXPECT_EQ(QString("StageImmediatelyAndRetryAtDeployTime"), json.getScheduleOptions());
}

// ---- Request state ----

TEST_F(JsonInterfacePages, RequestStatusResetTouchesFiveMembersAndNoBookkeeping)
{
    writeDocument(kSettings, R"({"etag": "8", "isWriteSynced": false, "RequestStatus": "InstallFailed",
        "MessageID": "ZUV.1.0.Failed", "AdditionalMessageIDs": [{"MessageID": "ZUV.1.0.Failed"}],
        "UriBaseline": "http://depot/b.iso", "UriBaselineVersion": "2026.12", "SaveLogs": true})");
    EXPECT_EQ(0, json.resetRequestStatus());
    // The five members are AdditionalMessageIDs, MessageID, RequestStatus, UriBaseline and
    // UriBaselineVersion. UriBaseline goes to the text None while its version becomes empty;
    // SaveLogs, the etag and the flag stay as they were.
    EXPECT_EQ(R"({"AdditionalMessageIDs":[],"MessageID":"","RequestStatus":"Idle","SaveLogs":true,)"
              R"("UriBaseline":"None","UriBaselineVersion":"","etag":"8","isWriteSynced":false})",
              jq(kSettings, "."));
}

struct MessagesCase
{
    const char *name;
    const char *args;
    // True cuts args at the commas into separate MessageArgs; false keeps the whole text, commas
    // included, as one argument.
    bool split;
    const char *firstRecord; // jq -cS of the first record
};

void PrintTo(const MessagesCase &c, std::ostream *os) { *os << c.name; }

class AdditionalMessages : public JsonInterfacePages, public testing::WithParamInterface<MessagesCase> {};

TEST_P(AdditionalMessages, AlwaysTenRecords)
{
    // Stored as an empty JSON array, which loads as an empty text list.
    writeDocument(kSettings, R"({"etag": "2", "isWriteSynced": false, "AdditionalMessageIDs": []})");
    json.setAdditionalMessageID("ZUV.1.0.StageFailed", GetParam().args, GetParam().split);
    EXPECT_EQ("10", jq(kSettings, ".AdditionalMessageIDs | length"));
    EXPECT_EQ(GetParam().firstRecord, jq(kSettings, ".AdditionalMessageIDs[0]"));
    // Takes records 1 to 9 and folds equal ones together. The single result proves that all nine
    // are blank, with an empty MessageID and no MessageArgs.
    EXPECT_EQ(R"([{"MessageID":""}])", jq(kSettings, "[.AdditionalMessageIDs[1:][]] | unique"));
    EXPECT_EQ(R"(["2",false])", jq(kSettings, "[.etag, .isWriteSynced]"));
}

// The parts around a doubled or trailing comma count: "a,,b," gives four arguments, a, empty, b
// and empty. Empty args give no MessageArgs member at all, rather than a list with one empty
// string.
INSTANTIATE_TEST_SUITE_P(
    Table, AdditionalMessages,
    testing::Values(
        MessagesCase{"Split", "bios,2.10", true, R"({"MessageArgs":["bios","2.10"],"MessageID":"ZUV.1.0.StageFailed"})"},
        MessagesCase{"SplitKeepsEmptyParts", "a,,b,", true,
                     R"({"MessageArgs":["a","","b",""],"MessageID":"ZUV.1.0.StageFailed"})"},
        MessagesCase{"Whole", "bios,2.10", false, R"({"MessageArgs":["bios,2.10"],"MessageID":"ZUV.1.0.StageFailed"})"},
        MessagesCase{"NoArguments", "", true, R"({"MessageID":"ZUV.1.0.StageFailed"})"}),
    [](const testing::TestParamInfo<MessagesCase> &info) { return std::string(info.param.name); });

TEST_F(JsonInterfacePages, AdditionalMessagesCreateNoDocument)
{
    json.setAdditionalMessageID("ZUV.1.0.StageFailed", "x", true);
    EXPECT_FALSE(json.documentExists(kSettings));
}

// The progress watcher records messages from its thread while the main
// thread writes the same document: neither loses the other's change.
TEST_F(JsonInterfacePages, MessagesFromAnotherThreadLoseNothing)
{
    writeDocument(kSettings, R"({"RequestStatus": "Staging"})");
    // Both threads use the same json and change the same document. If one thread's change could
    // fall between the other's read and write, a counter or a message would vanish.
    std::thread watcher([this] {
        for (int i = 0; i < 40; ++i)
            json.setAdditionalMessageID(QStringLiteral("ZUV.1.0.Progress%1").arg(i), QString(), false);
    });
    for (int i = 0; i < 40; ++i)
        json.setInteger(kSettings, QStringLiteral("Counter%1").arg(i), i, QString(), false);
    // Joined before the checks, so jq sees the document after both loops have ended. A std::thread
    // destroyed while still joinable would also end the whole program.
    watcher.join();
    // The counters have forty different names, so a lost write lowers the count. The first message
    // record is overwritten on each call, so what remains there is the last one, number 39.
    EXPECT_EQ("40", jq(kSettings, "[keys[] | select(startswith(\"Counter\"))] | length"));
    EXPECT_EQ("\"ZUV.1.0.Progress39\"", jq(kSettings, ".AdditionalMessageIDs[0].MessageID"));
}

// ---- Operations nothing calls ----

struct RequestorCase
{
    const char *name;
    const char *requestor;
    const char *kelb; // null: no CKELBData document
    // Whether ensureDocumentInitialised is called for CKELBData before the update. A file on disk
    // does not count by itself: TarvelBeforeItsPageWasRead has a Pending state there and still
    // ends as OS Administrator.
    bool kelbRequested;
    int expected;
    const char *after;
};

void PrintTo(const RequestorCase &c, std::ostream *os) { *os << c.name; }

class OperationRequestor : public JsonInterfacePages, public testing::WithParamInterface<RequestorCase> {};

TEST_P(OperationRequestor, FollowsTarvelsInstallState)
{
    const RequestorCase &c = GetParam();
    writeDocument(kZuv, std::string(R"({"isWriteSynced": true, "OperationRequestor": ")") + c.requestor + "\"}");
    if (c.kelb)
        writeDocument(kKelb, c.kelb);
    if (c.kelbRequested)
        json.ensureDocumentInitialised(kKelb);
    // The etag 12 and the false flag are arguments to be stored. They are checked in every case,
    // also where the requestor itself stays the same, as in OtherStatesLeaveIt.
    EXPECT_EQ(c.expected, json.updateOperationRequestor("12", false));
    EXPECT_EQ(std::string("\"") + c.after + "\"", jq(kZuv, ".OperationRequestor"));
    EXPECT_EQ(R"(["12",false])", jq(kZuv, "[.etag, .isWriteSynced]"));
}

// Lower case counts too: the state pending makes the operation DWOTarvel's, and a stored dwotarvel
// is given back on Uninitialized. A baseline document without InstallState leaves the requestor
// alone.
INSTANTIATE_TEST_SUITE_P(
    Table, OperationRequestor,
    testing::Values(RequestorCase{"TarvelBeforeItsPageWasRead", "DWOTarvel", R"({"InstallState": {"State": "Pending"}})",
                                  false, 0, "OS Administrator"},
                    RequestorCase{"PendingMakesItTarvels", "OS Administrator",
                                  R"({"InstallState": {"State": "pending"}})", true, 0, "DWOTarvel"},
                    RequestorCase{"UninitializedGivesItBack", "dwotarvel",
                                  R"({"InstallState": {"State": "Uninitialized"}})", true, 0, "OS Administrator"},
                    RequestorCase{"OtherStatesLeaveIt", "OS Administrator",
                                  R"({"InstallState": {"State": "Uninitialized"}})", true, 0, "OS Administrator"},
                    RequestorCase{"NoInstallState", "DWOTarvel", R"({"BaselineUri": ""})", true, 0, "DWOTarvel"}),
    [](const testing::TestParamInfo<RequestorCase> &info) { return std::string(info.param.name); });

TEST_F(JsonInterfacePages, LastOperationTimeAndMessageIdList)
{
    writeDocument(kZuv, R"({"LastOperationTime": ""})");
    json.setLastOperationTime();
    // jq prints the value in its JSON quotes, which have to go before the date can be parsed.
    const QString stamp = QString::fromStdString(jq(kZuv, ".LastOperationTime")).remove('"');
    const QDateTime when = QDateTime::fromString(stamp, Qt::ISODate);
    EXPECT_TRUE(stamp.endsWith('Z') && when.isValid()) << stamp.toStdString();
    // Allows a minute either way for a slow run. The trailing Z checked above matters here,
    // because without it the stamp would be read as local time and differ by the zone's offset.
    EXPECT_LE(qAbs(when.secsTo(QDateTime::currentDateTimeUtc())), 60);

    const HIntentList records = CJsonInterface::additionalMessages("ZUV.1.0.A", "x", true);
    EXPECT_EQ(10, records.size());
    // The nine blank records give no entry, so ten records yield a list of one ID.
    EXPECT_EQ(QStringList{"ZUV.1.0.A"}, CJsonInterface::getMessageIDList(records));
}

} // namespace
