// labels: sim
// The store adapter's pages against the simulated processor: the page paths
// of both path sets, the validated reads and what they pass on, whole-page
// writes with their checks and ETags, the root page's first write, the
// initial task settings, one-field PATCH bodies as the request log shows
// them, the processor's task queue and writes to any path.
#include "vsqadapter.h"

#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "dwotoolssysteminventoryns.h"
#include "kelbtasksettingsns.h"
#include "operatingsystemsettingsns.h"
#include "qmxtaskqueuens.h"
#include "tasksettingsns.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/stagingdirectorycases.h"
#include "support/storesim.h"
#include "support/tempdir.h"

#include <QDir>
#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The tests seed pages into a simulated processor, call one adapter method, and compare the return
// code and the caller's page with the request log and with the page the processor then holds. The
// shared fixture supplies the simulator, its faults and both logs; VsqAdapterPages adds an adapter
// for the Redfish path set, and tests of the legacy set build their own. Small helpers turn
// documents into JSON and back, so that a test can spoil a single member of an otherwise valid
// page. Parameter tables then cover paths, failing reads, staging directories and field types.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::compactJson;
using zuvtest::parseJson;
using zuvtest::StoreSimTest;

// The spelling matters in these paths, capitals and closing slash included, because they are
// compared as exact text with what the processor logged.
constexpr char kRoot[] = "/redfish/v1/systems/1/dwozuv/";
constexpr char kSettings[] = "/redfish/v1/systems/1/dwozuv/Settings/";
constexpr char kTaskSettings[] = "/redfish/v1/systems/1/dwozuv/tasksettings/";
constexpr char kBaseline[] = "/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings/";
// The last segment is "tasksettings", although callers name this page "kelbtasksettings".
constexpr char kKelbTasks[] = "/redfish/v1/systems/1/dwoserversettings/tasksettings/";
// Lies outside the agent's own pages, and reads use it with either path set.
constexpr char kTaskQueue[] = "/redfish/v1/updateService/updatetaskqueue/";

Json::Value json(const QString &text)
{
    return parseJson(text.toStdString());
}

// A page as the processor holds it, without the link it adds to every page.
Json::Value stored(const std::string &path, std::string *etag = nullptr)
{
    Json::Value body = zuvtest::StoreSimTest::pageBody(path, etag);
    // A page that does not exist comes back as JSON null. Removing a member from null leaves it
    // null, so a caller can compare the result with Json::Value() to see that nothing was stored.
    body.removeMember("@odata.id");
    return body;
}

// Builds a typed page from JSON text without going through the adapter, so a test can also make
// pages that the adapter would refuse to read.
template <typename Page> Page pageOf(const std::string &text)
{
    Page page;
    const HSharedPtr record = CHIntent::fromJSONString(QString::fromStdString(text));
    // Text that does not parse is recorded as a failure and gives an empty page, so the null
    // record is not dereferenced.
    EXPECT_TRUE(record) << text;
    if (record)
        static_cast<CHIntent &>(page) = *record;
    // The assignment above goes through the base class, so the class name is set again from a
    // fresh Page to be that of the type asked for.
    page.setClassName(Page().getClassName());
    return page;
}

// The pages as the agent writes them from its documents' defaults.
Json::Value validRoot()
{
    // These defaults pass the adapter's check, so when a test changes one member and the page is
    // refused, that member is the reason.
    return json(CZUVData().toJSONString());
}

Json::Value validSettings()
{
    return json(CZUVSettingsData().toJSONString());
}

// Turns each entry into text such as "PUT /path". Comparing the whole list then checks the order
// and the number of requests, and that no other was sent.
std::vector<std::string> methodsAndPaths(const std::vector<Json::Value> &log)
{
    std::vector<std::string> out;
    for (const Json::Value &entry : log)
        out.push_back(entry["method"].asString() + " " + entry["path"].asString());
    return out;
}

class VsqAdapterPages : public StoreSimTest
{
protected:
    // After the fixture's set-up, which makes the temporary directory the lock file needs.
    void SetUp() override
    {
        StoreSimTest::SetUp();
        m_adapter = std::make_unique<CVSQAdapter>(QString(), false, true);
    }

    // Created in SetUp and not with the fixture object, hence the pointer.
    std::unique_ptr<CVSQAdapter> m_adapter;
};

// ---- Page paths ----

struct PathCase
{
    const char *label;
    // True stands for the /redfish/v1 paths with a closing slash, false for the /rest/v1 paths
    // without one.
    bool vyr10;
    const char *ns;
    // Changes the path only below the namespace "DwoServerSettings".
    const char *subPage;
    // Read and write path are kept apart because they differ for the task queue.
    const char *readPath;
    const char *writePath;
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.label; }

class VsqAdapterPagePaths : public VsqAdapterPages, public testing::WithParamInterface<PathCase>
{
};

// The path each read and each write asks for, as the processor saw it.
TEST_P(VsqAdapterPagePaths, ReadAndWriteAskForThePathOfTheSet)
{
    const PathCase &c = GetParam();
    CVSQAdapter adapter(QString(), false, c.vyr10);
    // With every request refused no page has to be seeded, and the fault must last for all six
    // requests expected below.
    fault("*", "*", "status", {"404"}, "0"); // one attempt's answer is as good as another's
    CHIntent page;
    QString etag;
    // A 404 comes out as 71 once the attempts are used up, for the read and for the write alike.
    EXPECT_EQ(71, adapter.readPage(c.ns, &page, &etag, c.subPage));
    CHIntent body;
    body.setString("Mode", "OnDemand");
    EXPECT_EQ(71, adapter.writePage(body, c.ns, "rawpatch", &etag, c.subPage));
    const std::string read = std::string("GET ") + c.readPath;
    const std::string write = std::string("PATCH ") + c.writePath;
    // Three attempts for each call, all to the same path.
    EXPECT_EQ((std::vector<std::string>{read, read, read, write, write, write}), methodsAndPaths(requestLog()));
}

// The sub-page name is matched in any letter case, as the row in capitals shows, while the
// namespace is not. In lower case it becomes a page below dwozuv and its sub-page is dropped. The
// task queue is read from the update service but written below dwozuv, and the legacy set reads it
// from that same Redfish path.
INSTANTIATE_TEST_SUITE_P(
    BothSets, VsqAdapterPagePaths,
    testing::Values(
        PathCase{"RedfishRoot", true, "", "", kRoot, kRoot},
        PathCase{"RedfishSettings", true, "Settings", "", kSettings, kSettings},
        PathCase{"RedfishTaskSettings", true, "tasksettings", "", kTaskSettings, kTaskSettings},
        PathCase{"RedfishSystemInventory", true, "SystemInventory", "", "/redfish/v1/systems/1/dwozuv/SystemInventory/",
                 "/redfish/v1/systems/1/dwozuv/SystemInventory/"},
        PathCase{"RedfishBaseline", true, "DwoServerSettings", "firmwaredriverbaselinesettings", kBaseline, kBaseline},
        PathCase{"RedfishKelbTasksInCapitals", true, "DwoServerSettings", "KELBTASKSETTINGS", kKelbTasks, kKelbTasks},
        PathCase{"RedfishServerSettingsItself", true, "DwoServerSettings", "", "/redfish/v1/systems/1/dwoserversettings/",
                 "/redfish/v1/systems/1/dwoserversettings/"},
        // The namespace is matched exactly: in lower case it names a page below the agent's own.
        PathCase{"RedfishLowerCaseNamespace", true, "dwoserversettings", "kelbtasksettings",
                 "/redfish/v1/systems/1/dwozuv/dwoserversettings/", "/redfish/v1/systems/1/dwozuv/dwoserversettings/"},
        PathCase{"RedfishTaskQueue", true, "updatetaskqueue", "", kTaskQueue, "/redfish/v1/systems/1/dwozuv/updatetaskqueue/"},
        PathCase{"LegacyRoot", false, "", "", "/rest/v1/systems/1/dwozuv", "/rest/v1/systems/1/dwozuv"},
        PathCase{"LegacySettings", false, "Settings", "", "/rest/v1/systems/1/dwozuv/Settings",
                 "/rest/v1/systems/1/dwozuv/Settings"},
        PathCase{"LegacyBaseline", false, "DwoServerSettings", "firmwaredriverbaselinesettings",
                 "/rest/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings",
                 "/rest/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings"},
        PathCase{"LegacyKelbTasks", false, "DwoServerSettings", "kelbtasksettings",
                 "/rest/v1/systems/1/dwoserversettings/tasksettings", "/rest/v1/systems/1/dwoserversettings/tasksettings"},
        PathCase{"LegacyTaskQueue", false, "updatetaskqueue", "", kTaskQueue, "/rest/v1/systems/1/dwozuv/updatetaskqueue"}),
    [](const testing::TestParamInfo<PathCase> &info) { return std::string(info.param.label); });

// ---- Validated reads ----

TEST_F(VsqAdapterPages, RootPageReadKeepsTheMirrorAndTheEtag)
{
    Json::Value resources(Json::objectValue);
    resources[kRoot] = validRoot();
    resources[kSettings] = validSettings();
    seed(resources);
    CDWOToolsNS root;
    QString etag;
    EXPECT_EQ(0, m_adapter->readRootPage(&root, &etag));
    std::string simEtag;
    // Fetched from the simulator after the read, so the page and the ETag that the adapter
    // returned are checked against what the processor really holds.
    const Json::Value held = stored(kRoot, &simEtag);
    EXPECT_EQ(QString::fromStdString(simEtag), etag);
    // The typed page must keep its own class name after it has taken over the content read from
    // the processor.
    EXPECT_EQ(QString("CDWOToolsNS"), root.getClassName());
    EXPECT_EQ(held["Mode"].asString(), root.getString("Mode").toStdString());
    EXPECT_EQ(held["PollingIntervalInMinutes"].asInt(), root.getInt("PollingIntervalInMinutes"));

    CDWOToolsSettingsNS settings;
    EXPECT_EQ(0, m_adapter->readSettingsPage(&settings, &etag));
    EXPECT_EQ(QString("CDWOToolsSettingsNS"), settings.getClassName());
    // Comparing the number of members shows that none was lost or added on the way into the page.
    EXPECT_EQ(validSettings().getMemberNames().size(), size_t(settings.getMemberNames().size()));
}

struct ReadCase
{
    const char *label;
    const char *page;     // "root", "settings" or "tasksettings"
    const char *status;   // an answer status, or "" for the stored page
    const char *change;   // a member:value put into the stored page, or ""
    int expected;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.label; }

class VsqAdapterValidatedReads : public VsqAdapterPages, public testing::WithParamInterface<ReadCase>
{
};

// A read that fails, or a page that fails its check, leaves the caller's page as it was.
TEST_P(VsqAdapterValidatedReads, FailureKeepsTheCallersPage)
{
    // Each case seeds one page, spoiled either by a changed member or by an answer status, and
    // reads it into a page that holds nothing but a marker. The three page types need their own
    // branch because each has its own read method and its own failure line.
    const ReadCase &c = GetParam();
    const std::string which = c.page;
    const std::string path = which == "root" ? kRoot : which == "settings" ? kSettings : kTaskSettings;
    Json::Value stored = which == "root" ? validRoot() : which == "settings" ? validSettings()
                                                                                : parseJson(R"({"TaskSettings": []})");
    if (*c.change) {
        const std::string change = c.change;
        // Only the first colon divides name and value, and the rest is parsed as JSON.
        // "PollingIntervalInMinutes:1" sets the number 1, while a text value has to bring its own
        // quotes.
        const size_t colon = change.find(':');
        stored[change.substr(0, colon)] = parseJson(change.substr(colon + 1));
    }
    Json::Value resources(Json::objectValue);
    resources[path] = stored;
    seed(resources);
    if (*c.status)
        fault("GET", path, "status", {c.status}, "0");

    CHIntent before;
    // No seeded page has this member, so any content that was taken over, even in part, changes
    // the text compared below.
    before.setString("Marker", "as it was");
    QString etag;
    int result = -1;
    std::string failure;
    QString after;
    if (which == "root") {
        CDWOToolsNS mirror;
        // Only the base part is assigned, which gives the typed page the marker as its content.
        static_cast<CHIntent &>(mirror) = before;
        result = m_adapter->readRootPage(&mirror, &etag);
        after = mirror.toJSONString();
        failure = "INFO Failed to get data from zuv name space";
    } else if (which == "settings") {
        CDWOToolsSettingsNS mirror;
        static_cast<CHIntent &>(mirror) = before;
        result = m_adapter->readSettingsPage(&mirror, &etag);
        after = mirror.toJSONString();
        failure = "INFO Failed to get data from zuv settings name space";
    } else {
        CTaskSettingsNS mirror;
        static_cast<CHIntent &>(mirror) = before;
        result = m_adapter->readTaskSettingsPage(&mirror, &etag);
        after = mirror.toJSONString();
        failure = "INFO Failed to get data from zuv tasksettings name space";
    }
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(before.toJSONString(), after);
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), failure));
}

// The root page passes a 404 on as 71, while the other two turn it into 1. An answer without
// content is 19 for all three. In the last three rows the request itself succeeds and the page's
// content is what fails, which gives 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, VsqAdapterValidatedReads,
    testing::Values(ReadCase{"RootMissing", "root", "404", "", 71},
                    ReadCase{"SettingsMissing", "settings", "404", "", 1},
                    ReadCase{"TaskSettingsMissing", "tasksettings", "404", "", 1},
                    ReadCase{"RootNoContent", "root", "204", "", 19},
                    ReadCase{"SettingsNoContent", "settings", "204", "", 19},
                    ReadCase{"TaskSettingsNoContent", "tasksettings", "204", "", 19},
                    ReadCase{"RootServerError", "root", "500", "", 1},
                    ReadCase{"SettingsStale", "settings", "412", "", 1},
                    ReadCase{"RootPollingIntervalOne", "root", "", "PollingIntervalInMinutes:1", 1},
                    ReadCase{"RootUnknownRequestor", "root", "", "OperationRequestor:\"Somebody\"", 1},
                    ReadCase{"SettingsBadOperationMode", "settings", "", "OperationMode:\"Sideways\"", 1}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.label); });

// The staging directory of the root page meets the rule the command line
// applies: a page whose value the rule refuses is neither taken nor written.
class VsqAdapterRootStagingDirectory : public VsqAdapterPages,
                                       public testing::WithParamInterface<zuvtest::StagingDirectoryCase>
{
};

// The same value goes through both directions: first as a page the processor already holds, then
// as a page the caller wants to write.
TEST_P(VsqAdapterRootStagingDirectory, ReadAndWriteFollowTheRule)
{
    const zuvtest::StagingDirectoryCase &c = GetParam();
    // A case without a refusal text is one that the rule accepts.
    const bool accepted = c.refusal.empty();
    Json::Value root = validRoot();
    root["StagingDirectory"] = c.value;
    Json::Value resources(Json::objectValue);
    resources[kRoot] = root;
    seed(resources);

    CDWOToolsNS mirror;
    // Lets the refused branch show that the caller's page was not touched.
    mirror.setString("Marker", "as it was");
    const QString before = mirror.toJSONString();
    QString etag;
    EXPECT_EQ(accepted ? 0 : 1, m_adapter->readRootPage(&mirror, &etag));
    if (accepted) {
        EXPECT_EQ(c.value, mirror.getString("StagingDirectory").toStdString());
    } else {
        EXPECT_EQ(before, mirror.toJSONString()) << "not taken";
        // The rule's own wording has to reach the log, not just a general failure line.
        EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO " + c.refusal));
    }

    // Forgets the read above, so that what is in the log afterwards can only come from the write.
    clearRequestLog();
    // Made straight from the JSON, since a refused value never arrives in the mirror through the
    // read.
    const CDWOToolsNS page = pageOf<CDWOToolsNS>(compactJson(root));
    EXPECT_EQ(accepted ? 0 : 1, m_adapter->putRootPage(page, &etag));
    EXPECT_EQ(accepted, !requestLog().empty()) << "a refused page is never sent";
}

INSTANTIATE_TEST_SUITE_P(Values, VsqAdapterRootStagingDirectory,
                         testing::ValuesIn(zuvtest::stagingDirectoryCases()),
                         [](const testing::TestParamInfo<zuvtest::StagingDirectoryCase> &info) {
                             return info.param.name;
                         });

TEST_F(VsqAdapterPages, UnvalidatedReadsPassTheCodeAndTakeThePageAsItIs)
{
    Json::Value resources(Json::objectValue);
    // Neither this state nor the task list below, which is a text, has the form of a real page.
    // Both must come through unchanged, because these reads do not check content.
    resources[kBaseline] = parseJson(R"({"InstallState": {"State": "Whatever"}})");
    resources[kKelbTasks] = parseJson(R"({"TaskSettings": "not a list"})");
    seed(resources);
    QString etag;
    COperatingSystemSettingsNS baseline;
    EXPECT_EQ(0, m_adapter->readBaselineSettingsPage(&baseline, &etag));
    EXPECT_EQ(QString("Whatever"), baseline.getHIntent("InstallState")->getString("State"));
    CKELBTaskSettingsNS tasks;
    EXPECT_EQ(0, m_adapter->readKelbTaskSettingsPage(&tasks, &etag));
    EXPECT_EQ(QString("not a list"), tasks.getString("TaskSettings"));
    EXPECT_EQ(QString("CKELBTaskSettingsNS"), tasks.getClassName());

    CDWOToolsSystemInventoryNS inventory;
    // Even without a content check, a read that fails must leave the caller's page alone.
    inventory.setString("Marker", "kept");
    fault("GET", "/redfish/v1/systems/1/dwozuv/systeminventory", "status", {"404"}, "0");
    EXPECT_EQ(71, m_adapter->readSystemInventoryPage(&inventory, &etag));
    EXPECT_EQ(QString("kept"), inventory.getString("Marker"));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Reading from SystemInventory VSQ"));
}

// ---- The processor's task queue ----

TEST_F(VsqAdapterPages, TaskQueueIsReadOnVyr10SystemsOnly)
{
    // The queue is filled through the simulator, as the adapter only reads it here.
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", R"({"Name": "Queued item", "State": "Pending"})"}));
    CQMXTaskQueueNS queue;
    QString etag;
    EXPECT_EQ(0, m_adapter->readQmxTaskQueue(&queue, &etag));
    EXPECT_EQ(1, queue.getListSize("Members"));
    EXPECT_EQ((std::vector<std::string>{std::string("GET ") + kTaskQueue}), methodsAndPaths(requestLog()));

    clearRequestLog();
    CVSQAdapter legacy(QString(), false, false);
    CQMXTaskQueueNS untouched;
    untouched.setString("Marker", "kept");
    // The legacy adapter answers 0 without sending anything, so 0 alone does not tell a caller
    // that the queue was read. The untouched marker and the empty request log show it.
    EXPECT_EQ(0, legacy.readQmxTaskQueue(&untouched, &etag));
    EXPECT_EQ(QString("{\"Marker\":\"kept\"}"), untouched.toJSONString());
    EXPECT_TRUE(requestLog().empty());
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Skip reading Qmx Task Queue as system is not a Vyr10 system"));

    fault("GET", "/redfish/v1/updateservice/updatetaskqueue", "status", {"500"}, "0");
    // Unlike the root page, which turns a 500 into 1, the task queue passes the adapter's own code
    // 17 on.
    EXPECT_EQ(17, m_adapter->readQmxTaskQueue(&untouched, &etag));
    EXPECT_EQ(QString("{\"Marker\":\"kept\"}"), untouched.toJSONString());
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Failed to get data from qmx task queue name space"));
}

// ---- Whole-page writes ----

TEST_F(VsqAdapterPages, PageThatFailsItsCheckIsNeverSent)
{
    Json::Value root = validRoot();
    // The same values that the validated reads refuse are used here, so reading and writing are
    // held to one rule.
    root["PollingIntervalInMinutes"] = 1;
    QString etag;
    EXPECT_EQ(1, m_adapter->putRootPage(pageOf<CDWOToolsNS>(compactJson(root)), &etag));
    Json::Value settings = validSettings();
    settings["OperationMode"] = "Sideways";
    EXPECT_EQ(1, m_adapter->putSettingsPage(pageOf<CDWOToolsSettingsNS>(compactJson(settings)), &etag));
    // Creating the settings page applies the check as well, not just replacing it.
    EXPECT_EQ(1, m_adapter->createSettingsPage(pageOf<CDWOToolsSettingsNS>(compactJson(settings)), &etag));
    // The three calls together sent nothing, so the check runs before the first request.
    EXPECT_TRUE(requestLog().empty());
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(zuvtest::hasLine(lines, "INFO Failed to put into dwozuv name space"));
    EXPECT_TRUE(zuvtest::hasLine(lines, "INFO Failed to put into zuv settings name space"));
}

TEST_F(VsqAdapterPages, WriteSendsThePageAndGivesTheEtagOfItsReadBack)
{
    const CDWOToolsSettingsNS settings = pageOf<CDWOToolsSettingsNS>(compactJson(validSettings()));
    QString etag;
    EXPECT_EQ(0, m_adapter->putSettingsPage(settings, &etag));
    const std::vector<Json::Value> log = requestLog();
    // The write is followed by a read of the same page, and that read is where the returned ETag
    // comes from.
    EXPECT_EQ((std::vector<std::string>{std::string("PUT ") + kSettings, std::string("GET ") + kSettings}),
              methodsAndPaths(log));
    // The body sent and the page held are compared separately: the first shows what the adapter
    // wrote, the second that the processor took it over whole.
    EXPECT_EQ(validSettings(), log[0]["json"]);
    std::string simEtag;
    EXPECT_EQ(validSettings(), stored(kSettings, &simEtag));
    EXPECT_EQ(QString::fromStdString(simEtag), etag);

    // The other whole-page writes, each to its own page with its own method.
    clearRequestLog();
    CTaskSettingsNS tasks = pageOf<CTaskSettingsNS>(R"({"TaskSettings": []})");
    EXPECT_EQ(0, m_adapter->putTaskSettingsPage(tasks, &etag));
    CDWOToolsSystemInventoryNS inventory = pageOf<CDWOToolsSystemInventoryNS>(R"({"Devices": []})");
    EXPECT_EQ(0, m_adapter->createSystemInventoryPage(inventory, &etag));
    CKELBTaskSettingsNS kelb = pageOf<CKELBTaskSettingsNS>(R"({"TaskSettings": []})");
    // Gives the page a member that the agent does not send. It has to be there before the PATCH,
    // or the merge could not be shown.
    ASSERT_TRUE(s_sim.ctl({"redfish-tarvel", "put", "tasksettings", R"({"TaskSettings": [], "Name": "Tarvel"})"}));
    EXPECT_EQ(0, m_adapter->patchKelbTaskSettingsPage(kelb, &etag));
    std::vector<std::string> seen = methodsAndPaths(requestLog());
    // Entries 0 to 3 are the PUT and GET pairs of the task settings and the inventory, so the
    // simulator's own PUT is entry 4. Moving a call above means changing this index.
    seen.erase(seen.begin() + 4); // Tarvel's own PUT
    EXPECT_EQ((std::vector<std::string>{std::string("PUT ") + kTaskSettings, std::string("GET ") + kTaskSettings,
                                        "PUT /redfish/v1/systems/1/dwozuv/SystemInventory/",
                                        "GET /redfish/v1/systems/1/dwozuv/SystemInventory/",
                                        std::string("PATCH ") + kKelbTasks, std::string("GET ") + kKelbTasks}),
              seen);
    EXPECT_EQ("Tarvel", stored(kKelbTasks)["Name"].asString()) << "a PATCH merges";
}

TEST_F(VsqAdapterPages, LegacySetWritesAndReadsThePagesItNames)
{
    CVSQAdapter legacy(QString(), false, false);
    CDWOToolsNS root = pageOf<CDWOToolsNS>(compactJson(validRoot()));
    QString etag;
    // Writes and reads back, as the settings write after it does. With the two plain reads at the
    // end that makes the six requests expected below.
    EXPECT_EQ(0, legacy.createRootPage(&root, &etag));
    EXPECT_EQ(0, legacy.putSettingsPage(pageOf<CDWOToolsSettingsNS>(compactJson(validSettings())), &etag));
    std::string simEtag;
    // The page was written under its /rest/v1 path and is looked up here under the Redfish one:
    // the simulator holds one page for both.
    EXPECT_EQ(validSettings(), stored(kSettings, &simEtag));
    EXPECT_EQ(QString::fromStdString(simEtag), etag);
    CDWOToolsNS readRoot;
    EXPECT_EQ(0, legacy.readRootPage(&readRoot, &etag));
    EXPECT_EQ(QString("2.7.2."), readRoot.getString("ServiceVersion"));
    CDWOToolsSettingsNS readSettings;
    EXPECT_EQ(0, legacy.readSettingsPage(&readSettings, &etag));
    // Nothing was written since the settings page was put, so its ETag must still be the same.
    EXPECT_EQ(QString::fromStdString(simEtag), etag);
    EXPECT_EQ((std::vector<std::string>{"PUT /rest/v1/systems/1/dwozuv", "GET /rest/v1/systems/1/dwozuv",
                                        "PUT /rest/v1/systems/1/dwozuv/Settings", "GET /rest/v1/systems/1/dwozuv/Settings",
                                        "GET /rest/v1/systems/1/dwozuv", "GET /rest/v1/systems/1/dwozuv/Settings"}),
              methodsAndPaths(requestLog()));
}

// A stale page (412) or any refusal is the write's own answer; nothing is read back.
TEST_F(VsqAdapterPages, RefusedWriteGivesItsOwnCode)
{
    fault("PUT", "/redfish/v1/systems/1/dwozuv", "status", {"412"}, "0");
    CDWOToolsNS root = pageOf<CDWOToolsNS>(compactJson(validRoot()));
    QString etag = "earlier";
    // A refused write with 412 is 16, whereas a settings read answered with 412 gives 1. A caller
    // can therefore tell a stale page from other failures when it writes.
    EXPECT_EQ(16, m_adapter->putRootPage(root, &etag));
    // The number of attempts is left open; what counts is that there is no GET among them.
    for (const std::string &entry : methodsAndPaths(requestLog()))
        EXPECT_EQ(std::string("PUT ") + kRoot, entry);
    EXPECT_EQ(Json::Value(), stored(kRoot)) << "nothing written";
}

struct CreateCase
{
    const char *label;
    const char *staging; // JSON value, or nullptr for none
    // The directory that has to be both in the request and in the caller's page afterwards.
    const char *expected;
};

void PrintTo(const CreateCase &c, std::ostream *os) { *os << c.label; }

class VsqAdapterCreateRoot : public VsqAdapterPages, public testing::WithParamInterface<CreateCase>
{
};

// The first write of the root page publishes the version, and the default
// staging directory only where the page names none.
TEST_P(VsqAdapterCreateRoot, PublishesTheVersionAndKeepsTheUsersDirectory)
{
    Json::Value root = validRoot();
    root.removeMember("StagingDirectory");
    // An outdated version makes sure that the one found in the request was put there by the call
    // and not by the page's defaults.
    root["ServiceVersion"] = "1.0";
    if (GetParam().staging)
        root["StagingDirectory"] = parseJson(GetParam().staging);
    CDWOToolsNS mirror = pageOf<CDWOToolsNS>(compactJson(root));
    QString etag;
    EXPECT_EQ(0, m_adapter->createRootPage(&mirror, &etag));
    // Entry 0 is the PUT, since the read-back comes after it. at() throws when nothing was sent,
    // where an index would be undefined behaviour.
    const Json::Value sent = requestLog().at(0)["json"];
    EXPECT_EQ(GetParam().expected, sent["StagingDirectory"].asString());
    EXPECT_EQ("2.7.2.", sent["ServiceVersion"].asString());
    EXPECT_EQ(QString(GetParam().expected), mirror.getString("StagingDirectory")) << "the caller's page too";
    EXPECT_EQ(QString("2.7.2."), mirror.getString("ServiceVersion"));
    // The processor gives the page the type its resource is registered with.
    Json::Value typed = sent;
    // Added to the expected page only, because the adapter did not send this member.
    typed["@odata.type"] = "#ZUV.v2_7_2";
    EXPECT_EQ(typed, stored(kRoot));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, VsqAdapterCreateRoot,
    testing::Values(CreateCase{"NoDirectory", nullptr, "/tmp/stagingdirectory"},
                    CreateCase{"EmptyDirectory", "\"\"", "/tmp/stagingdirectory"},
                    CreateCase{"UsersDirectory", "\"/var/stage/mine\"", "/var/stage/mine"}),
    [](const testing::TestParamInfo<CreateCase> &info) { return std::string(info.param.label); });

TEST_F(VsqAdapterPages, InitialTaskSettingsComeFromTheDataFile)
{
    const std::string file = "/opt/zuv/data/ZUVTasksettings.json";
    ::unlink(file.c_str());
    // The file is opened as /opt/zuv/bin/../data/..., and the system resolves ".." through bin.
    // That directory must exist although nothing is read from it, or the second half of the test
    // would fail too.
    QDir().mkpath("/opt/zuv/bin");
    CTaskSettingsNS tasks;
    EXPECT_EQ(1, m_adapter->readInitialValues(&tasks));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(),
                                 "INFO Failed to read initial values from /opt/zuv/bin/../data/ZUVTasksettings.json"));
    // Without initial values the page on the processor is not overwritten with an empty one.
    EXPECT_TRUE(requestLog().empty());

    QDir().mkpath("/opt/zuv/data");
    const char initial[] = R"({"TaskSettings": [{"Properties": {"BaselineSettings": {"Type": "bios", )"
                           R"("ProgramName": "b", "Order": 1}, "TaskResults": {"TaskState": "Idle"}}}]})";
    zuvtest::writeFile(file, initial);
    // The call does more than read: it fills the caller's page and also writes the file's content
    // to the task settings page, as the next checks show.
    EXPECT_EQ(0, m_adapter->readInitialValues(&tasks));
    EXPECT_EQ(QString("CTaskSettingsNS"), tasks.getClassName());
    EXPECT_EQ(1, tasks.getListSize("TaskSettings"));
    EXPECT_EQ(parseJson(initial), requestLog().at(0)["json"]);
    EXPECT_EQ(parseJson(initial), stored(kTaskSettings));
    ::unlink(file.c_str());
}

// ---- One-field writes ----

struct FieldCase
{
    const char *label;
    const char *source; // the member "K" of the source page, as JSON
    // One of the adapter's field codes, or a number outside them for the refused cases.
    int typeCode;
    const char *body;   // the PATCH body, or nullptr when nothing may be sent
};

void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.label; }

class VsqAdapterOneField : public VsqAdapterPages, public testing::WithParamInterface<FieldCase>
{
};

// Patches one member out of a source page that also has another one. The accepted cases check
// body, target and ETag; the refused ones check that no request went out.
TEST_P(VsqAdapterOneField, BodyHoldsExactlyTheOneMember)
{
    const FieldCase &c = GetParam();
    Json::Value resources(Json::objectValue);
    // Gives the processor a valid settings page for the PATCH to merge into.
    resources[kSettings] = validSettings();
    seed(resources);
    // "Other" stands beside the wanted member in the source, so a body made from the whole page
    // would be noticed.
    const std::string sourceText = std::string(R"({"Other": "not sent", "K": )") + c.source + "}";
    const HSharedPtr source = CHIntent::fromJSONString(QString::fromStdString(sourceText));
    ASSERT_TRUE(source);
    QString etag;
    const int result = m_adapter->patchSettingsField(*source, "K", c.typeCode, &etag);
    const std::vector<Json::Value> log = requestLog();
    if (!c.body) {
        EXPECT_EQ(1, result);
        EXPECT_TRUE(log.empty());
        return;
    }
    EXPECT_EQ(0, result);
    // The PATCH and the read-back that supplies the ETag.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(std::string("PATCH ") + kSettings, methodsAndPaths(log)[0]);
    EXPECT_EQ(parseJson(c.body), log[0]["json"]);
    EXPECT_EQ(1u, log[0]["json"].size());
    std::string simEtag;
    // Called for the ETag alone; the page itself is not needed.
    stored(kSettings, &simEtag);
    EXPECT_EQ(QString::fromStdString(simEtag), etag);
}

// The code must fit the member's JSON kind, or nothing is sent: a text is not converted into an
// object, nor a list taken for one. 4294967301 is 2 to the power of 32 plus 5, so a value cut to
// 32 bits would arrive as 5. The last two rows use codes that name no field type.
INSTANTIATE_TEST_SUITE_P(
    Kinds, VsqAdapterOneField,
    testing::Values(FieldCase{"Bool", "true", CVSQAdapter::FieldBool, R"({"K":true})"},
                    FieldCase{"Integer", "42", CVSQAdapter::FieldInt, R"({"K":42})"},
                    FieldCase{"Number", "2.5", CVSQAdapter::FieldDouble, R"({"K":2.5})"},
                    FieldCase{"Text", R"("Stage")", CVSQAdapter::FieldString, R"({"K":"Stage"})"},
                    FieldCase{"LongLong", "4294967301", CVSQAdapter::FieldLongLong, R"({"K":4294967301})"},
                    FieldCase{"Object", R"({"a": "b", "n": {"c": 1}})", CVSQAdapter::FieldObject,
                              R"({"K":{"a":"b","n":{"c":1}}})"},
                    FieldCase{"List", R"([{"a": "b"}, {"a": "c"}])", CVSQAdapter::FieldList,
                              R"({"K":[{"a":"b"},{"a":"c"}]})"},
                    FieldCase{"TextAsObject", R"("Stage")", CVSQAdapter::FieldObject, nullptr},
                    FieldCase{"ObjectAsText", R"({"a": "b"})", CVSQAdapter::FieldString, nullptr},
                    FieldCase{"ListAsObject", R"([{"a": "b"}])", CVSQAdapter::FieldObject, nullptr},
                    FieldCase{"UnknownCode", "true", 7, nullptr},
                    FieldCase{"NegativeCode", "true", -1, nullptr}),
    [](const testing::TestParamInfo<FieldCase> &info) { return std::string(info.param.label); });

// Writes the same member through four methods, so the path is the only thing that may differ
// between the requests.
TEST_F(VsqAdapterPages, OneFieldWritesGoToTheirPages)
{
    Json::Value resources(Json::objectValue);
    resources[kRoot] = validRoot();
    resources[kSettings] = validSettings();
    resources[kTaskSettings] = parseJson(R"({"TaskSettings": []})");
    resources[kBaseline] = parseJson(R"({"InstallState": {"State": "Idle"}})");
    seed(resources);
    CHIntent source;
    source.setString("Mode", "OnDemand");
    QString etag;
    EXPECT_EQ(0, m_adapter->patchRootField(source, "Mode", CVSQAdapter::FieldString, &etag));
    EXPECT_EQ(0, m_adapter->patchSettingsField(source, "Mode", CVSQAdapter::FieldString, &etag));
    EXPECT_EQ(0, m_adapter->patchTaskSettingsField(source, "Mode", CVSQAdapter::FieldString, &etag));
    EXPECT_EQ(0, m_adapter->patchBaselineSettingsField(source, "Mode", CVSQAdapter::FieldString, &etag));
    // A member that the source does not have is refused with 1. The list below has only four
    // entries, which shows that no PATCH was sent for it.
    EXPECT_EQ(1, m_adapter->patchRootField(source, "Absent", CVSQAdapter::FieldString, &etag));
    std::vector<std::string> patches;
    // The read-backs stand between the writes in the log and are left out here.
    for (const Json::Value &entry : requestLog()) {
        if (entry["method"].asString() == "PATCH")
            patches.push_back(entry["path"].asString() + " " + entry["body"].asString());
    }
    // The bodies are compared as raw text, so they must also be compact, without spaces.
    EXPECT_EQ((std::vector<std::string>{std::string(kRoot) + R"( {"Mode":"OnDemand"})",
                                        std::string(kSettings) + R"( {"Mode":"OnDemand"})",
                                        std::string(kTaskSettings) + R"( {"Mode":"OnDemand"})",
                                        std::string(kBaseline) + R"( {"Mode":"OnDemand"})"}),
              patches);
    // The baseline page keeps the members that the one-field write did not name.
    EXPECT_EQ("Idle", stored(kBaseline)["InstallState"]["State"].asString());
}

// ---- Any path ----

TEST_F(VsqAdapterPages, AnyPathIsReadAndWrittenWithACopyOfTheBody)
{
    Json::Value resources(Json::objectValue);
    // "Keep" is there to be removed, and the empty list shows whether empty values survive being
    // read and written again.
    resources[kBaseline] = parseJson(R"({"InstallState": {"State": "Idle", "AdditionalMessageIDs": []}, "Keep": 1})");
    seed(resources);
    HSharedPtr read;
    QString etag;
    ASSERT_EQ(0, m_adapter->getResource(kBaseline, &read, &etag));
    ASSERT_TRUE(read);
    read->removeMember("Keep");
    // A PUT replaces the whole page, so the member removed above is gone from the processor too.
    // The PATCH further down only adds to what is there.
    EXPECT_EQ(0, m_adapter->putPath(read, kBaseline, &etag));
    EXPECT_EQ(parseJson(R"({"InstallState": {"State": "Idle", "AdditionalMessageIDs": []}})"), stored(kBaseline));
    HSharedPtr change(new CHIntent());
    change->setString("Extra", "x");
    EXPECT_EQ(0, m_adapter->patchPath(change, kBaseline, &etag));
    std::string simEtag;
    EXPECT_EQ("x", stored(kBaseline, &simEtag)["Extra"].asString());
    EXPECT_EQ(QString::fromStdString(simEtag), etag);

    clearRequestLog();
    // A null body is refused with 1 before any request, so it can neither empty the page nor reach
    // the processor as JSON null.
    EXPECT_EQ(1, m_adapter->putPath(HSharedPtr(), kBaseline, &etag));
    EXPECT_EQ(1, m_adapter->patchPath(HSharedPtr(), kBaseline, &etag));
    EXPECT_TRUE(requestLog().empty());
}

} // namespace
