// labels: sim
// STATUS outside the Tolvenra mode against the simulated processor: the
// server-settings table and verdict from Tarvel's pages put through the
// simulator as Tarvel and pulled into the vital document, one table of the
// cases that decide it; the table of a processor in a higher security state
// with and without a USB medium holding the install set; and the factory's
// choice between the two STATUS executors by the queued-update status.
#include "support/zuvmetadatasim.h"

#include "commandexecutorfactory.h"
#include "global.h"
#include "report.h"
#include "statuscommandexecutor.h"
#include "tolvenrastatuscommandexecutor.h"
#include "zuvsettingsdata.h"

#include "support/capture.h"
#include "support/host.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simtools.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <sys/mount.h>
#include <typeinfo>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;

// The report line as the Part gives it: dots to 40, ": ", blanks to 40.
std::string line(const std::string &label, const std::string &value)
{
    std::string left = label;
    if (left.size() < 40)
        left.append(40 - left.size(), '.');
    std::string right = value;
    if (right.size() < 40)
        right.append(40 - right.size(), ' ');
    return left + ": " + right + "\n";
}

std::string table(const std::string &appliance, const std::string &type, const std::string &tasks,
                  const std::string &baseline, const std::string &force)
{
    return line("Update Manager URL", appliance) + line("Deploy Type", type) + line("Task Status", tasks) +
           line("Baseline URI", baseline) + line("Force Deploy", force) + line("Qmx Security Mode", "Production");
}

std::string task(const char *type, const char *state)
{
    std::string results = state ? std::string(R"(,"TaskResults":{"TaskState":")") + state + R"(","MessageID":""})" : "";
    return std::string(R"({"Properties":{"BaselineSettings":{"Type":")") + type +
           R"(","Order":1,"ProgramName":"p","SourceUri":""})" + results + "}}";
}

struct ServerSettingsCase
{
    const char *label;
    bool vyr10;
    std::string page; // Tarvel's baseline page; empty: the document has no InstallState
    std::vector<std::string> tasks;
    std::string console;
    int result;
    const char *logLine;
};

void PrintTo(const ServerSettingsCase &c, std::ostream *os) { *os << c.label; }

class ServerSettingsStatus : public zuvtest::ZuvMetadataSim, public testing::WithParamInterface<ServerSettingsCase>
{
};

TEST_P(ServerSettingsStatus, PrintsTheTableAndJudgesTheTasks)
{
    const ServerSettingsCase &c = GetParam();
    std::string list = "{\"TaskSettings\":[";
    for (size_t i = 0; i < c.tasks.size(); ++i)
        list += (i ? "," : "") + c.tasks[i];
    tarvelPut("tasksettings", list + "]}");
    if (!c.page.empty()) {
        tarvelPut("baseline", c.page);
        m_meta->syncFromVSQToDB(false, true);
    } else {
        zuvtest::writeVital("CKELBData", R"({"BaselineUri": "http://depot/vrk.iso", "ForceInstall": true})");
    }
    // A new process: its adapter knows the server's generation.
    m_meta.reset();
    m_json.reset(new CJsonInterface(0, true));
    makeInterface(c.vyr10);
    m_meta.reset(new CZUVMetadataInterface(m_vsq.get(), m_json.get(), 0));
    m_log.clear();

    CStatusCommandExecutor executor(false, true, m_meta.get(), false, true);
    zuvtest::OutputCapture console(1);
    const int result = executor.execute();
    EXPECT_EQ(console.finish(), c.console);
    EXPECT_EQ(result, c.result);
    if (c.logLine) {
        EXPECT_TRUE(hasLine(m_log.lines(), c.logLine)) << testing::PrintToString(m_log.lines());
    }
    if (c.result == 0) {
        for (const std::string &logged : m_log.lines())
            EXPECT_NE(logged.rfind("ERROR", 0), 0u) << logged;
    }
    for (const std::string &logged : m_log.lines())
        EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
}

const std::string kStaged =
    R"({"ApplianceUri":"https://tarvel.example/","InstallType":"FirmwareOnly","BaselineUri":"http://depot/vrk.iso",)"
    R"("ForceInstall":false,"InstallState":{"State":"Staged"}})";
const std::string kInstalling =
    R"({"ApplianceUri":"https://tarvel.example/","InstallType":"FirmwareOnly","BaselineUri":"http://depot/vrk.iso",)"
    R"("ForceInstall":false,"InstallState":{"State":"Installing"}})";
const std::string kIdle = R"({"BaselineUri":"","InstallState":{"State":"Uninitialized"}})";
const std::string kActivated = R"({"BaselineUri":"","ForceInstall":true,"InstallState":{"State":"Activated"}})";
const std::string kPending = R"({"BaselineUri":"","InstallState":{"State":"Pending"}})";
const std::string kSecrets =
    R"({"ApplianceUri":"https://admin:secret@tarvel.example/","InstallType":"FirmwareAndOSDrivers",)"
    R"("BaselineUri":"https://user:pw@depot/vrk.iso","ForceInstall":true,"InstallState":{"State":"Pending"}})";
const std::string kAnySchemeSecrets =
    R"({"ApplianceUri":"ftp://u:s3cret@h/x","InstallType":"FirmwareOnly",)"
    R"("BaselineUri":"HTTPS://a:s3cret1@one/x https://b:s3cret2@two/y","InstallState":{"State":"Pending"}})";
const std::string kControls =
    R"({"ApplianceUri":"https://tarvel.example/\u001b]0;x\u0007","InstallType":"Firm\nware",)"
    R"("BaselineUri":"https://depot/\u001b[2J\u0007\r.iso","InstallState":{"State":"Pending"}})";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerSettingsStatus,
    testing::Values(
        ServerSettingsCase{"Vyr10StagedIsPending", true, kStaged, {},
                           table("https://tarvel.example/", "FirmwareOnly",
                                        "Bios:N/A; LocalStorage:N/A; Deploy:Pending", "http://depot/vrk.iso", "No")
                                      ,
                           0, nullptr},
        ServerSettingsCase{"Vyr10InstallingIsPending", true, kInstalling, {},
                           table("https://tarvel.example/", "FirmwareOnly",
                                        "Bios:N/A; LocalStorage:N/A; Deploy:Pending", "http://depot/vrk.iso", "No")
                                      ,
                           0, nullptr},
        ServerSettingsCase{"OlderServerStagedStaysAndFails", false, kStaged, {},
                           table("https://tarvel.example/", "FirmwareOnly",
                                        "Bios:N/A; LocalStorage:N/A; Deploy:Staged", "http://depot/vrk.iso", "No")
                                      ,
                           1, "ERROR Cannot proceed offline update wit Deploy: Staged, LocalStorage: , Bios:"},
        ServerSettingsCase{"LowerCaseTypes", true, kIdle, {task("bios", "Pending"), task("storage", "Running")},
                           table("", "", "Bios:Pending; LocalStorage:Running; Deploy:Uninitialized", "", "No")
                                      ,
                           0, nullptr},
        ServerSettingsCase{"ALaterTaskOfATypeWins", true, kActivated,
                           {task("BIOS", "Pending"), task("STORAGE", "Pending"), task("Bios", "Failed"),
                            task("Storage", "Idle"), task("Network", "Pending")},
                           table("", "", "Bios:Failed; LocalStorage:Idle; Deploy:Activated", "", "Yes"),
                           1, "ERROR Cannot proceed offline update wit Deploy: Activated, LocalStorage: Idle, Bios: Failed"},
        ServerSettingsCase{"IncompleteTasksSkippedOrEmpty", true, kIdle,
                           {task("BIOS", "Pending"), R"({"NoProperties":{}})",
                            R"({"Properties":{"TaskResults":{"TaskState":"Pending"}}})",
                            R"({"Properties":{"BaselineSettings":{"Order":1},"TaskResults":{"TaskState":"Pending"}}})",
                            task("BIOS", nullptr)},
                           table("", "", "Bios:N/A; LocalStorage:N/A; Deploy:Uninitialized", "", "No"),
                           1, "ERROR Cannot proceed offline update wit Deploy: Uninitialized, LocalStorage: , Bios:"},
        ServerSettingsCase{"EmptyTaskListDeployPending", true, kPending, {},
                           table("", "", "Bios:N/A; LocalStorage:N/A; Deploy:Pending", "", "No"), 0,
                           nullptr},
        ServerSettingsCase{"CredentialsMaskedForceYes", true, kSecrets, {},
                           table("https://<********>tarvel.example/", "FirmwareAndOSDrivers",
                                        "Bios:N/A; LocalStorage:N/A; Deploy:Pending", "https://<********>depot/vrk.iso",
                                        "Yes")
                                      ,
                           0, nullptr},
        ServerSettingsCase{"AnySchemeAndEveryUrlMasked", true, kAnySchemeSecrets, {},
                           table("ftp://<********>h/x", "FirmwareOnly", "Bios:N/A; LocalStorage:N/A; Deploy:Pending",
                                 "HTTPS://<********>one/x https://<********>two/y", "No"),
                           0, "INFO the masked uri is : ftp://<********>h/x"},
        ServerSettingsCase{"ControlCharactersAsCodes", true, kControls, {},
                           table("https://tarvel.example/\\x1B]0;x\\x07", "Firm\\x0Aware",
                                 "Bios:N/A; LocalStorage:N/A; Deploy:Pending", "https://depot/\\x1B[2J\\x07\\x0D.iso",
                                 "No"),
                           0, nullptr},
        ServerSettingsCase{"InstallStateMissing", true, "", {task("BIOS", "Pending")}, "", 0,
                           "INFO Unable to read InstallState from dwoserversettings namespace"}),
    [](const testing::TestParamInfo<ServerSettingsCase> &info) { return std::string(info.param.label); });

// ---- Higher security states ----

struct SecurityCase
{
    const char *label;
    const char *value;    // the processor's security state
    bool medium;          // a USB line whose directory holds installset.json
    const char *deploy;   // the task status's end, or null: the Production table
};

void PrintTo(const SecurityCase &c, std::ostream *os) { *os << c.label; }

class SecurityStatus : public zuvtest::ZuvMetadataSim, public testing::WithParamInterface<SecurityCase>
{
protected:
    void TearDown() override
    {
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        ZuvMetadataSim::TearDown();
    }
    zuvtest::SimTools m_tools;
    zuvtest::TempDir m_usb;
};

TEST_P(SecurityStatus, HighSecurityTableFromTheUsbMedium)
{
    const SecurityCase &c = GetParam();
    tarvelPut("baseline", kPending);
    m_meta->syncFromVSQToDB(false, true);
    // Two USB media: the first without the install set.
    const std::string first = m_usb.path() + "/usb0";
    const std::string second = m_usb.path() + "/usb1";
    ASSERT_EQ(0, zuvtest::runShell("mkdir " + m_usb.file("empty")));
    ASSERT_EQ(zuvtest::mountDiskMedium(m_usb.file("empty"), m_usb.file("usb0.img"), first), "");
    ASSERT_EQ(zuvtest::mountDiskMedium(m_usb.file("empty"), m_usb.file("usb1.img"), second), "");
    if (c.medium)
        std::ofstream(second + "/installset.json") << "{\"Sequence\": []}\n";
    ASSERT_TRUE(s_sim.ctl({"set", "security", c.value}));

    CStatusCommandExecutor executor(false, true, m_meta.get(), false, true);
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(executor.execute(), 0);
    const std::string expected =
        c.deploy ? line("Task Status", std::string("Bios:NA; LocalStorage:NA; Deploy:") + c.deploy) +
                       line("Qmx Security Mode", "High Security")
                 : table("", "", "Bios:N/A; LocalStorage:N/A; Deploy:Pending", "", "No");
    EXPECT_EQ(console.finish(), expected);
    umount2(second.c_str(), MNT_DETACH);
    umount2(first.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(
    States, SecurityStatus,
    testing::Values(SecurityCase{"HighSecurityWithMedium", "4", true, "Pending"},
                    SecurityCase{"HighSecurityWithoutMedium", "4", false, "Uninitialized"},
                    SecurityCase{"FipsWithMedium", "5", true, "Pending"},
                    SecurityCase{"CnsaWithoutMedium", "6", false, "Uninitialized"},
                    SecurityCase{"UnreadableCountsAsProduction", "9", true, nullptr}),
    [](const testing::TestParamInfo<SecurityCase> &info) { return std::string(info.param.label); });

TEST_F(ServerSettingsStatus, NoUsbLineAtAllIsUninitialized)
{
    ASSERT_TRUE(s_sim.ctl({"set", "security", "4"}));
    zuvtest::TempDir scenario;
    setenv("ZUV_SCENARIO_DIR", scenario.path().c_str(), 1);
    CStatusCommandExecutor executor(false, true, m_meta.get(), false, true);
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(executor.execute(), 0);
    EXPECT_EQ(console.finish(), line("Task Status", "Bios:NA; LocalStorage:NA; Deploy:Uninitialized") +
                                    line("Qmx Security Mode", "High Security"));
    unsetenv("ZUV_SCENARIO_DIR");
    ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
}

// ---- The advice for the processor's task queue ----

struct QueuedItemCase
{
    const char *label;
    std::vector<std::string> items; // the queue's items, in order
    int status;                     // the queued-update status they make
    std::string advice;
};

void PrintTo(const QueuedItemCase &c, std::ostream *os) { *os << c.label; }

class QueuedItemAdvice : public zuvtest::ZuvMetadataSim, public testing::WithParamInterface<QueuedItemCase>
{
};

// Each item read from its own page, as the queued pass reads it.
TEST_P(QueuedItemAdvice, NamesTheFirstFailedItemAndItsResult)
{
    const QueuedItemCase &c = GetParam();
    Json::Value settings = zuvtest::parseJson(CZUVSettingsData().toJSONString().toStdString());
    settings["EnableQmxQueuedUpdates"] = true;
    settings["UriBaseline"] = "None";
    settings["MessageID"] = "QmxQueuedUpdateCompleted";
    putPage(kSettings, zuvtest::compactJson(settings));
    for (const std::string &item : c.items)
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", item}));
    m_meta.reset();
    makeInterface(true);
    m_meta.reset(new CZUVMetadataInterface(m_vsq.get(), m_json.get(), 0));
    ASSERT_EQ(c.status, m_meta->checkQueuedUpdateStatus());

    const QDir saved = g_applicationDirectory;
    g_applicationDirectory.setPath(QStringLiteral("/opt/zuv/bin"));
    CReport report(m_meta.get(), QString(), false);
    report.loadSettings(false);
    g_applicationDirectory = saved;
    EXPECT_EQ(report.settings()->getString(QStringLiteral("User Action Needed")).toStdString(), c.advice);
}

const std::string kGoodItem = R"({"State": "Complete", "Filename": "nic.zip", "Result": {"MessageId": "Success"}})";
const std::string kFailedItem =
    R"({"State": "Exception", "Filename": "raid.zip", "Result": {"MessageId": "UpdateRepositoryUnavailable"}})";
const std::string kFailedItemAdvice =
    "Task queue item raid.zip ended Exception with UpdateRepositoryUnavailable. Correct the cause and queue the update "
    "again in the management processor's task queue.";

INSTANTIATE_TEST_SUITE_P(
    Queues, QueuedItemAdvice,
    testing::Values(
        QueuedItemCase{"FailedAfterAGoodOne", {kGoodItem, kFailedItem}, 88, kFailedItemAdvice},
        QueuedItemCase{"FailedBeforeAPendingOne", {kFailedItem, R"({"State": "Pending", "Filename": "bios.zip"})"},
                       85, kFailedItemAdvice},
        QueuedItemCase{"CompleteWithAFailedResultByItsName",
                       {kGoodItem, R"({"State": "Complete", "Name": "Reset", "Result": {"MessageId": "UpdateFailed"}})"},
                       88,
                       "Task queue item Reset ended Complete with UpdateFailed. Correct the cause and queue the update "
                       "again in the management processor's task queue."},
        QueuedItemCase{"CompleteWithoutAResultIsNotJudged",
                       {R"({"State": "Complete", "Filename": "rom.bin", "Result": {"MessageId": ""}})", kGoodItem}, 88,
                       "None"},
        QueuedItemCase{"ExpiredWithoutAResult", {R"({"State": "Expired", "Filename": "old.zip"})", kGoodItem}, 88,
                       "Task queue item old.zip ended Expired. Correct the cause and queue the update again in the "
                       "management processor's task queue."},
        // The processor's own results of success count as the pass counts them.
        QueuedItemCase{"OnlyGoodOnesKeepTheRegistryText",
                       {kGoodItem,
                        R"({"State": "Complete", "Filename": "bmc.bin", "Result": {"MessageId": "SuccessFeedback"}})"},
                       88, "None"},
        // A status reads 64 item pages at most.
        QueuedItemCase{"FailedBeyondTheItemsRead", [] {
                           std::vector<std::string> items(64, kGoodItem);
                           items.push_back(kFailedItem);
                           return items;
                       }(),
                       88, "None"}),
    [](const testing::TestParamInfo<QueuedItemCase> &info) { return std::string(info.param.label); });

// ---- The factory's choice (its row for STATUS) ----

struct FactoryCase
{
    const char *label;
    int status;
    bool serverSettings;
    bool tolvenra;
};

void PrintTo(const FactoryCase &c, std::ostream *os) { *os << c.label; }

class StatusFactoryRow : public zuvtest::VsqInterfaceSim, public testing::WithParamInterface<FactoryCase>
{
};

TEST_P(StatusFactoryRow, BuildsByTheQueuedUpdateStatus)
{
    const FactoryCase &c = GetParam();
    Json::Value settings = zuvtest::parseJson(CZUVSettingsData().toJSONString().toStdString());
    settings["EnableQmxQueuedUpdates"] = c.status != 84;
    settings["UriBaseline"] = "None";
    settings["MessageID"] = "QmxQueuedUpdateCompleted";
    putPage(kSettings, zuvtest::compactJson(settings));
    if (c.status == 1) {
        ASSERT_TRUE(s_sim.ctl({"preset", "drav-road"}));
    } else {
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", c.status == 88 ? R"({"State": "Complete"})"
                                                                      : R"({"State": "Pending"})"}));
    }
    makeInterface(true);
    ASSERT_EQ(c.status, m_vsq->updateQueuedUpdateStatus());

    QList<QSharedPointer<CHIntent> > parameters;
    if (c.serverSettings) {
        QSharedPointer<CHIntent> p(new CHIntent());
        p->setString(QStringLiteral("parameter_name"), QStringLiteral("ServerSettings"));
        p->setString(QStringLiteral("parameter_value"), QString());
        parameters.append(p);
    }
    CCommandExecutorFactory factory(nullptr, m_adapter.get(), m_vsq.get(), false, false, true, false);
    QSharedPointer<CCommandExecutor> built;
    ASSERT_TRUE(factory.createCommandExecutor(2, parameters, &built, false));
    ASSERT_TRUE(built);
    const CCommandExecutor &executor = *built;
    if (c.tolvenra) {
        EXPECT_EQ(typeid(executor), typeid(CTolvenraStatusCommandExecutor));
    } else {
        ASSERT_EQ(typeid(executor), typeid(CStatusCommandExecutor));
        EXPECT_EQ(static_cast<const CStatusCommandExecutor &>(executor).serverSettings(), c.serverSettings);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusFactoryRow,
    testing::Values(FactoryCase{"Unreadable", 1, false, false}, FactoryCase{"UnreadableServerSettings", 1, true, false},
                    FactoryCase{"NotApplicable", 84, false, false},
                    FactoryCase{"NotApplicableServerSettings", 84, true, false},
                    FactoryCase{"Pending", 85, false, true}, FactoryCase{"PendingServerSettings", 85, true, true},
                    FactoryCase{"Completed", 88, false, true}, FactoryCase{"CompletedServerSettings", 88, true, true}),
    [](const testing::TestParamInfo<FactoryCase> &info) { return std::string(info.param.label); });

} // namespace
