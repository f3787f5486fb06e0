// labels: sim
// The reader of update task items and repository components against the
// simulated processor: item and component pages into records (compared with
// jq), mistyped properties left out, the component read again four times 5 s
// apart, a failed item read, the code tables, a PATCH sent as it stands and a
// component's download.
#include "qmxupdatetask.h"

#include "dwotoolsapplication.h"
#include "vsqadapter.h"

#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/storesim.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Puts resource pages into the simulated processor, lets the reader turn an item and the
// repository entry it names into one record, and compares that record with the expected one as
// sorted JSON. The fixture's put() seeds a page and then clears the request log, so a count taken
// afterwards covers the reader's own requests. Waits go to a recorder in place of the
// application's wait function, which lets the retry tests check the number and length of the
// pauses without sitting through them. The later tests let the simulator build its own task and
// component, check the code tables, and look at what a PATCH or a download sends.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::compactJson;
using zuvtest::hasLine;
using zuvtest::parseJson;
using zuvtest::runShell;

// The path is compared as it stands, trailing slash included: the record's "id" is the path behind
// a "T" and its "uri" the path alone. The fault rules below name the same pages in lower case and
// without the last slash.
const std::string kItem = "/redfish/v1/UpdateService/UpdateTaskQueue/7/";
const std::string kComponent = "/redfish/v1/UpdateService/ComponentRepository/9/";

// Global because the wait hook is a plain function with no object to write to; SetUp empties it so
// that a test sees its own waits alone.
std::vector<int> g_waits;
// Notes the length and returns at once, so four waits of 5000 ms take no real time.
void recordAppWait(int milliseconds) { g_waits.push_back(milliseconds); }

// jq's sorted compact form of a JSON text, through a filter.
std::string sorted(const std::string &json, const std::string &filter = ".")
{
    // The directory lives as long as this call, so each text gets a file of its own.
    zuvtest::TempDir dir;
    zuvtest::writeFile(dir.file("in.json"), json);
    std::string out;
    // With -S the keys are sorted and with -c the text is one line, so two texts that differ in
    // key order or white space alone come out equal. The output keeps jq's line end, which is why
    // a caller compares with "true\n". The filter stands between single quotes in the shell and so
    // may hold double quotes but no single one.
    EXPECT_EQ(0, runShell("jq -cS '" + filter + "' " + dir.file("in.json"), &out)) << json;
    return out;
}

// Gives each test a fresh adapter and reader over the simulated store, with the application's
// waits recorded in g_waits.
class UpdateTask : public zuvtest::StoreSimTest
{
protected:
    void SetUp() override
    {
        StoreSimTest::SetUp();
        g_waits.clear();
        CDWOTOOLSApplication::setWaitFunction(recordAppWait);
        m_adapter = std::make_unique<CVSQAdapter>(QString(), false, true);
        m_reader = std::make_unique<CQMXUpdateTask>(m_adapter.get());
    }

    void TearDown() override
    {
        // The hook is static and would outlast the fixture, so the recorder is taken out before
        // the next test of the process runs.
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        StoreSimTest::TearDown();
    }

    // The page at path as given, with its own "@odata.id".
    static void put(const std::string &path, const std::string &json)
    {
        Json::Value body = parseJson(json);
        // A page that brings its own "@odata.id" keeps it; the path is filled in just where it is
        // missing.
        if (!body.isMember("@odata.id"))
            body["@odata.id"] = path;
        // seed() takes an object of path to page. One page is seeded per call, and an entry put
        // earlier stays there when the item is put after it.
        Json::Value resources(Json::objectValue);
        resources[path] = body;
        seed(resources);
        // Whatever the seeding left in the log must not count in gets().
        clearRequestLog();
    }

    // Counts GET requests whose path is exactly this one, failed attempts included: five reads of
    // three attempts each give 15.
    size_t gets(const std::string &path) const
    {
        size_t n = 0;
        // The comparison is a bool, so an entry adds 1 or 0.
        for (const Json::Value &entry : requestLog())
            n += entry["method"].asString() == "GET" && entry["path"].asString() == path;
        return n;
    }

    // Declared before the reader, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the reader goes first.
    std::unique_ptr<CVSQAdapter> m_adapter;
    std::unique_ptr<CQMXUpdateTask> m_reader;
};

// ---- Pages into records ----

struct ReadCase
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char *name;
    const char *item;      // the item's properties ("Component" is set to the entry when there is one)
    // With an entry, "UpdatableBy" is translated on the way into the record: "RuntimeAgent"
    // becomes "DRAV/ZUV" and "bmc" becomes "QMX", both in any case, while "Uefi" stays as it is.
    // The item's own list is not translated.
    const char *component; // the entry's properties, or nullptr for an item without "Component"
    // "executiontimeoutminutes" is there even when the item has no usable value, as 0; a component
    // likewise has "executionparameters", as an empty text. Other properties that are missing or
    // mistyped have no member at all.
    const char *record;    // the record expected
};

// googletest finds this by argument type and prints the case's name in place of the bytes of the
// struct.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class UpdateTaskRead : public UpdateTask, public testing::WithParamInterface<ReadCase>
{
};

// Seeds the pages of one case, reads the item and compares the whole record, so a member too many
// fails the case as much as one missing.
TEST_P(UpdateTaskRead, PagesBecomeRecordsWithTheAgentsNames)
{
    const ReadCase &c = GetParam();
    Json::Value item = parseJson(c.item);
    if (c.component) {
        // The entry goes in before the item, and the put of the item clears the log again, so the
        // count of entry reads below starts at zero.
        put(kComponent, c.component);
        item["Component"] = kComponent;
    }
    put(kItem, compactJson(item));
    HSharedPtr record(new CHIntent());
    // No expected record has this member: a reader that added to the record it was handed, instead
    // of starting afresh, would fail each case.
    record->setString("Stale", "x");
    EXPECT_EQ(0, m_reader->getUpdateTask(QString::fromStdString(kItem), record));
    ASSERT_TRUE(record);
    // The processor tells its own time in every item it answers.
    const std::string json = record->toJSONString().toStdString();
    // The value changes from run to run, so its shape alone is checked here and the member is
    // dropped before the comparison below.
    EXPECT_EQ("true\n", sorted(json, ".CurrentTime | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2}T\")"));
    // The expected text passes through jq as well, which lets the table write its members in any
    // order and over several lines.
    EXPECT_EQ(sorted(c.record), sorted(json, "del(.CurrentTime)"));
    EXPECT_EQ(c.component ? 1u : 0u, gets(kComponent)) << "one read of the entry, none without one";
    EXPECT_TRUE(g_waits.empty());
}

// Joined with the raw strings by literal concatenation. It stands first in the object, so the raw
// piece after it starts with a comma or closes the object.
#define ITEM_ID "\"id\": \"T/redfish/v1/UpdateService/UpdateTaskQueue/7/\", " \
                "\"uri\": \"/redfish/v1/UpdateService/UpdateTaskQueue/7/\""
#define COMPONENT_ID "\"id\": \"C/redfish/v1/UpdateService/ComponentRepository/9/\""

// The numbers sit at the edges of the ranges. 4294967326 is 2^32 + 30, so a timeout cut to 32 bits
// would show up as 30 instead of the expected 0. A wait of 2147483647 is kept, and 2147483648, one
// more, is left out. The size 5000000000 does not fit 32 bits and must come through whole. Codes
// are found in any case: "complete" is 3 and "afterreboot" 2, while an unknown text such as
// "Finished" is stored as 0 and an empty one is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateTaskRead,
    testing::Values(
        ReadCase{"EveryProperty",
                 R"({"Name": "Apply", "Filename": "cp1.zip", "ExecutionTimeoutMinutes": 30, "State": "complete",
                     "UpdatableBy": "RuntimeAgent", "Command": "ApplyUpdate", "Created": "c", "Modified": "m",
                     "StartAfter": "s", "ResultLog": "!ZUV! log", "Result": {"MessageId": "Success"},
                     "CurrentTime": "t", "Expire": "e", "WaitTimeSeconds": 30})",
                 R"({"Name": "Comp", "Filename": "cp1.zip", "Version": "1.2", "Locked": true,
                     "ComponentType": "Fw", "ComponentUri": "/fwrepo/cp1.zip", "Activates": "afterreboot",
                     "UpdatableBy": "RuntimeAgent", "Criticality": "Critical", "SizeBytes": 5000000000,
                     "DeviceClass": "guid", "Targets": "t1", "ExecutionParameters": "-s",
                     "Configuration": "conf"})",
                 "{" ITEM_ID R"(, "name": "Apply", "Filename": "cp1.zip", "executiontimeoutminutes": 30,
                     "state": 3, "updatableby": ["RuntimeAgent"], "command": "ApplyUpdate", "date": "c",
                     "modified": "m", "scheduledatetime": "s", "resultlog": "!ZUV! log",
                     "result": {"MessageId": "Success"}, "StartAfter": "s", "Expire": "e",
                     "waittimeseconds": "30",
                     "component": {)" COMPONENT_ID R"(, "name": "Comp", "filename": "cp1.zip", "version": "1.2",
                     "locked": true, "componenttype": "Fw", "componenturi": "/fwrepo/cp1.zip", "activates": 2,
                     "updatableby": ["DRAV/ZUV"], "citicality": 3, "sizebytes": 5000000000,
                     "deviceguid": "guid", "targetguids": ["t1"], "executionparameters": "-s",
                     "configuration": "conf"}})"},
        ReadCase{"NothingButThePath", "{}", nullptr, "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"EmptyTextsAndListsLeftOut",
                 R"({"Name": "", "Filename": "", "State": "", "UpdatableBy": [], "Command": "", "Component": ""})",
                 nullptr, "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"MistypedItemProperties",
                 R"({"Name": 5, "Filename": true, "State": 3, "UpdatableBy": 1, "Result": "Success",
                     "ResultLog": {"a": "b"}, "ExecutionTimeoutMinutes": "x"})",
                 nullptr, "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"NullsAreNoTexts",
                 R"({"Name": null, "Filename": null, "State": null, "Command": null, "Component": null,
                     "Result": null, "WaitTimeSeconds": null, "UpdatableBy": null})",
                 nullptr, "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"UnknownStateAndListOfUpdaters",
                 R"({"State": "Finished", "UpdatableBy": ["Uefi", "RuntimeAgent"]})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0, "state": 0, "updatableby": ["Uefi", "RuntimeAgent"]})"},
        ReadCase{"TimeoutAsText", R"({"ExecutionTimeoutMinutes": "30"})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 30})"},
        ReadCase{"TimeoutNegative", R"({"ExecutionTimeoutMinutes": -5})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"TimeoutBeyond32Bits", R"({"ExecutionTimeoutMinutes": 4294967326})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"TimeoutAFraction", R"({"ExecutionTimeoutMinutes": 30.0})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"WaitAsText", R"({"WaitTimeSeconds": "30"})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0, "waittimeseconds": "30"})"},
        ReadCase{"WaitZero", R"({"WaitTimeSeconds": 0})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0, "waittimeseconds": "0"})"},
        ReadCase{"WaitLargest", R"({"WaitTimeSeconds": 2147483647})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0, "waittimeseconds": "2147483647"})"},
        ReadCase{"WaitNegative", R"({"WaitTimeSeconds": -1})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"WaitNotANumber", R"({"WaitTimeSeconds": "x"})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"WaitBeyond32Bits", R"({"WaitTimeSeconds": 2147483648})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"WaitABoolean", R"({"WaitTimeSeconds": true})", nullptr,
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0})"},
        ReadCase{"ComponentWithFewProperties", "{}", R"({"Locked": false, "UpdatableBy": ["bmc", "Uefi"]})",
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0, "component": {)" COMPONENT_ID
                 R"(, "locked": false, "updatableby": ["QMX", "Uefi"], "executionparameters": ""}})"},
        ReadCase{"MistypedComponentProperties", "{}",
                 R"({"Name": 5, "Locked": "yes", "SizeBytes": "x", "Activates": 2, "Criticality": true,
                     "Targets": [], "ExecutionParameters": 7, "UpdatableBy": {"a": "b"}})",
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0, "component": {)" COMPONENT_ID
                 R"(, "executionparameters": ""}})"},
        ReadCase{"NullComponentProperties", "{}",
                 R"({"Name": null, "Locked": null, "SizeBytes": null, "ExecutionParameters": null,
                     "Activates": null, "UpdatableBy": [null, "Bmc"]})",
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0, "component": {)" COMPONENT_ID
                 R"(, "updatableby": ["QMX"], "executionparameters": ""}})"},
        ReadCase{"ComponentCodesUnknownAndSizeAsText", "{}",
                 R"({"Activates": "Later", "Criticality": "", "SizeBytes": "12", "UpdatableBy": "RUNTIMEAGENT"})",
                 "{" ITEM_ID R"(, "executiontimeoutminutes": 0, "component": {)" COMPONENT_ID
                 R"(, "activates": 0, "sizebytes": 12, "updatableby": ["DRAV/ZUV"], "executionparameters": ""}})"}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// Here the simulator makes both pages itself. Each step needs the one before: the repository
// directory, the component, then the task that names the component's path.
TEST_F(UpdateTask, ItemOfTheProcessorsQueueAndItsRepositoryEntry)
{
    zuvtest::TempDir repository;
    ASSERT_TRUE(s_sim.ctl({"repo", "dir", repository.path()}));
    zuvtest::TempDir files;
    // The length comes back as "sizebytes" below, and the pattern makes a cut or shifted download
    // differ from the file.
    zuvtest::writeFile(files.file("cp2.zip"), zuvtest::bytePattern(4000, 3));
    std::string out;
    ASSERT_TRUE(s_sim.ctl({"redfish-component", "add", files.file("cp2.zip")}, &out));
    // The control command answers with the new page's path on its first line; the line end must
    // not become part of the path.
    const std::string component = out.substr(0, out.find('\n'));
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", "{\"Filename\": \"cp2.zip\", \"Component\": \"" + component + "\"}"},
                          &out));
    const std::string item = out.substr(0, out.find('\n'));
    // Left null on purpose: the reader makes the record itself.
    HSharedPtr record;
    ASSERT_EQ(0, m_reader->getUpdateTask(QString::fromStdString(item), record));
    EXPECT_EQ(QString::fromStdString("T" + item), record->getString("id"));
    EXPECT_EQ(QString::fromStdString(item), record->getString("uri"));
    // The task was added without a state, and the processor answers "Pending", which is code 1.
    EXPECT_EQ(1, record->getInt("state"));
    EXPECT_EQ(QStringList{"RuntimeAgent"}, record->getStringList("updatableby"));
    const HSharedPtr entry = record->getHIntent("component");
    ASSERT_TRUE(entry);
    EXPECT_EQ(QString::fromStdString("C" + component), entry->getString("id"));
    EXPECT_EQ(QStringList{"DRAV/ZUV"}, entry->getStringList("updatableby"));
    EXPECT_EQ(4000, entry->getLongLong("sizebytes"));
    EXPECT_EQ(QString("cp2.zip"), entry->getString("filename"));

    zuvtest::TempDir target;
    // The name is taken from the record just read, so this also shows that the record is enough to
    // fetch the file.
    EXPECT_EQ(0, m_reader->downloadComponent(entry->getString("filename"),
                                             QString::fromStdString(target.file("c.zip"))));
    EXPECT_EQ(0, runShell("cmp " + files.file("cp2.zip") + " " + target.file("c.zip")));
}

// ---- Failures ----

TEST_F(UpdateTask, FailedItemReadLeavesAnEmptyRecord)
{
    // The last argument limits how many requests fail. 0 sets no limit, so the adapter's repeated
    // attempts meet the fault too.
    fault("GET", "/redfish/v1/updateservice/updatetaskqueue/7", "status", {"404"}, "0");
    HSharedPtr record(new CHIntent());
    record->setString("Stale", "x");
    // This second reference keeps the old record alive, so a new one cannot land at the same
    // address and the pointer comparison below means something.
    const HSharedPtr before = record;
    // 71 stands for an item that could not be read; an entry that could not be read gives 31 in
    // the next test.
    EXPECT_EQ(71, m_reader->getUpdateTask(QString::fromStdString(kItem), record));
    ASSERT_TRUE(record);
    EXPECT_NE(before.data(), record.data());
    EXPECT_TRUE(record->getMemberNames().isEmpty());
}

// A lost entry does not cost the item: the call reports 31, yet the record holds what the item's
// page said, without a "component" member.
TEST_F(UpdateTask, EntryThatNeverAnswersIsReadFiveTimes)
{
    put(kComponent, R"({"Name": "Comp"})");
    put(kItem, R"({"Name": "Apply", "Component": ")" + kComponent + "\"}");
    fault("GET", "/redfish/v1/updateservice/componentrepository/9", "status", {"503"}, "0");
    m_log.clear();
    HSharedPtr record;
    EXPECT_EQ(31, m_reader->getUpdateTask(QString::fromStdString(kItem), record));
    EXPECT_EQ(QString("Apply"), record->getString("name"));
    EXPECT_FALSE(record->hasMember("component"));
    // Five reads have four pauses between them, and no pause follows the last.
    EXPECT_EQ(std::vector<int>(4, 5000), g_waits);
    // Each read of the reader is the adapter's own three attempts.
    EXPECT_EQ(size_t(5 * CVSQAdapter::kAttempts), gets(kComponent));
    std::vector<std::string> errors;
    // Other lines may be logged for the failed requests, so just the retry messages are picked out
    // and then compared in order.
    for (const std::string &line : m_log.lines())
        if (line.find("is unavailable") != std::string::npos)
            errors.push_back(line);
    std::vector<std::string> expected;
    // The totals run 5, 10, 15 and 20 s. The fifth failure has no retry after it and so no line of
    // this kind.
    for (int attempt = 1; attempt <= 4; ++attempt)
        expected.push_back("ERROR Component URI [" + kComponent + "] is unavailable, retry count " +
                           std::to_string(attempt) + ", total waited time=" + std::to_string(attempt * 5));
    EXPECT_EQ(expected, errors);
}

// With three attempts to a read, the first six requests fail and the seventh is answered, in the
// third read. The call then returns 0 as if nothing had happened, after two waits.
TEST_F(UpdateTask, EntryBackAtTheThirdReadIsStored)
{
    put(kComponent, R"({"Name": "Comp"})");
    put(kItem, R"({"Component": ")" + kComponent + "\"}");
    // Two reads of the reader fail: each is three attempts of the adapter.
    fault("GET", "/redfish/v1/updateservice/componentrepository/9", "status", {"404"},
          std::to_string(2 * CVSQAdapter::kAttempts));
    HSharedPtr record;
    EXPECT_EQ(0, m_reader->getUpdateTask(QString::fromStdString(kItem), record));
    ASSERT_TRUE(record->getHIntent("component"));
    EXPECT_EQ(QString("Comp"), record->getHIntent("component")->getString("name"));
    EXPECT_EQ(std::vector<int>(2, 5000), g_waits);
}

// ---- Code tables ----

TEST(UpdateTaskCodes, StateBothWaysAndTheComponentColumns)
{
    // The name at index i belongs to code i + 1, as code 0 is kept for the unknown.
    const char *const names[] = {"Pending", "InProgress", "Complete", "Expired", "Exception"};
    for (int code = 1; code <= 5; ++code) {
        EXPECT_EQ(QString(names[code - 1]), CQMXUpdateTask::stateToText(code));
        // The upper-case form shows that the lookup ignores case.
        EXPECT_EQ(code, CQMXUpdateTask::stateFromText(QString(names[code - 1]).toUpper()));
    }
    // 0 and 6 lie just outside the range of 1 to 5 on either side.
    EXPECT_EQ(QString("Unknown"), CQMXUpdateTask::stateToText(0));
    EXPECT_EQ(QString("Unknown"), CQMXUpdateTask::stateToText(6));
    EXPECT_EQ(0, CQMXUpdateTask::stateFromText(""));
    EXPECT_EQ(0, CQMXUpdateTask::stateFromText("Done"));
    EXPECT_EQ(1, CQMXUpdateTask::activatesFromText("immediately"));
    EXPECT_EQ(4, CQMXUpdateTask::activatesFromText("AfterHardPowerCycle"));
    // A state's name is no activation name: the tables are separate, and a text that is not in the
    // one asked gives 0.
    EXPECT_EQ(0, CQMXUpdateTask::activatesFromText("Pending"));
    EXPECT_EQ(1, CQMXUpdateTask::criticalityFromText("OPTIONAL"));
    EXPECT_EQ(2, CQMXUpdateTask::criticalityFromText("Recommended"));
    EXPECT_EQ(0, CQMXUpdateTask::criticalityFromText("Urgent"));
}

// ---- Writes and downloads ----

TEST_F(UpdateTask, PatchSendsTheBodyAsItStands)
{
    std::string out;
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", "{}"}, &out));
    const std::string item = out.substr(0, out.find('\n'));
    HSharedPtr body(new CHIntent());
    // The body uses the processor's property names and texts, not the record's "state" and its
    // code, since a PATCH translates nothing.
    body->setString("State", "InProgress");
    // The letter outside ASCII shows that the text arrives in the same encoding it was given in.
    body->setString("ResultLog", "!ZUV! é");
    HSharedPtr result(new CHIntent());
    result->setString("MessageId", "Success");
    body->setHIntent("Result", result, false);
    EXPECT_EQ(0, m_reader->patchUpdateTask(QString::fromStdString(item), body));
    const Json::Value patch = parseJson(s_sim.ctlOut({"redfish-task", "patches"}));
    EXPECT_EQ(item, patch["path"].asString());
    // Both sides are sorted, so the order of the members in the request does not matter but an
    // added or lost member does.
    EXPECT_EQ(sorted(R"({"State": "InProgress", "ResultLog": "!ZUV! é", "Result": {"MessageId": "Success"}})"),
              sorted(compactJson(patch["body"])));
}

TEST_F(UpdateTask, DownloadNeedsANameAndADestination)
{
    zuvtest::TempDir target;
    m_log.clear();
    // The repository's counters are compared before and after, which shows a request even if its
    // answer was thrown away.
    const std::string before = s_sim.ctlOut({"repo", "stats"});
    // An empty name and an empty destination are each refused with 1 before anything is asked for
    // or created.
    EXPECT_EQ(1, m_reader->downloadComponent("", QString::fromStdString(target.file("a.zip"))));
    EXPECT_EQ(1, m_reader->downloadComponent("a.zip", ""));
    EXPECT_EQ(before, s_sim.ctlOut({"repo", "stats"})) << "no request reached the repository";
    EXPECT_TRUE(zuvtest::directoryEntries(target.path()).empty());
    for (const std::string &line : m_log.lines())
        EXPECT_EQ(std::string::npos, line.find("Performing component download")) << line;
}

} // namespace
