// labels: sim
// The stage executor as the factory builds it, over the real metadata
// interface and the simulated store: the gate, the queued-update mode, the
// opening steps (inventory and messages cleared, the reboot options, Tarvel's
// data, the clearing, the update manager's leftovers, "Staging"), Tarvel
// changing the request while the state is written, the process killed while
// "Staging" is held, and the saved logs of the closing steps.
#include "commandexecutorfactory.h"
#include "constants.h"
#include "global.h"
#include "stagecommandexecutor.h"

#include "support/capture.h"
#include "support/dravservice.h"
#include "support/fakedrav.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Builds the stage executor through the command factory and judges each run from outside, by its
// result, its console text, the simulated store's settings page, the document on disk and the log.
// The Stage fixture lays out a staging directory and a Pending request, a test bends one
// condition, stage() runs the executor, and the checks read the traces afterwards. Result 35 is
// the mark of success for the opening steps here, since the run can only reach the baseline URI
// after them. That later failure overwrites the settings page, so what was recorded at "Staging"
// is recovered from the store's request log, which has to be cleared before the run.
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::DravService;
using zuvtest::compactJson;
using zuvtest::hasLine;
using zuvtest::jqDocument;
using zuvtest::parseJson;
using zuvtest::runShell;

// This path is pasted unquoted into shell commands, one of them rm -rf, so it must stay free of
// spaces and shell characters.
const std::string kStaging = "/opt/zuv/tmp/stagingdirectory";
// An emptied staging directory keeps the agent's marker.
const std::vector<std::string> kOnlyMarker{".zuv-staging"};

// Turns a numeric code into the identifier the settings page carries, so tests can name additional
// messages by code.
std::string messageId(int code)
{
    QString id;
    CGlobal::buildMessageId(code, &id);
    return id.toStdString();
}

// Starts each test with one old package under swpackages beside the marker. A cleared directory
// then shows the marker alone, and an untouched one still lists swpackages with old.rpm in it.
class Stage : public zuvtest::ZuvMetadataSim
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        g_supportedQmxPresent = true;
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        ASSERT_TRUE(CGlobal::initProductDirectory());
        // What an earlier stage left in the agent's own staging directory.
        ASSERT_EQ(0, runShell("rm -rf " + kStaging + " && mkdir -p " + kStaging + "/swpackages && touch " + kStaging +
                              "/.zuv-staging"));
        zuvtest::writeFile(kStaging + "/swpackages/old.rpm", "o");
        m_meta->setString("DWOZUV", "StagingDirectory", QString::fromStdString(kStaging));
        m_meta->setString("Settings", "RequestStatus", "Pending");
        m_meta->setBool("Settings", "SaveLogs", false);
        // Forgets the requests the setup itself caused, so that searches and counts over the
        // request log see only what the test does.
        clearRequestLog();
        m_log.clear();
    }

    // Runs the stage as the factory builds it; the console in *console.
    int stage(std::string *console = nullptr, bool serviceMode = false, bool veltrax = false, bool queued = false)
    {
        // The factory is made anew on each call from the fixture's current pointers, so a run
        // after editDocument() uses the metadata that makeMetadata() set up there.
        CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), serviceMode, veltrax, false,
                                        queued);
        const QSharedPointer<CStageCommandExecutor> executor = factory.createStageExecutor(veltrax, queued);
        // Capturing starts once the executor exists, so the text is that of execute() alone. Tests
        // that compare the whole console output depend on this.
        zuvtest::OutputCapture capture(1);
        const int result = executor->execute();
        const std::string text = capture.finish();
        if (console)
            *console = text;
        return result;
    }

    // A jq filter applied to a vital document, read afresh afterwards.
    void editDocument(const std::string &docClass, const std::string &filter)
    {
        const std::string file = "/opt/zuv/vital/" + docClass + ".json";
        // The filter's output goes to a second file first, because redirecting onto the input
        // would empty it before jq reads it. The && keeps the old document when jq fails. The
        // filter sits in single quotes, so it cannot contain one itself.
        ASSERT_EQ(0, runShell("jq -c '" + filter + "' " + file + " > " + file + ".new && mv " + file + ".new " + file));
        makeMetadata();
    }

    // A jq filter on the settings document, and on the store's Settings page
    // (or storeFilter there when given: a page the store's check refuses
    // cannot be read back at all).
    void editSettings(const std::string &filter, const std::string &storeFilter = std::string())
    {
        std::string page;
        // The page travels as a single-quoted shell word, so neither it nor the filter may hold an
        // apostrophe. The '%s' format keeps percent signs and backslashes in the page from being
        // interpreted by printf.
        ASSERT_EQ(0, runShell("printf '%s' '" + compactJson(settings()) + "' | jq -c '" +
                                  (storeFilter.empty() ? filter : storeFilter) + "'",
                              &page));
        // The store's page is replaced first because editDocument() ends by making the metadata
        // again, and by then both copies should already be changed.
        putPage(kSettings, page);
        editDocument("CZUVSettingsData", filter);
    }

    // Reads the store's copy of the settings. The copy on disk is a separate one, checked with
    // jqDocument() where a test needs both.
    static Json::Value settings() { return pageBody(kSettings); }

    // What the "Staging" record sent: a record writes the MessageID, then
    // the state, then its additional messages.
    static Json::Value stagingWrite()
    {
        // Stays an empty object when "Staging" was never sent. Its MessageID then reads as an
        // empty string, and a comparison with "Success" fails as it should.
        Json::Value merged(Json::objectValue);
        std::string messageId;
        bool staging = false;
        for (const Json::Value &entry : requestLog()) {
            const Json::Value &body = entry["json"];
            if (!QString::fromStdString(entry["path"].asString()).startsWith(kSettings, Qt::CaseInsensitive) ||
                !body.isObject())
                continue;
            // Keeps the latest MessageID seen, which belongs to the "Staging" record once that
            // state turns up. For the sequence MessageID "Success", RequestStatus "Staging",
            // AdditionalMessageIDs, MessageID "InvalidBaselineUri", the result holds "Success" and
            // the list between them.
            if (body.isMember("MessageID"))
                messageId = body["MessageID"].asString();
            if (body["RequestStatus"].asString() == "Staging") {
                staging = true;
                merged["MessageID"] = messageId;
            } else if (staging && body.isMember("AdditionalMessageIDs")) {
                merged["AdditionalMessageIDs"] = body["AdditionalMessageIDs"];
                // Stopping here matters: the failure that ends most of these runs writes its own
                // messages later, and they would replace those of the "Staging" record.
                break;
            }
        }
        return merged;
    }
};

// The opening steps went through: the default baseline URI "None" then stops
// the acquisition that follows them.
const int kOpened = 35;

// ---- The gate ----

struct GateCase
{
    const char *name;
    bool veltrax;
    const char *operationMode;
    const char *requestStatus;
    // When true, a DravService is kept alive for the whole test.
    bool dravRunning;
    // Judged together with subOperation: "autostage" with "Deploy" is refused, while "autodeploy"
    // passes with "Ignore" and with "StageDeploy".
    const char *mode;
    const char *subOperation;
    int result;          // kOpened: allowed, the opening steps ran
    const char *console; // the gate's message ("" for none)
    // Whether the refusal leaves "WaitingForUpdateManagerInstruction" as the page's MessageID.
    // Other refusals leave it at "None".
    bool record81;
};

// GoogleTest finds this overload by argument type and prints the case's name on failure instead of
// the raw bytes of the struct.
void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

class StageGate : public Stage, public testing::WithParamInterface<GateCase>
{
};

TEST_P(StageGate, AllowsOrRefusesWithItsMessage)
{
    const GateCase &c = GetParam();
    m_meta->setString("Settings", "OperationMode", c.operationMode);
    m_meta->setString("Settings", "RequestStatus", c.requestStatus);
    m_meta->setString("DWOZUV", "Mode", c.mode);
    m_meta->setString("Settings", "UpdateSubOperationAllowed", c.subOperation);
    // The pointer owns the service until the test returns, so it is still running during stage().
    // A null pointer means no service was started.
    std::unique_ptr<DravService> drav(c.dravRunning ? new DravService() : nullptr);
    // Confirms that the agent's own detection sees the intended situation. Otherwise a case could
    // pass or fail for a reason other than the gate.
    ASSERT_EQ(c.dravRunning, CGlobal::isUpdateManagerServiceRunning());
    clearRequestLog();
    std::string console;
    EXPECT_EQ(c.result, stage(&console, false, c.veltrax));
    const Json::Value page = settings();
    if (c.result == kOpened) {
        // The two checks read different moments: the request log still shows the "Success" sent
        // with "Staging", while the page already shows the URI failure that came after it.
        EXPECT_EQ("Success", stagingWrite()["MessageID"].asString());
        EXPECT_EQ("InvalidBaselineUri", page["MessageID"].asString());
        EXPECT_NE(console.find("Staging in progress..."), std::string::npos) << console;
        return;
    }
    // Compares the entire output, so a refusal may print its one message and nothing else. An
    // empty expected message means no output at all, without even a newline.
    EXPECT_EQ(*c.console ? std::string(c.console) + "\n" : std::string(), console);
    EXPECT_EQ(c.requestStatus, page["RequestStatus"].asString()) << "the state is unchanged";
    EXPECT_EQ(c.record81 ? "WaitingForUpdateManagerInstruction" : "None", page["MessageID"].asString());
    // With DRAV running, the code goes into the additional messages while the main MessageID
    // remains "None", as checked just above.
    if (c.result == 49) {
        EXPECT_EQ(messageId(49), page["AdditionalMessageIDs"][0]["MessageID"].asString());
    }
    EXPECT_EQ("[\"old.rpm\"]", compactJson([] {
                  Json::Value names(Json::arrayValue);
                  for (const std::string &n : zuvtest::directoryEntries(kStaging + "/swpackages"))
                      names.append(n);
                  return names;
              }()))
        << "nothing cleared";
}

// With the next constant this covers both mismatches. A run with veltrax set counts as an offline
// environment, so "Online" is refused there, and "Offline" is refused without it.
const char *const kOnlineButOffline = "Mode is recognised as Online but Environment is Offline. Command will not proceed";
const char *const kOfflineButOnline =
    "Mode is recognised as Offline, but the Environment is Online. Command will not proceed";

// The rows also fix how checks combine. Mode and status ignore case, as "online" with "STAGED"
// passes. When the status is refused and DRAV runs as well, the text names the status but the
// result is 49 rather than 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageGate,
    testing::Values(
        GateCase{"OnlinePending", false, "Online", "Pending", false, "ondemand", "Ignore", kOpened, "", false},
        GateCase{"OnlineStagedInCapitals", false, "online", "STAGED", false, "ondemand", "Ignore", kOpened, "", false},
        GateCase{"OnlineScheduled", false, "Online", "Scheduled", false, "ondemand", "Deploy", kOpened, "", false},
        GateCase{"OfflineWithoutVeltrax", false, "offline", "Pending", false, "ondemand", "Ignore", 14,
                 kOfflineButOnline, false},
        GateCase{"VeltraxOnline", true, "Online", "Pending", false, "ondemand", "Ignore", 14, kOnlineButOffline,
                 false},
        GateCase{"VeltraxOffline", true, "Offline", "Pending", false, "ondemand", "Ignore", kOpened, "", false},
        GateCase{"StageFailed", false, "Online", "StageFailed", false, "ondemand", "Ignore", 14,
                 "Current deploy status is StageFailed. Staging not allowed", false},
        GateCase{"Activated", false, "Online", "Activated", false, "ondemand", "Ignore", 14,
                 "Current deploy status is Activated. Staging not allowed", false},
        GateCase{"InstallFailed", false, "Online", "InstallFailed", false, "ondemand", "Ignore", 14,
                 "Current deploy status is InstallFailed. Staging not allowed", false},
        GateCase{"DravRunning", false, "Online", "Pending", true, "ondemand", "Ignore", 49,
                 "An instance of DRAV is already running. Staging not allowed", false},
        GateCase{"DravRunningAndStateRefused", false, "Online", "Activated", true, "ondemand", "Ignore", 49,
                 "Current deploy status is Activated. Staging not allowed", false},
        GateCase{"AutoStageWithDeploy", false, "Online", "Pending", false, "autostage", "Deploy", 14, "", true},
        GateCase{"AutoDeployWithIgnore", false, "Online", "Pending", false, "AutoDeploy", "Ignore", kOpened, "", false},
        GateCase{"AutoDeployWithStageDeploy", false, "Online", "Pending", false, "autodeploy", "StageDeploy", kOpened,
                 "", false}),
    [](const testing::TestParamInfo<GateCase> &info) { return std::string(info.param.name); });

TEST_F(Stage, QueuedUpdateModeOnlyClearsAndWritesNoState)
{
    // A status other than the fixture's "Pending", so the check after the run would reveal one
    // that had been reset or moved on.
    m_meta->setString("Settings", "RequestStatus", "Installing");
    clearRequestLog();
    std::string console;
    EXPECT_EQ(1, stage(&console, false, false, true));
    EXPECT_EQ("Cleared Staging directory\nQmx queued updates mode is enabled, staging operation is not required\n",
              console);
    EXPECT_EQ(kOnlyMarker, zuvtest::directoryEntries(kStaging));
    EXPECT_EQ("Installing", settings()["RequestStatus"].asString());
    // Both counts are unsigned, so a sum of zero means neither kind of write was sent. The log was
    // cleared after the status above was set, which keeps that write out of the count.
    EXPECT_EQ(0u, requests("PATCH", kSettings) + requests("PUT", kSettings));
}

TEST_F(Stage, QueuedUpdateModeSaysWhenTheClearingFails)
{
    // A directory with a file system mounted on it cannot be removed, even by root, which makes
    // the clearing fail dependably. The unmount directly after the run is needed because the next
    // SetUp() deletes this tree and would stumble over the mount.
    ASSERT_EQ(0, runShell("mkdir -p " + kStaging + "/mounted"));
    ASSERT_EQ(0, ::mount("tmpfs", (kStaging + "/mounted").c_str(), "tmpfs", 0, nullptr));
    std::string console;
    // The result is 1 just as when the clearing works, so in this mode only the console tells the
    // two apart.
    EXPECT_EQ(1, stage(&console, false, false, true));
    ::umount((kStaging + "/mounted").c_str());
    EXPECT_EQ("Failed to clear staging directory\nFailed to clear staging directory\n"
              "Qmx queued updates mode is enabled, staging operation is not required\n",
              console);
    EXPECT_EQ("Pending", settings()["RequestStatus"].asString());
}

// ---- Opening steps ----

TEST_F(Stage, OpeningStepsClearAndRecordStaging)
{
    // Plants a message, an inventory value and a nested debug-log directory, so that their absence
    // after the run proves removal rather than a store that was empty from the start.
    ASSERT_EQ(0, m_meta->setAdditionalMessageID(QString::fromStdString(messageId(37)), QString(), false));
    CDWOToolsSystemInventoryNS inventory;
    inventory.setString("NodeStatus", "Success");
    ASSERT_EQ(0, m_meta->setDWOToolsSystemInventoryNS(inventory));
    ASSERT_EQ(0, runShell("mkdir -p /opt/zuv/tmp/drav/sub /opt/zuv/tmp/DWODRAV && touch /opt/zuv/tmp/drav/sub/x"));
    std::string console;
    EXPECT_EQ(kOpened, stage(&console));
    // Position 0 means the output begins with these two lines in this order: the clearing is
    // reported before the staging is announced.
    EXPECT_EQ(0u, console.find("Cleared Staging directory\nStaging in progress...\n")) << console;
    const Json::Value page = stagingWrite();
    EXPECT_EQ("Success", page["MessageID"].asString());
    EXPECT_EQ(messageId(33), page["AdditionalMessageIDs"][0]["MessageID"].asString());
    // Indexing a const Json::Value past its end gives null, which reads as an empty string, so
    // this holds when message 33 stands alone in the list.
    EXPECT_EQ("", page["AdditionalMessageIDs"][1]["MessageID"].asString()) << "the earlier message is gone";
    EXPECT_EQ("StagedInOnDemandMode", settings()["InstallOrStageOccurredViaMode"].asString());
    EXPECT_FALSE(pageBody(kInventory).isMember("NodeStatus")) << pageBody(kInventory);
    EXPECT_EQ(kOnlyMarker, zuvtest::directoryEntries(kStaging));
    EXPECT_TRUE(zuvtest::directoryEntries("/opt/zuv/tmp/drav").empty()) << "the debug-log directory is removed";
    EXPECT_FALSE(QFileInfo::exists("/opt/zuv/tmp/drav"));
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "INFO DRAV debugLogDir is /opt/zuv/tmp/drav"));
    EXPECT_TRUE(hasLine(lines, "INFO Successfully removed DRAV debug log dir folder"));
}

TEST_F(Stage, ServiceModeRecordsItsOwnMode)
{
    EXPECT_EQ(kOpened, stage(nullptr, true));
    EXPECT_EQ("StagedInAutoMode", settings()["InstallOrStageOccurredViaMode"].asString());
}

TEST_F(Stage, ClearingFailureRecords34)
{
    ASSERT_EQ(0, runShell("mkdir -p " + kStaging + "/mounted"));
    ASSERT_EQ(0, ::mount("tmpfs", (kStaging + "/mounted").c_str(), "tmpfs", 0, nullptr));
    std::string console;
    EXPECT_EQ(34, stage(&console));
    ::umount((kStaging + "/mounted").c_str());
    // Full equality also shows that "Staging in progress..." was never printed. Unlike in the
    // queued mode, the clearing failure ends the run and is recorded as the request's status.
    EXPECT_EQ("Failed to clear staging directory\nCould not clear the staging directory. Staging failed\n", console);
    EXPECT_EQ("StageFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("ClearStagingFailed", settings()["MessageID"].asString());
}

TEST_F(Stage, EmptyStagingDirectoryRecords34)
{
    // An empty path counts as a clearing failure too and gets the same code, instead of being
    // skipped as nothing to clear.
    editDocument("CZUVData", ".StagingDirectory = \"\"");
    EXPECT_EQ(34, stage());
    EXPECT_EQ("ClearStagingFailed", settings()["MessageID"].asString());
}

TEST_F(Stage, TarvelsRequestWithUnknownDataRecords58)
{
    m_meta->setString("DWOZUV", "OperationRequestor", "DWOTarvel");
    // "Unheard" is the member that makes the request unknown. Reading the namespace afterwards
    // brings it into the metadata, and the assertion on hasUnknownKELBData() confirms that before
    // the run.
    tarvelPut("baseline", R"({"InstallState": {"State": "Pending"}, "Unheard": 1})");
    QString etag;
    ASSERT_EQ(0, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, true));
    ASSERT_TRUE(m_meta->hasUnknownKELBData());
    std::string console;
    EXPECT_EQ(58, stage(&console));
    EXPECT_NE(console.find("ZUV could not understand request received from Fyx Tarvel. Staging failed"),
              std::string::npos)
        << console;
    EXPECT_EQ("UnknownDataInDWOServerSettings", settings()["MessageID"].asString());
    EXPECT_EQ("StageFailed", settings()["RequestStatus"].asString());
    // The surviving swpackages directory shows that the request's data is checked before the
    // staging directory is touched.
    EXPECT_EQ((std::vector<std::string>{".zuv-staging", "swpackages"}), zuvtest::directoryEntries(kStaging))
        << "nothing cleared";
}

// ---- Reboot options ----

struct RebootCase
{
    const char *name;
    const char *filter; // on the settings document's RebootOptions
    const char *action;
    int delay;
    const char *message;
};

void PrintTo(const RebootCase &c, std::ostream *os) { *os << c.name; }

class StageRebootOptions : public Stage, public testing::WithParamInterface<RebootCase>
{
};

TEST_P(StageRebootOptions, KeepTheOperatorsChoiceOrTakeTheDefaults)
{
    const RebootCase &c = GetParam();
    const std::string before = ".RebootOptions = {\"Action\": \"Always\", \"DelaySeconds\": 120, \"RebootMessage\": \"mine\"}";
    // The operator's delay is 120 and the default is 60, so the expected delay alone tells whether
    // a case keeps the choice.
    const bool kept = c.delay == 120;
    // A kept case puts the same change in both copies. A default case gives the store the valid
    // options and only the document the bad ones: for "Other" the store holds "Always" with 120
    // and the document "x", and the run must leave "IfNeeded" with 60 in the store as well.
    editSettings(before + " | " + c.filter, kept ? std::string() : before);
    EXPECT_EQ(kOpened, stage());
    const Json::Value stored = settings()["RebootOptions"];
    EXPECT_EQ(c.action, stored["Action"].asString());
    EXPECT_EQ(c.delay, stored["DelaySeconds"].asInt());
    EXPECT_EQ(c.message, stored["RebootMessage"].asString());
    // The document's null object takes no members by a merge; the next pull
    // of the Settings page fills it.
    if (std::string(c.name) == "NullObject")
        return;
    // jqDocument() returns JSON text, so strings are compared with their quotes and the delay as
    // bare digits.
    EXPECT_EQ("\"" + std::string(c.action) + "\"", jqDocument("CZUVSettingsData", ".RebootOptions.Action"));
    EXPECT_EQ(std::to_string(c.delay), jqDocument("CZUVSettingsData", ".RebootOptions.DelaySeconds"));
    EXPECT_EQ("\"" + std::string(c.message) + "\"", jqDocument("CZUVSettingsData", ".RebootOptions.RebootMessage"));
}

// Known actions are matched without regard to case and stored in their usual spelling, so "NEVER"
// becomes "Never". An unusable action discards the whole set: delay 120 and message "mine" are
// replaced too, although only the action was wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageRebootOptions,
    testing::Values(RebootCase{"Always", ".RebootOptions.Action = \"Always\"", "Always", 120, "mine"},
                    RebootCase{"alwaysLower", ".RebootOptions.Action = \"always\"", "Always", 120, "mine"},
                    RebootCase{"Never", ".RebootOptions.Action = \"Never\"", "Never", 120, "mine"},
                    RebootCase{"NEVERUpper", ".RebootOptions.Action = \"NEVER\"", "Never", 120, "mine"},
                    RebootCase{"Yes", ".RebootOptions.Action = \"Yes\"", "Yes", 120, "mine"},
                    RebootCase{"yesLower", ".RebootOptions.Action = \"yes\"", "Yes", 120, "mine"},
                    RebootCase{"No", ".RebootOptions.Action = \"No\"", "No", 120, "mine"},
                    RebootCase{"noLower", ".RebootOptions.Action = \"no\"", "No", 120, "mine"},
                    RebootCase{"IfNeeded", ".RebootOptions.Action = \"IfNeeded\"", "IfNeeded", 120, "mine"},
                    RebootCase{"ifneededLower", ".RebootOptions.Action = \"ifneeded\"", "IfNeeded", 120, "mine"},
                    RebootCase{"Empty", ".RebootOptions.Action = \"\"", "IfNeeded", 60, "Rebooting this server"},
                    RebootCase{"Missing", "del(.RebootOptions.Action)", "IfNeeded", 60, "Rebooting this server"},
                    RebootCase{"Other", ".RebootOptions.Action = \"x\"", "IfNeeded", 60, "Rebooting this server"},
                    RebootCase{"NullObject", ".RebootOptions = null", "IfNeeded", 60, "Rebooting this server"}),
    [](const testing::TestParamInfo<RebootCase> &info) { return std::string(info.param.name); });

// ---- Tarvel and the held "Staging" write ----

Json::Value tarvelRequest()
{
    // Holds no member the agent fails to recognise. One extra, like "Unheard" above, would end the
    // run with 58 before the "Staging" write was reached.
    return parseJson(R"({
        "@odata.type": "#DwoServerSettings.v1_0_0.DwoServerSettings", "Name": "Baseline", "Type": "Baseline",
        "ApplianceUri": "https://tarvel.example", "BaselineUri": "http://depot/vrk.iso",
        "BaselineUriTimestamp": "2026-12-26T10:00:00Z", "Modified": "2026-12-26T10:00:00Z",
        "ForceInstall": true, "InstallType": "FirmwareOnly", "EnableQmxQueuedUpdates": false,
        "InstallState": {"State": "Pending", "MessageID": "", "AdditionalMessageIDs": [{"MessageID": "T.1"}],
                         "InstalledStateTimestamp": "", "UpdateSubOperationAllowed": "Ignore",
                         "InstallOrStageOccurredViaMode": ""}})");
}

TEST_F(Stage, TarvelChangingTheRequestBeforeThePushIs16)
{
    m_meta->setString("DWOZUV", "OperationRequestor", "DWOTarvel");
    tarvelPut("baseline", compactJson(tarvelRequest()));
    QString etag;
    ASSERT_EQ(0, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, true));
    ASSERT_FALSE(m_meta->hasUnknownKELBData());
    // The hold is placed before the stage starts, so the write cannot slip past it. It catches a
    // PATCH of the settings page that carries "Staging".
    ASSERT_TRUE(s_sim.ctl({"redfish-hold", "PATCH", kSettings, "\"Staging\"", "tarvel-staging"}));
    int result = -1;
    std::string console;
    // The stage needs its own thread because it blocks inside the held write while this one alters
    // the request. It fills result and console by reference, so they may be read only after
    // join().
    std::thread run([&] { result = stage(&console); });
    std::string held;
    // The outcome is kept and asserted only after join(). An ASSERT here would return with the
    // thread still joinable, and its destructor would then terminate the program.
    const bool caught = s_sim.ctl({"redfish-hold", "wait", "tarvel-staging", "120000"}, &held);
    // The change has to land between catching the write and releasing it. That places it after the
    // stage took up the request but before the store answered.
    s_sim.ctlOut({"redfish-tarvel", "patch", "baseline", R"({"InstallState": {"State": "Uninitialized"}})"});
    s_sim.ctl({"redfish-hold", "release", "tarvel-staging"});
    run.join();
    ASSERT_TRUE(caught) << held;
    EXPECT_EQ(16, result);
    EXPECT_NE(console.find("Operation request was changed unexpectedly while processing previous request. stage "
                           "failed\n"),
              std::string::npos)
        << console;
    // The announcement is printed only once the state is written and the request found unchanged,
    // so it must be missing here.
    EXPECT_EQ(console.find("Staging in progress..."), std::string::npos) << console;
    EXPECT_EQ("StageFailed", settings()["RequestStatus"].asString());
    EXPECT_EQ("\"StageFailed\"", jqDocument("CZUVSettingsData", ".RequestStatus"));
}

TEST_F(Stage, KilledWhileStagingIsHeldLeavesPending)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-hold", "PATCH", kSettings, "\"Staging\"", "killed-staging"}));
    // A separate process is needed because SIGKILL gives the stage no chance to run closing steps
    // or destructors, which a thread in this process could not imitate.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child makes its own adapter, store and metadata instead of using the fixture's. It
    // leaves through _exit(), so the test framework's copy in the child never continues or cleans
    // up.
    if (child == 0) {
        CJsonInterface documents(0, true);
        CVSQAdapter adapter(QString(), false, true);
        CVSQInterface store(&adapter, false);
        CZUVMetadataInterface metadata(&store, &documents, 0);
        CCommandExecutorFactory factory(&metadata, &adapter, &store, false, false, true, false);
        ::_exit(factory.createStageExecutor(false, false)->execute());
    }
    std::string held;
    // Waiting for the hold ensures the kill lands in the middle of the write. The assertion comes
    // after the child is killed and reaped, so a failed wait leaves no process behind.
    const bool caught = s_sim.ctl({"redfish-hold", "wait", "killed-staging", "120000"}, &held);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(caught) << held;
    // Tells a death by signal from a child that finished by itself, which would mean the write was
    // not being held.
    EXPECT_TRUE(WIFSIGNALED(status));
    // Polls until the simulator lists the held request as dropped, at most 100 times 50 ms, or
    // about 5 seconds. When that time runs out the loop simply ends and the state is checked
    // anyway.
    for (int i = 0; i < 100 && s_sim.ctlOut({"redfish-hold", "list"}).find("dropped") == std::string::npos; ++i)
        ::usleep(50000);
    EXPECT_EQ("Pending", settings()["RequestStatus"].asString());
    // The document must agree with the store: "Staging" may not appear on disk ahead of the store
    // accepting it.
    EXPECT_EQ("\"Pending\"", jqDocument("CZUVSettingsData", ".RequestStatus"));
}

// ---- Closing steps ----

class StageSavedLogs : public Stage, public testing::WithParamInterface<bool>
{
};

// The log-gathering script beside the program; the archive lands in the logs
// directory under the prefix "Stage" only when SaveLogs is true.
TEST_P(StageSavedLogs, GatherAnArchivePrefixedStageOnlyWhenAsked)
{
    // The application directory is shared by the whole process, so it is put back straight after
    // the run, before the checks, and later tests see the original.
    const QDir savedApplication = g_applicationDirectory;
    // Emptying the logs directory first means that whatever is listed afterwards came from this
    // run.
    ASSERT_EQ(0, runShell("rm -rf /opt/zuv/tmp/logs && mkdir -p /opt/zuv/bin"));
    zuvtest::FakeDrav::installGatherlogs("/opt/zuv/bin");
    g_applicationDirectory = QDir(QStringLiteral("/opt/zuv/bin"));
    m_meta->setBool("Settings", "SaveLogs", GetParam());
    // The run still ends with 35, so the archive also shows that the closing steps take place
    // after a failed stage.
    EXPECT_EQ(kOpened, stage());
    g_applicationDirectory = savedApplication;
    std::vector<std::string> archives;
    // Only the first six characters are kept, enough for "Stage_", because the rest of the name is
    // not fixed here. Comparing whole lists demands exactly one entry when asked and none
    // otherwise.
    for (const std::string &name : zuvtest::directoryEntries("/opt/zuv/tmp/logs"))
        archives.push_back(name.substr(0, 6));
    EXPECT_EQ(archives, GetParam() ? std::vector<std::string>{"Stage_"} : std::vector<std::string>{});
}

// Runs the test once with SaveLogs false and once with it true, and names the two after the value.
INSTANTIATE_TEST_SUITE_P(SaveLogs, StageSavedLogs, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "True" : "False");
                         });

} // namespace
