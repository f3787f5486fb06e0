// labels: unit
// The store page mirrors: what each class is, the checks of the agent's root
// and Settings pages and of Tarvel's task list as tables of page fragments ->
// valid or the lines logged (and the rule's words on the console), and the
// install-set component of the processor's repository.
#include "dwotoolsdeployresultns.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "dwotoolssysteminventoryns.h"
#include "kelbtasksettingsns.h"
#include "operatingsystemsettingsns.h"
#include "qmxinstallsetcomponent.h"
#include "qmxtaskqueuens.h"
#include "tasksettingsns.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include "global.h"
#include "hintent.h"

#include "support/capture.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/simjson.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using zuvtest::parseJson;
using Lines = std::vector<std::string>;

// ---- Building pages from JSON text ----

std::string write(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// One change of a page: the member at a dotted path set to a JSON value, or
// removed when the value is null.
struct Change
{
    const char *path;
    const char *json;
};

std::string changed(const std::string &base, const std::vector<Change> &changes)
{
    Json::Value page = parseJson(base);
    for (const Change &change : changes) {
        const QStringList path = QString(change.path).split('.');
        Json::Value *holder = &page;
        for (int i = 0; i + 1 < path.size(); ++i)
            holder = &(*holder)[path[i].toStdString()];
        if (change.json)
            (*holder)[path.last().toStdString()] = parseJson(change.json);
        else
            holder->removeMember(path.last().toStdString());
    }
    return write(page);
}

// The page as a mirror object holds it after a read: the parsed members under the mirror's class.
template <typename T> T mirrorOf(const std::string &json)
{
    T page;
    const HSharedPtr parsed = CHIntent::fromJSONString(QString::fromStdString(json));
    EXPECT_TRUE(parsed) << json;
    if (parsed) {
        static_cast<CHIntent &>(page) = *parsed;
        page.setClassName(T().getClassName());
    }
    return page;
}

struct PageCase
{
    const char *label;
    std::vector<Change> changes;
    bool valid;
    Lines logged;
    std::string console;
};

void PrintTo(const PageCase &c, std::ostream *os) { *os << c.label; }

std::string caseName(const testing::TestParamInfo<PageCase> &info)
{
    std::string name;
    for (const char *p = info.param.label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

template <typename T>
void expectCheck(const std::string &base, const PageCase &c)
{
    const T page = mirrorOf<T>(changed(base, c.changes));
    const std::string before = page.toJSONString().toStdString();
    zuvtest::LogLines log;
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(page.isValid(), c.valid);
    EXPECT_EQ(console.finish(), c.console);
    EXPECT_EQ(log.lines(), c.logged);
    EXPECT_EQ(page.toJSONString().toStdString(), before); // the check changes nothing
}

// ---- Root page ----

const char kStagingRule[] = "Invalid options: Staging directory path cannot be empty";
const char kModeRule[] =
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";

class RootPageTest : public testing::TestWithParam<PageCase>
{
};

// A root page as the agent writes it from its CZUVData document.
TEST_P(RootPageTest, ChecksEveryMemberAndLogsEachFault)
{
    expectCheck<CDWOToolsNS>(CZUVData().toJSONString().toStdString(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Fragments, RootPageTest,
    testing::Values(
        PageCase{"the document's defaults", {}, true, {}, ""},
        PageCase{"interval 2", {{"PollingIntervalInMinutes", "2"}}, true, {}, ""},
        PageCase{"interval 1440", {{"PollingIntervalInMinutes", "1440"}}, true, {}, ""},
        PageCase{"interval as text", {{"PollingIntervalInMinutes", "\"30\""}}, true, {}, ""},
        PageCase{"interval 1",
                 {{"PollingIntervalInMinutes", "1"}},
                 false,
                 {"INFO PollingIntervalInMinutes value 1 is invalid"},
                 ""},
        PageCase{"interval 1441",
                 {{"PollingIntervalInMinutes", "1441"}},
                 false,
                 {"INFO PollingIntervalInMinutes value 1441 is invalid"},
                 ""},
        // Narrowed to int this would read as 5.
        PageCase{"interval beyond int",
                 {{"PollingIntervalInMinutes", "4294967301"}},
                 false,
                 {"INFO PollingIntervalInMinutes value 4294967301 is invalid"},
                 ""},
        PageCase{"interval a word",
                 {{"PollingIntervalInMinutes", "\"often\""}},
                 false,
                 {"INFO PollingIntervalInMinutes value often is invalid"},
                 ""},
        PageCase{"interval absent",
                 {{"PollingIntervalInMinutes", nullptr}},
                 false,
                 {"INFO Unable to find polling interval in zuv settings namespace"},
                 ""},
        PageCase{"staging directory empty",
                 {{"StagingDirectory", "\"\""}},
                 false,
                 {std::string("INFO ") + kStagingRule, "INFO Staging directory value  is invalid"},
                 std::string(kStagingRule) + "\n"},
        PageCase{"staging directory a number",
                 {{"StagingDirectory", "7"}},
                 false,
                 {"INFO Staging directory value 7 is invalid"},
                 ""},
        PageCase{"staging directory absent",
                 {{"StagingDirectory", nullptr}},
                 false,
                 {"INFO Unable to find Staging directory in zuv settings namespace"},
                 ""},
        PageCase{"mode autodeployreboot", {{"Mode", "\"AutoDeployReboot\""}}, true, {}, ""},
        PageCase{"mode auto",
                 {{"Mode", "\"auto\""}},
                 false,
                 {std::string("INFO ") + kModeRule, "INFO Mode value auto is invalid"},
                 std::string(kModeRule) + "\n"},
        PageCase{"mode absent",
                 {{"Mode", nullptr}},
                 false,
                 {"INFO Unable to find mode in zuv namespace"},
                 ""},
        PageCase{"requestor in lower case",
                 {{"OperationRequestor", "\"os administrator\""}},
                 true,
                 {},
                 ""},
        PageCase{"requestor Tarvel's own name", {{"OperationRequestor", "\"DWOTarvel\""}}, true, {}, ""},
        PageCase{"requestor Tarvel alone",
                 {{"OperationRequestor", "\"Tarvel\""}},
                 false,
                 {"ERROR OperationRequestor value Tarvel is invalid"},
                 ""},
        PageCase{"requestor absent",
                 {{"OperationRequestor", nullptr}},
                 false,
                 {"ERROR Unable to find OperationRequestor in dwozuv namespace"},
                 ""},
        PageCase{"four faults",
                 {{"PollingIntervalInMinutes", "0"},
                  {"StagingDirectory", nullptr},
                  {"Mode", "\"sometimes\""},
                  {"OperationRequestor", "\"me\""}},
                 false,
                 {"INFO PollingIntervalInMinutes value 0 is invalid",
                  "INFO Unable to find Staging directory in zuv settings namespace",
                  std::string("INFO ") + kModeRule, "INFO Mode value sometimes is invalid",
                  "ERROR OperationRequestor value me is invalid"},
                 std::string(kModeRule) + "\n"}),
    caseName);

// ---- Settings page ----

const char kBaselineRule[] =
    "Invalid options: Baselineuri value must start with http/https and end with .iso";
const char kLengthRule[] =
    "Invalid options: Maximum allowed length for rebootmessage is 256 characters";

class SettingsPageTest : public testing::TestWithParam<PageCase>
{
};

// A Settings page as the agent writes it from its CZUVSettingsData document.
TEST_P(SettingsPageTest, ChecksEveryMemberAndLogsEachFault)
{
    expectCheck<CDWOToolsSettingsNS>(CZUVSettingsData().toJSONString().toStdString(), GetParam());
}

const std::string kLongMessage = "\"" + std::string(257, 'm') + "\"";

INSTANTIATE_TEST_SUITE_P(
    Fragments, SettingsPageTest,
    testing::Values(
        PageCase{"the document's defaults", {}, true, {}, ""},
        PageCase{"baselines with https and ISO in capitals",
                 {{"UriBaseline", "\"HTTPS://depot.example/vrk.ISO\""},
                  {"AdditionalBaseline", "\"http://depot.example/extra.iso\""}},
                 true,
                 {},
                 ""},
        // The password reaches no log line.
        PageCase{"baseline with credentials and no iso",
                 {{"UriBaseline", "\"http://admin:s3cret@depot.example/vrk.zip\""}},
                 false,
                 {std::string("INFO ") + kBaselineRule,
                  "INFO the masked uri is : http://<********>depot.example/vrk.zip",
                  "INFO Baseline uri value http://<********>depot.example/vrk.zip is invalid"},
                 std::string(kBaselineRule) + "\n"},
        PageCase{"additional baseline over ftp",
                 {{"AdditionalBaseline", "\"ftp://depot.example/vrk.iso\""}},
                 false,
                 {std::string("INFO ") + kBaselineRule,
                  "INFO Additional Baseline uri value ftp://depot.example/vrk.iso is invalid"},
                 std::string(kBaselineRule) + "\n"},
        PageCase{"baseline absent",
                 {{"UriBaseline", nullptr}},
                 false,
                 {"INFO Unable to find Baseline uri in zuv settings namespace"},
                 ""},
        PageCase{"additional baseline absent",
                 {{"AdditionalBaseline", nullptr}},
                 false,
                 {"INFO Unable to find Additional Baseline uri in zuv settings namespace"},
                 ""},
        PageCase{"request status idle", {{"RequestStatus", "\"idle\""}}, true, {}, ""},
        PageCase{"request status activatefailed",
                 {{"RequestStatus", "\"activatefailed\""}},
                 true,
                 {},
                 ""},
        PageCase{"request status Scheduled", {{"RequestStatus", "\"Scheduled\""}}, true, {}, ""},
        PageCase{"request status ActivationFailed",
                 {{"RequestStatus", "\"ActivationFailed\""}},
                 false,
                 {"INFO Request Status value ActivationFailed is invalid"},
                 ""},
        PageCase{"request status absent",
                 {{"RequestStatus", nullptr}},
                 false,
                 {"INFO Unable to find request status in zuv settings namespace"},
                 ""},
        PageCase{"operation mode in capitals", {{"OperationMode", "\"ONLINE\""}}, true, {}, ""},
        PageCase{"operation mode offline", {{"OperationMode", "\"offline\""}}, true, {}, ""},
        PageCase{"operation mode empty",
                 {{"OperationMode", "\"\""}},
                 false,
                 {"INFO Operation Mode value  is invalid"},
                 ""},
        PageCase{"operation mode absent",
                 {{"OperationMode", nullptr}},
                 false,
                 {"INFO Unable to find Operation Mode in zuv settings namespace"},
                 ""},
        PageCase{"reboot options absent",
                 {{"RebootOptions", nullptr}},
                 false,
                 {"INFO Unable to find reboot options in zuv settings namespace"},
                 ""},
        PageCase{"reboot options a text",
                 {{"RebootOptions", "\"IfNeeded\""}},
                 false,
                 {"INFO Unable to find reboot options in zuv settings namespace"},
                 ""},
        PageCase{"delay 60 and action yes",
                 {{"RebootOptions.DelaySeconds", "60"}, {"RebootOptions.Action", "\"Yes\""}},
                 true,
                 {},
                 ""},
        PageCase{"delay 3600", {{"RebootOptions.DelaySeconds", "3600"}}, true, {}, ""},
        PageCase{"delay 59",
                 {{"RebootOptions.DelaySeconds", "59"}},
                 false,
                 {"INFO Reboot delay value 59 is invalid"},
                 ""},
        PageCase{"delay 3601",
                 {{"RebootOptions.DelaySeconds", "3601"}},
                 false,
                 {"INFO Reboot delay value 3601 is invalid"},
                 ""},
        PageCase{"delay absent",
                 {{"RebootOptions.DelaySeconds", nullptr}},
                 false,
                 {"INFO Unable to find reboot delay in zuv settings namespace"},
                 ""},
        PageCase{"reboot message of 257 characters",
                 {{"RebootOptions.RebootMessage", kLongMessage.c_str()}},
                 false,
                 {std::string("INFO ") + kLengthRule,
                  "INFO Reboot message value " + std::string(257, 'm') + " is invalid"},
                 std::string(kLengthRule) + "\n"},
        PageCase{"reboot message absent",
                 {{"RebootOptions.RebootMessage", nullptr}},
                 false,
                 {"INFO Unable to find reboot message in zuv settings namespace"},
                 ""},
        PageCase{"reboot action maybe",
                 {{"RebootOptions.Action", "\"Maybe\""}},
                 false,
                 {"INFO Reboot action value Maybe is invalid"},
                 ""},
        PageCase{"reboot action absent",
                 {{"RebootOptions.Action", nullptr}},
                 false,
                 {"INFO Unable to find reboot action in zuv settings namespace"},
                 ""},
        PageCase{"reboot allowed true", {{"RebootAllowed", "true"}}, true, {}, ""},
        PageCase{"reboot allowed absent",
                 {{"RebootAllowed", nullptr}},
                 false,
                 {"INFO Unable to find reboot allowed flag in zuv settings namespace"},
                 ""},
        PageCase{"reboot allowed an object",
                 {{"RebootAllowed", "{}"}},
                 false,
                 {"INFO Unable to find reboot allowed flag in zuv settings namespace"},
                 ""},
        PageCase{"three faults",
                 {{"RequestStatus", "\"Done\""},
                  {"OperationMode", "\"Sideways\""},
                  {"RebootOptions.DelaySeconds", "5"}},
                 false,
                 {"INFO Request Status value Done is invalid",
                  "INFO Operation Mode value Sideways is invalid",
                  "INFO Reboot delay value 5 is invalid"},
                 ""}),
    caseName);

// ---- Tarvel's task list ----

// The results sit inside Properties, where the configure command keeps them.
std::string task(const std::string &baselineSettings, const std::string &results)
{
    std::string text = "{\"Properties\":{\"BaselineSettings\":" + baselineSettings;
    if (!results.empty())
        text += ",\"TaskResults\":" + results;
    return text + "}}";
}

const std::string kBiosSettings =
    "{\"Type\":\"bios\",\"ProgramName\":\"bios-settings\",\"Order\":1,\"SourceUri\":\"x\"}";
const std::string kPending = "{\"TaskState\":\"Pending\"}";

struct TaskListCase
{
    const char *label;
    std::string page;
    bool valid;
    Lines logged;
};

void PrintTo(const TaskListCase &c, std::ostream *os) { *os << c.label; }

class TaskListTest : public testing::TestWithParam<TaskListCase>
{
};

TEST_P(TaskListTest, ChecksEveryTaskAndLogsEachFault)
{
    const TaskListCase &c = GetParam();
    const CKELBTaskSettingsNS page = mirrorOf<CKELBTaskSettingsNS>(c.page);
    zuvtest::LogLines log;
    EXPECT_EQ(page.isValid(), c.valid);
    EXPECT_EQ(log.lines(), c.logged);
}

const char kOrderLine[] =
    "ERROR Error in Order value %s read from dwoserversettings/tasksettings namespace is invalid";

std::string orderLine(const std::string &value)
{
    return QString(kOrderLine).replace("%s", QString::fromStdString(value)).toStdString();
}

std::string programLine(const std::string &value)
{
    return "ERROR Error in ProgramName value " + value +
           " read from dwoserversettings/tasksettings namespace is invalid";
}

const std::string kNoProgram = "{\"Type\":\"bios\",\"Order\":3}";

INSTANTIATE_TEST_SUITE_P(
    Pages, TaskListTest,
    testing::Values(
        TaskListCase{"empty list", "{\"TaskSettings\":[]}", true, {}},
        TaskListCase{"no task list",
                     "{\"Name\":\"tasks\"}",
                     false,
                     {"WARN Unable to read TaskSettings from dwoserversettings/tasksettings namespace"}},
        TaskListCase{"task list a text",
                     "{\"TaskSettings\":\"none\"}",
                     false,
                     {"WARN Unable to read TaskSettings from dwoserversettings/tasksettings namespace"}},
        TaskListCase{"task list of texts",
                     "{\"TaskSettings\":[\"a\",\"b\"]}",
                     false,
                     {"WARN Unable to read TaskSettings from dwoserversettings/tasksettings namespace"}},
        TaskListCase{"one complete bios task",
                     "{\"TaskSettings\":[" + task(kBiosSettings, kPending) + "]}", true, {}},
        TaskListCase{"storage and other tasks",
                     "{\"TaskSettings\":[" +
                         task("{\"Type\":\"Storage\",\"ProgramName\":\"raid\",\"Order\":\"2\"}",
                              "{\"TaskState\":\"Activated\"}") +
                         "," + task("{\"Type\":\"nic\"}", "{\"TaskState\":\"Idle\"}") + "]}",
                     true,
                     {}},
        TaskListCase{"first task without program name, last complete",
                     "{\"TaskSettings\":[" + task(kNoProgram, kPending) + "," +
                         task(kBiosSettings, kPending) + "]}",
                     false,
                     {programLine(""), orderLine("3")}},
        TaskListCase{"BIOS in capitals is checked like bios",
                     "{\"TaskSettings\":[" + task("{\"Type\":\"BIOS\",\"ProgramName\":\"\"}", kPending) + "]}",
                     false,
                     {programLine(""), orderLine("-3276890")}},
        TaskListCase{"order absent",
                     "{\"TaskSettings\":[" +
                         task("{\"Type\":\"bios\",\"ProgramName\":\"p\"}", kPending) + "]}",
                     false,
                     {orderLine("-3276890")}},
        TaskListCase{"order a word",
                     "{\"TaskSettings\":[" +
                         task("{\"Type\":\"bios\",\"ProgramName\":\"p\",\"Order\":\"first\"}",
                              kPending) +
                         "]}",
                     false,
                     {orderLine("-3276890")}},
        TaskListCase{"no type fails without a line",
                     "{\"TaskSettings\":[" + task("{\"ProgramName\":\"p\",\"Order\":1}", kPending) + "]}",
                     false,
                     {}},
        TaskListCase{"task state in lower case",
                     "{\"TaskSettings\":[" + task(kBiosSettings, "{\"TaskState\":\"pending\"}") + "]}",
                     false,
                     {"ERROR TaskSate value pending read from dwoserversettings/tasksettings "
                      "namespace is invalid"}},
        TaskListCase{"no properties",
                     "{\"TaskSettings\":[{\"TaskResults\":" + kPending + "}]}",
                     false,
                     {"WARN Unable to read Properties from dwoserversettings/tasksettings namespace"}},
        TaskListCase{"properties without baseline settings",
                     "{\"TaskSettings\":[{\"Properties\":{\"Other\":1,\"TaskResults\":" + kPending + "}}]}",
                     false,
                     {"WARN Unable to read BaselineSettings from dwoserversettings/tasksettings "
                      "namespace"}},
        TaskListCase{"no task results",
                     "{\"TaskSettings\":[" + task(kBiosSettings, "") + "]}",
                     false,
                     {"WARN Unable to read TaskResults from dwoserversettings/tasksettings namespace"}},
        TaskListCase{"task results beside the properties are not read",
                     "{\"TaskSettings\":[{\"Properties\":{\"BaselineSettings\":" + kBiosSettings +
                         "},\"TaskResults\":" + kPending + "}]}",
                     false,
                     {"WARN Unable to read TaskResults from dwoserversettings/tasksettings namespace"}},
        TaskListCase{"task results without a state",
                     "{\"TaskSettings\":[" + task(kBiosSettings, "{\"Other\":1}") + "]}",
                     false,
                     {"WARN Unable to read TaskSate from dwoserversettings/tasksettings namespace"}},
        // A task that failed on its settings is not looked at further.
        TaskListCase{"failed settings skip the results",
                     "{\"TaskSettings\":[" + task(kNoProgram, "") + "]}",
                     false,
                     {programLine(""), orderLine("3")}},
        TaskListCase{"every task is checked",
                     "{\"TaskSettings\":[" + task(kBiosSettings, "{\"TaskState\":\"Done\"}") + "," +
                         task(kBiosSettings, kPending) + "," + task(kBiosSettings, "") + "]}",
                     false,
                     {"ERROR TaskSate value Done read from dwoserversettings/tasksettings "
                      "namespace is invalid",
                      "WARN Unable to read TaskResults from dwoserversettings/tasksettings "
                      "namespace"}}));

TEST(TaskSettingsPageTest, AnyContentIsValid)
{
    EXPECT_TRUE(CTaskSettingsNS().isValid());
    EXPECT_TRUE(mirrorOf<CTaskSettingsNS>("{\"TaskSettings\":\"broken\"}").isValid());
}

// ---- What the mirror classes are ----

struct MirrorCase
{
    const char *name;
    std::function<CHIntent *()> make;
};

void PrintTo(const MirrorCase &c, std::ostream *os) { *os << c.name; }

template <typename T> MirrorCase mirror(const char *name)
{
    return {name, [] { return new T(); }};
}

class MirrorClassTest : public testing::TestWithParam<MirrorCase>
{
};

// Never a table, never created by name; a copy keeps the class and owns its members.
TEST_P(MirrorClassTest, HoldsOnlyWhatThePageHadUnderItsOwnClass)
{
    const MirrorCase &c = GetParam();
    const bool savedFlag = g_supportedQmxPresent;
    g_supportedQmxPresent = false;
    const std::unique_ptr<CHIntent> page(c.make());
    g_supportedQmxPresent = savedFlag;
    EXPECT_EQ(page->getClassName(), c.name);
    EXPECT_TRUE(page->getMemberNames().isEmpty());
    EXPECT_FALSE(page->isActiveRecordEnabled());
    EXPECT_FALSE(CHIntent::isClassRegistered(c.name));

    HSharedPtr nested(new CHIntent("RebootOptions"));
    nested->setInt("DelaySeconds", 60);
    page->setHIntent("RebootOptions", nested, false);
    const std::unique_ptr<CHIntent> copy(page->clone());
    EXPECT_EQ(typeid(*copy), typeid(*page));
    EXPECT_EQ(copy->getClassName(), c.name);
    copy->getHIntent("RebootOptions")->setInt("DelaySeconds", 90);
    EXPECT_EQ(page->getHIntent("RebootOptions")->getInt("DelaySeconds"), 60);
    const std::unique_ptr<CHIntent> fresh(page->newInstance());
    EXPECT_EQ(typeid(*fresh), typeid(*page));
}

INSTANTIATE_TEST_SUITE_P(
    Classes, MirrorClassTest,
    testing::Values(mirror<CDWOToolsNS>("CDWOToolsNS"),
                    mirror<CDWOToolsSettingsNS>("CDWOToolsSettingsNS"),
                    mirror<CDWOToolsSystemInventoryNS>("CDWOToolsSystemInventoryNS"),
                    mirror<CTaskSettingsNS>("CTaskSettingsNS"),
                    mirror<CDWOToolsDeployResultNS>("CDWOToolsDeployResultNS"),
                    mirror<COperatingSystemSettingsNS>("COperatingSystemSettingsNS"),
                    mirror<CKELBTaskSettingsNS>("CKELBTaskSettingsNS"),
                    mirror<CQMXTaskQueueNS>("CQMXTaskQueueNS")),
    [](const testing::TestParamInfo<MirrorCase> &info) { return std::string(info.param.name); });

TEST(SystemInventoryPageTest, ASupportedProcessorGivesThePageItsIdentity)
{
    const bool savedFlag = g_supportedQmxPresent;
    g_supportedQmxPresent = true;
    const CDWOToolsSystemInventoryNS page;
    g_supportedQmxPresent = savedFlag;
    EXPECT_EQ(page.getMemberNames().size(), 2);
    EXPECT_EQ(page.getString("@odata.id"), "/redfish/v1/Systems/1/dwozuv/systeminventory/");
    EXPECT_EQ(page.getString("@odata.context"), "/redfish/v1/$metadata#zuv.zuv/");
}

// ---- The install-set component ----

TEST(InstallSetComponentTest, IsARegisteredRecordWithoutSystemMembers)
{
    EXPECT_TRUE(CHIntent::isClassRegistered("CQMXInstallSetComponent"));
    const std::unique_ptr<CHIntent> created(
        CHIntent::createByClassName("CQMXInstallSetComponent", false));
    ASSERT_TRUE(created);
    EXPECT_EQ(typeid(*created), typeid(CQMXInstallSetComponent));
    EXPECT_FALSE(created->isActiveRecordEnabled());
    EXPECT_FALSE(created->hasMember("h_id"));

    const struct
    {
        const char *name;
        int type;
    } kMembers[] = {
        {"id", QMetaType::QString},         {"name", QMetaType::QString},
        {"filename", QMetaType::QString},   {"sequence_name", QMetaType::QString},
        {"waittime", QMetaType::LongLong},  {"action", QMetaType::LongLong},
        {"version", QMetaType::QString},    {"installed_version", QMetaType::QString},
        {"locked", QMetaType::Bool},        {"type", QMetaType::QString},
        {"criticality", QMetaType::LongLong}, {"updatableby", QMetaType::QStringList},
        {"size", QMetaType::LongLong},      {"activates", QMetaType::LongLong},
        {"deviceGUID", QMetaType::QString}, {"targetGUIDs", QMetaType::QStringList},
        {"uri", QMetaType::QString},
    };
    EXPECT_EQ(created->getMemberNames().size(), 17);
    for (const auto &member : kMembers)
        EXPECT_EQ(created->getMemberType(member.name), member.type) << member.name;
    EXPECT_EQ(created->toJSONString(), CQMXInstallSetComponent().toJSONString());
}

TEST(InstallSetComponentTest, ACloneKeepsTheAdapter)
{
    int anyObject = 0;
    auto *adapter = reinterpret_cast<CVSQAdapter *>(&anyObject);
    CQMXInstallSetComponent component;
    EXPECT_EQ(component.vsqAdapter(), nullptr);
    component.setVSQAdapter(adapter);
    component.setString("name", "bios");
    const std::unique_ptr<CHIntent> copy(component.clone());
    auto *typed = dynamic_cast<CQMXInstallSetComponent *>(copy.get());
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->vsqAdapter(), adapter);
    EXPECT_EQ(typed->getString("name"), "bios");
}

TEST(InstallSetComponentTest, EnumerationTextsBothWays)
{
    const struct
    {
        const char *text;
        int activates;
        int criticality;
    } kTexts[] = {
        {"Immediately", 1, 0},      {"afterreboot", 2, 0},  {"AFTERDEVICERESET", 3, 0},
        {"AfterHardPowerCycle", 4, 0}, {"optional", 0, 1}, {"Recommended", 0, 2},
        {"CRITICAL", 0, 3},         {"", 0, 0},             {"After Reboot", 0, 0},
    };
    for (const auto &t : kTexts) {
        EXPECT_EQ(CQMXInstallSetComponent::activatesFromString(t.text), t.activates) << t.text;
        EXPECT_EQ(CQMXInstallSetComponent::criticalityFromString(t.text), t.criticality) << t.text;
    }
    EXPECT_EQ(CQMXInstallSetComponent::activatesToString(2), "AfterReboot");
    EXPECT_EQ(CQMXInstallSetComponent::activatesToString(4), "AfterHardPowerCycle");
    EXPECT_EQ(CQMXInstallSetComponent::activatesToString(0), "unknown");
    EXPECT_EQ(CQMXInstallSetComponent::criticalityToString(3), "Critical");
    EXPECT_EQ(CQMXInstallSetComponent::criticalityToString(5), "unknown");
    EXPECT_EQ(CQMXInstallSetComponent::criticalityToString(-1), "unknown");
}

TEST(InstallSetComponentTest, ARepositoryMemberIsCopiedInTheInstallSetForm)
{
    const HSharedPtr response = CHIntent::fromJSONString(QStringLiteral(
        "{\"Id\":\"a1b2\",\"Name\":\"System ROM\",\"Filename\":\"rom.fwpkg\",\"Version\":\"1.50\","
        "\"Locked\":true,\"ComponentType\":\"Firmware\","
        "\"@odata.id\":\"/redfish/v1/UpdateService/ComponentRepository/a1b2/\","
        "\"Activates\":\"afterreboot\",\"UpdatableBy\":[\"Bmc\",\"runtimeagent\",\"Uefi\"],"
        "\"Criticality\":\"Critical\",\"SizeBytes\":4294967301,\"DeviceClass\":\"guid-1\","
        "\"Targets\":[\"t-1\",\"t-2\"],\"Extra\":\"ignored\"}"));
    ASSERT_TRUE(response);
    CQMXInstallSetComponent out;
    CQMXInstallSetComponent::copyRepositoryMember(*response, out);
    EXPECT_EQ(out.getString("id"), "Ca1b2");
    EXPECT_EQ(out.getString("name"), "System ROM");
    EXPECT_EQ(out.getString("filename"), "rom.fwpkg");
    EXPECT_EQ(out.getString("version"), "1.50");
    EXPECT_TRUE(out.getBool("locked"));
    EXPECT_EQ(out.getString("type"), "Firmware");
    EXPECT_EQ(out.getString("uri"), "/redfish/v1/UpdateService/ComponentRepository/a1b2/");
    EXPECT_EQ(out.getLongLong("activates"), 2);
    EXPECT_EQ(out.getStringList("updatableby"), (QStringList{"QMX", "DRAV/ZUV", "Uefi"}));
    EXPECT_EQ(out.getLongLong("criticality"), 3);
    EXPECT_EQ(out.getLongLong("size"), 5); // narrowed to 32 bits
    EXPECT_EQ(out.getString("deviceGUID"), "guid-1");
    EXPECT_EQ(out.getStringList("targetGUIDs"), (QStringList{"t-1", "t-2"}));
    EXPECT_FALSE(out.hasMember("Extra"));
    EXPECT_EQ(out.getMemberNames().size(), 17);
}

// Empty texts and lists, and members of another kind, leave what out holds.
TEST(InstallSetComponentTest, EmptyOrForeignMembersLeaveTheEntryAsItWas)
{
    CQMXInstallSetComponent out;
    out.setString("id", "Ckept");
    out.setString("name", "kept");
    out.setStringList("targetGUIDs", {"kept"});
    out.setInt("size", 7);
    const std::string before = out.toJSONString().toStdString();
    const HSharedPtr response = CHIntent::fromJSONString(QStringLiteral(
        "{\"Id\":\"\",\"Name\":5,\"Targets\":[],\"Locked\":\"yes\",\"SizeBytes\":\"big\","
        "\"UpdatableBy\":\"Bmc\"}"));
    ASSERT_TRUE(response);
    CQMXInstallSetComponent::copyRepositoryMember(*response, out);
    EXPECT_EQ(out.toJSONString().toStdString(), before);
}

} // namespace
