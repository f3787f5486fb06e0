// labels: sim
// The request messages and page refresh against the simulated store, with the
// vital documents beside it read with jq: the ten additional-message records
// in the store's Settings page and in the settings document alike, a store
// page taken into its document under the etag rule (126 while the document
// holds a change the store lacks), the list write per page, the request reset
// and the forced refresh.
#include "support/vsqinterfacesim.h"

#include "constants.h"
#include "jsoninterface.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <fstream>

// Checks writes to the simulated store through CVSQInterface, and to the vital documents through
// CJsonInterface, by reading both back as plain JSON. The fixture gives each test default Settings
// and root pages and a fresh settings document. Tests then write through one interface or both and
// compare the results with jq or pageBody(). Where the traffic matters, they clear the request log
// after the preparation and count what follows. storeFile() takes a snapshot, so it has to be
// called again after every write to the store.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::compactJson;
using zuvtest::hasLine;
using zuvtest::parseJson;

// The name CJsonInterface takes for the document; kSettingsFile is where that document lies on
// disk, and the two must stay in step.
const QString kSettingsDocument = QStringLiteral("CZUVSettingsData");
const char kSettingsFile[] = "/opt/zuv/vital/CZUVSettingsData.json";

// jq's compact form, keys sorted, of a filter over a file.
std::string jq(const std::string &filter, const std::string &file)
{
    // The filter is put between single quotes for the shell, so it must not contain one. Strings
    // come back with their JSON quotes, and the exit status is dropped: a filter that fails shows
    // only in its output.
    std::string out;
    zuvtest::runShell("jq -cS '" + filter + "' " + file, &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class VsqMessages : public zuvtest::VsqInterfaceSim
{
protected:
    void SetUp() override
    {
        // The base class goes first, since putPage needs its simulator.
        VsqInterfaceSim::SetUp();
        putPage(kSettings, CZUVSettingsData().toJSONString().toStdString());
        Json::Value root = parseJson(CZUVData().toJSONString().toStdString());
        // A requestor other than Tarvel, so that the owner test can see it change to DWOTarvel.
        root["OperationRequestor"] = "OS Administrator";
        putPage(kRoot, compactJson(root));
        // Clearing the directory makes the document start from its defaults, whatever an earlier
        // test left in it.
        ASSERT_EQ(0, zuvtest::runShell("rm -rf /opt/zuv/vital && mkdir -p /opt/zuv/vital"));
        m_json.ensureDocumentInitialised(kSettingsDocument);
    }

    // The store's page as a file jq can read.
    std::string storeFile(const char *path)
    {
        // The path is fixed, so a later call replaces what an earlier result refers to. The
        // unnamed stream is closed at the end of its statement, so the file is complete before jq
        // opens it.
        const std::string file = "/tmp/vsqmessages-store.json";
        std::ofstream(file) << compactJson(pageBody(path));
        return file;
    }

    CJsonInterface m_json{0, true};
};

// A message fills only record 0, while the array keeps its length of ten. The store and the
// document are written by separate code, so both get the same checks and are then compared with
// each other.
TEST_F(VsqMessages, TenRecordsInTheStoreAndTheDocument)
{
    // The metadata interface hands both the same message.
    EXPECT_EQ(0, m_vsq->setAdditionalMessageID("zuv.2.7.2.ComponentStaged", "nic,,disk", true));
    m_json.setAdditionalMessageID("zuv.2.7.2.ComponentStaged", "nic,,disk", true);
    const std::string store = storeFile(kSettings);
    for (const std::string &file : {store, std::string(kSettingsFile)}) {
        EXPECT_EQ("10", jq(".AdditionalMessageIDs | length", file)) << file;
        // Splitting "nic,,disk" keeps the empty argument in the middle, so the positions of the
        // later ones do not shift.
        EXPECT_EQ(R"(["nic","","disk"])", jq(".AdditionalMessageIDs[0].MessageArgs", file)) << file;
        EXPECT_EQ(R"("zuv.2.7.2.ComponentStaged")", jq(".AdditionalMessageIDs[0].MessageID", file)) << file;
        // Selects from records 1 to 9 those with an ID or a MessageArgs member; an empty result
        // means that the nine are blank.
        EXPECT_EQ("[]", jq("[.AdditionalMessageIDs[1:][] | select(.MessageID != \"\" or has(\"MessageArgs\"))]", file))
            << file;
    }
    EXPECT_EQ(jq(".AdditionalMessageIDs", store), jq(".AdditionalMessageIDs", kSettingsFile));

    // Unsplit arguments are one; no arguments, no MessageArgs member.
    EXPECT_EQ(0, m_vsq->setAdditionalMessageID("zuv.2.7.2.StageStarted", "a,b", false));
    EXPECT_EQ(R"(["a,b"])", jq(".AdditionalMessageIDs[0].MessageArgs", storeFile(kSettings)));
    // Splitting is asked for here too, but an empty text yields no member at all, not an array
    // with one empty string.
    EXPECT_EQ(0, m_vsq->setAdditionalMessageID("zuv.2.7.2.StageStarted", "", true));
    m_json.setAdditionalMessageID("zuv.2.7.2.StageStarted", "", true);
    for (const std::string &file : {storeFile(kSettings), std::string(kSettingsFile)}) {
        EXPECT_EQ("10", jq(".AdditionalMessageIDs | length", file)) << file;
        EXPECT_EQ("false", jq(".AdditionalMessageIDs[0] | has(\"MessageArgs\")", file)) << file;
    }
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Additional Messsage id is = zuv.2.7.2.StageStarted"));
}

// The store's page goes into its document with the store's ETag only while
// the document holds no change of its own the store lacks.
TEST_F(VsqMessages, StorePageIntoTheDocumentUnderTheEtagRule)
{
    QString etag;
    ASSERT_EQ(0, m_vsq->setString(NS_SETTINGS, "UriBaseline", "http://depot/store.iso", &etag));
    CDWOToolsSettingsNS page;
    // Fetches the page together with the ETag that belongs to it; the comparison below makes sure
    // that it is the store's current one.
    ASSERT_EQ(0, m_vsq->readDWOToolsSettingsNS(&page, &etag, true));
    std::string storeTag;
    pageBody(kSettings, &storeTag);
    ASSERT_EQ(storeTag, etag.toStdString());

    ASSERT_EQ(0, m_json.setString(kSettingsDocument, "UriBaseline", "http://depot/local.iso", QString(), false));
    // isWriteSynced set to false marks the document as holding a change the store has not seen,
    // and that makes the next write return 126.
    ASSERT_EQ(0, m_json.setBool(kSettingsDocument, "isWriteSynced", false, QString(), false));
    EXPECT_EQ(126, m_json.writeDWOToolsSettingsNS(page, etag));
    EXPECT_EQ(R"("http://depot/local.iso")", jq(".UriBaseline", kSettingsFile)) << "the local change stays";

    // The flag decides, not the values: the document still says local.iso when the page is
    // accepted and replaces it.
    ASSERT_EQ(0, m_json.setBool(kSettingsDocument, "isWriteSynced", true, QString(), false));
    EXPECT_EQ(0, m_json.writeDWOToolsSettingsNS(page, etag));
    EXPECT_EQ(R"("http://depot/store.iso")", jq(".UriBaseline", kSettingsFile));
    // jq prints a string in quotes, so they are added to the expected tag.
    EXPECT_EQ("\"" + storeTag + "\"", jq(".etag", kSettingsFile));
    EXPECT_EQ("true", jq(".isWriteSynced", kSettingsFile));
}

// One page and the way a list is written to it: the method used, and whether the list travels
// alone or with the rest of the page.
struct ListCase
{
    const char *label;
    QString ns;
    const char *path; // null: nothing sent
    const char *method;
    // True when the request body carries other members besides Tasks.
    bool wholePage;
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.label; }

class VsqListWrite : public VsqMessages, public testing::WithParamInterface<ListCase>
{
};

TEST_P(VsqListWrite, SentEveryTimeAsThePageTakesIt)
{
    const ListCase &c = GetParam();
    // Both pages get a member besides the list, so that a write of the whole page can be told from
    // a write of Tasks alone.
    putPage(kInventory, R"({"ComponentCount": 1})");
    tarvelPut("tasksettings", R"({"TaskSettings": [], "Name": "Tasks"})");
    QString etag;
    m_vsq->readNamespace(c.ns, &etag, false);
    // Leaves out the requests of the preparation, so that the counts below cover only the two list
    // writes.
    clearRequestLog();
    const HIntentList list{CHIntent::fromJSONString(R"({"Name": "nightly"})")};
    EXPECT_EQ(0, m_vsq->setHIntentList(c.ns, "Tasks", list, &etag));
    // An unchanged list must be sent again, not skipped; the call uses the etag variable that the
    // first one was given.
    EXPECT_EQ(0, m_vsq->setHIntentList(c.ns, "Tasks", list, &etag)) << "the same list again";
    // A namespace without a path accepts the list with 0 and sends no request.
    if (!c.path) {
        EXPECT_TRUE(requestLog().empty());
        return;
    }
    std::vector<Json::Value> writes;
    // Picks the writes out by method, since the log may hold reads as well.
    for (const Json::Value &entry : requestLog()) {
        if (entry["method"].asString() == c.method)
            writes.push_back(entry);
    }
    ASSERT_EQ(2u, writes.size());
    EXPECT_EQ(parseJson(R"([{"Name": "nightly"}])"), writes[1]["json"]["Tasks"]);
    EXPECT_EQ(c.wholePage, writes[1]["json"].size() > 1) << writes[1]["json"];
    EXPECT_EQ(parseJson(R"([{"Name": "nightly"}])"), pageBody(c.path)["Tasks"]);
}

// The method alone does not tell how much is sent: the inventory is a PUT of the whole page,
// Tarvel's tasks are a PATCH that carries the whole page too, and the first two rows patch Tasks
// alone.
INSTANTIATE_TEST_SUITE_P(
    Pages, VsqListWrite,
    testing::Values(ListCase{"Settings", NS_SETTINGS, zuvtest::VsqInterfaceSim::kSettings, "PATCH", false},
                    ListCase{"Root", NS_ZUV, zuvtest::VsqInterfaceSim::kRoot, "PATCH", false},
                    ListCase{"Inventory", NS_SYSTEM_INVENTORY, zuvtest::VsqInterfaceSim::kInventory, "PUT", true},
                    ListCase{"TarvelTasks", NS_KELB_TASK_SETTINGS, zuvtest::VsqInterfaceSim::kKelbTaskSettings,
                             "PATCH", true},
                    ListCase{"DeployResults", NS_DEPLOY_RESULTS, nullptr, "", false}),
    [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.label); });

TEST_F(VsqMessages, ResetRequestStatusWritesItsFiveFields)
{
    // All five fields start from values other than those the reset writes, so a field it skipped
    // would show.
    Json::Value settings = parseJson(CZUVSettingsData().toJSONString().toStdString());
    settings["RequestStatus"] = "Staged";
    settings["MessageID"] = "zuv.2.7.2.StageSuccess";
    settings["AdditionalMessageIDs"] = parseJson(R"([{"MessageID": "A.1"}])");
    settings["UriBaseline"] = "http://depot/vrk.iso";
    settings["UriBaselineVersion"] = "2026.12";
    putPage(kSettings, compactJson(settings));
    QString etag;
    EXPECT_EQ(0, m_vsq->resetRequestStatus(&etag));
    const std::string file = storeFile(kSettings);
    // The two baseline fields differ when reset: UriBaseline becomes "None", its version an empty
    // string.
    EXPECT_EQ(R"(["Idle","",[],"None",""])",
              jq("[.RequestStatus, .MessageID, .AdditionalMessageIDs, .UriBaseline, .UriBaselineVersion]", file));
    CDWOToolsSettingsNS page;
    EXPECT_EQ(0, m_adapter->readSettingsPage(&page, &etag)) << "the page still passes its check";
}

TEST_F(VsqMessages, RefreshReadsTheAskedPagesAgain)
{
    tarvelPut("baseline", R"({"Name": "Baseline", "InstallState": {"State": "Pending"}})");
    QString etag;
    // The first refresh reads the pages once, so the GETs counted after the log is cleared show
    // that held pages are fetched anew.
    ASSERT_EQ(0, m_vsq->refreshNamespaces(true, true, false, false, &etag));
    clearRequestLog();
    EXPECT_EQ(0, m_vsq->refreshNamespaces(true, true, false, false, &etag));
    EXPECT_EQ(1u, requests("GET", kRoot));
    EXPECT_EQ(1u, requests("GET", kSettings));
    EXPECT_EQ(1u, requests("GET", kBaseline));

    // A root page that cannot be read stops the refresh there.
    clearRequestLog();
    // Three failures use up all the attempts at the root page, hence three GETs of it and none of
    // the other two pages.
    fault("GET", "/redfish/v1/systems/1/dwozuv", "500", "3");
    EXPECT_NE(0, m_vsq->refreshNamespaces(true, true, false, false, &etag));
    EXPECT_EQ(3u, requests("GET", kRoot));
    EXPECT_EQ(0u, requests("GET", kSettings));
    EXPECT_EQ(0u, requests("GET", kBaseline));
}

TEST_F(VsqMessages, RefreshOfTheOwnerTakesTarvelsRequest)
{
    tarvelPut("baseline", R"({"Name": "Baseline", "InstallState": {"State": "Pending"}})");
    QString etag;
    ASSERT_EQ(0, m_vsq->refreshNamespaces(false, true, false, false, &etag));
    // Only the last flag is set here, and it is the call that changes the requestor from the
    // fixture's "OS Administrator".
    EXPECT_EQ(0, m_vsq->refreshNamespaces(false, false, false, true, &etag));
    const Json::Value root = pageBody(kRoot);
    EXPECT_EQ("DWOTarvel", root["OperationRequestor"].asString());
    // The time depends on the clock, so only its presence is checked.
    EXPECT_FALSE(root["LastOperationTime"].asString().empty());
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Successfully set the Operation Requestor to DWOTarvel"));
}

} // namespace
