// labels: sim
// The agent as a store provider against the simulated processor, with the
// shipped data files installed beside the program: the registries and
// schemas uploaded compressed in their order and read back decompressed, the
// recovery file and what it leaves to do, and the session deletion.
#include "vsqadapter.h"

#include "global.h"
#include "hintent.h"

#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sstream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

const QString kRecoveryFile = QStringLiteral("/opt/zuv/data/ZUVRegisterSequence.json");

Json::Value parse(const std::string &text)
{
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string why;
    Json::parseFromStream(builder, in, &value, &why);
    return value;
}

QString source(const QString &relative)
{
    return QString::fromStdString(zuvtest::sourceDir()) + QLatin1Char('/') + relative;
}

// The data files as the install lays them out beside /opt/zuv/bin.
void installDataFiles()
{
    QDir().mkpath(QStringLiteral("/opt/zuv/bin"));
    QDir().mkpath(QStringLiteral("/opt/zuv/data"));
    for (const QString &name : QDir(source(QStringLiteral("data"))).entryList(QDir::Files)) {
        QFile::remove(QStringLiteral("/opt/zuv/data/") + name);
        QFile::copy(source(QStringLiteral("data/") + name), QStringLiteral("/opt/zuv/data/") + name);
    }
}

// What a compressed data file holds, decompressed by zcat.
Json::Value unpacked(const QString &name)
{
    QProcess zcat;
    zcat.start(QStringLiteral("zcat"), {QStringLiteral("/opt/zuv/data/") + name});
    zcat.waitForFinished(30000);
    return parse(zcat.readAllStandardOutput().toStdString());
}

void writeRecoveryFile(const QByteArray &content)
{
    QFile file(kRecoveryFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(content.size(), file.write(content));
}

struct Request
{
    std::string method;
    std::string path;
    std::string encoding;
    int status;
};

class VsqAdapterProvider : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
        installDataFiles();
        QFile::remove(kRecoveryFile);
        CVSQAdapter::setSleepFunction([](int) {});
        m_log.clear();
    }

    void TearDown() override { CVSQAdapter::setSleepFunction(nullptr); }

    static std::vector<Request> requests()
    {
        std::vector<Request> out;
        std::istringstream in(s_sim.ctlOut({"redfish-log"}));
        for (std::string line; std::getline(in, line);) {
            const Json::Value entry = parse(line);
            out.push_back({entry["method"].asString(), entry["path"].asString(), entry["encoding"].asString(),
                           entry["status"].asInt()});
        }
        return out;
    }

    static std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        for (const Request &r : requests()) {
            if (r.method != "GET")
                out.push_back(r.method + " " + r.path);
        }
        return out;
    }

    // The body the processor keeps at path.
    static Json::Value stored(const std::string &path)
    {
        std::string out;
        if (!s_sim.ctl({"redfish-page", path}, &out))
            return Json::Value();
        return parse(out);
    }

    void fault(const std::string &method, const std::string &pattern, const std::string &status = "500",
               const std::string &count = "0")
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-fault", method, pattern, "status", status, count}));
    }

    static std::vector<std::string> registryAndSchemaPuts(const CVSQAdapter &a)
    {
        std::vector<std::string> out;
        for (const QString &path :
             {a.registryPathEN(), a.registryPathJP(), a.rootSchemaPathJP(), a.rootSchemaPathEN(),
              a.settingsSchemaPathJP(), a.settingsSchemaPathEN(), a.taskSettingsSchemaPathJP(),
              a.taskSettingsSchemaPathEN(), a.systemInventorySchemaPathJP(), a.systemInventorySchemaPathEN()})
            out.push_back("PUT " + path.toStdString());
        return out;
    }

    static QmxSim s_sim;
    zuvtest::LogLines m_log;
};

QmxSim VsqAdapterProvider::s_sim;

class BothPathSets : public VsqAdapterProvider, public testing::WithParamInterface<bool>
{
};

TEST_P(BothPathSets, RegistriesAndSchemasGoCompressedInTheirOrderAndReadBackDecompressed)
{
    CVSQAdapter adapter("", false, GetParam());
    ASSERT_EQ(0, adapter.registerMessageRegistries());
    ASSERT_EQ(0, adapter.registerSchemas());
    const std::vector<Request> seen = requests();
    std::vector<std::string> order;
    for (const Request &r : seen) {
        order.push_back(r.method + " " + r.path);
        EXPECT_EQ("gzip", r.encoding) << r.path;
    }
    EXPECT_EQ(registryAndSchemaPuts(adapter), order);

    const std::pair<QString, QString> files[] = {
        {adapter.registryPathEN(), adapter.registryFileEN()},
        {adapter.registryPathJP(), adapter.registryFileJP()},
        {adapter.rootSchemaPathJP(), adapter.rootSchemaFile()},
        {adapter.rootSchemaPathEN(), adapter.rootSchemaFile()},
        {adapter.taskSettingsSchemaPathEN(), adapter.taskSettingsSchemaFile()},
        {adapter.systemInventorySchemaPathJP(), adapter.systemInventorySchemaFile()},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.first.toStdString());
        const Json::Value page = stored(file.first.toStdString());
        EXPECT_EQ("gzip", page["encoding"].asString());
        Json::Value body = page["body"];
        body.removeMember("@odata.id"); // the processor names what it keeps
        EXPECT_EQ(unpacked(QFileInfo(file.second).fileName()), body);
    }
    // What the processor sends back for a GET is the document itself.
    QByteArray response;
    QString etag;
    ASSERT_EQ(0, adapter.executeRestCall("rawget", adapter.registryPathJP(), &response, "", &etag));
    const Json::Value registry = parse(response.toStdString());
    EXPECT_EQ("ja", registry["Language"].asString());
    EXPECT_TRUE(registry["Messages"].isMember("ComponentFailedToDeploy"));
}

INSTANTIATE_TEST_SUITE_P(Sets, BothPathSets, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Redfish" : "Legacy");
                         });

TEST_F(VsqAdapterProvider, AJapaneseSchemaRefusedSkipsItsEnglishPathAndTheRest)
{
    CVSQAdapter adapter("", false, true);
    fault("PUT", "*/schemastore/jp/zuvsettings.v2_7_2.json", "500", "1");
    EXPECT_NE(0, adapter.registerSchemas());
    std::vector<std::string> expected = registryAndSchemaPuts(adapter);
    expected = std::vector<std::string>(expected.begin() + 2, expected.begin() + 5);
    EXPECT_EQ(expected, writes()) << "no retry, no English settings schema, nothing after it";
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Failed to register schema for " +
                                                    adapter.settingsSchemaPathJP().toStdString()));
}

TEST_F(VsqAdapterProvider, AMissingDataFileFailsItsStepWithoutTraffic)
{
    CVSQAdapter adapter("", false, true);
    QFile::remove(QStringLiteral("/opt/zuv/data/ZUVRegistryJP_Redfish_zipped.json.gz"));
    EXPECT_EQ(1, adapter.registerMessageRegistries());
    EXPECT_EQ(std::vector<std::string>({"PUT " + adapter.registryPathEN().toStdString()}), writes());
}

struct RecoveryCase
{
    const char *name;
    const char *content;
    bool registries; // uploaded before the schemas
};

class RecoveryFile : public VsqAdapterProvider, public testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(RecoveryFile, PublishesWhatIsMissingAndGoes)
{
    writeRecoveryFile(GetParam().content);
    CVSQAdapter adapter("", false, true);
    adapter.recoverProviderRegistration();
    std::vector<std::string> expected = registryAndSchemaPuts(adapter);
    if (!GetParam().registries)
        expected.erase(expected.begin(), expected.begin() + 2);
    EXPECT_EQ(expected, writes());
    EXPECT_FALSE(QFile::exists(kRecoveryFile));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(),
                                 "INFO ZUV Message Catalog or schema registration is success during recovery attempt"));
}

INSTANTIATE_TEST_SUITE_P(Contents, RecoveryFile,
                         testing::Values(RecoveryCase{"RootPageFailed", R"({"RegisterSequence": 5})", true},
                                         RecoveryCase{"TaskSettingsFailed", R"({"RegisterSequence": 2})", true},
                                         RecoveryCase{"RegistriesDone", R"({"RegisterSequence": 1})", false},
                                         RecoveryCase{"WithoutTheMember", R"({"Other": 3})", true}),
                         [](const testing::TestParamInfo<RecoveryCase> &info) { return std::string(info.param.name); });

TEST_F(VsqAdapterProvider, RecoveryThatCannotPublishTheRegistriesKeepsTheFile)
{
    writeRecoveryFile(R"({"RegisterSequence": 4})");
    CVSQAdapter adapter("", false, true);
    fault("PUT", "*/registrystore/registries/en/*", "500", "1");
    adapter.recoverProviderRegistration();
    EXPECT_EQ(std::vector<std::string>({"PUT " + adapter.registryPathEN().toStdString()}), writes());
    EXPECT_TRUE(QFile::exists(kRecoveryFile));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "ERROR ZUV Message Catalog registration failed"));
    // The next attempt completes it.
    adapter.recoverProviderRegistration();
    EXPECT_FALSE(QFile::exists(kRecoveryFile));
}

TEST_F(VsqAdapterProvider, SchemasThatFailDuringRecoveryStillEndIt)
{
    writeRecoveryFile(R"({"RegisterSequence": 1})");
    CVSQAdapter adapter("", false, true);
    fault("PUT", "*/schemastore/*", "500", "0");
    adapter.recoverProviderRegistration();
    EXPECT_FALSE(QFile::exists(kRecoveryFile));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(),
                                 "WARN Failed to PUT values to " + adapter.rootSchemaPathEN().toStdString() + " schemas"));
}

TEST_F(VsqAdapterProvider, UnreadableRecoveryFileStaysWithoutTraffic)
{
    writeRecoveryFile("RegisterSequence=5");
    CVSQAdapter adapter("", false, true);
    adapter.recoverProviderRegistration();
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(QFile::exists(kRecoveryFile));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Failed to read from file ../data/ZUVRegisterSequence.json"));
}

TEST_F(VsqAdapterProvider, SessionDeletionWithoutASessionLocationHasNoTraffic)
{
    CVSQAdapter adapter("", false, true);
    QString etag;
    EXPECT_EQ(1, adapter.deleteSession(&etag));
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(VsqAdapterProvider, JsonFileReader)
{
    CVSQAdapter adapter("", false, true);
    CHIntent record;
    EXPECT_EQ(0, adapter.getHIntentFromJSONFile("/opt/zuv/data/ZUV.json", &record));
    EXPECT_EQ(QString("ondemand"), record.getString("Mode"));
    EXPECT_EQ(1, adapter.getHIntentFromJSONFile("/opt/zuv/data/missing.json", &record));
    writeRecoveryFile("[1, 2]"); // a number in a list: the record reader refuses it
    EXPECT_EQ(1, adapter.getHIntentFromJSONFile(kRecoveryFile, &record));
    writeRecoveryFile("{}");
    EXPECT_EQ(1, adapter.getHIntentFromJSONFile(kRecoveryFile, &record));
    EXPECT_EQ(QString("ondemand"), record.getString("Mode")) << "a failed read leaves the record";
}

} // namespace
