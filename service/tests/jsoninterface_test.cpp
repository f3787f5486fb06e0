// labels: unit
// The vital documents through CJsonInterface, on real files in /opt/zuv/vital:
// creation on first use, typed reads and their fallbacks, typed writes with
// the etag and write-sync rule, the settings document's nested-object view,
// removal, and writers in two processes and two threads that must not lose
// each other's changes, also when one of them is killed in the middle.
#include "jsoninterface.h"

#include "hintent.h"

#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;

const std::string kVital = "/opt/zuv/vital/";
const QString kZuv = QStringLiteral("CZUVData");
const QString kSettings = QStringLiteral("CZUVSettingsData");
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kKelb = QStringLiteral("CKELBData");

std::string documentFile(const QString &docClass) { return kVital + docClass.toStdString() + ".json"; }

bool fileExists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// jq's compact form, keys sorted, of a path of the document ("null" when absent).
std::string jq(const QString &docClass, const std::string &filter)
{
    std::string out;
    zuvtest::runShell("jq -cS '" + filter + "' " + documentFile(docClass), &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class JsonInterfaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(zuvtest::runShell("rm -rf /opt/zuv/vital && mkdir -p /opt/zuv/vital"), 0);
    }
    static void writeDocument(const QString &docClass, const std::string &text)
    {
        zuvtest::writeFile(documentFile(docClass), text);
    }
    CJsonInterface json{0, true};
};

// ---- Creation on first use ----

TEST_F(JsonInterfaceTest, FirstWriteCreatesTheDefaultsThenWritesTheKeyOnce)
{
    zuvtest::LogLines log;
    EXPECT_EQ(json.setString(kZuv, "Mode", "autodeploy", "", false), 0);
    EXPECT_EQ(jq(kZuv, ".Mode"), "\"autodeploy\"");
    EXPECT_EQ(jq(kZuv, ".PollingIntervalInMinutes"), "5");
    EXPECT_EQ(jq(kZuv, ".isWriteSynced"), "true");
    EXPECT_FALSE(hasLine(log.lines(), "INFO ZUV DB already initialised"));
    // The settings document says which baseline its defaults name.
    EXPECT_EQ(json.setBool(kSettings, "SaveLogs", false, "", false), 0);
    EXPECT_TRUE(hasLine(log.lines(), "INFO baseline URI: None"));
    log.clear();
    EXPECT_EQ(json.setString(kZuv, "Mode", "ondemand", "", false), 0);
    for (const std::string &line : log.lines())
        EXPECT_EQ(line.find("initialis"), std::string::npos) << line;
}

TEST_F(JsonInterfaceTest, AnExistingDocumentIsNeverOverwrittenByItsDefaults)
{
    writeDocument(kZuv, R"({"Mode":"autostage"})");
    zuvtest::LogLines log;
    EXPECT_EQ(json.ensureDocumentInitialised(kZuv), 0);
    EXPECT_TRUE(hasLine(log.lines(), "INFO ZUV DB already initialised"));
    EXPECT_EQ(json.setInteger(kZuv, "DWODRAVPID", 42, "", false), 0);
    EXPECT_EQ(jq(kZuv, "."), R"({"DWODRAVPID":42,"Mode":"autostage"})");
}

TEST_F(JsonInterfaceTest, InitWritesEachDocumentOnceAndLogsWhenItIsThere)
{
    zuvtest::LogLines log;
    json.initSystemInventoryDocument();
    EXPECT_EQ(jq(kInventory, ".ComponentCount"), "0");
    EXPECT_EQ(jq(kInventory, "has(\"etag\")"), "false");
    json.initSystemInventoryDocument();
    EXPECT_TRUE(hasLine(log.lines(), "INFO The System Inventory DB has already been initialized"));
    json.initKELBDataDocument();
    json.initKELBDataDocument();
    EXPECT_TRUE(hasLine(log.lines(), "INFO KELB DB already initialised"));
    // A direct init is not a request: the mark stays for the first write.
    EXPECT_FALSE(json.isKELBDataInitialised());
}

// Owner only from creation on, whatever the umask lets through.
TEST_F(JsonInterfaceTest, DocumentsAndLockFilesAreReadableByTheOwnerOnly)
{
    const mode_t saved = ::umask(0);
    EXPECT_EQ(json.setString(kZuv, "Mode", "auto", "", false), 0);
    ::umask(saved);
    for (const std::string name : {"CZUVData.json", "CZUVData.lock"}) {
        struct stat info {};
        ASSERT_EQ(::stat((kVital + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
}

// A direct init holds the document's lock like a write: another process
// holding it (flock(1)) makes the init wait.
TEST_F(JsonInterfaceTest, DirectInitWaitsForTheDocumentsLock)
{
    const std::string lockFile = kVital + "CSystemInventory.lock";
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::execlp("flock", "flock", "-x", lockFile.c_str(), "sleep", "1", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 200 && zuvtest::runShell("flock -n " + lockFile + " true") == 0; ++i)
        ::usleep(10000);
    const auto start = std::chrono::steady_clock::now();
    json.initSystemInventoryDocument();
    const auto waited = std::chrono::steady_clock::now() - start;
    ::waitpid(holder, nullptr, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(500)) << "the init went ahead of the holder";
    EXPECT_EQ(jq(kInventory, ".ComponentCount"), "0");
}

TEST_F(JsonInterfaceTest, AnotherNameIsNeverCreatedAndLeavesNoLockFile)
{
    EXPECT_EQ(json.ensureDocumentInitialised("tasksettings"), 0);
    EXPECT_EQ(json.setString("tasksettings", "Key", "value", "e1", true), 1);
    EXPECT_EQ(json.setString("czuvdata", "Key", "value", "", true), 1);
    EXPECT_EQ(json.setString("../CZUVData", "Key", "value", "", true), 1);
    EXPECT_EQ(QDir(QString::fromStdString(kVital)).entryList(QDir::Files | QDir::Hidden),
              QStringList());
    // With its file there, another name is written like the four.
    writeDocument("tasksettings", R"({"Key":"old"})");
    EXPECT_EQ(json.setString("tasksettings", "Key", "new", "e1", true), 0);
    EXPECT_EQ(jq("tasksettings", "."), R"({"Key":"new","etag":"e1","isWriteSynced":true})");
}

// ---- Typed reads ----

const char kReadDocument[] =
    R"({"Count":7,"Ratio":2.5,"Name":"text","Flag":true,"Names":["a","b"],"Empty":[],)"
    R"("Objects":[{"A":1},{"A":2}],"Object":{"A":1}})";

struct ReadCase
{
    const char *getter;
    const char *key;
    const char *expected; // the result printed by printRead
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.getter << "(" << c.key << ")"; }

// Each getter's answer as one text, so a table can hold them all.
std::string printRead(const CJsonInterface &json, const QString &docClass, const std::string &getter,
                      const QString &key)
{
    if (getter == "hasKey")
        return json.hasKey(docClass, key) ? "true" : "false";
    if (getter == "getInteger")
        return std::to_string(json.getInteger(docClass, key));
    if (getter == "getString")
        return "'" + json.getString(docClass, key).toStdString() + "'";
    if (getter == "getBool")
        return json.getBool(docClass, key) ? "true" : "false";
    if (getter == "getNumber")
        return QString::number(json.getNumber(docClass, key)).toStdString();
    if (getter == "getStringList")
        return "[" + json.getStringList(docClass, key).join(',').toStdString() + "]";
    if (getter == "getHIntentList")
        return std::to_string(json.getHIntentList(docClass, key).size()) + " objects";
    const HSharedPtr object = json.getHIntent(docClass, key);
    return object ? object->toJSONString().toStdString() : "null";
}

class TypedRead : public JsonInterfaceTest, public testing::WithParamInterface<ReadCase>
{
};

TEST_P(TypedRead, GivesTheValueOrTheGettersFailureValue)
{
    writeDocument(kZuv, kReadDocument);
    EXPECT_EQ(printRead(json, kZuv, GetParam().getter, GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TypedRead,
    testing::Values(ReadCase{"hasKey", "Object", "true"}, ReadCase{"hasKey", "Missing", "false"},
                    ReadCase{"getInteger", "Count", "7"},
                    ReadCase{"getInteger", "Missing", "-3276890"},
                    ReadCase{"getInteger", "Object", "-3276890"},
                    ReadCase{"getString", "Name", "'text'"}, ReadCase{"getString", "Missing", "''"},
                    ReadCase{"getString", "Object", "''"}, ReadCase{"getBool", "Flag", "true"},
                    ReadCase{"getBool", "Missing", "false"}, ReadCase{"getBool", "Object", "false"},
                    ReadCase{"getNumber", "Ratio", "2.5"},
                    ReadCase{"getNumber", "Missing", "-65335"},
                    ReadCase{"getNumber", "Object", "-65335"},
                    ReadCase{"getStringList", "Names", "[a,b]"},
                    ReadCase{"getStringList", "Empty", "[]"},
                    ReadCase{"getStringList", "Objects", "[]"},
                    ReadCase{"getHIntentList", "Objects", "2 objects"},
                    ReadCase{"getHIntentList", "Empty", "0 objects"},
                    ReadCase{"getHIntentList", "Object", "0 objects"},
                    ReadCase{"getHIntentList", "Names", "0 objects"},
                    ReadCase{"getHIntent", "Object", "{\"A\":1}"},
                    ReadCase{"getHIntent", "Objects", "null"},
                    ReadCase{"getHIntent", "Missing", "null"}));

// A missing, empty, unparsable or unreadable document reads as absent, and
// reading creates nothing. An array of numbers makes the reader throw: it
// must not escape.
class UnloadableRead : public JsonInterfaceTest, public testing::WithParamInterface<const char *>
{
};

TEST_P(UnloadableRead, GivesTheFixedValuesAndCreatesNothing)
{
    const std::string text = GetParam();
    if (text != "<absent>")
        writeDocument(kZuv, text);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"hasKey", "false"},          {"getInteger", "0"},       {"getString", "''"},
        {"getBool", "false"},         {"getNumber", "0"},        {"getStringList", "[]"},
        {"getHIntentList", "0 objects"}, {"getHIntent", "null"}};
    for (const auto &read : expected)
        EXPECT_EQ(printRead(json, kZuv, read.first, "Count"), read.second) << read.first;
    EXPECT_FALSE(json.documentExists(kZuv));
    EXPECT_EQ(fileExists(documentFile(kZuv)), text != "<absent>");
}

INSTANTIATE_TEST_SUITE_P(Documents, UnloadableRead,
                         testing::Values("<absent>", "", "{\"Count\":", "{\"Count\":7,\"L\":[1,2]}",
                                         "{\"Count\":7,\"L\":[[\"a\"]]}"));

// A document the reader cannot take is one that cannot be loaded for a
// write too: refused for another name, replaced by the defaults for the four.
TEST_F(JsonInterfaceTest, AWriteToAnUnreadableDocumentDoesNotThrow)
{
    const std::string unreadable = R"({"Key":"old","L":[1,2]})";
    writeDocument("tasksettings", unreadable);
    EXPECT_EQ(json.setString("tasksettings", "Key", "new", "", false), 1);
    EXPECT_EQ(zuvtest::readFile(documentFile("tasksettings")), unreadable);
    writeDocument(kKelb, unreadable);
    EXPECT_EQ(json.setString(kKelb, "Key", "new", "", false), 0);
    EXPECT_EQ(jq(kKelb, "[.Key, .L, .InstallType]"), R"(["new",null,""])");
}

// ---- Typed writes ----

struct SyncCase
{
    const char *storedEtag;
    bool storedSynced;
    const char *etag;
    bool writeSynced;
    const char *etagAfter;
    bool syncedAfter;
};

void PrintTo(const SyncCase &c, std::ostream *os)
{
    *os << "stored " << c.storedEtag << "/" << c.storedSynced << ", call '" << c.etag << "'/"
        << c.writeSynced;
}

class EtagAndSync : public JsonInterfaceTest, public testing::WithParamInterface<SyncCase>
{
};

// An empty etag keeps the stored one; writeSynced false keeps the stored flag,
// even false; only true sets it.
TEST_P(EtagAndSync, FollowTheCallOnlyWhereItSaysSomething)
{
    const SyncCase &c = GetParam();
    for (const QString &docClass : {kSettings, kInventory}) {
        writeDocument(docClass, std::string(R"({"RequestStatus":"Idle","etag":")") + c.storedEtag +
                                    R"(","isWriteSynced":)" + (c.storedSynced ? "true" : "false") +
                                    "}");
        EXPECT_EQ(json.setString(docClass, "RequestStatus", "Staging", c.etag, c.writeSynced), 0);
        EXPECT_EQ(json.getString(docClass, "RequestStatus"), "Staging");
        EXPECT_EQ(json.getString(docClass, "etag"), c.etagAfter) << docClass.toStdString();
        EXPECT_EQ(json.getBool(docClass, "isWriteSynced"), c.syncedAfter) << docClass.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rule, EtagAndSync,
                         testing::Values(SyncCase{"e1", false, "", false, "e1", false},
                                         SyncCase{"e1", true, "", false, "e1", true},
                                         SyncCase{"e1", false, "", true, "e1", true},
                                         SyncCase{"e1", true, "e2", false, "e2", true},
                                         SyncCase{"e1", false, "e2", true, "e2", true},
                                         SyncCase{"", false, "e2", false, "e2", false}));

TEST_F(JsonInterfaceTest, EachTypedWriteStoresItsKind)
{
    ASSERT_EQ(json.setString(kZuv, "S", "text", "", false), 0);
    ASSERT_EQ(json.setInteger(kZuv, "I", -12, "", false), 0);
    ASSERT_EQ(json.setNumber(kZuv, "D", 0.25, "", false), 0);
    ASSERT_EQ(json.setBool(kZuv, "B", true, "", false), 0);
    EXPECT_EQ(jq(kZuv, "[.S, .I, .D, .B] | map(type)"),
              R"(["string","number","number","boolean"])");
    EXPECT_EQ(jq(kZuv, "[.S, .I, .D, .B]"), R"(["text",-12,0.25,true])");
}

// A setter that refuses (another kind stored) leaves the member; the call
// still saves and reports 0.
TEST_F(JsonInterfaceTest, AWriteOfAnotherKindLeavesTheMemberAndStillSaves)
{
    EXPECT_EQ(json.setString(kZuv, "IsSelfUpdate", "yes", "e7", false), 0);
    EXPECT_EQ(jq(kZuv, "[.IsSelfUpdate, .etag]"), R"([false,"e7"])");
    EXPECT_EQ(json.setInteger(kZuv, "Mode", 3, "e8", false), 0);
    EXPECT_EQ(jq(kZuv, "[.Mode, .etag]"), R"(["ondemand","e8"])");
}

HSharedPtr component(const QString &name)
{
    HSharedPtr item(new CHIntent(QStringLiteral("CQMXInstallSetComponent")));
    item->setString(QStringLiteral("Name"), name);
    return item;
}

// The settings defaults store InstallSet as [], which loads as a string list.
TEST_F(JsonInterfaceTest, AListReplacesAStoredEmptyArrayButNotAListOfTexts)
{
    const HIntentList set = {component("fw-1"), HSharedPtr(), component("drv-2")};
    EXPECT_EQ(json.setHIntentList(kSettings, "InstallSet", set, "", false), 0);
    EXPECT_EQ(jq(kSettings, ".InstallSet"), R"([{"Name":"fw-1"},{"Name":"drv-2"}])");
    EXPECT_EQ(json.getHIntentList(kSettings, "InstallSet").size(), 2);
    // A list of objects is replaced by the next one.
    EXPECT_EQ(json.setHIntentList(kSettings, "InstallSet", {component("x")}, "", false), 0);
    EXPECT_EQ(jq(kSettings, ".InstallSet"), R"([{"Name":"x"}])");
    writeDocument("Other", R"({"Texts":["a"],"None":[]})");
    EXPECT_EQ(json.setHIntentList("Other", "Texts", set, "e1", false), 0);
    EXPECT_EQ(json.setHIntentList("Other", "None", {}, "", false), 0);
    EXPECT_EQ(jq("Other", "."), R"({"None":[],"Texts":["a"],"etag":"e1"})");
}

TEST_F(JsonInterfaceTest, AnObjectOfAnotherDocumentIsReplacedByAClone)
{
    ASSERT_EQ(json.ensureDocumentInitialised(kKelb), 0);
    HSharedPtr state(new CHIntent(QStringLiteral("CKELBInstallState")));
    state->setString(QStringLiteral("Status"), QStringLiteral("Pending"));
    EXPECT_EQ(json.setHIntent(kKelb, "InstallState", state, "", false), 0);
    state->setString(QStringLiteral("Status"), QStringLiteral("changed after the call"));
    EXPECT_EQ(jq(kKelb, ".InstallState"), R"({"Status":"Pending"})");
    EXPECT_EQ(json.setHIntent(kKelb, "InstallState", HSharedPtr(), "e3", false), 0);
    EXPECT_EQ(jq(kKelb, "[.InstallState, .etag]"), R"([{"Status":"Pending"},"e3"])");
}

// ---- The settings document's nested objects ----

struct ViewCase
{
    const char *key;
    const char *stored; // the member's JSON in the stored document, "" for none
    const char *view;   // getHIntent's object as JSON
};

// Brackets in a case name keep the case out of ctest's label lists.
void PrintTo(const ViewCase &c, std::ostream *os)
{
    std::string stored = c.stored;
    std::replace(stored.begin(), stored.end(), '[', '(');
    std::replace(stored.begin(), stored.end(), ']', ')');
    *os << c.key << " " << stored;
}

class NestedView : public JsonInterfaceTest, public testing::WithParamInterface<ViewCase>
{
};

TEST_P(NestedView, CopiesTheKnownFieldsWhenTheMarkerIsThere)
{
    const ViewCase &c = GetParam();
    std::string document = R"({"RequestStatus":"Idle")";
    if (*c.stored)
        document += std::string(",\"") + c.key + "\":" + c.stored;
    writeDocument(kSettings, document + "}");
    const HSharedPtr view = json.getHIntent(kSettings, c.key);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->getClassName(), c.key);
    const HSharedPtr parsed = CHIntent::fromJSONString(QString::fromUtf8(c.view));
    if (std::string(c.view) == "{}") {
        EXPECT_TRUE(view->getMemberNames().isEmpty()) << view->toJSONString().toStdString();
        return;
    }
    ASSERT_TRUE(parsed);
    QStringList names = view->getMemberNames();
    QStringList expected = parsed->getMemberNames();
    names.sort();
    expected.sort();
    EXPECT_EQ(names, expected);
    for (const QString &name : expected) {
        EXPECT_EQ(view->getMemberType(name), parsed->getMemberType(name)) << name.toStdString();
        EXPECT_EQ(view->getString(name), parsed->getString(name)) << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, NestedView,
    testing::Values(
        ViewCase{"Schedule",
                 R"({"DateTime":"2026-12-27T01:00:00Z","Recurrence":1,"ScheduleType":"Once","ScheduleStatus":"Waiting","ScheduleOptions":"x","Extra":"kept"})",
                 R"({"DateTime":"2026-12-27T01:00:00Z","Recurrence":1,"ScheduleType":"Once","ScheduleStatus":"Waiting","ScheduleOptions":"x"})"},
        // A field the stored object lacks comes with its getter's failure value.
        ViewCase{"Schedule", R"({"DateTime":"now"})",
                 R"({"DateTime":"now","Recurrence":-3276890,"ScheduleType":"","ScheduleStatus":"","ScheduleOptions":""})"},
        ViewCase{"Schedule", R"({"Recurrence":1,"ScheduleType":"Once"})", "{}"},
        ViewCase{"Schedule", "", "{}"}, ViewCase{"Schedule", R"("text")", "{}"},
        ViewCase{"RebootOptions", R"({"Action":"Never","DelaySeconds":5,"RebootMessage":"m"})",
                 R"({"Action":"Never","DelaySeconds":5,"RebootMessage":"m"})"},
        ViewCase{"InstallationOptions",
                 R"({"Downgrade":true,"FirmwareOnly":false,"Rewrite":true,"SoftwareOnly":false})",
                 R"({"Downgrade":true,"FirmwareOnly":false,"Rewrite":true,"SoftwareOnly":false})"},
        ViewCase{"OptionalComponents", R"({"LYR":true})",
                 R"({"LYR":true,"SNMP":false,"WBEM":false})"},
        ViewCase{"InstallSet", R"([{"Name":"a"},{"Name":"b"}])", "{}"},
        ViewCase{"schedule", R"({"DateTime":"now"})", "{}"}));

TEST_F(JsonInterfaceTest, TheViewIsACopy)
{
    ASSERT_EQ(json.ensureDocumentInitialised(kSettings), 0);
    const HSharedPtr view = json.getHIntent(kSettings, "RebootOptions");
    ASSERT_TRUE(view);
    view->setString(QStringLiteral("Action"), QStringLiteral("Never"));
    EXPECT_EQ(jq(kSettings, ".RebootOptions.Action"), "\"IfNeeded\"");
    EXPECT_FALSE(json.getHIntent(kSettings, "Missing").isNull());
}

TEST_F(JsonInterfaceTest, ANestedSettingsObjectIsMergedFieldByField)
{
    writeDocument(kSettings,
                  R"({"RebootOptions":{"Action":"Never","DelaySeconds":5,"RebootMessage":"m","Own":"kept"}})");
    HSharedPtr reboot(new CHIntent(QStringLiteral("RebootOptions")));
    reboot->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    reboot->setInt(QStringLiteral("DelaySeconds"), 60);
    reboot->setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    reboot->setString(QStringLiteral("NotInTheView"), QStringLiteral("dropped"));
    EXPECT_EQ(json.setHIntent(kSettings, "RebootOptions", reboot, "", false), 0);
    EXPECT_EQ(jq(kSettings, ".RebootOptions | [.Action, .DelaySeconds, .RebootMessage, .Own, .NotInTheView]"),
              R"(["IfNeeded",60,"Rebooting this server","kept",null])");
    // A field the value lacks is written with the getter's failure value.
    HSharedPtr actionOnly(new CHIntent(QStringLiteral("RebootOptions")));
    actionOnly->setString(QStringLiteral("Action"), QStringLiteral("Always"));
    EXPECT_EQ(json.setHIntent(kSettings, "RebootOptions", actionOnly, "", false), 0);
    EXPECT_EQ(jq(kSettings, ".RebootOptions | [.Action, .DelaySeconds, .RebootMessage, .Own]"),
              R"(["Always",-3276890,"","kept"])");
}

TEST_F(JsonInterfaceTest, AMissingNestedSettingsObjectIsCreatedAndLogged)
{
    writeDocument(kSettings, R"({"RequestStatus":"Idle"})");
    zuvtest::LogLines log;
    HSharedPtr schedule(new CHIntent(QStringLiteral("Schedule")));
    schedule->setString(QStringLiteral("DateTime"), QStringLiteral("tonight"));
    EXPECT_EQ(json.setHIntent(kSettings, "Schedule", schedule, "", false), 0);
    EXPECT_TRUE(hasLine(log.lines(), "INFO schedPtr is null"));
    EXPECT_EQ(jq(kSettings, ".Schedule"),
              R"({"DateTime":"tonight","Recurrence":-3276890,"ScheduleOptions":"","ScheduleStatus":"","ScheduleType":""})");
    HSharedPtr lyr(new CHIntent(QStringLiteral("OptionalComponents")));
    lyr->setBool(QStringLiteral("LYR"), true);
    EXPECT_EQ(json.setHIntent(kSettings, "OptionalComponents", lyr, "", false), 0);
    EXPECT_TRUE(hasLine(log.lines(), "INFO optionalPtr is null"));
}

// Another key, a value without the marker or no value: the data stays, the
// bookkeeping is still written and saved.
TEST_F(JsonInterfaceTest, ASettingsObjectWithoutItsMarkerChangesNoData)
{
    ASSERT_EQ(json.ensureDocumentInitialised(kSettings), 0);
    const std::string before = jq(kSettings, "del(.etag)");
    HSharedPtr noMarker(new CHIntent(QStringLiteral("Schedule")));
    noMarker->setInt(QStringLiteral("Recurrence"), 4);
    EXPECT_EQ(json.setHIntent(kSettings, "Schedule", noMarker, "e1", false), 0);
    EXPECT_EQ(json.setHIntent(kSettings, "Schedule", HSharedPtr(), "e2", false), 0);
    HSharedPtr installSet(new CHIntent(QStringLiteral("InstallSet")));
    installSet->setString(QStringLiteral("Name"), QStringLiteral("fw"));
    EXPECT_EQ(json.setHIntent(kSettings, "InstallSet", installSet, "e3", false), 0);
    EXPECT_EQ(jq(kSettings, "del(.etag)"), before);
    EXPECT_EQ(jq(kSettings, ".etag"), "\"e3\"");
}

// ---- Removal ----

TEST_F(JsonInterfaceTest, RemovedDocumentIsCreatedAgainByTheNextWrite)
{
    EXPECT_FALSE(json.isKELBDataInitialised());
    EXPECT_EQ(json.setString(kKelb, "InstallType", "Firmware", "", false), 0);
    EXPECT_TRUE(json.isKELBDataInitialised());
    json.removeDocument(kKelb);
    EXPECT_FALSE(json.isKELBDataInitialised());
    EXPECT_FALSE(fileExists(documentFile(kKelb)));
    EXPECT_FALSE(json.documentExists(kKelb));
    EXPECT_EQ(json.setString(kKelb, "BaselineUri", "http://b", "", false), 0);
    EXPECT_TRUE(json.isKELBDataInitialised());
    EXPECT_EQ(jq(kKelb, "[.InstallType, .BaselineUri, .isWriteSynced]"), R"(["","http://b",true])");
    // Removing what is not there, or a name outside the directory, is harmless.
    json.removeDocument("NoSuchDocument");
    json.removeDocument("../CKELBData");
    EXPECT_TRUE(json.documentExists(kKelb));
}

// Only removeDocument rearms the first-request check: a document deleted
// behind the process's back is not created again, and writes report 1.
TEST_F(JsonInterfaceTest, ADocumentDeletedOtherwiseIsNotCreatedAgain)
{
    EXPECT_EQ(json.setString(kZuv, "Mode", "auto", "", false), 0);
    ASSERT_EQ(::unlink(documentFile(kZuv).c_str()), 0);
    EXPECT_EQ(json.setString(kZuv, "Mode", "auto", "", false), 1);
    EXPECT_FALSE(fileExists(documentFile(kZuv)));
    // A new process (a new object) checks again.
    CJsonInterface another(0, true);
    EXPECT_EQ(another.setString(kZuv, "Mode", "auto", "", false), 0);
}

// A full disk must not read as a stored value: callers go on to report the
// setting as written and the store and the document drift apart.
TEST_F(JsonInterfaceTest, AWriteThatCannotBeSavedFailsAndKeepsTheDocument)
{
    EXPECT_EQ(json.setString(kZuv, "Mode", "ondemand", "", false), 0);
    const std::string before = zuvtest::readFile(documentFile(kZuv));
    struct Unmount
    {
        ~Unmount() { zuvtest::runShell("umount /opt/zuv/vital 2>/dev/null; rm -rf /opt/zuv/vital.keep"); }
    } unmount;
    ASSERT_EQ(zuvtest::runShell("cp -a /opt/zuv/vital /opt/zuv/vital.keep && "
                                "mount -t tmpfs -o size=16k tmpfs /opt/zuv/vital && "
                                "cp -a /opt/zuv/vital.keep/. /opt/zuv/vital/ && "
                                "(dd if=/dev/zero of=/opt/zuv/vital/fill bs=4k count=64 2>/dev/null; true)"),
              0);
    EXPECT_EQ(json.setString(kZuv, "Mode", std::string(64 * 1024, 'a').c_str(), "", false), 1);
    EXPECT_EQ(zuvtest::readFile(documentFile(kZuv)), before);
}

// Cleared, the inventory is an empty document put in the old one's place by a
// rename: a second name of the old file keeps the old text, and a process
// killed before the next write still finds a document to load.
TEST_F(JsonInterfaceTest, ClearSystemInventoryReplacesTheInventoryByAnEmptyOne)
{
    EXPECT_EQ(json.setInteger(kInventory, "ComponentCount", 12, "", false), 0);
    EXPECT_EQ(json.setBool(kInventory, "IsInstallerSuccess", true, "", false), 0);
    EXPECT_EQ(json.setString(kZuv, "Mode", "auto", "", false), 0);
    const std::string kept = kVital + "inventory.kept";
    ASSERT_EQ(::link(documentFile(kInventory).c_str(), kept.c_str()), 0);
    EXPECT_EQ(json.clearSystemInventory(), 1);
    EXPECT_TRUE(json.documentExists(kInventory));
    EXPECT_EQ(jq(kInventory, "[.ComponentCount, .IsInstallerSuccess]"), "[0,false]");
    EXPECT_NE(zuvtest::readFile(kept), zuvtest::readFile(documentFile(kInventory)));
    EXPECT_NE(zuvtest::readFile(kept).find("12"), std::string::npos);
    EXPECT_EQ(jq(kZuv, ".Mode"), "\"auto\"");
    EXPECT_EQ(json.clearSystemInventory(), 1);
    EXPECT_EQ(json.setBool(kInventory, "IsInstallerSuccess", true, "", false), 0);
    EXPECT_EQ(jq(kInventory, "[.ComponentCount, .IsInstallerSuccess]"), "[0,true]");
}

// Without a directory to write into, nothing is cleared and that is said.
TEST_F(JsonInterfaceTest, ClearSystemInventoryThatCannotWriteFails)
{
    ASSERT_EQ(zuvtest::runShell("rm -rf /opt/zuv/vital"), 0);
    EXPECT_EQ(json.clearSystemInventory(), 0);
}

// ---- Schedule state ----

TEST(ScheduleState, StartsIdleAndEachValueHasItsDisplayText)
{
    const CJsonInterface json(0, false);
    EXPECT_EQ(json.getScheduleState(), 1);
    EXPECT_EQ(json.scheduleStateToDisplayString(), "Idle");
    const char *const texts[] = {"Idle",    "Idle",    "Waiting",     "Missed",   "Waiting",
                                 "Waiting", "Waiting", "In Progress", "Completed"};
    for (int state = 0; state < 9; ++state)
        EXPECT_EQ(CJsonInterface::scheduleStateDisplayText(state), texts[state]) << state;
    for (int state : {-1, 9, 1000})
        EXPECT_EQ(CJsonInterface::scheduleStateDisplayText(state), "Idle") << state;
}

// ---- Writers at the same time ----

const int kRounds = 200;

using SetKey = std::function<void(const QString &key, int value)>;

// Sets its own key to 0..kRounds-1. Before each write it reads the key back:
// anything but its own last value is a write another writer saved over.
int writeOwnKey(const CJsonInterface &json, const SetKey &set, const QString &key)
{
    int lost = 0;
    for (int i = 0; i < kRounds; ++i) {
        if (i > 0 && json.getInteger(kZuv, key) != i - 1)
            ++lost;
        set(key, i);
    }
    return lost;
}

// The loop every operation of the documents would be without its lock.
void rawSet(const QString &key, int value)
{
    bool ok = false;
    const HSharedPtr document = CHIntent::loadJSONDocument(kZuv, &ok);
    if (!document)
        return;
    document->setInt(key, value);
    CHIntent::saveJSONDocument(document, kZuv, &ok);
}

// Two processes, the child with a second thread, each writing its own key of
// one document; the number of lost writes.
int lostWrites(CJsonInterface &json, const SetKey &set)
{
    int go[2];
    if (::pipe(go) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(255);
        int lostInThread = 0;
        std::thread second([&] { lostInThread = writeOwnKey(json, set, "Thread"); });
        const int lost = writeOwnKey(json, set, "Child");
        second.join();
        ::_exit(std::min(lost + lostInThread, 254));
    }
    const bool started = ::write(go[1], "g", 1) == 1;
    const int lost = writeOwnKey(json, set, "Parent");
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(go[0]);
    ::close(go[1]);
    if (!started || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    int lastValuesMissing = 0;
    for (const char *key : {"Parent", "Child", "Thread"})
        lastValuesMissing += json.getInteger(kZuv, key) != kRounds - 1 ? 1 : 0;
    return lost + WEXITSTATUS(status) + lastValuesMissing;
}

// No document at the start: both processes create it on their first write,
// and neither saves the defaults over the other's first value.
TEST_F(JsonInterfaceTest, WritersInTwoProcessesAndTwoThreadsLoseNothing)
{
    // A refused write shows as a lost one at the next read-back.
    const int lost = lostWrites(json, [this](const QString &key, int value) {
        json.setInteger(kZuv, key, value, "", false);
    });
    EXPECT_EQ(lost, 0);
    for (const char *key : {"Parent", "Child", "Thread"})
        EXPECT_EQ(json.getInteger(kZuv, key), kRounds - 1) << key;
    EXPECT_EQ(json.getString(kZuv, "Mode"), "ondemand");
}

// The same writers without the lock save over each other: the check above
// can see a lost write.
TEST_F(JsonInterfaceTest, WritersWithoutTheLockLoseWrites)
{
    ASSERT_EQ(json.setString(kZuv, "Mode", "auto", "", false), 0);
    EXPECT_GT(lostWrites(json, rawSet), 0);
}

// Kills land at random times, and on every other round right at the writer's
// first file event in the directory, so many hit a save in progress. The
// document loads whole every time, and the killed writer's lock does not
// outlive it.
TEST_F(JsonInterfaceTest, AWriterKilledInTheMiddleLeavesALoadableDocument)
{
    const QString payload(200000, QLatin1Char('p'));
    ASSERT_EQ(json.setString(kZuv, "Payload", payload, "", false), 0);
    std::mt19937 random(20261227);
    std::uniform_int_distribution<int> delayUs(200, 20000);
    for (int round = 0; round < 40; ++round) {
        const int events = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(events, 0);
        ASSERT_GE(::inotify_add_watch(events, kVital.c_str(), IN_CREATE | IN_MODIFY), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                if (json.setString(kZuv, "Marker", i % 2 ? "odd" : "even", "", false) != 0)
                    ::_exit(3);
            }
        }
        if (round % 2 == 0) {
            ::usleep(static_cast<useconds_t>(delayUs(random)));
        } else {
            pollfd watch = {events, POLLIN, 0};
            ::poll(&watch, 1, 10000);
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ::close(events);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        ASSERT_TRUE(json.documentExists(kZuv)) << "round " << round;
        EXPECT_EQ(json.getString(kZuv, "Payload"), payload);
        if (json.hasKey(kZuv, "Marker")) {
            const QString marker = json.getString(kZuv, "Marker");
            EXPECT_TRUE(marker == "odd" || marker == "even") << marker.toStdString();
        }
        EXPECT_EQ(json.setInteger(kZuv, "Round", round, "", false), 0);
        EXPECT_EQ(json.getInteger(kZuv, "Round"), round);
    }
}

} // namespace
