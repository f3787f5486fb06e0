// labels: sim
// cost: 13 GetNoAnswer
// The REST session against the simulated processor's store, over the host
// channel: the login each security state and each stored credential call
// for, the provider id on writes, ETags, the re-login after a lost session,
// the compressed upload and the firmware and TPM facts.
#include "redfishlib.h"

#include "dwosrv/smbios.h"

#include "global.h"
#include "logger.h"

#include "support/fastkvarclock.h"
#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simjson.h"
#include "support/storesim.h"
#include "support/tempdir.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::parseJson;
using zuvtest::requestLog;
using zuvtest::hasLine;
using zuvtest::QmxSim;

constexpr char kRoot[] = "/redfish/v1/systems/1/dwozuv/";

std::string header(const Json::Value &entry, const std::string &name)
{
    for (const Json::Value &h : entry["headers"]) {
        if (h[0].asString() == name)
            return h[1].asString();
    }
    return std::string();
}

class RedfishLib : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(s_sim.start(), "") << QmxSim::output();
    }
    static void TearDownTestSuite() { s_sim.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(s_sim.ctl({"redfish-user", "admin", "pw"}));
        ASSERT_TRUE(s_sim.ctl({"security", "user", "admin", "pw", "255"}));
    }

    void registerProvider()
    {
        CRedfishLib lib("", "", true, "", "", "");
        QByteArray response;
        QString etag;
        ASSERT_EQ(0, lib.executeRedfishCall("rawpost", "/redfish/v1/Providers/",
                                            R"({"Name": "ZUV", "Resources": [{"href": "/redfish/v1/systems/1/dwozuv/"}]})",
                                            &response, &etag, 0))
            << response.constData();
        ASSERT_EQ(0, lib.executeRedfishCall("rawput", kRoot, R"({"Mode": "Stage"})", &response, &etag, 0));
        ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    }

    static QmxSim s_sim;
    zuvtest::LogLines m_log;
};

QmxSim RedfishLib::s_sim;

// Counts the requests of the log for a method and path.
size_t countRequests(const std::vector<Json::Value> &log, const std::string &method, const std::string &path)
{
    size_t n = 0;
    for (const Json::Value &entry : log)
        n += entry["method"].asString() == method && entry["path"].asString() == path;
    return n;
}

struct LoginCase
{
    const char *name;
    const char *state;
    const char *user;
    const char *password;
    bool session;   // requests carry a session token
    int getResult;  // of a GET of the root page
};
void PrintTo(const LoginCase &c, std::ostream *os) { *os << c.name; }

class RedfishLibLogin : public RedfishLib, public testing::WithParamInterface<LoginCase>
{
};

TEST_P(RedfishLibLogin, SessionFollowsSecurityStateAndStoredCredentials)
{
    const LoginCase &c = GetParam();
    registerProvider();
    ASSERT_TRUE(s_sim.ctl({"set", "security", c.state}));
    CRedfishLib lib(c.user, c.password, true, "", "", "");
    QByteArray response;
    QString etag;
    EXPECT_EQ(c.getResult, lib.executeRedfishCall("rawget", kRoot, "", &response, &etag, 0)) << response.constData();
    const std::vector<Json::Value> log = requestLog(s_sim);
    if (c.getResult != 0) {
        EXPECT_TRUE(log.empty()) << "refused before the store: the channel wants a login";
    } else {
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(c.session, !header(log.back(), "X-Auth-Token").empty());
    }
    const bool passed = *c.user && *c.password && std::string(c.state) != "3";
    EXPECT_EQ(passed, hasLine(m_log.lines(), "INFO Passing available Qmx credentials to login"));
    for (const std::string &line : m_log.lines())
        EXPECT_EQ(std::string::npos, line.find("pw\"")) << line;
}

INSTANTIATE_TEST_SUITE_P(
    States, RedfishLibLogin,
    testing::Values(LoginCase{"ProductionWithCredentials", "3", "admin", "pw", false, 0},
                    LoginCase{"ProductionWithoutCredentials", "3", "", "", false, 0},
                    LoginCase{"HighSecurity", "4", "admin", "pw", true, 0},
                    LoginCase{"Fips", "5", "admin", "pw", true, 0},
                    LoginCase{"Cnsa", "6", "admin", "pw", true, 0},
                    LoginCase{"HighSecurityNothingStored", "4", "", "", false, 124},
                    LoginCase{"HighSecurityWrongPassword", "4", "admin", "wrong", false, 124},
                    // No login and no transport: the request is not sent at all.
                    LoginCase{"HighSecurityUserWithoutPassword", "4", "admin", "", false, 31}),
    [](const testing::TestParamInfo<LoginCase> &info) { return std::string(info.param.name); });

struct StatusCase
{
    const char *name;
    std::vector<std::string> fault; // redfish-fault kind and arguments; empty: none
    const char *reply;              // scripted raw answer instead; null: none
    const char *op;
    const char *path;
    int code;
};
void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class RedfishLibStatus : public RedfishLib, public testing::WithParamInterface<StatusCase>
{
};

// Each status the processor can answer, made by the simulator's faults.
TEST_P(RedfishLibStatus, AnswerBecomesItsResultCode)
{
    const StatusCase &c = GetParam();
    registerProvider();
    CRedfishLib lib("", "", true, "", "", "");
    QByteArray response;
    QString etag;
    ASSERT_EQ(0, lib.executeRedfishCall("rawput", kRoot, R"({"Mode": "Stage"})", &response, &etag, 0));
    if (!c.fault.empty()) {
        std::vector<std::string> command = {"redfish-fault", "*", "/redfish/v1/systems/1/dwozuv*"};
        command.insert(command.end(), c.fault.begin(), c.fault.end());
        command.push_back("0");
        ASSERT_TRUE(s_sim.ctl(command));
    }
    zuvtest::TempDir dir;
    if (c.reply) {
        zuvtest::writeFile(dir.file("reply"), c.reply);
        ASSERT_TRUE(s_sim.ctl({"redfish-script", "reply", "@" + dir.file("reply"), "0"}));
    }
    const std::string body = std::string(c.op) == "rawget" || std::string(c.op) == "rawdelete" ? "" : R"({"Mode": "Deploy"})";
    // A request never answered waits out the channel's time-outs, on its clock
    // run fast.
    std::optional<zuvtest::FastKvarClock> clock;
    if (c.fault == std::vector<std::string>{"drop"})
        clock.emplace(20);
    EXPECT_EQ(c.code, lib.executeRedfishCall(c.op, c.path, QString::fromStdString(body), &response, &etag, 0))
        << response.constData();
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    ASSERT_TRUE(s_sim.ctl({"redfish-script", "clear"}));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RedfishLibStatus,
    testing::Values(StatusCase{"Get200", {}, nullptr, "rawget", kRoot, 0},
                    StatusCase{"Patch200", {}, nullptr, "rawpatch", kRoot, 0},
                    StatusCase{"Post201", {}, nullptr, "rawpost", "/redfish/v1/Systems/", 0},
                    StatusCase{"Get204", {"status", "204"}, nullptr, "rawget", kRoot, 19},
                    StatusCase{"Patch204", {"status", "204"}, nullptr, "rawpatch", kRoot, 0},
                    StatusCase{"Put204", {"status", "204"}, nullptr, "rawput", kRoot, 0},
                    StatusCase{"Post204", {"status", "204"}, nullptr, "rawpost", "/redfish/v1/Systems/", 0},
                    StatusCase{"Delete204", {"status", "204"}, nullptr, "rawdelete", kRoot, 19},
                    StatusCase{"Patch400", {"status", "400"}, nullptr, "rawpatch", kRoot, 20},
                    StatusCase{"Get401", {"status", "401"}, nullptr, "rawget", kRoot, 21},
                    StatusCase{"Get404", {}, nullptr, "rawget", "/redfish/v1/systems/1/dwozuv/nothing/", 71},
                    StatusCase{"Patch412", {"status", "412"}, nullptr, "rawpatch", kRoot, 16},
                    StatusCase{"Put415", {"status", "415"}, nullptr, "rawput", kRoot, 98},
                    StatusCase{"Get500", {"status", "500"}, nullptr, "rawget", kRoot, 17},
                    StatusCase{"Delete202", {"status", "202"}, nullptr, "rawdelete", kRoot, 31},
                    StatusCase{"Get503", {"status", "503"}, nullptr, "rawget", kRoot, 31},
                    StatusCase{"GetNoAnswer", {"drop"}, nullptr, "rawget", kRoot, 31},
                    StatusCase{"GetNonJson", {"nonjson"}, nullptr, "rawget", kRoot, 22},
                    StatusCase{"PatchNonJson", {"nonjson"}, nullptr, "rawpatch", kRoot, 0},
                    StatusCase{"OtherCaseGetNonJson", {"nonjson"}, nullptr, "rawGet", kRoot, 0},
                    StatusCase{"GetArrayOfNumbers", {}, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n[1,2]",
                               "rawget", kRoot, 22},
                    StatusCase{"GetEmptyBody", {}, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "rawget", kRoot, 22},
                    StatusCase{"UnknownOperation", {}, nullptr, "rawhead", kRoot, 31}),
    [](const testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

class RedfishLibWriteAnswer : public RedfishLib, public testing::WithParamInterface<std::string>
{
};

// However the processor answers a write it stored, the write succeeded.
TEST_P(RedfishLibWriteAnswer, StoredWriteIsASuccess)
{
    registerProvider();
    ASSERT_TRUE(zuvtest::useWriteAnswer(s_sim, GetParam()));
    CRedfishLib lib("", "", true, "", "", "");
    QByteArray response;
    QString etag;
    EXPECT_EQ(0, lib.executeRedfishCall("rawpatch", kRoot, R"({"Mode": "Deploy"})", &response, &etag, 0));
    EXPECT_EQ(0, lib.executeRedfishCall("rawPut", kRoot, R"({"Mode": "Stage"})", &response, &etag, 0));
    EXPECT_EQ(0, lib.executeRedfishCall("rawpost", "/redfish/v1/Systems/", R"({"Name": "B"})", &response, &etag, 0));
    EXPECT_EQ("Stage", parseJson(s_sim.ctlOut({"redfish-page", kRoot}))["body"]["Mode"].asString());
    EXPECT_EQ(0, lib.executeRedfishCall("rawget", kRoot, "", &response, &etag, 0)) << "a read is judged on its own";
}

INSTANTIATE_TEST_SUITE_P(Answers, RedfishLibWriteAnswer, testing::ValuesIn(zuvtest::writeAnswers()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return zuvtest::writeAnswerName(info.param);
                         });

TEST_F(RedfishLib, EtagIsTheTagBetweenTheFirstTwoQuotes)
{
    registerProvider();
    CRedfishLib lib("", "", true, "", "", "");
    QByteArray response;
    QString etag;
    ASSERT_EQ(0, lib.executeRedfishCall("rawput", kRoot, R"({"Mode": "Stage"})", &response, &etag, 0));
    for (const char *form : {"weak", "strong", "bare"}) {
        ASSERT_TRUE(s_sim.ctl({"redfish-etag", form}));
        ASSERT_EQ(0, lib.executeRedfishCall("rawget", kRoot, "", &response, &etag, 0));
        const std::string tag = parseJson(s_sim.ctlOut({"redfish-page", kRoot}))["etag"].asString();
        std::string bare = tag;
        for (const char *strip : {"W/", "\""})
            for (size_t at; (at = bare.find(strip)) != std::string::npos;)
                bare.erase(at, std::string(strip).size());
        EXPECT_EQ(QString::fromStdString(bare), etag) << form << " " << tag;
    }
    EXPECT_EQ(QString("12ab"), CRedfishLib::parseEtag("W/\"12ab\""));
    EXPECT_EQ(QString("12ab"), CRedfishLib::parseEtag("12ab"));
    EXPECT_EQ(QString("a"), CRedfishLib::parseEtag("\"a\"b\"c\""));
    ASSERT_TRUE(s_sim.ctl({"redfish-etag", "weak"}));
    ASSERT_FALSE(etag.isEmpty());
    lib.executeRedfishCall("downloadcomp", "nothing.zip", "/tmp/nothing.zip", &response, &etag, 0);
    EXPECT_TRUE(etag.isEmpty()) << "a download has no ETag";
}

TEST_F(RedfishLib, LostSessionIsLoggedInAgainOnceAndRepeatedOnce)
{
    registerProvider();
    ASSERT_TRUE(s_sim.ctl({"set", "security", "4"}));
    CRedfishLib lib("admin", "pw", true, "", "", "");
    QByteArray response;
    QString etag;
    ASSERT_EQ(0, lib.executeRedfishCall("rawget", kRoot, "", &response, &etag, 0));
    ASSERT_TRUE(s_sim.ctl({"redfish-sessions", "expire-all"}));
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    m_log.clear();
    EXPECT_EQ(0, lib.executeRedfishCall("rawget", kRoot, "", &response, &etag, 0)) << response.constData();
    std::vector<Json::Value> log = requestLog(s_sim);
    ASSERT_EQ(2u, countRequests(log, "GET", kRoot));
    EXPECT_EQ(401, log.front()["status"].asInt());
    EXPECT_NE(header(log.front(), "X-Auth-Token"), header(log.back(), "X-Auth-Token")) << "a new session";
    EXPECT_EQ(200, log.back()["status"].asInt());

    // Refused again after the new login: no third request.
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "GET", "/redfish/v1/systems/1/dwozuv", "status", "401", "0"}));
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    m_log.clear();
    EXPECT_EQ(21, lib.executeRedfishCall("rawget", kRoot, "", &response, &etag, 0));
    EXPECT_EQ(2u, countRequests(requestLog(s_sim), "GET", kRoot));
    size_t logins = 0;
    for (const std::string &line : m_log.lines())
        logins += line.find("INFO In CRedfishLib(), retCode of login is 0") == 0;
    EXPECT_EQ(2u, logins) << "one login after each refusal";
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
}

TEST_F(RedfishLib, WritesCarryTheProviderIdAndOlderServersNoODataVersion)
{
    registerProvider();
    for (const bool vyr10 : {true, false}) {
        ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
        CRedfishLib lib("", "", vyr10, "", "", "");
        QByteArray response;
        QString etag;
        ASSERT_EQ(0, lib.executeRedfishCall("rawpatch", kRoot, R"({"Mode": "Stage"})", &response, &etag, 0));
        ASSERT_EQ(0, lib.executeRedfishCall("rawget", kRoot, "", &response, &etag, 0));
        const std::vector<Json::Value> log = requestLog(s_sim);
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ(vyr10 ? "ZUV-PROVIDER" : "DWOZUV-PROVIDER", header(log[0], "X-KRTL-VSQ-PROVIDER-ID"));
        EXPECT_EQ("", header(log[1], "X-KRTL-VSQ-PROVIDER-ID")) << "reads carry no provider id";
        for (const Json::Value &entry : log)
            EXPECT_EQ(vyr10 ? "4.0" : "", header(entry, "OData-Version"));
    }
}

TEST_F(RedfishLib, CompressedPayloadIsPutAsItIs)
{
    zuvtest::TempDir dir;
    zuvtest::writeFile(dir.file("schema.json"), R"({"title": "ZUV", "type": "object"})");
    ASSERT_EQ(0, std::system(("gzip -9 -c " + dir.file("schema.json") + " > " + dir.file("schema.gz")).c_str()));
    const std::string compressed = zuvtest::readFile(dir.file("schema.gz"));
    const std::string path = "/redfish/v1/schemastore/en/ZUV.v2_7_2.json/";
    CRedfishLib lib("", "", true, "", "", "");
    EXPECT_EQ(0, lib.sendCompressedPayload(QString::fromStdString(path), compressed.data(), int(compressed.size()), false));
    const Json::Value page = parseJson(s_sim.ctlOut({"redfish-page", path}));
    EXPECT_EQ("gzip", page["encoding"].asString());
    EXPECT_EQ(compressed.size(), page["receivedBytes"].asUInt64());
    EXPECT_EQ("ZUV", page["body"]["title"].asString());
    const std::vector<Json::Value> log = requestLog(s_sim);
    EXPECT_EQ("DWOZUV-PROVIDER", header(log.back(), "X-KRTL-VSQ-PROVIDER-ID")) << "the argument chooses the id";
    EXPECT_EQ("application/json", header(log.back(), "Content-Type"));
    // A refused upload is a client failure; the status table is not applied.
    EXPECT_EQ(1, lib.sendCompressedPayload(QString::fromStdString(path), compressed.data(), int(compressed.size()) - 9, true));
}

TEST_F(RedfishLib, ChannelFailuresMapToDriverAndAccessCodes)
{
    registerProvider();
    CRedfishLib lib("", "", true, "", "", "");
    QByteArray response;
    QString etag;
    ASSERT_TRUE(s_sim.ctl({"node", "all", "deny"}));
    m_log.clear();
    EXPECT_EQ(124, lib.executeRedfishCall("rawget", kRoot, "", &response, &etag, 0));
    for (const std::string &line : m_log.lines())
        EXPECT_EQ(std::string::npos, line.find("retCode of login")) << "nothing stored: no new login";
    ASSERT_TRUE(s_sim.ctl({"node", "all", "allow"}));
    EXPECT_EQ(0, lib.executeRedfishCall("rawget", kRoot, "", &response, &etag, 0)) << "the transport reopens the channel";
    EXPECT_EQ(124, CRedfishLib::mapClientError(-8));
    EXPECT_EQ(123, CRedfishLib::mapClientError(-5));
    EXPECT_EQ(1, CRedfishLib::mapClientError(-12));
    EXPECT_EQ(1, CRedfishLib::mapClientError(-40));
}

struct LoggedBodyCase
{
    const char *name;
    const char *body;
    std::vector<std::string> secrets;
    const char *shown; // what stays readable in the logged body
};

void PrintTo(const LoggedBodyCase &c, std::ostream *os) { *os << c.name; }

class RedfishLibLoggedBody : public RedfishLib, public testing::WithParamInterface<LoggedBodyCase>
{
};

// A refused write logs its body: URL user information of any scheme, up to
// the last "@" before the host, and password or token members never show.
TEST_P(RedfishLibLoggedBody, SecretsNeverReachTheLogFile)
{
    const LoggedBodyCase &c = GetParam();
    registerProvider();
    CRedfishLib lib("", "", true, "", "", "");
    QByteArray response;
    QString etag;
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "PATCH", "/redfish/v1/systems/1/dwozuv", "status", "400", "1"}));
    m_log.clear();
    EXPECT_EQ(20, lib.executeRedfishCall("rawpatch", kRoot, QString::fromUtf8(c.body), &response, &etag, 0));
    bool bodyLogged = false;
    for (const std::string &line : m_log.lines()) {
        for (const std::string &secret : c.secrets)
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
        bodyLogged |= line.find("Content provided for the Transaction is : ") != std::string::npos &&
                      line.find(c.shown) != std::string::npos;
    }
    EXPECT_TRUE(bodyLogged) << "the body is still logged, masked";
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RedfishLibLoggedBody,
    testing::Values(
        LoggedBodyCase{"HttpUrl", R"({"BaselineUri": "http://depot:s3cret@10.0.0.1/vrk.iso"})", {"s3cret", "depot:"}, "10.0.0.1/vrk.iso"},
        LoggedBodyCase{"EncodedAt", R"({"Other": "https://u:p%40ss@h/x"})", {"p%40ss"}, "h/x"},
        LoggedBodyCase{"FtpScheme", R"({"Image": "ftp://fu:Ft9@depot/x.iso"})", {"Ft9", "fu:"}, "depot/x.iso"},
        LoggedBodyCase{"NfsUserOnly", R"({"Image": "nfs://nfsuser@depot/x"})", {"nfsuser"}, "depot/x"},
        LoggedBodyCase{"QuoteInUserInformation", R"({"Image": "http://u:Q\"uo7@depot/x.iso"})", {"uo7", "Q\\"}, "depot/x.iso"},
        LoggedBodyCase{"AtInPassword", R"({"Image": "https://u:a@b7@depot/x"})", {"b7", "u:a"}, "depot/x"},
        LoggedBodyCase{"TwoUrls", R"({"A": "http://a:A1x@h1/", "B": "http://b:B2y@h2/"})", {"A1x", "B2y"}, "h2/"},
        LoggedBodyCase{"PasswordMember", R"({"QmxPassword": "hunter2"})", {"hunter2"}, "QmxPassword"},
        LoggedBodyCase{"EscapedQuoteInToken", R"({"token" : "abc\"def"})", {"abc", "def"}, "token"}),
    [](const testing::TestParamInfo<LoggedBodyCase> &info) { return std::string(info.param.name); });

struct MaskCase
{
    const char *name;
    const char *text;
    const char *masked;
};

void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.name; }

class RedfishLibMask : public testing::TestWithParam<MaskCase>
{
};

TEST_P(RedfishLibMask, MasksUserInformationAndSecretMembersOnly)
{
    EXPECT_EQ(GetParam().masked, CRedfishLib::maskedForLog(QString::fromUtf8(GetParam().text)).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RedfishLibMask,
    testing::Values(
        MaskCase{"Path", "/redfish/v1/Systems/1/", "/redfish/v1/Systems/1/"},
        MaskCase{"PathWithQueryUrl", "/x/?u=http://a:s3cret@b/", "/x/?u=http://<********>b/"},
        MaskCase{"AnyScheme", "smb://u:p@host/share", "smb://<********>host/share"},
        MaskCase{"LastAtBeforeTheHost", "https://u:p@s@s@host:443/p@q", "https://<********>host:443/p@q"},
        MaskCase{"NoUserInformation", R"({"Image": "http://depot/x.iso", "Mail": "a@b"})",
                 R"({"Image": "http://depot/x.iso", "Mail": "a@b"})"},
        MaskCase{"RawQuoteInPlainText", "uri http://u:pa\"ss@depot/x.iso given", "uri http://<********>depot/x.iso given"},
        MaskCase{"EscapedQuoteInJson", R"({"Image":"http://u:pa\"ss@depot/x.iso"})", R"({"Image":"http://<********>depot/x.iso"})"},
        MaskCase{"AddressWithoutScheme", "admin@host", "admin@host"},
        MaskCase{"TwoInOneLine", "http://a:1@h1 and ftp://b:2@h2", "http://<********>h1 and ftp://<********>h2"},
        MaskCase{"EndsAtTheNextUrl", "sftp://one/a,b://u:s3cret@two/", "sftp://one/a,b://<********>two/"},
        // The agent's own bodies have no blanks: a later member's "@" is no URL's.
        MaskCase{"CompactJsonPlainUrl", R"({"Image":"http://depot/x.iso","Links":{"@odata.id":"/redfish/v1/x"}})",
                 R"({"Image":"http://depot/x.iso","Links":{"@odata.id":"/redfish/v1/x"}})"},
        MaskCase{"CompactJsonUserInformation", R"({"A":"http://u:p@h","B":"a@b/"})",
                 R"({"A":"http://<********>h","B":"a@b/"})"}),
    [](const testing::TestParamInfo<MaskCase> &info) { return std::string(info.param.name); });

TEST_F(RedfishLib, SecretsInPathsNeverReachTheLog)
{
    registerProvider();
    CRedfishLib lib("", "", true, "", "", "");
    QByteArray response;
    QString etag;
    m_log.clear();
    lib.executeRedfishCall("rawget", "/redfish/v1/systems/1/dwozuv/?u=ftp://a:s3cret@b/", "", &response, &etag, 0);
    ASSERT_FALSE(m_log.lines().empty());
    for (const std::string &line : m_log.lines())
        EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
}

TEST_F(RedfishLib, FirmwareVersionAndTpmState)
{
    CRedfishLib lib("", "", true, "", "", "");
    int generation = 0;
    float version = 0;
    ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.30", "03/05/2024"}));
    EXPECT_EQ(0, lib.getQmxFirmwareVersion(&generation, &version));
    EXPECT_EQ(5, generation);
    EXPECT_FLOAT_EQ(2.30f, version);
    ASSERT_TRUE(s_sim.ctl({"firmware", "4", "1.05"}));
    EXPECT_EQ(0, CRedfishLib::getQmxFirmwareVersionWithoutSession(&generation, &version));
    EXPECT_EQ(4, generation);
    EXPECT_FLOAT_EQ(1.05f, version);
    ASSERT_TRUE(s_sim.ctl({"firmware", "6", "2.30"}));
    generation = 0;
    EXPECT_EQ(1, lib.getQmxFirmwareVersion(&generation, &version));
    EXPECT_EQ(0, generation) << "no match leaves the outputs";
    ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.10"}));

    for (const auto &flags : {std::make_pair("1", 0), std::make_pair("2", 1), std::make_pair("3", 0)}) {
        ASSERT_TRUE(s_sim.ctl({"smbios", "set", "t224.flags", flags.first}));
        ASSERT_TRUE(s_sim.ctl({"smbios", "write"}));
        dwosrv::g_SMBIOS.Reset();
        EXPECT_EQ(flags.second, CRedfishLib::getTPMState()) << "flags " << flags.first;
    }
}

} // namespace
