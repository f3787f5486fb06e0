// labels: sim
// The store's pages pulled into the vital documents through the metadata
// interface, against the simulated store and read back by jq: what each pull
// touches, unreadable pages, a refusal resolved for the documents (and kept
// when the store did not take them), Tarvel's page taken again after a failed
// read, both Tarvel directions, a pull killed with SIGKILL at random points,
// and one pass of the whole state path: registration, a setting, Tarvel's
// request pulled, the state pushed back.
#include "support/zuvmetadatasim.h"

#include "commandexecutor.h"
#include "constants.h"

#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QElapsedTimer>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::compactJson;
using zuvtest::hasLine;
using zuvtest::jqDocument;
using zuvtest::parseJson;

const QString kSettingsNs = QStringLiteral("Settings");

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

class ZuvMetadataSync : public zuvtest::ZuvMetadataSim
{
protected:
    // The store's Settings page with one member changed behind the agent.
    void storeSettingsChanged(const char *key, const char *value)
    {
        Json::Value settings = pageBody(kSettings);
        settings[key] = value;
        putPage(kSettings, compactJson(settings));
    }
    static std::string documents()
    {
        std::string all;
        for (const char *doc : {"CZUVData", "CZUVSettingsData", "CSystemInventory", "CKELBData"})
        {
            std::string text;
            zuvtest::runShell(std::string("cat /opt/zuv/vital/") + doc + ".json 2>/dev/null", &text);
            all += text + "\n";
        }
        return all;
    }
};

TEST_F(ZuvMetadataSync, WithoutPagesOnlyTheRefreshRuns)
{
    const std::string before = documents();
    EXPECT_EQ(0, m_meta->syncFromVSQ(false, false, true, false));
    EXPECT_EQ(before, documents());
    EXPECT_EQ(0u, requests("GET", kRoot) + requests("GET", kSettings) + requests("GET", kInventory));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Inside syncFromVSQ"));
    EXPECT_FALSE(hasLine(m_log.lines(), "INFO Inside syncFromVSQToDB"));
}

TEST_F(ZuvMetadataSync, TheStoresPagesReachTheDocumentsWithTheirEtags)
{
    storeSettingsChanged("UriBaseline", "http://depot/new.iso");
    std::string etag;
    pageBody(kSettings, &etag);
    EXPECT_EQ(0, m_meta->syncFromVSQ(true, false, false, false)) << "the inventory read's answer";
    EXPECT_EQ("\"http://depot/new.iso\"", jqDocument("CZUVSettingsData", ".UriBaseline"));
    EXPECT_EQ("\"" + etag + "\"", jqDocument("CZUVSettingsData", ".etag"));
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "INFO In SyncFromVSQToDB(): Sync of DWOTOOLS NS is successful"));
    EXPECT_TRUE(hasLine(lines, "INFO In SyncFromVSQToDB(): Sync of DWOTOOLS SETTINGS NS is successful"));
}

// A root page missing twice (the adapter's three attempts each time): the
// root is unreadable, its document unsynced, the other pulls still run.
TEST_F(ZuvMetadataSync, AnUnreadableRootLeavesTheOtherPullsRunning)
{
    fault("GET", kRootKey, "404", "0");
    storeSettingsChanged("UriBaseline", "http://depot/other.iso");
    m_meta->syncFromVSQToDB(true, false);
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "ERROR In SyncFromVSQToDB(): Unable to read DWOTOOLS NS, sync operation failed"));
    EXPECT_EQ("false", jqDocument("CZUVData", ".isWriteSynced"));
    // The registration on the missing page wrote the Settings page from the
    // documents before it was pulled.
    EXPECT_TRUE(hasLine(lines, "INFO In SyncFromVSQToDB(): Sync of DWOTOOLS SETTINGS NS is successful"));
    EXPECT_GE(requests("GET", kInventory), 1u);
}

// The store interface hands out its earlier copy after a failed read; that
// copy, which carries no etag, must not replace a change the store lacks.
TEST_F(ZuvMetadataSync, AFailedReadIsNeverWrittenOverTheDocument)
{
    ASSERT_EQ(0, m_meta->syncFromVSQToDB(true, false));
    fault("PATCH", kSettingsKey, "500", "0");
    m_meta->setString(kSettingsNs, "UriBaseline", "http://depot/local.iso");
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    fault("GET", kSettingsKey, "500", "0");
    m_meta->syncFromVSQToDB(true, false);
    EXPECT_TRUE(
        hasLine(m_log.lines(), "ERROR In SyncFromVSQToDB(): Unable to read DWOTOOLS SETTINGS NS, sync operation failed"));
    EXPECT_EQ("\"http://depot/local.iso\"", jqDocument("CZUVSettingsData", ".UriBaseline"));
    EXPECT_EQ("false", jqDocument("CZUVSettingsData", ".isWriteSynced"));
}

// A refused pull whose registration the store does not take leaves the
// documents unsynced; the next pass with the store back pushes them.
TEST_F(ZuvMetadataSync, ARefusalKeepsTheDocumentsUntilTheStoreTakesThem)
{
    fault("PATCH", kRootKey, "500", "0");
    m_meta->setString("DWOZUV", "Mode", "autostage");
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    ASSERT_EQ("false", jqDocument("CZUVData", ".isWriteSynced"));
    fault("POST", "/redfish/v1/providers", "500", "0");
    m_meta->syncFromVSQToDB(true, false);
    EXPECT_EQ("false", jqDocument("CZUVData", ".isWriteSynced")) << "the store does not hold the change";
    EXPECT_EQ("\"autostage\"", jqDocument("CZUVData", ".Mode"));
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR In SyncFromVSQToDB(): Unable to write DWOTOOLS NS, DB operation failed"));

    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    m_meta->syncFromVSQToDB(true, false);
    EXPECT_EQ("autostage", pageBody(kRoot)["Mode"].asString());
    EXPECT_EQ("true", jqDocument("CZUVData", ".isWriteSynced"));
    std::string etag;
    pageBody(kRoot, &etag);
    EXPECT_EQ("\"" + etag + "\"", jqDocument("CZUVData", ".etag")) << "pulled again after the store took it";
}

// One failed read of Tarvel's page marks its copy unsynced; the next read
// of the page replaces the copy all the same.
TEST_F(ZuvMetadataSync, TarvelsPageIsTakenAgainAfterAFailedRead)
{
    tarvelPut("baseline", compactJson(tarvelRequest("Pending")));
    m_meta->syncFromVSQToDB(false, true);
    ASSERT_EQ("\"Pending\"", jqDocument("CKELBData", ".InstallState.State"));

    fault("GET", kBaselineKey, "500", "0");
    m_meta->syncFromVSQToDB(false, true);
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR In SyncFromVSQToDB(): Unable to read KELB NS, sync operation failed"));
    EXPECT_EQ("false", jqDocument("CKELBData", ".isWriteSynced"));

    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    tarvelPut("baseline", compactJson(tarvelRequest("Uninitialized")));
    m_meta->syncFromVSQToDB(false, true);
    EXPECT_EQ("\"Uninitialized\"", jqDocument("CKELBData", ".InstallState.State"));
    EXPECT_EQ("true", jqDocument("CKELBData", ".isWriteSynced"));
    std::string etag;
    pageBody(kBaseline, &etag);
    EXPECT_EQ("\"" + etag + "\"", jqDocument("CKELBData", ".etag"));
}

// A stage's summary stays in the document until a read of the page answers.
TEST_F(ZuvMetadataSync, AnInventoryNeverReadKeepsTheDocumentAndAnswersOne)
{
    zuvtest::writeVital("CSystemInventory", R"({"ComponentCount": 3, "ComponentInventory": [],
                                                "BundleVersion": "2026.09.0", "TotalStageTimeInSecs": 59})");
    fault("GET", kInventoryKey, "500", "0");
    EXPECT_EQ(1, m_meta->syncFromVSQToDB(false, false));
    EXPECT_EQ("3", jqDocument("CSystemInventory", ".ComponentCount"));
    EXPECT_EQ("\"2026.09.0\"", jqDocument("CSystemInventory", ".BundleVersion"));
    EXPECT_EQ("59", jqDocument("CSystemInventory", ".TotalStageTimeInSecs"));
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR In SyncFromVSQToDB(): Unable to read SYSTEMINVENTORY NS, sync operation failed"));

    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    putPage(kInventory, R"({"ComponentCount": 1, "BundleVersion": "2027.01.0"})");
    EXPECT_EQ(0, m_meta->syncFromVSQToDB(false, false));
    EXPECT_EQ("1", jqDocument("CSystemInventory", ".ComponentCount"));
    EXPECT_EQ("\"2027.01.0\"", jqDocument("CSystemInventory", ".BundleVersion"));
    EXPECT_EQ("null", jqDocument("CSystemInventory", ".TotalStageTimeInSecs"));
}

TEST_F(ZuvMetadataSync, TarvelToSettingsLeavesTheDocumentsWhenTheStoreHalfFails)
{
    const std::string before = documents();
    EXPECT_EQ(1, m_meta->syncKELBToDWOTools(true)) << "Tarvel's page was never read";
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Unable to sync KELB to DWO Tools in VSQ"));
    EXPECT_EQ(before, documents());
}

TEST_F(ZuvMetadataSync, SettingsToTarvelRefreshesBothDocumentsWhenTheStoreHalfFails)
{
    Json::Value root = pageBody(kRoot);
    root["OperationRequestor"] = "DWOTarvel";
    putPage(kRoot, compactJson(root));
    tarvelPut("baseline", compactJson(tarvelRequest("Pending")));
    storeSettingsChanged("RequestStatus", "Staging");
    makeMetadata();
    fault("GET", kBaselineKey, "500", "3");
    EXPECT_EQ(0, m_meta->syncDWOToolsToKELB(false, false)) << "the Settings read's answer";
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Unable to sync DWO Tools to KELB in Tolvenra mode in VSQ"));
    EXPECT_EQ("\"Staging\"", jqDocument("CZUVSettingsData", ".RequestStatus"));
    EXPECT_EQ("\"Pending\"", jqDocument("CKELBData", ".InstallState.State"));
}

// A pull killed at any point leaves documents that load, and the next one
// completes.
TEST_F(ZuvMetadataSync, APullKilledAnywhereLeavesDocumentsThatLoad)
{
    tarvelPut("baseline", compactJson(tarvelRequest("Pending")));
    std::mt19937 random(20261227);
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CJsonInterface json(0, true);
            CVSQAdapter adapter(QString(), false, true);
            CVSQInterface vsq(&adapter, false);
            CZUVMetadataInterface meta(&vsq, &json, 0);
            for (;;)
                meta.syncFromVSQ(true, true, false, false);
        }
        ::usleep(50000 + random() % 400000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        for (const char *doc : {"CZUVData", "CZUVSettingsData", "CSystemInventory", "CKELBData"}) {
            EXPECT_EQ(0, zuvtest::runShell(std::string("jq -e 'type == \"object\"' /opt/zuv/vital/") + doc +
                                           ".json > /dev/null"))
                << doc << " after round " << round;
        }
    }
    m_log.clear();
    makeMetadata();
    EXPECT_EQ(0, m_meta->syncFromVSQ(true, true, false, false));
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "INFO In SyncFromVSQToDB(): Sync of DWOTOOLS NS is successful"));
    EXPECT_TRUE(hasLine(lines, "INFO In SyncFromVSQToDB(): Sync of DWOTOOLS SETTINGS NS is successful"));
    EXPECT_EQ("\"Pending\"", jqDocument("CKELBData", ".InstallState.State"));
}

// The whole state path once: registered (the fixture's first start), a
// setting written, Tarvel's request pulled into Settings and the documents,
// a state pushed back to Tarvel; the store and the documents then agree.
TEST_F(ZuvMetadataSync, RegisterWritePullAndPushAgreeInStoreAndDocuments)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", "2026-12-27T02:00:00Z"}));
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "Mode", "autodeploy"));
    tarvelPut("baseline", compactJson(tarvelRequest("Pending")));
    ASSERT_EQ(0, m_meta->syncFromVSQ(false, true, false, true)) << "Tarvel's page and the requestor";
    ASSERT_EQ(0, m_meta->syncKELBToDWOTools(true));
    EXPECT_EQ("DWOTarvel", pageBody(kRoot)["OperationRequestor"].asString());
    EXPECT_EQ("\"DWOTarvel\"", jqDocument("CZUVData", ".OperationRequestor"));
    EXPECT_EQ("\"Pending\"", jqDocument("CZUVSettingsData", ".RequestStatus"));
    EXPECT_EQ(compactJson(pageBody(kSettings)["InstallationOptions"]),
              jqDocument("CZUVSettingsData", ".InstallationOptions"));

    ASSERT_EQ(0, m_meta->setString(kSettingsNs, "RequestStatus", "Staging"));
    ASSERT_EQ(0, m_meta->syncDWOToolsToKELB(false, false));

    const Json::Value root = pageBody(kRoot);
    const Json::Value settings = pageBody(kSettings);
    const Json::Value baseline = pageBody(kBaseline);
    EXPECT_EQ("Staging", baseline["InstallState"]["State"].asString());
    EXPECT_EQ("\"Staging\"", jqDocument("CKELBData", ".InstallState.State"));
    for (const char *key : {"Mode", "OperationRequestor", "ServiceVersion"})
        EXPECT_EQ(compactJson(root[key]), jqDocument("CZUVData", std::string(".") + key)) << key;
    for (const char *key : {"RequestStatus", "UriBaseline", "OperationMode", "InstallationOptions"})
        EXPECT_EQ(compactJson(settings[key]), jqDocument("CZUVSettingsData", std::string(".") + key)) << key;
    for (const char *doc : {"CZUVData", "CZUVSettingsData", "CKELBData"})
        EXPECT_EQ("true", jqDocument(doc, ".isWriteSynced")) << doc;
}

} // namespace
