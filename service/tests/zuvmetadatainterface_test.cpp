// labels: sim
// The metadata interface against the simulated store, with the vital
// documents on real files read back by jq: reads routed to the documents or
// the store, every write to the store first (request log) and then into the
// document, a missing page (404) answered by one forced registration and one
// more try, a refused write leaving the document unsynced until the next pull
// pushes it, whole-page writes, the etag bookkeeping and the provider
// initialisation on a first start.
#include "support/zuvmetadatasim.h"

#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <QFile>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
using zuvtest::jqDocument;
using zuvtest::ZuvMetadataSim;

const QString kSettingsNs = QStringLiteral("Settings");
const QString kZuvNs = QStringLiteral("DWOZUV");

class ZuvMetadata : public ZuvMetadataSim
{
};

// The writes, under each way the store may answer a write it took.
class ZuvMetadataWrite : public ZuvMetadataSim, public testing::WithParamInterface<std::string>
{
protected:
    ZuvMetadataWrite() { m_writeAnswer = GetParam(); }
};

// ---- Read routing ----

TEST_F(ZuvMetadata, OwnStateIsReadFromTheDocumentsEvenWithTheStoreDown)
{
    ASSERT_EQ(0, m_json->setString("CZUVSettingsData", "UriBaseline", "http://depot/a.iso", "", false));
    fault("*", "*", "500", "0");
    EXPECT_EQ(QString("http://depot/a.iso"), m_meta->getString(kSettingsNs, "UriBaseline"));
    EXPECT_EQ(QString("ondemand"), m_meta->getString(kZuvNs, "Mode"));
    EXPECT_EQ(5, m_meta->getInteger(kZuvNs, "PollingIntervalInMinutes"));
    EXPECT_TRUE(m_meta->hasKey(kSettingsNs, "UriBaseline"));
    // Another letter case is another name: no document of that name.
    EXPECT_EQ(QString(), m_meta->getString("settings", "UriBaseline"));
    EXPECT_FALSE(m_meta->hasKey("settings", "UriBaseline"));
    EXPECT_EQ(0u, requests("*", "*")) << "no store call for the agent's own state";
}

TEST_F(ZuvMetadata, TaskPagesAreReadFromTheStoreNeverFromADocument)
{
    putPage(kTaskSettings, R"({"TaskSettings": [], "Probe": "from the store"})");
    // A document of the namespace's name would be the wrong answer.
    zuvtest::writeVital("tasksettings", R"({"Probe": "from a document"})");
    makeMetadata();
    EXPECT_EQ(QString("from the store"), m_meta->getString("tasksettings", "Probe"));
    EXPECT_EQ(1u, requests("GET", kTaskSettings));
    // The store interface's strict reads throw for a missing member.
    EXPECT_THROW(m_meta->getString("tasksettings", "Missing"), std::runtime_error);
    EXPECT_FALSE(m_meta->hasKey("tasksettings", "TaskSettings")) << "hasKey always asks the document";
}

// ---- The write rule ----

TEST_P(ZuvMetadataWrite, AWriteReachesTheStoreAndThenTheDocument)
{
    ASSERT_EQ(0, m_meta->setString(kSettingsNs, "UriBaseline", "http://depot/b.iso"));
    EXPECT_EQ(1u, requests("PATCH", kSettings));
    std::string etag;
    EXPECT_EQ("http://depot/b.iso", pageBody(kSettings, &etag)["UriBaseline"].asString());
    EXPECT_EQ("\"http://depot/b.iso\"", jqDocument("CZUVSettingsData", ".UriBaseline"));
    EXPECT_EQ("true", jqDocument("CZUVSettingsData", ".isWriteSynced"));
    EXPECT_EQ("\"" + etag + "\"", jqDocument("CZUVSettingsData", ".etag")) << "the document holds the page's etag";

    ASSERT_EQ(0, m_meta->setInteger(kZuvNs, "PollingIntervalInMinutes", 7));
    ASSERT_EQ(0, m_meta->setBool(kZuvNs, "IsSelfUpdate", true));
    EXPECT_EQ(7, pageBody(kRoot)["PollingIntervalInMinutes"].asInt());
    EXPECT_TRUE(pageBody(kRoot)["IsSelfUpdate"].asBool());
    EXPECT_EQ("7", jqDocument("CZUVData", ".PollingIntervalInMinutes"));
    EXPECT_EQ("true", jqDocument("CZUVData", ".IsSelfUpdate"));
}

// A missing page: one forced registration (which recreates the pages from
// the documents), then the write once more.
TEST_P(ZuvMetadataWrite, AMissingPageRegistersOnceAndWritesAgain)
{
    // The adapter's three attempts all meet the 404.
    fault("PATCH", kSettingsKey, "404", "3");
    ASSERT_EQ(0, m_meta->setString(kSettingsNs, "UriBaseline", "http://depot/c.iso"));
    EXPECT_EQ(1u, requests("POST", "/redfish/v1/Providers/")) << "one registration";
    EXPECT_EQ(4u, requests("PATCH", kSettings));
    EXPECT_EQ("http://depot/c.iso", pageBody(kSettings)["UriBaseline"].asString());
    EXPECT_EQ("true", jqDocument("CZUVSettingsData", ".isWriteSynced"));
    EXPECT_FALSE(hasLine(m_log.lines(), "ERROR Unable to perform set string in VSQ for Settings"));
}

TEST_P(ZuvMetadataWrite, APageMissingTwiceIsLoggedOnceAndTheDocumentStillWritten)
{
    fault("PATCH", kSettingsKey, "404", "0");
    EXPECT_EQ(0, m_meta->setString(kSettingsNs, "UriBaseline", "http://depot/d.iso")) << "the document's answer";
    EXPECT_EQ(1u, requests("POST", "/redfish/v1/Providers/")) << "no further registration";
    EXPECT_EQ(2u * CVSQAdapter::kAttempts, requests("PATCH", kSettings)) << "two tries";
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "ERROR Unable to perform set string in VSQ for Settings"));
    EXPECT_EQ("\"http://depot/d.iso\"", jqDocument("CZUVSettingsData", ".UriBaseline"));
}

// The store refuses the write: the document takes the value and says the
// store lacks it, so the next pull does not bring the store's older value
// back over it but pushes the documents.
TEST_P(ZuvMetadataWrite, ARefusedWriteLeavesTheDocumentUnsyncedAndTheNextPullPushesIt)
{
    fault("PATCH", kSettingsKey, "500", "0");
    EXPECT_EQ(0, m_meta->setString(kSettingsNs, "UriBaseline", "http://depot/e.iso"));
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Unable to perform set string in VSQ for Settings"));
    EXPECT_EQ("\"http://depot/e.iso\"", jqDocument("CZUVSettingsData", ".UriBaseline"));
    EXPECT_EQ("false", jqDocument("CZUVSettingsData", ".isWriteSynced"));
    EXPECT_NE("http://depot/e.iso", pageBody(kSettings)["UriBaseline"].asString());

    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    clearRequestLog();
    m_log.clear();
    m_meta->syncFromVSQToDB(true, false);
    EXPECT_EQ(1u, requests("POST", "/redfish/v1/Providers/")) << "the documents won: registered again";
    EXPECT_EQ("http://depot/e.iso", pageBody(kSettings)["UriBaseline"].asString());
    EXPECT_EQ("\"http://depot/e.iso\"", jqDocument("CZUVSettingsData", ".UriBaseline"));
    for (const char *doc : {"CZUVData", "CZUVSettingsData", "CKELBData"})
        EXPECT_EQ("true", jqDocument(doc, ".isWriteSynced")) << doc;
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO In SyncFromVSQToDB(): Sync of DWOTOOLS SETTINGS NS is successful"));
}

// A namespace without a document: the field goes to the store, the document
// interface answers for a document that does not exist.
TEST_P(ZuvMetadataWrite, ATaskNamespaceIsWrittenToTheStoreAndAnsweredByTheDocumentInterface)
{
    EXPECT_EQ(1, m_meta->setString("tasksettings", "Probe", "written"));
    EXPECT_EQ("written", pageBody(kTaskSettings)["Probe"].asString());
    EXPECT_FALSE(QFile::exists("/opt/zuv/vital/tasksettings.json"));
}

// ---- Whole pages and the etag ----

TEST_P(ZuvMetadataWrite, AWholePageGoesToTheDocumentThenTheStoreWithoutItsBookkeeping)
{
    CDWOToolsNS root = m_meta->getDWOToolsNS();
    root.setString("etag", "stale");
    root.setBool("isWriteSynced", false);
    root.setString("Mode", "autostage");
    ASSERT_EQ(0, m_meta->setDWOToolsNS(root));
    EXPECT_FALSE(root.hasMember("etag"));
    EXPECT_FALSE(root.hasMember("isWriteSynced"));
    std::string etag;
    const Json::Value stored = pageBody(kRoot, &etag);
    EXPECT_EQ("autostage", stored["Mode"].asString());
    EXPECT_FALSE(stored.isMember("etag")) << "the store never sees the bookkeeping";
    EXPECT_FALSE(stored.isMember("isWriteSynced"));
    EXPECT_EQ("\"autostage\"", jqDocument("CZUVData", ".Mode"));
    EXPECT_EQ("\"" + etag + "\"", jqDocument("CZUVData", ".etag"));

    CDWOToolsSettingsNS settings = m_meta->getDWOToolsSettingsNS();
    settings.setString("UriBaseline", "http://depot/f.iso");
    settings.setString("etag", "stale");
    fault("PUT", kSettingsKey, "500", "0");
    EXPECT_EQ(0, m_meta->setDWOToolsSettingsNS(settings)) << "the answer of marking the document";
    EXPECT_FALSE(settings.hasMember("etag")) << "also when the push fails";
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Unable to set DWO Tools Settings in VSQ"));
    EXPECT_EQ("\"http://depot/f.iso\"", jqDocument("CZUVSettingsData", ".UriBaseline"));
    EXPECT_EQ("false", jqDocument("CZUVSettingsData", ".isWriteSynced"));
}

INSTANTIATE_TEST_SUITE_P(Answers, ZuvMetadataWrite, testing::ValuesIn(zuvtest::writeAnswers()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return zuvtest::writeAnswerName(info.param);
                         });

TEST_F(ZuvMetadata, TheEtagIsStoredOnlyWhenItChanged)
{
    ASSERT_EQ(0, m_json->setString("CZUVData", "etag", "AbC1", "", false));
    ASSERT_EQ(0, m_json->setBool("CZUVData", "isWriteSynced", false, "", false));
    m_meta->updateDocumentEtag("CZUVData", "abc1");
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO The ETAG value has not changed, not updated on DB"));
    EXPECT_EQ("\"AbC1\"", jqDocument("CZUVData", ".etag"));
    EXPECT_EQ("false", jqDocument("CZUVData", ".isWriteSynced"));
    m_meta->updateDocumentEtag("CZUVData", "");
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR The ETAG value is Empty, not updated on DB"));
    EXPECT_EQ("\"AbC1\"", jqDocument("CZUVData", ".etag"));
    m_meta->updateDocumentEtag("CZUVData", "xyz2");
    EXPECT_EQ("\"xyz2\"", jqDocument("CZUVData", ".etag"));
    EXPECT_EQ("true", jqDocument("CZUVData", ".isWriteSynced"));
}

// ---- Provider initialisation ----

TEST_F(ZuvMetadata, AFirstStartRegistersFromTheDefaultsAndTakesTheStoresPages)
{
    // The fixture started this way: the pages hold the shipped defaults and
    // the documents what the store holds, with its etags.
    std::string etag;
    EXPECT_EQ("ondemand", pageBody(kRoot, &etag)["Mode"].asString());
    EXPECT_EQ("\"" + etag + "\"", jqDocument("CZUVData", ".etag"));
    EXPECT_EQ("\"Idle\"", jqDocument("CZUVSettingsData", ".RequestStatus"));
    EXPECT_TRUE(QFile::exists("/opt/zuv/vital/CSystemInventory.json"));
}

TEST_F(ZuvMetadata, AFirstStartWithoutDefaultsRegistersNothingAndStillTakesTheStoresPages)
{
    Json::Value root = pageBody(kRoot);
    root["Mode"] = "autostage";
    putPage(kRoot, zuvtest::compactJson(root));
    resetVital();
    ASSERT_TRUE(QFile::remove("/opt/zuv/data/ZUV.json"));
    makeMetadata();
    EXPECT_EQ(1, m_meta->initializeVSQNamespaces(true));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Failed to read initial values from /opt/zuv/bin/../data/ZUV.json"));
    EXPECT_EQ(0u, requests("POST", "/redfish/v1/Providers/"));
    EXPECT_EQ("\"autostage\"", jqDocument("CZUVData", ".Mode"));
    EXPECT_EQ("\"Idle\"", jqDocument("CZUVSettingsData", ".RequestStatus"));
}

TEST_F(ZuvMetadata, DefaultsTheReaderCannotTakeAreNoDefaults)
{
    CDWOToolsNS target;
    zuvtest::writeFile("/opt/zuv/tmp/numbers.json", R"({"List": [1, 2]})");
    EXPECT_EQ(1, m_meta->readInitialValues("/opt/zuv/tmp/numbers.json", &target));
    zuvtest::writeFile("/opt/zuv/tmp/notjson.json", "not json");
    EXPECT_EQ(1, m_meta->readInitialValues("/opt/zuv/tmp/notjson.json", &target));
    EXPECT_EQ(1, m_meta->readInitialValues("/opt/zuv/tmp/missing.json", &target));
    EXPECT_EQ(0, m_meta->readInitialValues("/opt/zuv/data/ZUV.json", &target));
    EXPECT_EQ(QString("ondemand"), target.getString("Mode"));
    EXPECT_EQ(QString("CDWOToolsNS"), target.getClassName());
}

TEST_F(ZuvMetadata, ProviderTypeAfterAMissingPageIsReadAgain)
{
    Json::Value root = pageBody(kRoot);
    root["@odata.type"] = "#ZUV.v2_7_2.ZUV";
    putPage(kRoot, zuvtest::compactJson(root));
    fault("GET", kRootKey, "404", "3");
    makeMetadata();
    QString etag;
    // The registration writes the page from the documents, without the type;
    // the page read again has the one the processor gives it.
    EXPECT_EQ(QString("#ZUV.v2_7_2.ZUV"), m_meta->getDWOZUVProviderType(&etag));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO RetCode: 71"));
    const std::vector<Json::Value> log = requestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("GET", log.back()["method"].asString()) << "read once more after the registration";
    EXPECT_EQ(1u, requests("POST", "/redfish/v1/Providers/"));
    // With the etag of the page as it now stands, the one the documents took.
    std::string stored;
    pageBody(kRoot, &stored);
    EXPECT_FALSE(etag.isEmpty());
    EXPECT_NE(etag.toStdString().find(stored), std::string::npos) << etag.toStdString() << " vs " << stored;
    // The registration put the documents into the store: the root document
    // records the page's etag, so the provider check sees no foreign change.
    EXPECT_EQ("\"" + stored + "\"", jqDocument("CZUVData", ".etag"));
    EXPECT_EQ("true", jqDocument("CZUVData", ".isWriteSynced"));

    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    putPage(kRoot, zuvtest::compactJson(root));
    makeMetadata();
    EXPECT_EQ(QString("#ZUV.v2_7_2.ZUV"), m_meta->getDWOZUVProviderType(&etag));
}

TEST(ZuvMetadataTexts, ScheduleStatesAndMessageIds)
{
    EXPECT_EQ(QString("Idle"), CZUVMetadataInterface::scheduleStateToString(0));
    EXPECT_EQ(QString("Pending"), CZUVMetadataInterface::scheduleStateToString(2));
    EXPECT_EQ(QString("ScheduleDeployInProgress"), CZUVMetadataInterface::scheduleStateToString(7));
    EXPECT_EQ(QString("Completed"), CZUVMetadataInterface::scheduleStateToString(8));
    EXPECT_EQ(QString("Idle"), CZUVMetadataInterface::scheduleStateToString(9));
    EXPECT_EQ(QString("Idle"), CZUVMetadataInterface::scheduleStateToString(-1));
    CZUVMetadataInterface meta(nullptr, nullptr, 0);
    HIntentList entries;
    for (const char *id : std::vector<const char *>{"ZUV.1.0.A", "", nullptr, "ZUV.1.0.B"}) {
        HSharedPtr entry(new CHIntent("entry"));
        if (id)
            entry->setString("MessageID", id);
        entries.append(entry);
    }
    entries.append(HSharedPtr());
    EXPECT_EQ(QStringList({"ZUV.1.0.A", "ZUV.1.0.B"}), meta.getMessageIDList(entries));
}

} // namespace
