// labels: sim
// The agent as a store provider against the simulated processor, with the
// shipped data files installed beside the program: the registration with its
// request log in both path sets, its undo after a failure at each step (and
// the recovery file when the undo fails too), the provider lookup and
// deletion, the registries and schemas uploaded compressed in their order and
// read back decompressed, the recovery file and what it leaves to do, and the
// session deletion.
#include "vsqadapter.h"

#include "global.h"
#include "hintent.h"

#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simjson.h"
#include "support/storesim.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

// Drives CVSQAdapter through registration, lookup, deletion and recovery, and judges each run by
// its return code and by the traces it leaves: the processor's request log, the pages it stores,
// the adapter's log lines and the recovery file. The fixture resets the simulator and data files
// before each test, and the derived fixtures add parameters for the path set, the server's answers
// or the step that fails. Two helpers hold the expected traffic, pageWrites() for the provider and
// its pages and registryAndSchemaPuts() for the uploads, so an expectation is often a slice or a
// concatenation of the two. The request log grows until it is cleared, so a test with several
// phases clears it before the phase it measures.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::parseJson;
using zuvtest::QmxSim;

// The adapter's undo writes this file when the deletion fails, and its recovery removes it once
// the registries are published. Tests create it directly too, so SetUp deletes it to keep one
// test's leftover from triggering uploads in the next.
const QString kRecoveryFile = QStringLiteral("/opt/zuv/data/ZUVRegisterSequence.json");

QString source(const QString &relative)
{
    return QString::fromStdString(zuvtest::sourceDir()) + QLatin1Char('/') + relative;
}

// The data files as the install lays them out beside /opt/zuv/bin.
void installDataFiles()
{
    // The bin directory has to exist even though no file is copied into it: registration makes it
    // the current directory, and paths such as ../data/ZUV.json are resolved from there.
    QDir().mkpath(QStringLiteral("/opt/zuv/bin"));
    QDir().mkpath(QStringLiteral("/opt/zuv/data"));
    for (const QString &name : QDir(source(QStringLiteral("data"))).entryList(QDir::Files)) {
        // QFile::copy refuses to overwrite, so the old copy goes first. This also brings back the
        // files that some tests delete, which is why those tests need no cleanup of their own.
        QFile::remove(QStringLiteral("/opt/zuv/data/") + name);
        QFile::copy(source(QStringLiteral("data/") + name), QStringLiteral("/opt/zuv/data/") + name);
    }
}

// What a compressed data file holds, decompressed by zcat.
Json::Value unpacked(const QString &name)
{
    // Decompressing with an outside program gives the comparison a reference that does not depend
    // on the code under test.
    QProcess zcat;
    zcat.start(QStringLiteral("zcat"), {QStringLiteral("/opt/zuv/data/") + name});
    zcat.waitForFinished(30000);
    return parseJson(zcat.readAllStandardOutput().toStdString());
}

// Gives a null pointer when the file cannot be opened; registerFromDefaults() turns that into -1.
HSharedPtr jsonRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return HSharedPtr();
    return CHIntent::fromJSONString(QString::fromUtf8(file.readAll()));
}

// An unreadable file and an empty one both give an empty array, so a caller should compare with
// non-empty content or check for existence separately.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT macros return from this helper only, and the calling test goes on after a failure.
// The content is on disk when the helper returns, because the QFile is closed as it leaves scope.
void writeRecoveryFile(const QByteArray &content)
{
    QFile file(kRecoveryFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(content.size(), file.write(content));
}

// One entry of the processor's request log, cut down to what the tests compare.
struct Request
{
    std::string method;
    std::string path;
    std::string encoding;
    int status;
};

// Base fixture for all suites here. The derived fixtures inherit the suite-level start and stop,
// so the one static simulator is started anew for each suite and shared by the tests within it.
class VsqAdapterProvider : public testing::Test
{
protected:
    // An empty string from start() means success; other text is the reason shown in the failure.
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }

    void SetUp() override
    {
        // The processor is reset first, so that pages, providers and log entries of the previous
        // test cannot reach this one. The log capture is cleared last, which keeps lines written
        // during the setup out of a test's checks.
        ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
        installDataFiles();
        QFile::remove(kRecoveryFile);
        // Waits inside the adapter become no-ops, so the tests with repeated attempts do not take
        // real time. The function is process-wide state, hence the reset in TearDown.
        CVSQAdapter::setSleepFunction([](int) {});
        m_log.clear();
    }

    void TearDown() override { CVSQAdapter::setSleepFunction(nullptr); }

    // Reads the whole log since it was last cleared, GETs included. An empty result therefore
    // proves that there was no traffic at all, which is stronger than an empty writes().
    static std::vector<Request> requests()
    {
        std::vector<Request> out;
        for (const Json::Value &entry : zuvtest::requestLog(s_sim)) {
            out.push_back({entry["method"].asString(), entry["path"].asString(), entry["encoding"].asString(),
                           entry["status"].asInt()});
        }
        return out;
    }

    // Keeps the order of the log and includes refused requests: a POST answered with 400 three
    // times appears three times. Comparing the full list thus also reveals unwanted retries.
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
        // A page the processor does not have gives a null value. Members read from it are null as
        // well and convert to empty strings, so a missing page shows up as a failed comparison and
        // not as an exception.
        if (!s_sim.ctl({"redfish-page", path}, &out))
            return Json::Value();
        return parseJson(out);
    }

    // Makes the processor refuse matching requests. Patterns are written in lower case although
    // the logged paths keep their capitals, as in /redfish/v1/providers against
    // /redfish/v1/Providers/. With the default count of 0 the refusal goes on for repeated
    // requests until the faults are cleared; a count of 1 refuses a single request and lets the
    // next one through.
    void fault(const std::string &method, const std::string &pattern, const std::string &status = "500",
               const std::string &count = "0")
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-fault", method, pattern, "status", status, count}));
    }

    // The ten uploads in the order the adapter must make them. Positions 0 and 1 are the
    // registries, English first; positions 2 to 9 are four schemas, each with its Japanese path
    // before its English one. Tests slice by these positions, so a change of order or number here
    // must be carried over to their offsets.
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

    // The pages a registration makes from the shipped defaults.
    static int registerFromDefaults(CVSQAdapter &adapter, bool force = false)
    {
        // The settings file name comes from the adapter and is taken relative to the program
        // directory, while the root page is read from the data directory. The inventory is built
        // by hand with a count of zero.
        const HSharedPtr root = jsonRecord(QStringLiteral("/opt/zuv/data/ZUV.json"));
        const HSharedPtr settings = jsonRecord(QStringLiteral("/opt/zuv/bin/") + adapter.settingsDefaultsFile());
        CHIntent inventory;
        inventory.setInt(QStringLiteral("ComponentCount"), 0);
        // A value outside the codes the tests expect, so an unreadable data file is not mistaken
        // for an answer of the adapter.
        if (!root || !settings)
            return -1;
        return adapter.registerProvider(*root, *settings, inventory, force);
    }

    // The five writes that come before the uploads: the POST of the provider, then its pages in
    // their fixed order. The empty namespace stands for the root page.
    static std::vector<std::string> pageWrites(const CVSQAdapter &a)
    {
        std::vector<std::string> out{"POST " + a.providersPath().toStdString()};
        for (const char *ns : {"", "Settings", "SystemInventory", "tasksettings"})
            out.push_back("PUT " + a.pagePath(QString::fromLatin1(ns), QString(), false).toStdString());
        return out;
    }

    static Json::Value registrations() { return parseJson(s_sim.ctlOut({"redfish-providers", "list"})); }

    // Static because the suite-level functions use it without a fixture object, whereas the log
    // capture below belongs to a single test.
    static QmxSim s_sim;
    zuvtest::LogLines m_log;
};

QmxSim VsqAdapterProvider::s_sim;

// Both path sets, under each way the processor may answer a write it took.
class Registration : public VsqAdapterProvider, public testing::WithParamInterface<std::tuple<bool, std::string>>
{
protected:
    // The first parameter picks the path set and goes to the adapter's constructor as its third
    // argument: true for the Redfish paths, false for the legacy ones.
    bool vyr10() const { return std::get<0>(GetParam()); }
};

TEST_P(Registration, PostsTheProviderCreatesItsPagesAndPublishesRegistriesAndSchemas)
{
    // Starting in another directory makes the later check of the current path meaningful:
    // registration itself must have moved to the program directory.
    QDir::setCurrent(QStringLiteral("/opt/zuv/tmp"));
    // Every write, the compressed ones too, names the provider.
    ASSERT_TRUE(s_sim.ctl({"redfish-providers", "require-id", "on"}));
    // The second parameter decides how the processor answers a write it accepted. The adapter has
    // to treat each of these answers as success, so the expectations below do not depend on it.
    ASSERT_TRUE(zuvtest::useWriteAnswer(s_sim, std::get<1>(GetParam())));
    CVSQAdapter adapter("", false, vyr10());
    ASSERT_EQ(0, registerFromDefaults(adapter));
    std::vector<std::string> expected = pageWrites(adapter);
    const std::vector<std::string> uploads = registryAndSchemaPuts(adapter);
    expected.insert(expected.end(), uploads.begin(), uploads.end());
    // Comparing the complete list fixes the order as well: the provider entry first, then its
    // pages, then the registries and last the schemas.
    EXPECT_EQ(expected, writes());
    EXPECT_EQ(QStringLiteral("/opt/zuv/bin"), QDir::currentPath());
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Namespace path=" + adapter.zuvPagePath().toStdString()));

    const Json::Value root = stored(adapter.zuvPagePath().toStdString())["body"];
    EXPECT_EQ("2.7.2.", root["ServiceVersion"].asString());
    EXPECT_EQ("ondemand", root["Mode"].asString());
    EXPECT_EQ("Idle", stored(adapter.pagePath("Settings", "", false).toStdString())["body"]["RequestStatus"].asString());
    EXPECT_TRUE(stored(adapter.pagePath("tasksettings", "", false).toStdString())["body"]["TaskSettings"].isArray());
    QString etag;
    EXPECT_TRUE(adapter.isProviderPagePresent(&etag));

    QString link, href, type, serverSettings;
    // The lookup has to recover all four values from the processor's own data. The type is the one
    // that differs in form between the path sets.
    EXPECT_EQ(0, adapter.findProvider(&link, &href, &type, &serverSettings));
    EXPECT_FALSE(link.isEmpty());
    EXPECT_EQ(adapter.zuvPagePath(), href);
    EXPECT_EQ(vyr10() ? QString("ZUV.v2_7_2.ZUV") : QString("ZUV.2.7.2"), type);
    // Only the first character of the answer is compared, so a status such as 200 or 201 passes.
    EXPECT_EQ(adapter.serverSettingsPath(), serverSettings);
    // The description also opened the branch where Tarvel writes its pages.
    EXPECT_EQ("2", s_sim.ctlOut({"redfish-tarvel", "put", "baseline", R"({"BaselineState": "Idle"})"}).substr(0, 1));

    // Registered in this process: again only when forced, but a recovery
    // file is still acted on.
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    EXPECT_EQ(0, registerFromDefaults(adapter));
    // Checked with requests() and not writes(): the repeated call must not even read from the
    // processor.
    EXPECT_TRUE(requests().empty());
    // Step 1 means that the registries were already published, so only the eight schemas remain.
    // They start at position 2 of the uploads, hence the offset in the comparison.
    writeRecoveryFile(R"({"RegisterSequence": 1})");
    EXPECT_EQ(0, registerFromDefaults(adapter));
    EXPECT_EQ(std::vector<std::string>(uploads.begin() + 2, uploads.end()), writes()) << "the schemas only";
    EXPECT_FALSE(QFile::exists(kRecoveryFile));
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    EXPECT_EQ(0, registerFromDefaults(adapter, true));
    EXPECT_EQ(expected, writes());
    // The forced call posts the provider a second time, yet the processor must still list a single
    // entry.
    EXPECT_EQ(1u, registrations().size());
}

// Runs both path sets with every write answer. The generated name joins the two, so a failure
// tells which combination broke.
INSTANTIATE_TEST_SUITE_P(Sets, Registration,
                         testing::Combine(testing::Values(true, false), testing::ValuesIn(zuvtest::writeAnswers())),
                         [](const testing::TestParamInfo<std::tuple<bool, std::string>> &info) {
                             return std::string(std::get<0>(info.param) ? "Redfish" : "Legacy") +
                                    zuvtest::writeAnswerName(std::get<1>(info.param));
                         });

// One page that the processor refuses during registration, with the step number and the log line
// that must result. The number falls as registration gets further: 5 for the root page, 4 for the
// settings and 2 for the task settings. The system inventory is no case here because its refusal
// does not make the registration fail.
struct StepCase
{
    const char *name;
    const char *page; // namespace of the page that cannot be written
    int step;         // what the recovery file records
    const char *message;
};

// Lets googletest print the case by name and not as raw bytes. It has to stay in the same
// namespace as the struct to be found.
void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailedStep : public VsqAdapterProvider, public testing::WithParamInterface<StepCase>
{
protected:
    void refusePage(const CVSQAdapter &adapter)
    {
        // The path is put in lower case to match the form the fault patterns use.
        fault("PUT", adapter.pagePath(QString::fromLatin1(GetParam().page), QString(), false).toLower().toStdString());
    }
};

// The provider entry is deleted again: nothing of it stays in the store, the
// call fails, and the next call registers again.
TEST_P(FailedStep, IsUndoneAndFails)
{
    CVSQAdapter adapter("", false, true);
    refusePage(adapter);
    // The refused PUT was answered with 500, which the adapter reports as 17. The undo succeeds
    // here, so the code of the original failure is what the caller gets.
    EXPECT_EQ(17, registerFromDefaults(adapter));
    EXPECT_TRUE(registrations().empty()) << s_sim.ctlOut({"redfish-providers", "list"});
    EXPECT_FALSE(s_sim.ctl({"redfish-page", adapter.zuvPagePath().toStdString()}));
    // A successful undo leaves nothing to recover, so no file may be written.
    EXPECT_FALSE(QFile::exists(kRecoveryFile));
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(zuvtest::hasLine(lines, GetParam().message));
    EXPECT_TRUE(zuvtest::hasLine(lines, "INFO ZUV provider deregistered successfully"));
    // Both the registry and the schema paths contain "store/", so one search covers all uploads.
    for (const std::string &write : writes())
        EXPECT_EQ(std::string::npos, write.find("store/")) << "nothing published: " << write;

    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    // Not forced on purpose: a failed attempt must not count as registered, otherwise this call
    // would return 0 without creating the entry.
    EXPECT_EQ(0, registerFromDefaults(adapter));
    EXPECT_EQ(1u, registrations().size());
}

// The deletion fails as well: the recovery file keeps the step while the
// registries cannot be published either, and a later registration completes
// the provider and publishes them.
TEST_P(FailedStep, NotUndoneLeavesTheRecoveryFileForTheNextCall)
{
    CVSQAdapter adapter("", false, true);
    refusePage(adapter);
    // The deletion is refused with 503 while the page is refused with 500, so the two codes differ
    // and the result shows which one is passed on: 31 belongs to the deletion, 17 would be the
    // page.
    fault("DELETE", "/redfish/v1/providers/*", "503");
    // Without this fault the recovery at the end of the same call would publish the registries and
    // remove the file before the test could look at it.
    fault("PUT", "*/registrystore/*");
    EXPECT_EQ(31, registerFromDefaults(adapter)) << "the deletion's code";
    ASSERT_TRUE(QFile::exists(kRecoveryFile));
    // The file is compared byte by byte, so the compact form without spaces counts, for example
    // {"RegisterSequence":5} for the root page.
    EXPECT_EQ(QString("{\"RegisterSequence\":%1}").arg(GetParam().step), QString::fromUtf8(fileBytes(kRecoveryFile)));
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(zuvtest::hasLine(lines, "ERROR Failed to deregister the external provider ZUV"));
    EXPECT_TRUE(zuvtest::hasLine(lines, "ERROR Recovery file " + kRecoveryFile.toStdString() + " is created"));
    EXPECT_TRUE(zuvtest::hasLine(lines, "ERROR ZUV Message Catalog registration failed"));

    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    // Clearing the log keeps the writes of the failed first call out of the count below.
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    EXPECT_EQ(0, registerFromDefaults(adapter));
    EXPECT_FALSE(QFile::exists(kRecoveryFile));
    EXPECT_EQ(1u, registrations().size()) << "the earlier entry taken over, not a second one";
    for (const char *ns : {"", "Settings", "tasksettings"})
        EXPECT_TRUE(s_sim.ctl({"redfish-page", adapter.pagePath(QString::fromLatin1(ns), QString(), false).toStdString()}));
    // Registered, then the recovery: the registries and schemas twice.
    const std::vector<std::string> uploads = registryAndSchemaPuts(adapter);
    const std::vector<std::string> seen = writes();
    // Five writes for the provider and its pages plus two rounds of ten uploads give 25. The last
    // ten must be a complete upload in the right order, which is the round made by the recovery.
    EXPECT_EQ(2 * uploads.size() + 5, seen.size());
    EXPECT_TRUE(std::equal(uploads.begin(), uploads.end(), seen.end() - long(uploads.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStep,
    testing::Values(StepCase{"RootPage", "", 5, "ERROR Failed to PUT values to ../data/ZUV.json page"},
                    StepCase{"SettingsPage", "Settings", 4, "ERROR Failed to PUT values to ../data/ZUV.json/Settings page"},
                    StepCase{"TaskSettings", "tasksettings", 2,
                             "ERROR Failed to PUT values to "
                             "/redfish/v1/registrystore/registries/en/zuvreg.v2_7_2.zuvreg/ registries"}),
    [](const testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

// The recovery runs at the end of the same call: when the registries can be
// published, the file is gone again at once; the call still fails.
TEST_F(VsqAdapterProvider, RecoveryFileOfAFailedUndoIsWorkedOffInTheSameCall)
{
    CVSQAdapter adapter("", false, true);
    fault("PUT", adapter.zuvPagePath().toLower().toStdString());
    // The same status as for the page, so both failures map to 17 and the code does not tell them
    // apart here. The registries stay reachable, which is the difference from the case with a
    // lasting file.
    fault("DELETE", "/redfish/v1/providers/*", "500");
    EXPECT_EQ(17, registerFromDefaults(adapter));
    EXPECT_FALSE(QFile::exists(kRecoveryFile));
    // The file is already gone when the call returns, so the log line is the only evidence that it
    // was written.
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "ERROR Recovery file " + kRecoveryFile.toStdString() + " is created"));
    const std::vector<std::string> uploads = registryAndSchemaPuts(adapter);
    const std::vector<std::string> seen = writes();
    ASSERT_GE(seen.size(), uploads.size());
    // The root page was refused, so these uploads can only come from the recovery; a registration
    // that fails at a page publishes nothing itself.
    EXPECT_TRUE(std::equal(uploads.begin(), uploads.end(), seen.end() - long(uploads.size())));
}

TEST_F(VsqAdapterProvider, SystemInventoryThatCannotBeWrittenDoesNotStopTheRegistration)
{
    CVSQAdapter adapter("", false, true);
    fault("PUT", adapter.pagePath("SystemInventory", QString(), false).toLower().toStdString());
    EXPECT_EQ(0, registerFromDefaults(adapter));
    // The failure is logged as information only, and the uploads still follow as the last ten
    // writes.
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Unable to PUT default value in dwozuv/systeminventory namespace"));
    const std::vector<std::string> uploads = registryAndSchemaPuts(adapter);
    const std::vector<std::string> seen = writes();
    EXPECT_TRUE(std::equal(uploads.begin(), uploads.end(), seen.end() - long(uploads.size())));
    EXPECT_EQ(1u, registrations().size());
}

TEST_F(VsqAdapterProvider, RefusedProviderPostCreatesNothingAndPassesTheCodeOn)
{
    QDir::setCurrent(QStringLiteral("/opt/zuv/tmp"));
    CVSQAdapter adapter("", false, true);
    // The 400 is repeated for each attempt. The adapter gives up after three, and the caller sees
    // 20, the code for that status.
    fault("POST", "/redfish/v1/providers", "400");
    EXPECT_EQ(20, registerFromDefaults(adapter));
    EXPECT_EQ(std::vector<std::string>(3, "POST /redfish/v1/Providers/"), writes()) << "its attempts, nothing else";
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Failed to register ZUV as external provider"));
    EXPECT_EQ(QStringLiteral("/opt/zuv/bin"), QDir::currentPath()) << "whatever the outcome";
}

TEST_F(VsqAdapterProvider, MissingProviderDescriptionIsNotPosted)
{
    CVSQAdapter adapter("", false, true);
    // This is the description used with the Redfish path set. Without it the call must stop with 1
    // before it posts anything; SetUp restores the file for the next test.
    QFile::remove(QStringLiteral("/opt/zuv/data/ZUVProvider_Vyr10.json"));
    EXPECT_EQ(1, registerFromDefaults(adapter));
    EXPECT_TRUE(writes().empty());
}

// The parameter is the status the processor gives to a successful DELETE; the adapter must accept
// both forms.
class Deletion : public VsqAdapterProvider, public testing::WithParamInterface<const char *>
{
};

// Processors answer a DELETE with 204 and no body or with 200 and a message.
TEST_P(Deletion, FindsOnlyTheAgentsOwnEntry)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-providers", "delete-answer", GetParam()}));
    CVSQAdapter adapter("", false, true);
    QString etag;
    EXPECT_FALSE(adapter.isProviderPagePresent(&etag));
    // Deleting an entry that does not exist counts as success, so the undo can be called without
    // checking first.
    EXPECT_EQ(0, adapter.deleteProvider(&etag)) << "none there";
    QByteArray response;
    // Registers a foreign provider directly. From here on the collection is not empty, so the
    // lookup must tell entries apart by their content and not by their mere presence.
    ASSERT_EQ(0, adapter.executeRestCall("rawpost", "/redfish/v1/Providers/", &response,
                                         R"({"Name": "Other", "Resources": [{"href": "/redfish/v1/systems/1/other/", "Type": "X"}]})",
                                         &etag));
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    EXPECT_EQ(0, adapter.deleteProvider(&etag));
    EXPECT_TRUE(writes().empty()) << "no DELETE without the agent's entry";

    ASSERT_EQ(0, registerFromDefaults(adapter));
    // The foreign entry and the agent's own one. After the deletion the count must drop to 1, and
    // the text search proves that the survivor is the foreign one.
    ASSERT_EQ(2u, registrations().size());
    EXPECT_TRUE(adapter.isProviderPagePresent(&etag));
    EXPECT_EQ(0, adapter.deleteProvider(&etag));
    ASSERT_EQ(1u, registrations().size());
    EXPECT_NE(std::string::npos, s_sim.ctlOut({"redfish-providers", "list"}).find("/other"));
    EXPECT_FALSE(adapter.isProviderPagePresent(&etag));
}

INSTANTIATE_TEST_SUITE_P(Answers, Deletion, testing::Values("204", "200"));

// The processor forgets its providers when it restarts; the agent's page is
// then missing, and a forced registration brings it back.
TEST_F(VsqAdapterProvider, ForcedRegistrationAfterAProcessorResetBringsThePagesBack)
{
    CVSQAdapter adapter("", false, true);
    ASSERT_EQ(0, registerFromDefaults(adapter));
    ASSERT_TRUE(s_sim.ctl({"redfish-processor-reset"}));
    QString etag;
    EXPECT_FALSE(adapter.isProviderPagePresent(&etag));
    // A return code of 0 without force does not prove that the page exists: the adapter remembers
    // its registration and does not notice the reset. A caller that finds the page missing has to
    // force the registration.
    EXPECT_EQ(0, registerFromDefaults(adapter)) << "this process registered already";
    EXPECT_FALSE(adapter.isProviderPagePresent(&etag));
    EXPECT_EQ(0, registerFromDefaults(adapter, true));
    EXPECT_TRUE(adapter.isProviderPagePresent(&etag));
    EXPECT_EQ(1u, registrations().size());
}

// A lookup that cannot read the providers is no proof that the entry is
// gone: the deletion fails, and so does the undo of a registration.
TEST_F(VsqAdapterProvider, ProviderLookupThatCannotReadIsNoDeletion)
{
    CVSQAdapter adapter("", false, true);
    ASSERT_EQ(0, registerFromDefaults(adapter));
    // The entry still exists but cannot be read. Both calls must report 17, the code for status
    // 500, because treating the failed read as "not found" would make deleteProvider() return 0
    // with the entry still in place.
    fault("GET", "/redfish/v1/providers/*", "500");
    QString link, href, type, serverSettings;
    EXPECT_EQ(17, adapter.findProvider(&link, &href, &type, &serverSettings));
    QString etag;
    EXPECT_EQ(17, adapter.deleteProvider(&etag));
    EXPECT_EQ(1u, registrations().size());

    // The forced registration fails at the root page, and its undo then fails at the lookup. The
    // second fault blocks the recovery, so the file with step 5 remains to be checked.
    fault("PUT", adapter.zuvPagePath().toLower().toStdString());
    fault("PUT", "*/registrystore/*");
    EXPECT_EQ(17, registerFromDefaults(adapter, true));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "ERROR Failed to deregister the external provider ZUV"));
    EXPECT_EQ(QByteArray(R"({"RegisterSequence":5})"), fileBytes(kRecoveryFile));
}

// A member of the providers collection without an address names no page:
// it is passed over, never asked for as an empty path.
TEST_F(VsqAdapterProvider, ProviderMemberWithoutAnAddressIsPassedOver)
{
    CVSQAdapter adapter("", false, true);
    ASSERT_EQ(0, registerFromDefaults(adapter));
    Json::Value collection = stored("/redfish/v1/Providers")["body"];
    Json::Value members(Json::arrayValue);
    // The member with the empty address is put in front of the existing ones, so the lookup meets
    // it before it can find the agent's own entry.
    Json::Value empty(Json::objectValue);
    empty["@odata.id"] = "";
    members.append(empty);
    for (const Json::Value &member : collection["Members"])
        members.append(member);
    collection["Members"] = members;
    Json::Value resources(Json::objectValue);
    resources["/redfish/v1/Providers"] = collection;
    const std::string file = "/opt/zuv/tmp/providers-seed.json";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete when the simulator loads it on the next line.
    std::ofstream(file) << Json::FastWriter().write(resources);
    ASSERT_TRUE(s_sim.ctl({"redfish-seed", file}));
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    QString link, href, type, serverSettings;
    EXPECT_EQ(0, adapter.findProvider(&link, &href, &type, &serverSettings));
    EXPECT_FALSE(link.isEmpty());
    EXPECT_EQ(adapter.zuvPagePath(), href);
    for (const Request &r : requests())
        EXPECT_NE("", r.path);
}

// The parameter selects the path set as in Registration, but the upload methods are called
// directly, without a provider entry.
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
    // The full log is walked, not just the writes, so an extra GET between the uploads would break
    // the expected order too.
    for (const Request &r : seen) {
        order.push_back(r.method + " " + r.path);
        EXPECT_EQ("gzip", r.encoding) << r.path;
    }
    EXPECT_EQ(registryAndSchemaPuts(adapter), order);

    // A sample of the uploads with the local file each must match. The root schema appears twice
    // because the same file serves its Japanese and its English path.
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
        // The stored page must still be marked as gzip, which shows that the processor received
        // compressed data and was told so.
        EXPECT_EQ("gzip", page["encoding"].asString());
        Json::Value body = page["body"];
        body.removeMember("@odata.id"); // the processor names what it keeps
        EXPECT_EQ(unpacked(QFileInfo(file.second).fileName()), body);
    }
    // What the processor sends back for a GET is the document itself.
    QByteArray response;
    QString etag;
    // The Japanese registry is read back through the adapter, and its language and one known
    // message prove that the result is readable JSON and the right document.
    ASSERT_EQ(0, adapter.executeRestCall("rawget", adapter.registryPathJP(), &response, "", &etag));
    const Json::Value registry = parseJson(response.toStdString());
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
    // Only one request is refused. A retry or any later upload would be accepted and appear in the
    // list of writes, so the exact comparison below rules them out.
    fault("PUT", "*/schemastore/jp/zuvsettings.v2_7_2.json", "500", "1");
    EXPECT_NE(0, adapter.registerSchemas());
    std::vector<std::string> expected = registryAndSchemaPuts(adapter);
    // Positions 2 to 4 of the uploads: the root schema in Japanese and in English, then the
    // refused Japanese settings schema. The registries at 0 and 1 drop out because only the
    // schemas are registered.
    expected = std::vector<std::string>(expected.begin() + 2, expected.begin() + 5);
    EXPECT_EQ(expected, writes()) << "no retry, no English settings schema, nothing after it";
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Failed to register schema for " +
                                                    adapter.settingsSchemaPathJP().toStdString()));
}

TEST_F(VsqAdapterProvider, AMissingDataFileFailsItsStepWithoutTraffic)
{
    CVSQAdapter adapter("", false, true);
    // The English registry goes first and is still uploaded; the missing Japanese file ends the
    // step with 1 before a second request is made.
    QFile::remove(QStringLiteral("/opt/zuv/data/ZUVRegistryJP_Redfish_zipped.json.gz"));
    EXPECT_EQ(1, adapter.registerMessageRegistries());
    EXPECT_EQ(std::vector<std::string>({"PUT " + adapter.registryPathEN().toStdString()}), writes());
}

// Content of a recovery file and whether the registries must be published again before the
// schemas.
struct RecoveryCase
{
    const char *name;
    const char *content;
    bool registries; // uploaded before the schemas
};

void PrintTo(const RecoveryCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecoveryFile : public VsqAdapterProvider, public testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(RecoveryFile, PublishesWhatIsMissingAndGoes)
{
    writeRecoveryFile(GetParam().content);
    CVSQAdapter adapter("", false, true);
    adapter.recoverProviderRegistration();
    // Recovery publishes registries and schemas but never repeats the provider's pages, even when
    // the recorded step says that a page failed. The expectation is therefore the plain upload
    // list, shortened by the two registries when they were already done.
    std::vector<std::string> expected = registryAndSchemaPuts(adapter);
    if (!GetParam().registries)
        expected.erase(expected.begin(), expected.begin() + 2);
    EXPECT_EQ(expected, writes());
    EXPECT_FALSE(QFile::exists(kRecoveryFile));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(),
                                 "INFO ZUV Message Catalog or schema registration is success during recovery attempt"));
}

// Step 1 is the one value here that skips the registries. A file without the member is treated
// like an early failure, so everything is published.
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
    // A single refusal: the first attempt stops at the English registry, without trying the
    // Japanese one or the schemas. The fault is then used up, so the second attempt succeeds
    // without clearing it.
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
    // Every schema upload is refused, yet the file goes. Only failing registries keep it, so
    // failed schemas leave a warning and are not tried again by a later recovery.
    fault("PUT", "*/schemastore/*", "500", "0");
    adapter.recoverProviderRegistration();
    EXPECT_FALSE(QFile::exists(kRecoveryFile));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(),
                                 "WARN Failed to PUT values to " + adapter.rootSchemaPathEN().toStdString() + " schemas"));
}

TEST_F(VsqAdapterProvider, UnreadableRecoveryFileStaysWithoutTraffic)
{
    // Not JSON, so no step can be read from it. The adapter neither guesses a step nor deletes the
    // file.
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
    // A new adapter has no session to delete. The call returns 1 without a request or a log line,
    // so it can be made when no login took place.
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
    // Valid JSON with no members is refused as well: the reader reports 1 for an empty object just
    // as for a missing file.
    writeRecoveryFile("{}");
    EXPECT_EQ(1, adapter.getHIntentFromJSONFile(kRecoveryFile, &record));
    EXPECT_EQ(QString("ondemand"), record.getString("Mode")) << "a failed read leaves the record";
}

} // namespace
