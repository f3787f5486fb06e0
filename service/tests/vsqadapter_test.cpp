// labels: sim
// The store adapter against the simulated processor: both path sets, the
// inter-process lock (with a second process holding it through flock(1)),
// the attempts and their waits, the write and its read-back, the lazy
// session and the processor's error MessageId.
#include "vsqadapter.h"

#include "commandexecutor.h"
#include "global.h"
#include "logger.h"

#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simjson.h"
#include "support/storesim.h"
#include "support/tempdir.h"

#include <QDir>
#include <QElapsedTimer>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The tests create, lock and delete files under the fixed directory /opt/zuv/tmp, so they need a
// file system of their own.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::parseJson;
using zuvtest::QmxSim;

// Calls use this form with the trailing slash. The fault patterns below leave it out and still
// meet these calls.
constexpr char kRoot[] = "/redfish/v1/systems/1/dwozuv/";
// The same path is written out in the shell commands of holdStoreLock and in the expected log
// lines; they have to change together.
constexpr char kLock[] = "/opt/zuv/tmp/qmxrest.lock";

// Gives the MessageId of the first extended info entry. Where one of these members is missing,
// jsoncpp yields a null value and the result is an empty string, so a test that compares with it
// also checks that the id is not empty.
std::string messageId(const QByteArray &response)
{
    return parseJson(response.toStdString())["error"]["@Message.ExtendedInfo"][0]["MessageId"].asString();
}

// The waits the adapter asked for, in order. recordWait returns at once, so three waits of 2000 ms
// take no real time and can still be checked.
std::vector<int> g_waits;
void recordWait(int milliseconds)
{
    g_waits.push_back(milliseconds);
}

// Counts by prefix, so a shorter text matches more: "retCode of login is" finds a login with
// whatever result, while the same text with " 0" at its end finds the successful ones.
size_t countLines(const std::vector<std::string> &lines, const std::string &prefix)
{
    size_t n = 0;
    for (const std::string &line : lines)
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// Another process (flock(1)) holds the store lock for seconds; its pid once it has it.
pid_t holdStoreLock(int seconds)
{
    // The child becomes sh, which replaces itself with flock, so the returned pid is that of
    // flock. It ends when its sleep does, and the lock is free again by then.
    const pid_t holder = ::fork();
    if (holder == 0) {
        const std::string command = "exec flock -x /opt/zuv/tmp/qmxrest.lock sleep " + std::to_string(seconds);
        ::execlp("sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // The probe succeeds as long as the lock is still free, so the loop goes on until the holder
    // has it. It tries at most 200 times with pauses of 10 ms, about two seconds, and then returns
    // without having seen the lock taken.
    for (int i = 0; holder > 0 && i < 200 && std::system("flock -n /opt/zuv/tmp/qmxrest.lock true") == 0; ++i)
        ::usleep(10000);
    // A failed fork skips the loop and returns -1, which the callers check for. Otherwise the
    // caller has to collect the child with waitpid.
    return holder;
}

// One simulator process serves a whole suite, and SetUp puts it back to a known state before each
// test. Helpers that use ASSERT return void, as googletest requires; a failure in them ends the
// helper, not the test that called it.
class VsqAdapter : public testing::Test
{
protected:
    // googletest runs this once for each suite, and the derived fixtures are suites of their own,
    // so the shared simulator is started and stopped several times in one run.
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }

    // The page store, the user and the security level live in the simulator, while the waits, the
    // last MessageId, the sleep function and the lock limit are global to the test process. Both
    // kinds are reset here, so that a test does not depend on the one before it.
    void SetUp() override
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(s_sim.ctl({"redfish-user", "admin", "pw"}));
        ASSERT_TRUE(s_sim.ctl({"security", "user", "admin", "pw", "255"}));
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
        g_waits.clear();
        g_lastQmxErrorMessageId.clear();
        CVSQAdapter::setSleepFunction(recordWait);
        // Two tests shorten this limit to 300 and do not put it back themselves.
        CVSQAdapter::setLockWaitLimit(CVSQAdapter::kLockWaitLimitMs);
    }

    void TearDown() override
    {
        CVSQAdapter::setSleepFunction(nullptr);
        g_lastQmxErrorMessageId.clear();
    }

    // The provider and a written root page, then an empty request log.
    void seedPage(CVSQAdapter &adapter)
    {
        // These are the adapter's first calls, so its login happens here too. Log and waits are
        // cleared afterwards, and the counts in the tests start from zero with a session already
        // open.
        QByteArray response;
        QString etag;
        ASSERT_EQ(0, adapter.executeRestCall("rawpost", "/redfish/v1/Providers/", &response,
                                             R"({"Name": "ZUV", "Resources": [{"href": "/redfish/v1/systems/1/dwozuv/"}]})",
                                             &etag));
        ASSERT_EQ(0, adapter.executeRestCall("rawput", kRoot, &response, R"({"Mode": "Stage"})", &etag));
        ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
        g_waits.clear();
        m_log.clear();
    }

    std::vector<Json::Value> requestLog() const
    {
        return zuvtest::requestLog(s_sim);
    }

    // `count` is the number of requests the fault applies to: "3" is used up by the three attempts
    // of one call. A fault given with "0" stays, and the tests that use it clear it themselves.
    void fault(const std::string &method, const std::string &pattern, const std::string &status, const std::string &count)
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-fault", method, pattern, "status", status, count}));
    }

    // Static because the suite functions that start and stop it are static.
    static QmxSim s_sim;
    zuvtest::LogLines m_log;
};

QmxSim VsqAdapter::s_sim;

// The two adapters differ in the last constructor argument alone, which selects the path set. The
// directory passed first has no influence on applicationDirectory().
TEST_F(VsqAdapter, PathSetsFollowTheServer)
{
    const CVSQAdapter redfish("/somewhere/bin", false, true);
    const CVSQAdapter legacy("/somewhere/bin", false, false);
    EXPECT_EQ(QString("/opt/zuv/bin"), redfish.applicationDirectory());
    EXPECT_TRUE(redfish.isVyr10System());
    EXPECT_FALSE(legacy.isVyr10System());
    // Each pair holds the Redfish path first and its legacy counterpart second, and the loop below
    // relies on that order.
    const std::vector<std::pair<QString, QString>> paths = {
        {redfish.sessionsPath(), legacy.sessionsPath()},
        {redfish.providersPath(), legacy.providersPath()},
        {redfish.managersPath(), legacy.managersPath()},
        {redfish.manager1Path(), legacy.manager1Path()},
        {redfish.system1Path(), legacy.system1Path()},
        {redfish.registryPathEN(), legacy.registryPathEN()},
        {redfish.registryPathJP(), legacy.registryPathJP()},
        {redfish.rootSchemaPathEN(), legacy.rootSchemaPathEN()},
        {redfish.settingsSchemaPathEN(), legacy.settingsSchemaPathEN()},
        {redfish.taskSettingsSchemaPathEN(), legacy.taskSettingsSchemaPathEN()},
        {redfish.systemInventorySchemaPathEN(), legacy.systemInventorySchemaPathEN()},
        {redfish.rootSchemaPathJP(), legacy.rootSchemaPathJP()},
        {redfish.settingsSchemaPathJP(), legacy.settingsSchemaPathJP()},
        {redfish.taskSettingsSchemaPathJP(), legacy.taskSettingsSchemaPathJP()},
        {redfish.systemInventorySchemaPathJP(), legacy.systemInventorySchemaPathJP()},
        {redfish.virtualMedia2Path(), legacy.virtualMedia2Path()},
        {redfish.virtualMedia1Path(), legacy.virtualMedia1Path()},
        {redfish.dateTimePath(), legacy.dateTimePath()},
        {redfish.zuvPagePath(), legacy.zuvPagePath()},
        {redfish.serverSettingsPath(), legacy.serverSettingsPath()},
    };
    for (const auto &pair : paths) {
        EXPECT_TRUE(pair.first.startsWith("/redfish/v1/") && pair.first.endsWith("/")) << pair.first.toStdString();
        EXPECT_FALSE(pair.second.endsWith("/")) << pair.second.toStdString();
        // The task settings schema is the exception among the legacy paths: it keeps the
        // /redfish/v1/ prefix, though without a trailing slash, as in
        // "/redfish/v1/schemastore/jp/ZUVTaskSettings.2.7.2". The search is case sensitive, so it
        // depends on this spelling.
        const bool taskSchema = pair.second.contains("ZUVTaskSettings");
        EXPECT_TRUE(pair.second.startsWith(taskSchema ? "/redfish/v1/" : "/rest/v1/")) << pair.second.toStdString();
    }
    // One full example of several kinds guards what the loop cannot see: the language part, the
    // version written as v2_7_2 in the registry and as 2.7.2 in the schemas, and the upper and
    // lower case.
    EXPECT_EQ(QString("/redfish/v1/registrystore/registries/jp/zuvreg.v2_7_2.zuvreg/"), redfish.registryPathJP());
    EXPECT_EQ(QString("/rest/v1/schemastore/en/zuvsysteminventory.2.7.2"), legacy.systemInventorySchemaPathEN());
    EXPECT_EQ(QString("/redfish/v1/schemastore/jp/ZUVTaskSettings.2.7.2"), legacy.taskSettingsSchemaPathJP());
    EXPECT_EQ(QString("/rest/v1/systems/1/dwoserversettings"), legacy.serverSettingsPath());
    EXPECT_EQ(QString("../data/ZUVProvider_Vyr10.json"), redfish.providerFile());
    EXPECT_EQ(QString("../data/ZUVTasksettings_Legacy_zipped.json.gz"), legacy.taskSettingsSchemaFile());
    EXPECT_EQ(QString("../data/ZUVSystemInventorySchema_Redfish_zipped.json.gz"), redfish.systemInventorySchemaFile());
    EXPECT_EQ(QString("../data/ZUVSettings.json"), legacy.settingsDefaultsFile());
    EXPECT_EQ(QString("Fyx"), redfish.vendorSectionName());
    EXPECT_EQ(QString("Dwo"), legacy.vendorSectionName());
    EXPECT_EQ(QString(kLock), redfish.lockFilePath());
}

TEST_F(VsqAdapter, ServerErrorIsTriedThreeTimesAndKeepsTheMessageId)
{
    CVSQAdapter adapter("", false, true);
    seedPage(adapter);
    fault("GET", "/redfish/v1/systems/1/dwozuv", "500", "3");
    QByteArray response;
    QString etag;
    // A status of 500 becomes the return code 17 once the attempts are used up.
    EXPECT_EQ(17, adapter.performOperation("rawget", kRoot, &response, &etag, CHIntent()));
    EXPECT_EQ(3u, requestLog().size());
    // The wait follows the third attempt as well, which gives three waits for three attempts and
    // not two.
    EXPECT_EQ((std::vector<int>{2000, 2000, 2000}), g_waits) << "one wait after each failed attempt";
    EXPECT_EQ(3u, countLines(m_log.lines(), "ERROR REST call failed, wait 2 seconds before retrying"));
    EXPECT_EQ(QString::fromStdString(messageId(response)), g_lastQmxErrorMessageId);
    // Without this check the comparison above would also pass if both ids were empty.
    EXPECT_FALSE(g_lastQmxErrorMessageId.isEmpty());

    // 204 and 401 are not tried again here.
    fault("GET", "/redfish/v1/systems/1/dwozuv", "204", "0");
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    g_waits.clear();
    // A 204 gives 19 after a single request, although the fault would have met further attempts
    // too.
    EXPECT_EQ(19, adapter.executeRestCall("rawget", kRoot, &response, "", &etag));
    EXPECT_EQ(1u, requestLog().size());
    EXPECT_TRUE(g_waits.empty());
    // The fault was set with "0" and would otherwise stay in force.
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
}

TEST_F(VsqAdapter, ServerSettingsReadFailureLeavesTheMessageIdAlone)
{
    CVSQAdapter adapter("", false, true);
    seedPage(adapter);
    // A recognisable value put in beforehand tells "left alone" apart from "cleared" and from
    // "overwritten".
    g_lastQmxErrorMessageId = "Earlier.Id";
    QByteArray response;
    QString etag;
    // The pattern ends in a star so that it also covers the pages below the server settings, such
    // as the one read here.
    fault("GET", "/redfish/v1/systems/1/dwoserversettings*", "500", "0");
    EXPECT_EQ(17, adapter.performOperation("rawget", "/redfish/v1/systems/1/DwoServerSettings/firmwaredriverbaselinesettings/",
                                           &response, &etag, CHIntent()));
    EXPECT_EQ(QString("Earlier.Id"), g_lastQmxErrorMessageId);
    // The body did carry a MessageId, so the unchanged global above means that the id was passed
    // over on purpose and not that there was none to take.
    EXPECT_FALSE(messageId(response).empty()) << "the body was there to read";
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
}

// Writes run under each way the processor may answer a write it took.
class VsqAdapterWrite : public VsqAdapter, public testing::WithParamInterface<std::string>
{
protected:
    // The base setup resets the simulator first, and the way of answering is chosen afterwards.
    // The writes in seedPage then run under that answer as well.
    void SetUp() override
    {
        VsqAdapter::SetUp();
        ASSERT_TRUE(zuvtest::useWriteAnswer(s_sim, GetParam()));
    }
};

// Whatever form the answer to the write takes, the caller gets the content and tag of the page as
// it stands after the write, because the adapter fetches it with a GET of its own.
TEST_P(VsqAdapterWrite, PatchPutAndPostSucceedAndHandBackThePageAsReadBack)
{
    CVSQAdapter adapter("", false, true);
    seedPage(adapter);
    struct Write
    {
        const char *op;
        const char *path;
        const char *body;
    };
    const Write writes[] = {{"rawpatch", kRoot, R"({"Mode": "Deploy"})"},
                            {"rawput", kRoot, R"({"Mode": "Stage", "PollingIntervalInMinutes": 9})"},
                            {"rawpost", "/redfish/v1/Systems/", R"({"Name": "Another"})"}};
    for (const Write &write : writes) {
        ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
        QByteArray response;
        QString etag;
        EXPECT_EQ(0, adapter.executeRestCall(write.op, write.path, &response, write.body, &etag)) << write.op;
        // Exactly two entries are allowed: a third would mean that an accepted write had been
        // taken for a failure and sent again.
        const std::vector<Json::Value> log = requestLog();
        ASSERT_EQ(2u, log.size()) << write.op << ": the write and its read-back, no second attempt";
        EXPECT_EQ("GET", log[1]["method"].asString());
        // The simulator's own view of the page serves as the reference. Both bodies are brought to
        // compact JSON, so differences in white space do not count.
        const Json::Value page = parseJson(s_sim.ctlOut({"redfish-page", write.path}));
        EXPECT_EQ(zuvtest::compactJson(page["body"]), zuvtest::compactJson(parseJson(response.toStdString())))
            << write.op << ": the page as read back";
        // The adapter hands the tag back bare, without the weak prefix and the quotes: W/"abc"
        // becomes abc.
        EXPECT_EQ(QString::fromStdString(page["etag"].asString()).remove("W/").remove('"'), etag) << write.op;
    }
    const Json::Value root = parseJson(s_sim.ctlOut({"redfish-page", kRoot}))["body"];
    // The PUT was the last write to the root page, since the POST went to another path, so its
    // value has to be there.
    EXPECT_EQ(9, root["PollingIntervalInMinutes"].asInt());
    EXPECT_TRUE(g_waits.empty());
}

// Three calls in a row: a write refused each time, the same write accepted, and an accepted write
// whose read-back fails. The result code follows the write in all three.
TEST_P(VsqAdapterWrite, RefusedWriteReturnsItsOwnCodeAndAcceptedWriteReadsThePageBack)
{
    CVSQAdapter adapter("", false, true);
    seedPage(adapter);
    QByteArray response;
    QString etag;
    fault("PATCH", "/redfish/v1/systems/1/dwozuv", "400", "3");
    CHIntent body;
    body.setString("Mode", "Deploy");
    // A 400 becomes 20. It is tried three times like a 500, which uses up the fault, so the same
    // call further down goes through without clearing anything.
    EXPECT_EQ(20, adapter.performOperation("rawpatch", kRoot, &response, &etag, body));
    std::vector<Json::Value> log = requestLog();
    EXPECT_EQ(3u, log.size());
    for (const Json::Value &entry : log)
        EXPECT_EQ("PATCH", entry["method"].asString()) << "no read-back of a refused write";
    EXPECT_EQ(QString::fromStdString(messageId(response)), g_lastQmxErrorMessageId) << "the write's own error body";
    EXPECT_FALSE(g_lastQmxErrorMessageId.isEmpty());
    // "Stage" comes from seedPage; the refused "Deploy" must not have reached the page.
    EXPECT_EQ("Stage", parseJson(s_sim.ctlOut({"redfish-page", kRoot}))["body"]["Mode"].asString());

    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    // The same body is sent again, so the difference in outcome comes from the simulator's answer
    // and not from the request.
    EXPECT_EQ(0, adapter.performOperation("rawpatch", kRoot, &response, &etag, body));
    log = requestLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("GET", log[1]["method"].asString());
    const Json::Value page = parseJson(s_sim.ctlOut({"redfish-page", kRoot}));
    EXPECT_EQ(QString::fromStdString(page["etag"].asString()).remove("W/").remove('"'), etag);
    EXPECT_EQ("Deploy", parseJson(response.toStdString())["Mode"].asString()) << "the page as read back";

    // Accepted, but the read-back fails three times: still the write's success.
    fault("GET", "/redfish/v1/systems/1/dwozuv", "500", "3");
    EXPECT_EQ(0, adapter.executeRestCall("rawput", kRoot, &response, R"({"Mode": "Stage"})", &etag));
    // Ends the fault on the reads, should the adapter have used fewer than its three requests.
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
}

// The suite runs once for each entry of writeAnswers(). The generator turns an entry into a test
// name, for which googletest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, VsqAdapterWrite, testing::ValuesIn(zuvtest::writeAnswers()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return zuvtest::writeAnswerName(info.param);
                         });

TEST_F(VsqAdapter, WriteToAMissingPageIsNotReadBack)
{
    CVSQAdapter adapter("", false, true);
    seedPage(adapter);
    QByteArray response;
    QString etag;
    // The missing page has its own code, 71, and is still tried three times. The three entries are
    // PATCH requests, so a failed write is not followed by a GET.
    EXPECT_EQ(71, adapter.executeRestCall("rawpatch", "/redfish/v1/systems/1/dwozuv/nothing/", &response, "{}", &etag));
    const std::vector<Json::Value> log = requestLog();
    EXPECT_EQ(3u, log.size());
    for (const Json::Value &entry : log)
        EXPECT_EQ("PATCH", entry["method"].asString());
}

// `name` becomes part of the test name, so it has to be unique and free of spaces and punctuation.
struct UnreadableCase
{
    const char *name;
    const char *body;
};
// googletest finds this function through the type's namespace. Without it a failure would print
// the raw bytes of the struct.
void PrintTo(const UnreadableCase &c, std::ostream *os) { *os << c.name; }

// The class adds nothing but the parameter; simulator, setup and helpers come from VsqAdapter.
class VsqAdapterUnreadable : public VsqAdapter, public testing::WithParamInterface<UnreadableCase>
{
};

// Error bodies the record reader cannot take are unreadable answers: the
// code stands, the MessageId stays, nothing is thrown.
TEST_P(VsqAdapterUnreadable, ErrorBodyKeepsTheCodeAndTheMessageId)
{
    CVSQAdapter adapter("", false, true);
    seedPage(adapter);
    const std::string body = GetParam().body;
    zuvtest::TempDir dir;
    // The whole HTTP answer is written by hand, because the body has to arrive exactly as given.
    // Content-Length is taken from the body, so the client knows where it ends.
    zuvtest::writeFile(dir.file("reply"), "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // The prepared answer is given three times, once for each attempt, or a later attempt would
    // reach the real page and succeed.
    ASSERT_TRUE(s_sim.ctl({"redfish-script", "reply", "@" + dir.file("reply"), "3"}));
    g_lastQmxErrorMessageId = "Earlier.Id";
    QByteArray response;
    QString etag;
    // Starts at a value that the adapter is not expected to return, so an exception also shows up
    // in the check of the code.
    int result = -1;
    EXPECT_NO_THROW(result = adapter.performOperation("rawget", kRoot, &response, &etag, CHIntent()));
    EXPECT_EQ(17, result);
    EXPECT_EQ(QString("Earlier.Id"), g_lastQmxErrorMessageId);
}

// The bodies fail at different depths: some are JSON of an unsuitable shape, one contains a brace
// but is not JSON, and others are well formed and merely lack the member that is looked for.
INSTANTIATE_TEST_SUITE_P(
    Bodies, VsqAdapterUnreadable,
    testing::Values(UnreadableCase{"ArrayOfNumbers", R"({"error": {"@Message.ExtendedInfo": [1, 2]}})"},
                    UnreadableCase{"ArrayOfArrays", R"({"error": {"code": [[1], [2]]}, "x": 1})"},
                    UnreadableCase{"EmptyObject", "{}"},
                    UnreadableCase{"BraceButNoJson", "oops {not json"},
                    UnreadableCase{"NoExtendedInfo", R"({"error": {"code": "Base.1.0.GeneralError"}})"},
                    UnreadableCase{"NoMessageId", R"({"error": {"@Message.ExtendedInfo": [{"Message": "x"}]}})"}),
    [](const testing::TestParamInfo<UnreadableCase> &info) { return std::string(info.param.name); });

TEST_F(VsqAdapter, OnlyTheFirstExtendedInfoEntryCounts)
{
    CVSQAdapter adapter("", false, true);
    seedPage(adapter);
    // Both entries are well formed, so the choice of the first is a rule of the adapter and not
    // the result of a second one it could not read.
    const std::string body = R"({"error": {"@Message.ExtendedInfo": [{"MessageId": "First.Id"}, {"MessageId": "Second.Id"}]}})";
    zuvtest::TempDir dir;
    zuvtest::writeFile(dir.file("reply"), "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string(body.size()) +
                                              "\r\n\r\n" + body);
    ASSERT_TRUE(s_sim.ctl({"redfish-script", "reply", "@" + dir.file("reply"), "3"}));
    QByteArray response;
    QString etag;
    EXPECT_EQ(20, adapter.performOperation("rawput", kRoot, &response, &etag, CHIntent()));
    EXPECT_EQ(QString("First.Id"), g_lastQmxErrorMessageId);
}

TEST_F(VsqAdapter, SessionIsMadeOnTheFirstCallAndKeptWithStoredCredentials)
{
    // Replaces the level 3 from SetUp before the adapter is built, so the login has to work with
    // the credentials stored below.
    ASSERT_TRUE(s_sim.ctl({"set", "security", "4"}));
    CVSQAdapter adapter("", false, true);
    QString user, password;
    adapter.getQmxCredentials(&user, &password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    // The prefix leaves out the result, so this also rules out a login that was tried and failed.
    // Neither building the adapter nor reading its credentials opens a session.
    EXPECT_EQ(0u, countLines(m_log.lines(), "INFO In CRedfishLib(), retCode of login is")) << "no session yet";
    adapter.setQmxCredentials("admin", "pw");
    adapter.getQmxCredentials(&user, &password);
    EXPECT_EQ(QString("admin"), user);
    EXPECT_EQ(QString("pw"), password);
    QByteArray response;
    QString etag;
    EXPECT_EQ(0, adapter.executeRestCall("rawpost", "/redfish/v1/Providers/", &response,
                                         R"({"Name": "ZUV", "Resources": [{"href": "/redfish/v1/systems/1/dwozuv/"}]})", &etag));
    EXPECT_EQ(0, adapter.executeRestCall("rawget", "/redfish/v1/Systems/1/", &response, "", &etag));
    // Two calls were made by now, but there is one login, so the second call used the session of
    // the first.
    EXPECT_EQ(1u, countLines(m_log.lines(), "INFO In CRedfishLib(), retCode of login is 0"));
    EXPECT_EQ(1u, countLines(m_log.lines(), "INFO Passing available Qmx credentials to login"));
    // The search looks for the password anywhere in a line, so a log text that happens to contain
    // these two letters fails here as well.
    for (const std::string &line : m_log.lines())
        EXPECT_EQ(std::string::npos, line.find("pw")) << line;

    // A copy shares the session and the lock.
    CVSQAdapter copy = adapter;
    EXPECT_EQ(0, copy.executeRestCall("rawget", "/redfish/v1/Systems/1/", &response, "", &etag));
    EXPECT_EQ(1u, countLines(m_log.lines(), "INFO In CRedfishLib(), retCode of login is 0"));
    // acquireRestLock and releaseRestLock return false on success.
    ASSERT_FALSE(adapter.acquireRestLock());
    // A flock lock belongs to the open file description, not to the object that asked for it. The
    // copy uses the same descriptor and passes, where an adapter with its own descriptor would
    // have to wait.
    EXPECT_EQ(0, copy.executeRestCall("rawget", "/redfish/v1/Systems/1/", &response, "", &etag)) << "one descriptor";
    EXPECT_FALSE(adapter.releaseRestLock());
}

TEST_F(VsqAdapter, LockFileIsOwnerOnlyAndNotInheritedByChildren)
{
    ::unlink(kLock);
    // The old file has just been removed, so the constructor has to create a new one and the mode
    // checked below is the one it chose.
    CVSQAdapter adapter("", false, true);
    struct stat info {};
    ASSERT_EQ(0, ::stat(kLock, &info));
    // The mask keeps the set-id and sticky bits as well as the permissions, so none of these may
    // be set.
    EXPECT_EQ(0600u, info.st_mode & 07777);
    int found = 0;
    DIR *fds = ::opendir("/proc/self/fd");
    ASSERT_NE(nullptr, fds);
    // Goes through the process's open descriptors and picks those whose link leads to the lock
    // file. The entries "." and ".." are no links, so readlink fails for them. A descriptor still
    // open on the removed file would show " (deleted)" after its path and is not counted.
    while (dirent *entry = ::readdir(fds)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == kLock) {
            ++found;
            // Without this flag a program started by the agent would inherit the descriptor, and
            // the lock could stay held after the agent had closed its own.
            EXPECT_TRUE(::fcntl(std::atoi(entry->d_name), F_GETFD) & FD_CLOEXEC);
        }
    }
    ::closedir(fds);
    EXPECT_EQ(1, found);
}

TEST_F(VsqAdapter, WithoutTheTemporaryDirectoryEveryCallFailsWithoutTraffic)
{
    // The directory is exchanged just while the adapter is built and put back at once. The calls
    // below fail all the same, so the adapter settles its lock file at construction and does not
    // look for it again.
    const QDir saved = g_tempDirectory;
    g_tempDirectory = QDir("/opt/zuv/no-such-directory");
    CVSQAdapter adapter("", false, true);
    g_tempDirectory = saved;
    EXPECT_TRUE(adapter.lockFilePath().isEmpty());
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    QByteArray response;
    QString etag;
    // Both a read and a write give 1, the code for a call that did not get the lock.
    EXPECT_EQ(1, adapter.executeRestCall("rawget", "/redfish/v1/Systems/1/", &response, "", &etag));
    EXPECT_EQ(1, adapter.executeRestCall("rawpatch", "/redfish/v1/Systems/1/", &response, "{}", &etag));
    EXPECT_EQ("", s_sim.ctlOut({"redfish-log"}));
    const std::vector<std::string> lines = m_log.lines();
    // The missing directory is reported once, by the constructor, while the failed lock is
    // reported by each of the two calls.
    EXPECT_EQ(1u, countLines(lines, "ERROR Unable to get temp path"));
    EXPECT_EQ(2u, countLines(lines, "ERROR Unable to lock qmxrest.lock"));
}

// Another process holds the lock with flock(1): the call waits for it.
TEST_F(VsqAdapter, CallWaitsForAnotherProcessHoldingTheLock)
{
    CVSQAdapter adapter("", false, true);
    seedPage(adapter);
    // The holder starts after seedPage, whose own calls need the lock.
    const pid_t holder = holdStoreLock(3);
    ASSERT_GE(holder, 0);
    QElapsedTimer timer;
    timer.start();
    QByteArray response;
    QString etag;
    EXPECT_EQ(0, adapter.executeRestCall("rawget", kRoot, &response, "", &etag));
    // The holder sleeps for 3 seconds, but part of that passes before the timer starts. The bound
    // of 2000 ms leaves a second for this.
    EXPECT_GE(timer.elapsed(), 2000) << "the call went ahead of the holder";
    int status = 0;
    ::waitpid(holder, &status, 0);
    // An exit code of 0 shows that the holder got the lock and slept to the end; 127 would mean
    // that the shell could not be started.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(VsqAdapter, LockHeldTooLongGivesOneAndNamesTheLock)
{
    CVSQAdapter adapter("", false, true);
    seedPage(adapter);
    // Set after the adapter was built and still effective, because the limit is static and shared
    // by the adapters.
    CVSQAdapter::setLockWaitLimit(300);
    const pid_t holder = holdStoreLock(2);
    ASSERT_GE(holder, 0);
    QByteArray response;
    QString etag;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(1, adapter.executeRestCall("rawget", kRoot, &response, "", &etag));
    // The bound lies between the limit of 300 ms and the 2 seconds of the holder, so the call must
    // have given up by itself and not because the lock came free.
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_EQ(1u, countLines(m_log.lines(), "ERROR Gave up waiting for the store lock /opt/zuv/tmp/qmxrest.lock"));
    EXPECT_EQ(1u, countLines(m_log.lines(), "ERROR Unable to lock qmxrest.lock"));
    EXPECT_EQ("", s_sim.ctlOut({"redfish-log"})) << "no store traffic without the lock";
    ::waitpid(holder, nullptr, 0);
    // waitpid has returned, so the lock is released. The failed call left the adapter usable.
    EXPECT_EQ(0, adapter.executeRestCall("rawget", kRoot, &response, "", &etag)) << "free again";
}

// A conditional write of an adapter without a session yet: the login is a
// store call like any other and waits for the lock.
TEST_F(VsqAdapter, ConditionalWriteLogsInOnlyUnderTheLock)
{
    {
        // This adapter exists just to fill the store. Its session ends with the block, so the one
        // below starts without any.
        CVSQAdapter first("", false, true);
        seedPage(first);
    }
    CVSQAdapter adapter("", false, true);
    CVSQAdapter::setLockWaitLimit(300);
    const pid_t holder = holdStoreLock(2);
    ASSERT_GE(holder, 0);
    m_log.clear();
    const HSharedPtr body = CHIntent::fromJSONString(R"({"Mode": "Deploy"})");
    QString etag;
    // With the lock held elsewhere the conditional write gives 1, like the other calls.
    EXPECT_EQ(1, adapter.putPathIfMatch(body, kRoot, "1", &etag));
    EXPECT_EQ(0u, countLines(m_log.lines(), "INFO In CRedfishLib(), retCode of login is")) << "no login without the lock";
    EXPECT_EQ("", s_sim.ctlOut({"redfish-log"})) << "no store traffic, no session opened";
    ::waitpid(holder, nullptr, 0);

    // Free again: the login, then the write names the tag it was given.
    const std::string tag = parseJson(s_sim.ctlOut({"redfish-page", kRoot}))["etag"].asString();
    // The tag does not match the page, so the write is refused with 16 and the page stays as it
    // was. The login takes place during this call, now that the lock is free.
    EXPECT_EQ(16, adapter.putPathIfMatch(body, kRoot, "stale", &etag));
    // The tag is passed on as the simulator gives it, with its quotes, unlike the bare form that
    // the adapter hands back.
    EXPECT_EQ(0, adapter.putPathIfMatch(body, kRoot, QString::fromStdString(tag), &etag));
    EXPECT_EQ(1u, countLines(m_log.lines(), "INFO In CRedfishLib(), retCode of login is 0"));
    // Collects method and tag of the requests that carry If-Match. Other requests, such as the
    // login, leave no entry.
    std::vector<std::string> conditions;
    for (const Json::Value &entry : requestLog()) {
        for (const Json::Value &h : entry["headers"]) {
            if (h[0].asString() == "If-Match")
                conditions.push_back(entry["method"].asString() + " " + h[1].asString());
        }
    }
    // Two entries for two calls: the refused write was sent once and not repeated, and no
    // read-back carried the condition. The bare word "stale" was put in quotes, while the tag that
    // already had them was sent unchanged.
    EXPECT_EQ((std::vector<std::string>{"PUT \"stale\"", "PUT " + tag}), conditions) << s_sim.ctlOut({"redfish-log"});
    EXPECT_EQ("Deploy", parseJson(s_sim.ctlOut({"redfish-page", kRoot}))["body"]["Mode"].asString());
}

} // namespace
